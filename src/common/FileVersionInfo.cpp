/*
 * Holds a private copy of a version block, taken from the compiled-in resource or read from an
 * executable, with pointers into that copy for the fixed version words and the first translation.
 * adopt is the one way in: it checks the block by querying its root, copies it and sets both
 * pointers. clear drops all of it, and while m_fixed or m_block is null the readers return empty
 * or false. Versions are decoded from the fixed words, and strings are found through a
 * StringFileInfo path built from a translation.
 */
#include "common/FileVersionInfo.h"

#include "common/StringUtils.h"
#include "common/VersionNote.h"
#include "platform/VersionBlock.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

using MoxPlatform::QueryVersionValue;
using MoxPlatform::ReadVersionWord;

namespace
{

// Returns a new[] copy that includes the terminating NUL; the caller frees it with delete[].
wchar_t* NewText(const std::wstring& text)
{
    auto* copy = new wchar_t[text.size() + 1];
    std::wmemcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

} // namespace

CFileVersionInfo::CFileVersionInfo()
{
    size_t size = 0;
    const uint8_t* block = GetCompiledVersionBlock(size);
    adopt(block, size);
}

CFileVersionInfo::CFileVersionInfo(const wchar_t* path)
{
    Load(path);
}

CFileVersionInfo::~CFileVersionInfo()
{
    clear();
}

void CFileVersionInfo::clear()
{
    delete[] m_block;
    m_block = nullptr;
    m_blockSize = 0;
    m_fixed = nullptr;
    m_translation = nullptr;
}

bool CFileVersionInfo::adopt(const uint8_t* bytes, size_t size)
{
    clear();
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    // The root query on the caller's bytes rejects a block without fixed version words before
    // anything is copied, so the object stays empty.
    if (bytes == nullptr || !QueryVersionValue(bytes, size, L"\\", data, length))
        return false;
    m_block = new uint8_t[size];
    std::memcpy(m_block, bytes, size);
    m_blockSize = size;
    // Queried again on the copy so that m_fixed points into m_block; the caller's buffer, such as
    // Load's local vector, is gone once the call returns.
    QueryVersionValue(m_block, m_blockSize, L"\\", m_fixed, length);
    // A block without a translation table stays usable for versions and for explicit translations.
    if (!QueryVersionValue(m_block, m_blockSize, L"\\VarFileInfo\\Translation", m_translation, length))
        m_translation = nullptr;
    return true;
}

bool CFileVersionInfo::Load(const wchar_t* path)
{
    clear();
    if (path == nullptr)
        return false;
    std::vector<uint8_t> block;
    int error = 0;
    if (!MoxPlatform::ReadFileVersionBlock(WideToUtf8(std::wstring_view(path)).c_str(), block, error))
        return false;
    return adopt(block.data(), block.size());
}

CVersion CFileVersionInfo::GetVersion(int which) const
{
    if (m_fixed == nullptr)
        return CVersion();
    // Offsets 0 and 4 hold the file version and 8 and 12 the product version; for example, ms
    // 0x00030002 and ls 0x00010000 give 3.2.1.0.
    const uint32_t ms = ReadVersionWord(m_fixed + (which == 1 ? 8 : 0));
    const uint32_t ls = ReadVersionWord(m_fixed + (which == 1 ? 12 : 4));
    return CVersion(ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF);
}

uint16_t CFileVersionInfo::GetVersionPart(int which, int part) const
{
    const CVersion v = GetVersion(which);
    switch (part)
    {
    case 1:
        return static_cast<uint16_t>(v.GetMinor());
    case 2:
        return static_cast<uint16_t>(v.GetBuild());
    case 3:
        return static_cast<uint16_t>(v.GetRevision());
    default:
        return static_cast<uint16_t>(v.GetMajor());
    }
}

wchar_t* CFileVersionInfo::FormatVersion(int which) const
{
    if (m_fixed == nullptr)
        return nullptr;
    return NewText(GetVersion(which).ToString());
}

bool CFileVersionInfo::GetFileVersionText(std::wstring& out) const
{
    if (m_fixed == nullptr)
        return false;
    out = GetVersion(0).ToString();
    return true;
}

bool CFileVersionInfo::GetProductVersionText(std::wstring& out) const
{
    if (m_fixed == nullptr)
        return false;
    out = GetVersion(1).ToString();
    return true;
}

bool CFileVersionInfo::GetStringValue(std::wstring& out, const wchar_t* name, uint32_t translation) const
{
    if (m_block == nullptr || name == nullptr)
        return false;
    if (translation == 0)
    {
        if (m_translation == nullptr)
            return false;
        // The table's first entry stands in for translation 0.
        translation = ReadVersionWord(m_translation);
    }
    wchar_t path[260];
    // The language comes first, then the code page: 0x04B00409 gives
    // \StringFileInfo\040904b0\name.
    if (std::swprintf(path, 260, L"\\StringFileInfo\\%04x%04x\\%ls", translation & 0xFFFF, translation >> 16, name) < 0)
        return false; // a name too long for the path
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    if (!QueryVersionValue(m_block, m_blockSize, path, data, length))
        return false;
    std::wstring value(length, L'\0');
    for (uint32_t i = 0; i < length; ++i)
        value[i] = static_cast<wchar_t>(ReadVersionWord(data + 4 * i));
    // A value ends at its first NUL, as a text of the platform's resources does.
    value.resize(std::wcslen(value.c_str()));
    out = std::move(value);
    return true;
}

wchar_t* CFileVersionInfo::GetStringValue(const wchar_t* name, uint32_t translation) const
{
    std::wstring value;
    if (!GetStringValue(value, name, translation))
        return nullptr;
    return NewText(value);
}
