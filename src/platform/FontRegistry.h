#pragma once
// The font set behind CreateFontIndirect and the enumeration: the system's faces as fontconfig
// lists them, the private faces (our own set, rebuilt whenever a file goes), the matcher that
// picks a face for a LogFont GDI's way, and the parsed faces kept for reuse. One process-wide
// instance, made on first use and never destroyed (fonts in other process-wide objects may
// outlive any order of destruction). Every member runs under the registry's lock; FontFace's
// own lock is taken inside it, never the other way round.

#include "platform/Font.h"
#include "platform/FontFace.h"
#include "platform/FontSet.h"

#include <fontconfig/fontconfig.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace Platform
{

// One face of one file as the font set knows it.
struct FaceRecord
{
    std::string file; // UTF-8 path
    long index = 0;
    std::int32_t weight = kFwNormal; // OpenType weight class
    bool italic = false;
    std::vector<std::wstring> families; // every family name, every language
    std::vector<std::wstring> fullNames;
    std::wstring fullName; // the English full name when there is one
    std::wstring styleName;
    std::uint8_t charSet = kAnsiCharSet;
    bool isPrivate = false;
};

// Faces with their names folded for matching (case ignored, first 31 characters).
struct FaceIndex
{
    std::vector<FaceRecord> faces;
    std::unordered_map<std::string, std::vector<std::size_t>> byFamily;
    std::unordered_map<std::string, std::vector<std::size_t>> byFullName;

    void Rebuild();
};

struct FontResolution
{
    std::shared_ptr<FontFace> face;
    std::wstring familyName;
    std::wstring fullName;
    bool emboldened = false;
    bool oblique = false;
};

class FontRegistry
{
public:
    static FontRegistry& Get();

    // The face GDI's mapper would take for the LogFont; false (error set) only when there is none.
    bool Resolve(const LogFont& logFont, FontResolution* out, std::uint32_t* error);
    int AddPrivate(const std::string& path, std::uint32_t* error);
    bool RemovePrivate(const std::string& path, std::uint32_t* error);
    std::vector<FontFamilyEntry> Enumerate(const std::wstring& faceName);
    void Trim();

private:
    struct PrivateFile
    {
        std::string path;
        FontFileIdentity identity;
        int registrations = 0;
        std::vector<FaceRecord> faces;
    };

    FontRegistry();
    void rebuildPrivateIndex();
    void forgetFaces(const std::string& path);
    const FaceRecord* findFamily(const std::string& key, const LogFont& logFont) const;
    const FaceRecord* findFullName(const std::string& key) const;
    const FaceRecord* findThroughSubstitutes(const std::wstring& name, const LogFont& logFont) const;
    std::shared_ptr<FontFace> openFace(const FaceRecord& record, std::uint32_t* error);

    std::mutex m_lock;
    FreeTypeLibrary m_freeType;
    FcConfig* m_config = nullptr;
    FaceIndex m_system;
    FaceIndex m_private;
    std::vector<PrivateFile> m_privateFiles;
    std::map<std::pair<std::string, long>, std::shared_ptr<FontFace>> m_faces;
};

// Names as fontconfig gives them (UTF-8) in our wide text; fontconfig's own decoder, so that
// the platform layer keeps one UTF-8 encoder (Utf8.h) and no decoder of its own.
std::wstring FontNameFromUtf8(const char* text);
// The key a name is matched by: its first 31 characters, case folded.
std::string FoldFaceName(const std::wstring& name);

} // namespace Platform
