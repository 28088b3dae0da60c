#pragma once
// The main window's icon: our own picture (scripts/make-icon-picture.py draws it, in the splash
// picture's style), carried in the executable as the bytes of a PNG file, as the splash picture is.

#include "platform/Window.h"

#include <cstddef>
#include <cstdint>

// The icon's PNG bytes, embedded at build time (EmbedFile.cmake).
const std::uint8_t* GetMainWindowIconBytes(std::size_t& size);

// The icon, decoded at the first call and kept for the process, as a loaded icon resource is;
// null when it cannot be decoded.
const Platform::Icon* LoadMainWindowIcon();
