#pragma once
// The maker's hardware-diagnostics library, libOrloDiag.so, loaded once for the process when
// it is present. Every call into it happens under one process-wide lock; without the library,
// or without the named export, a wrapper answers 0.

class COrloDiagLibrary
{
public:
    static int GetPS2PortStatus();
    static int BoardReset();
    static int GetTemperature(int a, int b);
    static int GetLEDKeyState(int a);
    static int UpdateUSB_PS2(int a, int b);
    static int GetBootOrder();
    static int SetBootOrder(int a);

    // True while an instance exists and its library is loaded.
    static bool IsLoaded();

private:
    friend void CreateOrloDiagLibrary();
    friend void DestroyOrloDiagLibrary();

    using NoArgument = int (*)();
    using OneArgument = int (*)(int);
    using TwoArguments = int (*)(int, int);

    void* m_module = nullptr;
    NoArgument m_getPS2PortStatus = nullptr;
    NoArgument m_boardReset = nullptr;
    TwoArguments m_getTemperature = nullptr;
    OneArgument m_getLEDKeyState = nullptr;
    TwoArguments m_updateUSB_PS2 = nullptr;
    NoArgument m_getBootOrder = nullptr;
    OneArgument m_setBootOrder = nullptr;
};

// Creates the process-wide instance when there is none (loading the library when present).
void CreateOrloDiagLibrary();
// Unloads the library and deletes the instance; later calls answer 0.
void DestroyOrloDiagLibrary();
