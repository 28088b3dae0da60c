/*
 * Keeps the process's catalogue of faces: system faces read once through a private fontconfig
 * configuration, and font files added at run time. Each face becomes a FaceRecord, indexed by its
 * folded family names and full names. Resolve walks GDI's order of choices and opens the chosen
 * record through openFace. openFace reuses an open FontFace for as long as the file's identity on
 * disk is unchanged. AddPrivate and RemovePrivate count registrations per path and rebuild the
 * private index. Name lookups search private files before system ones, and all registry state is
 * touched only under m_lock.
 */
#include "platform/FontRegistry.h"

#include "platform/FontSubstitutes.h"
#include "platform/FontTables.h"
#include "platform/PlatformErrors.h"
#include "platform/Sanitizers.h"
#include "platform/Utf8.h"

#include FT_SFNT_NAMES_H

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>
#include <string_view>

#if MOX_ADDRESS_SANITIZER
#include <sanitizer/lsan_interface.h>
#endif

namespace Platform
{
namespace
{

// Families that stand for a kind of face, not for one; a substitution list reaching them has run
// out of real substitutes.
constexpr std::array<std::string_view, 11> kGenericFamilies = {
    "sans-serif", "serif", "monospace", "sans", "mono", "cursive", "fantasy", "system-ui", "emoji", "math", "fangsong"};

// GDI's own fallback for a face it does not know.
constexpr const wchar_t* kFallbackFace = L"Arial";

// Fonts the system lists may be larger than what we accept from a server; a sanity bound only.
constexpr std::uint64_t kMaxSystemFontFileBytes = std::uint64_t(512) * 1024 * 1024;

// Whether no face of the file has a name that fontconfig mishandles while it reads the file
// (FontTables::IsStyleNameWithLeadingControlSpace). The names are read as fontconfig reads them,
// through FreeType, so a compressed (WOFF) file is seen as it is unpacked. A file FreeType
// cannot open holds no such name: fontconfig finds no face in it either.
bool NamesAreSafeForFontconfig(FreeTypeLibrary& freeType, const std::string& path)
{
    // FreeType's library lock is held around creating and freeing faces. faces starts at 1 and is
    // replaced by the count the first face reports. A face index FreeType cannot open is skipped.
    // If index 0 fails, the loop ends and the file counts as safe.
    std::lock_guard<std::mutex> lock(freeType.lock);
    FT_Long faces = 1;
    for (FT_Long index = 0; index < faces; ++index)
    {
        FT_Face face = nullptr;
        if (FT_New_Face(freeType.library, path.c_str(), index, &face) != 0)
            continue;
        faces = face->num_faces;
        bool safe = true;
        const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
        for (FT_UInt i = 0; i < count && safe; ++i)
        {
            FT_SfntName name{};
            // A name entry FreeType cannot read counts as safe. The scan of a face stops at its
            // first unsafe name.
            safe = FT_Get_Sfnt_Name(face, i, &name) != 0 ||
                   !FontTables::IsStyleNameWithLeadingControlSpace(name.platform_id, name.encoding_id, name.name_id,
                                                                   name.string, name.string_len);
        }
        FT_Done_Face(face);
        if (!safe)
            return false;
    }
    return true;
}

// Only regular files have an identity. The modification time is kept in nanoseconds, so two writes
// within one second still differ.
bool FileIdentity(const std::string& path, FontFileIdentity* identity)
{
    struct stat info
    {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    *identity = FontFileIdentity{info.st_dev, info.st_ino, std::int64_t(info.st_size),
                                 std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
    return true;
}

// Reads fontconfig's weight, where a range gives its midpoint, and converts it to the OpenType
// scale. A result below 1 is treated as normal, and anything else is clamped to 1..1000.
std::int32_t PatternWeight(FcPattern* pattern)
{
    FcValue value;
    if (FcPatternGet(pattern, FC_WEIGHT, 0, &value) != FcResultMatch)
        return kFwNormal;
    double weight = FC_WEIGHT_REGULAR;
    if (value.type == FcTypeInteger)
        weight = value.u.i;
    else if (value.type == FcTypeDouble)
        weight = value.u.d;
    else if (value.type == FcTypeRange)
    {
        double begin = 0, end = 0;
        if (FcRangeGetDouble(value.u.r, &begin, &end))
            weight = (begin + end) / 2;
    }
    const double openType = FcWeightToOpenTypeDouble(weight);
    return openType < 1 ? kFwNormal : std::int32_t(std::clamp(openType, 1.0, 1000.0));
}

// Every value of a string property; preferred receives the one whose language is English (or
// the first).
std::vector<std::wstring> PatternStrings(FcPattern* pattern, const char* object, const char* languages,
                                         std::wstring* preferred)
{
    // The n-th value pairs with the n-th language. preferred takes the first value, and each later
    // value whose language starts with "en" replaces it. So the last English value wins, and the
    // first value is kept when none is English.
    std::vector<std::wstring> values;
    FcChar8* text = nullptr;
    for (int n = 0; FcPatternGetString(pattern, object, n, &text) == FcResultMatch; ++n)
    {
        values.push_back(FontNameFromUtf8(reinterpret_cast<const char*>(text)));
        FcChar8* language = nullptr;
        const bool english = FcPatternGetString(pattern, languages, n, &language) == FcResultMatch &&
                             std::string_view(reinterpret_cast<const char*>(language)).substr(0, 2) == "en";
        if (preferred != nullptr && (n == 0 || english) && (preferred->empty() || english))
            *preferred = values.back();
    }
    return values;
}

// Rejects bitmap faces and formats other than TrueType and CFF. It also rejects whole variable
// fonts and faces with no family name.
bool RecordFromPattern(FcPattern* pattern, bool isPrivate, FaceRecord* out)
{
    FcChar8* file = nullptr;
    FcChar8* format = nullptr;
    FcBool outline = FcFalse, variable = FcFalse;
    if (FcPatternGetString(pattern, FC_FILE, 0, &file) != FcResultMatch ||
        FcPatternGetBool(pattern, FC_OUTLINE, 0, &outline) != FcResultMatch || !outline)
        return false;
    // GDI draws TrueType and OpenType faces; a whole variable font stands beside its named
    // instances, which are listed one by one.
    if (FcPatternGetString(pattern, FC_FONTFORMAT, 0, &format) != FcResultMatch)
        return false;
    const std::string_view kind(reinterpret_cast<const char*>(format));
    if (kind != "TrueType" && kind != "CFF")
        return false;
    if (FcPatternGetBool(pattern, FC_VARIABLE, 0, &variable) == FcResultMatch && variable)
        return false;
    out->file = reinterpret_cast<const char*>(file);
    int index = 0;
    // A pattern with no index or no slant leaves the defaults: face 0, upright.
    FcPatternGetInteger(pattern, FC_INDEX, 0, &index);
    out->index = index;
    out->weight = PatternWeight(pattern);
    int slant = FC_SLANT_ROMAN;
    FcPatternGetInteger(pattern, FC_SLANT, 0, &slant);
    out->italic = slant != FC_SLANT_ROMAN;
    out->families = PatternStrings(pattern, FC_FAMILY, FC_FAMILYLANG, nullptr);
    out->fullNames = PatternStrings(pattern, FC_FULLNAME, FC_FULLNAMELANG, &out->fullName);
    PatternStrings(pattern, FC_STYLE, FC_STYLELANG, &out->styleName);
    if (out->families.empty())
        return false;
    // With no full name, one is built from family and style, so "Noto Sans" and "Bold" give "Noto
    // Sans Bold".
    if (out->fullName.empty())
        out->fullName = out->families.front() + (out->styleName.empty() ? L"" : L" " + out->styleName);
    FcBool symbol = FcFalse;
    FcCharSet* characters = nullptr;
    // The same test as the face's own (FontFace.cpp): a face that has Latin letters is ANSI.
    const bool latin =
        FcPatternGetCharSet(pattern, FC_CHARSET, 0, &characters) == FcResultMatch && FcCharSetHasChar(characters, 'A');
    // The symbol flag takes precedence over the Latin test.
    if (FcPatternGetBool(pattern, FC_SYMBOL, 0, &symbol) == FcResultMatch && symbol)
        out->charSet = kSymbolCharSet;
    else
        out->charSet = latin ? kAnsiCharSet : kDefaultCharSet;
    out->isPrivate = isPrivate;
    return true;
}

// CSS's order of preference among weights, which is also how GDI's mapper leans: for a normal
// request the weights up to 500 first, then lighter, then heavier; lighter requests go lighter
// first, bold ones heavier first.
std::int32_t WeightDistance(std::int32_t wanted, std::int32_t weight)
{
    // For a normal request of 400, a 500 face scores 100, a 300 face 1100 and a 700 face 2200. So
    // heavier faces up to 500 come first, then lighter ones, then bolder ones.
    if (wanted >= 400 && wanted <= 500)
    {
        if (weight >= wanted && weight <= 500)
            return weight - wanted;
        if (weight < wanted)
            return 1000 + (wanted - weight);
        return 2000 + (weight - 500);
    }
    if (wanted < 400)
        return weight <= wanted ? wanted - weight : 1000 + (weight - wanted);
    return weight >= wanted ? weight - wanted : 1000 + (wanted - weight);
}

std::int32_t WantedWeight(const LogFont& logFont)
{
    // Zero or negative asks for normal weight, and weights above 1000 are capped at 1000.
    return logFont.weight <= 0 ? kFwNormal : std::min(logFont.weight, 1000);
}

const FaceRecord* BestOf(const FaceIndex& index, const std::vector<std::size_t>& candidates, const LogFont& logFont)
{
    const FaceRecord* best = nullptr;
    std::int64_t bestScore = 0;
    const bool wantItalic = logFont.italic != 0;
    const std::int32_t wanted = WantedWeight(logFont);
    for (std::size_t i : candidates)
    {
        const FaceRecord& record = index.faces[i];
        // A slant mismatch costs 100000, which is more than any weight distance (at most 2500). So
        // the slant always decides before the weight does. With a strict less-than, ties keep the
        // first candidate.
        const std::int64_t score = (record.italic == wantItalic ? 0 : 100000) + WeightDistance(wanted, record.weight);
        if (best == nullptr || score < bestScore)
        {
            best = &record;
            bestScore = score;
        }
    }
    return best;
}

const std::vector<std::size_t>* Lookup(const std::unordered_map<std::string, std::vector<std::size_t>>& map,
                                       const std::string& key)
{
    auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

} // namespace

// ----- names -----

std::wstring FontNameFromUtf8(const char* text)
{
    // Each malformed byte becomes U+FFFD and decoding resumes at the next byte, so a bad name
    // still yields a string.
    std::wstring out;
    if (text == nullptr)
        return out;
    const auto* bytes = reinterpret_cast<const FcChar8*>(text);
    int remaining = int(std::char_traits<char>::length(text));
    while (remaining > 0)
    {
        FcChar32 code = 0;
        const int used = FcUtf8ToUcs4(bytes, &code, remaining);
        if (used <= 0)
        {
            out.push_back(L'\uFFFD');
            ++bytes;
            --remaining;
            continue;
        }
        out.push_back(wchar_t(code));
        bytes += used;
        remaining -= used;
    }
    return out;
}

std::string FoldFaceName(const std::wstring& name)
{
    // The name is cut to kFaceNameCharacters before lowercasing, so a longer name folds to the
    // same key as its truncation. If fontconfig cannot fold it, the unfolded UTF-8 is the key.
    const std::string utf8 = ToUtf8(name.substr(0, kFaceNameCharacters));
    FcChar8* folded = FcStrDowncase(reinterpret_cast<const FcChar8*>(utf8.c_str()));
    if (folded == nullptr)
        return utf8;
    std::string key(reinterpret_cast<const char*>(folded));
    FcStrFree(folded);
    return key;
}

void FaceIndex::Rebuild()
{
    byFamily.clear();
    byFullName.clear();
    for (std::size_t i = 0; i < faces.size(); ++i)
    {
        // Keeps a face from appearing twice under one key when two of its names fold alike.
        std::set<std::string> seen;
        for (const std::wstring& family : faces[i].families)
            if (std::string key = FoldFaceName(family); seen.insert(key).second)
                byFamily[key].push_back(i);
        seen.clear();
        for (const std::wstring& full : faces[i].fullNames)
            if (std::string key = FoldFaceName(full); seen.insert(key).second)
                byFullName[key].push_back(i);
    }
}

// ----- the registry -----

FontRegistry& FontRegistry::Get()
{
    // Made once and never deleted, so it lives for the whole process. Initialising a
    // function-local static is thread-safe in C++.
    static FontRegistry* registry = new FontRegistry();
    return *registry;
}

FontRegistry::FontRegistry()
{
    FT_Init_FreeType(&m_freeType.library);
    // Our own configuration object: the system's (FONTCONFIG_FILE when set) plus our substitutes,
    // never made fontconfig's current one, so nothing else in the process sees our changes.
    {
#if MOX_ADDRESS_SANITIZER
        // fontconfig's configuration parser keeps a few strings of the system's configuration
        // files that nothing points to any more (inside its expat callbacks), and the library's
        // own frames there have no symbols a suppression could name: what it allocates while
        // loading the configuration, which lives as long as the process, is not reported.
        __lsan::ScopedDisabler keptForTheProcess;
#endif
        m_config = FcInitLoadConfig();
    }
    if (m_config != nullptr)
    {
        // Our substitution rules are added to our own configuration only. After that, only the
        // system font set is read into records.
        FcConfigParseAndLoadFromMemory(m_config, reinterpret_cast<const FcChar8*>(kFontSubstitutesConf), FcTrue);
        FcConfigBuildFonts(m_config);
        if (FcFontSet* fonts = FcConfigGetFonts(m_config, FcSetSystem))
            for (int i = 0; i < fonts->nfont; ++i)
            {
                FaceRecord record;
                if (RecordFromPattern(fonts->fonts[i], false, &record))
                    m_system.faces.push_back(std::move(record));
            }
    }
    // Runs even when fontconfig failed to load, which leaves an empty system index.
    m_system.Rebuild();
}

// The file is checked with stat before each open. A cached face is reused only when its recorded
// identity matches the file now, so a replaced file is opened again. A failed open also drops any
// stale cache entry. Private files are held to kMaxFontFileBytes, and system ones only to the
// sanity bound.
std::shared_ptr<FontFace> FontRegistry::openFace(const FaceRecord& record, std::uint32_t* error)
{
    FontFileIdentity identity;
    if (!FileIdentity(record.file, &identity))
    {
        *error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    const auto key = std::make_pair(record.file, record.index);
    if (auto found = m_faces.find(key); found != m_faces.end() && found->second->Identity() == identity)
        return found->second;
    auto face = FontFace::Open(m_freeType, record.file, record.index,
                               record.isPrivate ? kMaxFontFileBytes : kMaxSystemFontFileBytes, error);
    if (face)
        m_faces[key] = face;
    else
        m_faces.erase(key);
    return face;
}

const FaceRecord* FontRegistry::findFamily(const std::string& key, const LogFont& logFont) const
{
    // The first index that knows the family decides. BestOf chooses only among that index's faces,
    // so a private family hides system faces of the same name.
    for (const FaceIndex* index : {&m_private, &m_system})
        if (const auto* candidates = Lookup(index->byFamily, key))
            return BestOf(*index, *candidates, logFont);
    return nullptr;
}

const FaceRecord* FontRegistry::findFullName(const std::string& key) const
{
    for (const FaceIndex* index : {&m_private, &m_system})
        if (const auto* candidates = Lookup(index->byFullName, key))
            return &index->faces[candidates->front()];
    return nullptr;
}

const FaceRecord* FontRegistry::findThroughSubstitutes(const std::wstring& name, const LogFont& logFont) const
{
    if (m_config == nullptr)
        return nullptr;
    // Runs the requested name through our substitution rules. The family list is read from its
    // second value onward and stops at a generic family, or at the first family an index knows.
    FcPattern* pattern = FcPatternCreate();
    const std::string utf8 = ToUtf8(name.substr(0, kFaceNameCharacters));
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(utf8.c_str()));
    FcConfigSubstitute(m_config, pattern, FcMatchPattern);
    const FaceRecord* found = nullptr;
    FcChar8* family = nullptr;
    for (int n = 1; found == nullptr && FcPatternGetString(pattern, FC_FAMILY, n, &family) == FcResultMatch; ++n)
    {
        const std::string_view text(reinterpret_cast<const char*>(family));
        if (std::find(kGenericFamilies.begin(), kGenericFamilies.end(), text) != kGenericFamilies.end())
            break;
        found = findFamily(FoldFaceName(FontNameFromUtf8(text.data())), logFont);
    }
    FcPatternDestroy(pattern);
    return found;
}

bool FontRegistry::Resolve(const LogFont& logFont, FontResolution* out, std::uint32_t* error)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const std::wstring& name = logFont.faceName;
    const std::string key = FoldFaceName(name);
    // The choices in GDI's order, each looked up only when the ones before it gave nothing usable:
    // a file that has gone or broken since the font set was read falls through to the next.
    enum class Step
    {
        Family,
        FullName,
        Substitutes,
        Fallback,
        FallbackSubstitutes,
        AnySystem,
        AnyPrivate,
        Done
    };
    *error = ERROR_FILE_NOT_FOUND;
    // An empty face name starts at the fallback. Each later step runs only after the one before it
    // gave no record or no openable face.
    for (Step step = name.empty() ? Step::Fallback : Step::Family; step != Step::Done;
         step = static_cast<Step>(static_cast<int>(step) + 1))
    {
        const FaceRecord* record = nullptr;
        switch (step)
        {
        case Step::Family:
            record = findFamily(key, logFont);
            break;
        case Step::FullName:
            record = findFullName(key);
            break;
        case Step::Substitutes:
            record = findThroughSubstitutes(name, logFont);
            break;
        case Step::Fallback:
            record = findFamily(FoldFaceName(kFallbackFace), logFont);
            break;
        case Step::FallbackSubstitutes:
            record = findThroughSubstitutes(kFallbackFace, logFont);
            break;
        case Step::AnySystem:
            record = m_system.faces.empty() ? nullptr : &m_system.faces.front();
            break;
        case Step::AnyPrivate:
            record = m_private.faces.empty() ? nullptr : &m_private.faces.front();
            break;
        case Step::Done:
            break;
        }
        if (record == nullptr)
            continue;
        // A face that cannot be opened, for example because its file was deleted after indexing,
        // moves on to the next step instead of failing the whole lookup.
        out->face = openFace(*record, error);
        if (!out->face)
            continue;
        out->familyName = record->families.front();
        // When matched by family, the reported name is the record's own spelling of the family
        // that matched the key, for example a localised one, rather than its first family.
        if (step == Step::Family)
            for (const std::wstring& family : record->families)
                if (FoldFaceName(family) == key)
                {
                    out->familyName = family;
                    break;
                }
        out->fullName = record->fullName;
        // GDI simulates what the chosen face lacks: bold from 600 up on a lighter face, italic on
        // an upright one.
        out->emboldened = WantedWeight(logFont) >= 600 && record->weight < 600;
        out->oblique = logFont.italic != 0 && !record->italic;
        return true;
    }
    return false;
}

// The flat vector keeps the order of registration. byFamily and byFullName hold positions in it,
// so Rebuild must follow every change.
void FontRegistry::rebuildPrivateIndex()
{
    m_private.faces.clear();
    for (const PrivateFile& file : m_privateFiles)
        m_private.faces.insert(m_private.faces.end(), file.faces.begin(), file.faces.end());
    m_private.Rebuild();
}

// Only the registry's cache entries go. A font still holding one of those faces keeps it and the
// file mapping behind it.
void FontRegistry::forgetFaces(const std::string& path)
{
    for (auto it = m_faces.begin(); it != m_faces.end();)
        it = it->first.first == path ? m_faces.erase(it) : std::next(it);
}

// Rejects files that are not regular and empty or oversized files. Re-adding a path whose identity
// is unchanged only counts the registration and returns the face count again.
int FontRegistry::AddPrivate(const std::string& path, std::uint32_t* error)
{
    std::lock_guard<std::mutex> lock(m_lock);
    FontFileIdentity identity;
    if (!FileIdentity(path, &identity))
    {
        *error = ERROR_FILE_NOT_FOUND;
        return 0;
    }
    if (identity.size <= 0 || std::uint64_t(identity.size) > kMaxFontFileBytes)
    {
        *error = ERROR_INVALID_PARAMETER;
        return 0;
    }
    auto known = std::find_if(m_privateFiles.begin(), m_privateFiles.end(),
                              [&](const PrivateFile& file) { return file.path == path; });
    if (known != m_privateFiles.end() && known->identity == identity)
    {
        ++known->registrations;
        return int(known->faces.size());
    }
    // Checked before fontconfig reads the file at all, since fontconfig mishandles these names
    // while reading.
    if (!NamesAreSafeForFontconfig(m_freeType, path))
    {
        *error = ERROR_INVALID_PARAMETER;
        return 0;
    }
    std::vector<FaceRecord> faces;
    if (FcFontSet* set = FcFontSetCreate())
    {
        // An id of -1 asks fontconfig for every face and named instance in the file.
        FcFreeTypeQueryAll(reinterpret_cast<const FcChar8*>(path.c_str()), unsigned(-1), nullptr, nullptr, set);
        for (int i = 0; i < set->nfont; ++i)
        {
            FaceRecord record;
            if (RecordFromPattern(set->fonts[i], true, &record))
                faces.push_back(std::move(record));
        }
        FcFontSetDestroy(set);
    }
    if (faces.empty())
    {
        *error = ERROR_INVALID_PARAMETER;
        return 0;
    }
    const int count = int(faces.size());
    if (known != m_privateFiles.end())
    {
        // The same path with other contents: a replaced file. Fonts made from the old one keep
        // their mapping of it; new fonts get the new faces.
        known->identity = identity;
        known->faces = std::move(faces);
        ++known->registrations;
    }
    else
        m_privateFiles.push_back(PrivateFile{path, identity, 1, std::move(faces)});
    // Cached faces of the old contents are dropped, so the next Resolve opens the new file.
    forgetFaces(path);
    rebuildPrivateIndex();
    return count;
}

bool FontRegistry::RemovePrivate(const std::string& path, std::uint32_t* error)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto known = std::find_if(m_privateFiles.begin(), m_privateFiles.end(),
                              [&](const PrivateFile& file) { return file.path == path; });
    if (known == m_privateFiles.end())
    {
        *error = ERROR_FILE_NOT_FOUND;
        return false;
    }
    // Each AddPrivate needs its own RemovePrivate. A file added twice and removed once stays
    // listed.
    if (--known->registrations > 0)
        return true;
    m_privateFiles.erase(known);
    forgetFaces(path);
    rebuildPrivateIndex();
    return true;
}

std::vector<FontFamilyEntry> FontRegistry::Enumerate(const std::wstring& faceName)
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<FontFamilyEntry> entries;
    // Builds one entry for a face, listed under the family name given.
    const auto entryOf = [](const FaceRecord& record, const std::wstring& family) {
        FontFamilyEntry entry;
        entry.faceName = family;
        entry.fullName = record.fullName;
        entry.fullNames = record.fullNames;
        entry.styleName = record.styleName;
        entry.weight = record.weight;
        entry.italic = record.italic;
        entry.charSet = record.charSet;
        entry.isPrivate = record.isPrivate;
        return entry;
    };
    // With no name, each folded family is listed once, represented by the first record that has
    // it, with private files first.
    if (faceName.empty())
    {
        std::set<std::string> listed;
        for (const FaceIndex* index : {&m_private, &m_system})
            for (const FaceRecord& record : index->faces)
                for (const std::wstring& family : record.families)
                    if (listed.insert(FoldFaceName(family)).second)
                        entries.push_back(entryOf(record, family));
        return entries;
    }
    const std::string key = FoldFaceName(faceName);
    // With a name, every face of that family is listed from both indexes, unlike findFamily, which
    // stops at the first index that knows it.
    for (const FaceIndex* index : {&m_private, &m_system})
        if (const auto* candidates = Lookup(index->byFamily, key))
            for (std::size_t i : *candidates)
            {
                const FaceRecord& record = index->faces[i];
                std::wstring family = record.families.front();
                for (const std::wstring& name : record.families)
                    if (FoldFaceName(name) == key)
                    {
                        family = name;
                        break;
                    }
                entries.push_back(entryOf(record, family));
            }
    return entries;
}

// Sizes no font holds are trimmed first. Then faces held only by this cache (use count 1) are
// dropped.
void FontRegistry::Trim()
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto it = m_faces.begin(); it != m_faces.end();)
    {
        it->second->TrimSizes();
        it = it->second.use_count() == 1 ? m_faces.erase(it) : std::next(it);
    }
}

// ----- the public operations -----

int AddPrivateFontFile(const std::wstring& path)
{
    std::uint32_t error = ERROR_SUCCESS;
    // An embedded NUL would cut the path short once it is passed on as a C string, so such a path
    // is rejected as an invalid name.
    if (path.empty() || path.find(L'\0') != std::wstring::npos)
    {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    const int count = FontRegistry::Get().AddPrivate(ToUtf8(path), &error);
    if (count == 0)
        SetLastError(error);
    return count;
}

bool RemovePrivateFontFile(const std::wstring& path)
{
    std::uint32_t error = ERROR_SUCCESS;
    const bool removed = FontRegistry::Get().RemovePrivate(ToUtf8(path), &error);
    if (!removed)
        SetLastError(error);
    return removed;
}

int EnumFontFamilies(const std::wstring& faceName, const FontFamilyCallback& callback)
{
    // The entries are copied out first: a callback may make fonts, which takes the registry's lock.
    int answer = 0;
    // The loop stops as soon as a callback returns 0. The result is the last answer given, or 0
    // when nothing is listed.
    for (const FontFamilyEntry& entry : FontRegistry::Get().Enumerate(faceName))
    {
        answer = callback(entry);
        if (answer == 0)
            break;
    }
    return answer;
}

void PrepareFonts()
{
    // Builds the registry ahead of time, which loads fontconfig's configuration and the system's
    // font list, so the first font request does not pay for it.
    FontRegistry::Get();
}

void TrimFontCaches()
{
    FontRegistry::Get().Trim();
}

} // namespace Platform
