/*
 * Keeps at most one COrloDiagLibrary instance for the process in g_orloDiag, guarded by a single
 * lock. CreateOrloDiagLibrary loads the library and looks up each export into a member pointer,
 * and DestroyOrloDiagLibrary frees the library and deletes the instance. Each static wrapper takes
 * the same lock, checks the instance, the module and its own pointer, and answers 0 when any of
 * them is missing. Because the call into the library runs while the lock is held, calls are
 * serialized and the library cannot be unloaded in the middle of one.
 */
#include "sysinfo/OrloDiagLibrary.h"

#include "sysinfo/MakerLibrary.h"

#include <mutex>

namespace
{
// Never destroyed: a wrapper called during or after the process's exit processing still finds
// a valid lock (and then no instance).
std::mutex& libraryLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

// Null before creation and after destruction; read and written only while libraryLock is held.
COrloDiagLibrary* g_orloDiag = nullptr;

// The function pointer type is deduced from the member passed in, so the cast always matches the
// member it fills.
template <typename Function>
void lookUp(void* module, const char* name, Function& entry)
{
    entry = reinterpret_cast<Function>(FindMakerLibraryExport(module, name));
}
} // namespace

void CreateOrloDiagLibrary()
{
    std::lock_guard<std::mutex> guard(libraryLock());
    // A second creation keeps the existing instance and does not load the library again.
    if (g_orloDiag)
    {
        return;
    }
    auto* instance = new COrloDiagLibrary;
    instance->m_module = LoadMakerLibrary("libOrloDiag.so");
    // Without the module the instance is still stored, so IsLoaded reports false while every
    // wrapper answers 0.
    if (instance->m_module)
    {
        lookUp(instance->m_module, "GetPS2PortStatus", instance->m_getPS2PortStatus);
        lookUp(instance->m_module, "BoardReset", instance->m_boardReset);
        lookUp(instance->m_module, "GetTemperature", instance->m_getTemperature);
        lookUp(instance->m_module, "GetLEDKeyState", instance->m_getLEDKeyState);
        lookUp(instance->m_module, "UpdateUSB_PS2", instance->m_updateUSB_PS2);
        lookUp(instance->m_module, "GetBootOrder", instance->m_getBootOrder);
        lookUp(instance->m_module, "SetBootOrder", instance->m_setBootOrder);
    }
    g_orloDiag = instance;
}

void DestroyOrloDiagLibrary()
{
    std::lock_guard<std::mutex> guard(libraryLock());
    if (!g_orloDiag)
    {
        return;
    }
    g_orloDiag->m_getPS2PortStatus = nullptr;
    g_orloDiag->m_boardReset = nullptr;
    g_orloDiag->m_getTemperature = nullptr;
    g_orloDiag->m_getLEDKeyState = nullptr;
    g_orloDiag->m_updateUSB_PS2 = nullptr;
    g_orloDiag->m_getBootOrder = nullptr;
    g_orloDiag->m_setBootOrder = nullptr;
    FreeMakerLibrary(g_orloDiag->m_module);
    delete g_orloDiag;
    g_orloDiag = nullptr;
}

bool COrloDiagLibrary::IsLoaded()
{
    std::lock_guard<std::mutex> guard(libraryLock());
    return g_orloDiag && g_orloDiag->m_module;
}

// Parameters and Arguments are parenthesized lists. For example, GetTemperature(3, 4) calls
// m_getTemperature(3, 4) under the lock. A 0 from a missing export looks the same as a real 0
// returned by the library.
#define MOX_ORLO_WRAPPER(Name, member, Parameters, Arguments)                                                          \
    int COrloDiagLibrary::Name Parameters                                                                              \
    {                                                                                                                  \
        std::lock_guard<std::mutex> guard(libraryLock());                                                              \
        if (!g_orloDiag || !g_orloDiag->m_module || !g_orloDiag->member)                                               \
        {                                                                                                              \
            return 0;                                                                                                  \
        }                                                                                                              \
        return g_orloDiag->member Arguments;                                                                           \
    }

// Each member's pointer type has to accept the argument list given here.
MOX_ORLO_WRAPPER(GetPS2PortStatus, m_getPS2PortStatus, (), ())
MOX_ORLO_WRAPPER(BoardReset, m_boardReset, (), ())
MOX_ORLO_WRAPPER(GetTemperature, m_getTemperature, (int a, int b), (a, b))
MOX_ORLO_WRAPPER(GetLEDKeyState, m_getLEDKeyState, (int a), (a))
MOX_ORLO_WRAPPER(UpdateUSB_PS2, m_updateUSB_PS2, (int a, int b), (a, b))
MOX_ORLO_WRAPPER(GetBootOrder, m_getBootOrder, (), ())
MOX_ORLO_WRAPPER(SetBootOrder, m_setBootOrder, (int a), (a))

#undef MOX_ORLO_WRAPPER
