// The version resource compiled into the executable. The same bytes sit in the ELF note
// ".note.mox.version", so the file of an executable tells its version without running it.
#pragma once

#include <cstddef>
#include <cstdint>

// The block (see platform/VersionBlock.h) and its size in bytes.
const uint8_t* GetCompiledVersionBlock(size_t& size);
