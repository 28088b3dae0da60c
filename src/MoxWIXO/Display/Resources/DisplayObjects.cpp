/*
 * Hands out the process-wide rendering objects: each is allocated with new on its first call and
 * the same reference is returned thereafter, with no delete.
 */
#include "MoxWIXO/Display/Resources/DisplayObjects.h"

namespace MoxWixo
{

Platform::DeviceContext& GetTextMeasurementDeviceContext()
{
    static Platform::DeviceContext* context = new Platform::DeviceContext;
    return *context;
}

int GetTextMeasurementLogPixelsY()
{
    // Reads the shared context anew on each call.
    return GetTextMeasurementDeviceContext().LogPixelsY();
}

CCriticalSection& GetTextMeasurementLock()
{
    static CCriticalSection* lock = new CCriticalSection;
    return *lock;
}

const CBackgroundSettings& GetDefaultBackgroundSettings()
{
    static const CBackgroundSettings* settings = new CBackgroundSettings;
    return *settings;
}

} // namespace MoxWixo
