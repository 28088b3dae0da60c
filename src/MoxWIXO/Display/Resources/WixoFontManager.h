#pragma once
// The font files the display server supplies, kept in the data root's "Fonts/" folder and usable
// by this process only: every file in the folder is registered as a private font when the manager
// starts, a downloaded font is written into the folder and registered, and a font the manifest no
// longer names is unregistered and deleted. It also holds the manifest's entry for every font it
// names (the faces the file provides and the server's text metrics), from which the main
// window's font caches size their fonts.
//
// Names come from the server: a font name is accepted only as "/" followed by one plain file name,
// and anything else is logged and never becomes a path. A file is written beside its final name
// and renamed over it, since a registered font file may be mapped and rewriting it in place would
// pull the pages from under the mapping.
//
// The WIXO client calls it on the I/O thread, the window thread reads the metrics; one lock guards
// the map and every operation on the folder's files. The lock is innermost: the manager calls out
// only to the font engine, the file system and the log while holding it.

#include "MoxWIXO/Display/Resources/WixoFontEntry.h"
#include "common/CriticalSection.h"
#include "platform/FontSet.h"
#include "platform/TextMetric.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace MoxWixo
{

class CWixoFontManager
{
public:
    // The process-wide instance: made unless one exists, and destroyed.
    static void CreateInstance(const std::wstring& fontFolder);
    static void DestroyInstance();
    static CWixoFontManager* GetInstance();

    // Creates the folder (and the folders above it) and registers every file in it.
    explicit CWixoFontManager(const std::wstring& fontFolder);
    // Unregisters every file in the folder; the files stay.
    ~CWixoFontManager();
    CWixoFontManager(const CWixoFontManager&) = delete;
    CWixoFontManager& operator=(const CWixoFontManager&) = delete;

    // "/" and the UTF-8 name of every file in the folder (hidden ones left out).
    std::set<std::string> GetFonts();
    // The largest font file kept (the font engine's bound on a private file).
    static constexpr std::uint64_t kMaxFontBytes = Platform::kMaxFontFileBytes;

    // Writes the downloaded font under its name and registers it; false (logged) when the name is
    // refused, the body is over kMaxFontBytes or is no whole font file (FontTables::IsWholeSfnt:
    // nothing is written then), the file cannot be written or holds no usable font.
    bool AddFont(const std::string& fontName, const std::uint8_t* bytes, std::size_t count);
    // Unregisters the font's file and deletes it; the map entry stays.
    void RemoveFont(const std::string& fontName);
    void SetFontEntry(const std::string& fontName, const CWixoFontEntry& entry);
    void RemoveFontEntry(const std::string& fontName);
    // The server's metrics for the face (UTF-8, exact), style and size: from the first font, in
    // name order, whose entry has all three. No nearest size is taken.
    bool GetMetrics(const std::string& face, std::int32_t style, std::int32_t size, TEXTMETRICW* metrics);

    // Whether a server's font name may become a file of the folder: "/" and one path component
    // (not empty, no "/" or "\", not beginning with "." as a hidden file does, no NUL or other
    // control character, valid UTF-8, at most 255 bytes).
    static bool IsAcceptableFontName(const std::string& fontName);

private:
    // Private registration of one file, whose caller has checked once whether it is `whole` (its
    // bytes before they were written, or the file found in the folder); a file that is no whole
    // font file or cannot be registered is deleted.
    bool addFont(const std::wstring& path, bool whole) REQUIRES(m_lock);
    // Takes every registration of the file away.
    void removeFontResource(const std::wstring& path) REQUIRES(m_lock);
    // The folder's file for an acceptable name; empty (logged) for any other.
    std::wstring fontPath(const std::string& fontName) const REQUIRES(m_lock);
    bool writeFile(const std::wstring& path, const std::uint8_t* bytes, std::size_t count) REQUIRES(m_lock);

    CCriticalSection m_lock;
    std::wstring m_folder GUARDED_BY(m_lock); // ends with '/'
    std::map<std::string, CWixoFontEntry> m_fonts GUARDED_BY(m_lock);
};

} // namespace MoxWixo
