#pragma once
// Process-wide objects of the display rendering. Each is made on first use (a function-local
// static) and never destroyed, so code running during any static initialisation finds it ready
// and a thread still measuring text while the process ends finds it alive.
//
// The process-wide text-metrics font cache (CWixoFontCache without a metrics source, which the
// offline indicator on the window thread and the station-information page on the I/O thread use)
// is the font engine's: it is made on the text-measurement device context below, and every user
// holds the text-measurement lock while it asks that cache for a font.

#include "MoxWIXO/Display/Resources/BackgroundSettings.h"
#include "common/CriticalSection.h"
#include "platform/DeviceContext.h"

namespace MoxWixo
{

// A memory device context compatible with the screen: no bitmap, the screen's resolution.
Platform::DeviceContext& GetTextMeasurementDeviceContext();
int GetTextMeasurementLogPixelsY();
CCriticalSection& GetTextMeasurementLock();

// The rendering's default background: none (kind 0, alpha 255, no image, no colours).
const CBackgroundSettings& GetDefaultBackgroundSettings();

} // namespace MoxWixo
