#include "common/VersionNote.h"

#include "MoxVersion.h"
#include "platform/VersionBlock.h"

#include <array>

namespace
{

using MoxPlatform::VersionFixedInfo;
using MoxPlatform::VersionString;

static_assert(MOX_VERSION_MAJOR <= 0xFFFF && MOX_VERSION_MINOR <= 0xFFFF && MOX_VERSION_PATCH <= 0xFFFF &&
                  MOX_VERSION_TWEAK <= 0xFFFF,
              "each part of a file version is a 16-bit number");

constexpr uint32_t kVersionMS = static_cast<uint32_t>(MOX_VERSION_MAJOR) << 16 | MOX_VERSION_MINOR;
constexpr uint32_t kVersionLS = static_cast<uint32_t>(MOX_VERSION_PATCH) << 16 | MOX_VERSION_TWEAK;
constexpr VersionFixedInfo kFixed{kVersionMS, kVersionLS, kVersionMS, kVersionLS};

// US English (0x0409) with code page 1200 (Unicode), the one translation of the resource.
constexpr uint32_t kTranslations[] = {0x04B00409};

// L"" before each narrow literal makes the concatenation a wide literal.
constexpr VersionString kStrings[] = {
    {kTranslations[0], L"CompanyName", L"" MOX_COMPANY_NAME},
    {kTranslations[0], L"FileDescription", L"" MOX_FILE_DESCRIPTION},
    {kTranslations[0], L"FileVersion", L"" MOX_VERSION_TEXT},
    {kTranslations[0], L"InternalName", L"" MOX_INTERNAL_NAME},
    {kTranslations[0], L"LegalCopyright", L"" MOX_LEGAL_COPYRIGHT},
    {kTranslations[0], L"OriginalFilename", L"" MOX_ORIGINAL_FILENAME},
    {kTranslations[0], L"ProductName", L"" MOX_PRODUCT_DISPLAY_NAME},
    {kTranslations[0], L"ProductVersion", L"" MOX_VERSION_TEXT},
};

constexpr size_t kBlockSize = MoxPlatform::VersionBlockSize(kTranslations, kStrings);

} // namespace

// An ELF note: name size, descriptor size, type, the owner name padded to 4 bytes, the descriptor
// (our block, a multiple of 4 bytes). The fields are in the target's byte order.
struct VersionNote
{
    uint32_t nameSize;
    uint32_t descSize;
    uint32_t type;
    char name[12];
    std::array<uint8_t, kBlockSize> desc;
};
static_assert(sizeof(MoxPlatform::kVersionNoteOwner) <= 12 && kBlockSize % 4 == 0);
static_assert(sizeof(VersionNote) == 24 + kBlockSize, "a note has no padding of its own");

// Kept under a C name so that an executable can demand it from the linker
// (-Wl,--require-defined=mox_version_note, or --undefined under lld) and so carry the note without calling into it.
// AddressSanitizer must leave the note as it is: clang's would pad it with a red zone and align it
// to 32 bytes, and a note so aligned is no note to its readers. (GCC's leaves variables in sections
// of their own alone.)
#if defined(__clang__)
#define MOX_NOTE_UNINSTRUMENTED __attribute__((no_sanitize("address")))
#else
#define MOX_NOTE_UNINSTRUMENTED
#endif
extern "C"
{
    extern const VersionNote mox_version_note;
    __attribute__((section(".note.mox.version"), used, aligned(4)))
    MOX_NOTE_UNINSTRUMENTED const VersionNote mox_version_note = {
        sizeof(MoxPlatform::kVersionNoteOwner),
        static_cast<uint32_t>(kBlockSize),
        MoxPlatform::kVersionNoteType,
        "MoxVersion",
        MoxPlatform::BuildVersionBlock<kBlockSize>(kFixed, kTranslations, kStrings),
    };
}

const uint8_t* GetCompiledVersionBlock(size_t& size)
{
    size = kBlockSize;
    return mox_version_note.desc.data();
}
