#pragma once
// The process-wide font state: a memory device context compatible with the first window's, and
// that context's vertical resolution (96 until it is stored). The first successful window
// creation stores it; the font-value cache reads it and may reset it.

#include "platform/DeviceContext.h"

// Stores the resolution of the device context and a new memory context when nothing is stored
// yet; true when the state is (now) set.
bool InitializeFontState(const Platform::DeviceContext& deviceContext);
bool IsFontStateSet();
int GetFontStateLogPixelsY();
// The stored memory context (null while the state is not set); the window thread's to use.
Platform::DeviceContext* GetFontStateDeviceContext();
// Deletes the memory context and clears the state.
void ResetFontState();
