// The version resource of an executable: its file and product versions and its string table.
// "which" selects a version: 1 the product version, any other value the file version.
#pragma once

#include "common/Version.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CFileVersionInfo
{
public:
    // The running program's own resource, as compiled in: the file at our path may already have
    // been replaced by an update, whose version is not the one that is running.
    CFileVersionInfo();
    // The resource of an executable file; a null path, or a file without one, gives an empty object.
    explicit CFileVersionInfo(const wchar_t* path);
    ~CFileVersionInfo();

    CFileVersionInfo(const CFileVersionInfo&) = delete;
    CFileVersionInfo& operator=(const CFileVersionInfo&) = delete;

    // Drops what the object holds, then loads the file's resource; false leaves it empty.
    bool Load(const wchar_t* path);

    CVersion GetVersion(int which) const;
    // part 1 minor, 2 build, 3 revision, any other value major; 0 when there is no resource.
    uint16_t GetVersionPart(int which, int part) const;

    // "major.minor.build.revision" as a new[] text the caller deletes; null without a resource.
    wchar_t* FormatVersion(int which) const;
    wchar_t* FormatFileVersion() const { return FormatVersion(0); }
    wchar_t* FormatProductVersion() const { return FormatVersion(1); }
    bool GetFileVersionText(std::wstring& out) const;
    bool GetProductVersionText(std::wstring& out) const;

    // A string of the string table ("ProductName", "InternalName", "LegalCopyright", ...).
    // translation: language in the low 16 bits, code page in the high 16 bits; 0 stands for the
    // resource's first translation (and finds nothing when it has no translation table).
    bool GetStringValue(std::wstring& out, const wchar_t* name, uint32_t translation = 0) const;
    // The same as a new[] text the caller deletes, or null.
    wchar_t* GetStringValue(const wchar_t* name, uint32_t translation = 0) const;

private:
    void clear();
    bool adopt(const uint8_t* bytes, size_t size);

    uint8_t* m_block = nullptr;
    size_t m_blockSize = 0;
    const uint8_t* m_fixed = nullptr;       // the four version words inside m_block
    const uint8_t* m_translation = nullptr; // the first translation inside m_block, or null
};
