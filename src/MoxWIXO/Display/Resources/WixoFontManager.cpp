#include "MoxWIXO/Display/Resources/WixoFontManager.h"

#include "MoxLogManager/LogMessage.h"
#include "MoxWIXO/Display/Resources/SfntDirectory.h"
#include "common/DirectoryListing.h"
#include "common/FileUtils.h"
#include "common/StringUtils.h"
#include "common/TimeSpan.h"
#include "platform/FontSet.h"
#include "platform/FontTables.h"
#include "platform/PlatformErrors.h"
#include "platform/Win32Error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace MoxWixo
{
namespace
{

CWixoFontManager* g_fontManager = nullptr;

// Files being written are named so; a listing leaves them out (hidden) and a start removes those
// an interrupted run left behind.
constexpr const char* kTemporaryPrefix = ".mox-font-";
constexpr const wchar_t* kTemporaryPattern = L".mox-font-*";
constexpr std::int64_t kStaleTemporarySeconds = 3600;

// A file cannot be registered more often than this; the removal loop stops here whatever the
// font engine answers.
constexpr int kMaxRegistrations = 1 << 16;

constexpr std::size_t kMaxFontNameBytes = 255;

// The name as it may go into a log line: printable ASCII as it is, every other byte as \xNN, at
// most 64 bytes.
std::wstring PrintableName(const std::string& name)
{
    static const wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring out;
    for (std::size_t i = 0; i < name.size() && i < 64; ++i)
    {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\')
            out.push_back(wchar_t(c));
        else
            out += {L'\\', L'x', digits[c >> 4], digits[c & 15]};
    }
    if (name.size() > 64)
        out += L"...";
    return out;
}

bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t count)
{
    std::size_t done = 0;
    while (done < count)
    {
        const ssize_t n = ::write(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

// The names of the folder's files (hidden and system entries left out), in listing order.
std::vector<std::wstring> ListFiles(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    const std::unique_ptr<CDirectoryListing> listing(ListDirectory((folder + L"*").c_str()));
    for (std::size_t i = 0; i < listing->files.GetCount(); ++i)
        if (const CFileInformation* file = listing->files[i]; file != nullptr && file->name != nullptr)
            names.emplace_back(file->name);
    return names;
}

bool DeleteFontFile(const std::wstring& path, std::uint32_t* error)
{
    if (::unlink(WideToUtf8(path).c_str()) == 0)
        return true;
    *error = Win32ErrorFromErrno(errno);
    return false;
}

} // namespace

// ----- the process-wide instance -----

void CWixoFontManager::CreateInstance(const std::wstring& fontFolder)
{
    if (g_fontManager == nullptr)
        g_fontManager = new CWixoFontManager(fontFolder);
}

void CWixoFontManager::DestroyInstance()
{
    delete g_fontManager;
    g_fontManager = nullptr;
}

CWixoFontManager* CWixoFontManager::GetInstance()
{
    return g_fontManager;
}

// ----- names -----

bool CWixoFontManager::IsAcceptableFontName(const std::string& fontName)
{
    if (fontName.size() < 2 || fontName.size() > 1 + kMaxFontNameBytes || fontName[0] != '/')
        return false;
    const std::string file = fontName.substr(1);
    // A name beginning with "." (".", ".." among them) would be a hidden file: the folder's
    // listing leaves it out, so it would be fetched at every bootstrap, never removed and never
    // registered at the next start; the manager's own temporary files are named so, too.
    if (file[0] == '.' || !IsValidUtf8(file))
        return false;
    for (char c : file)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F)
            return false;
    }
    // C1 controls are characters too; valid UTF-8 carries them as C2 80 to C2 9F.
    for (wchar_t c : Utf8ToWide(file))
        if (c >= 0x80 && c <= 0x9F)
            return false;
    return true;
}

std::wstring CWixoFontManager::fontPath(const std::string& fontName) const
{
    if (!IsAcceptableFontName(fontName))
    {
        MOX_LOG(LogLevelCritical, L"Refused font name '%s'", PrintableName(fontName));
        return std::wstring();
    }
    return m_folder + Utf8ToWide(fontName.substr(1));
}

// ----- life cycle -----

CWixoFontManager::CWixoFontManager(const std::wstring& fontFolder) : m_folder(fontFolder)
{
    if (!m_folder.empty() && m_folder.back() != L'/')
        m_folder.push_back(L'/');
    CScopedLock lock(m_lock);
    std::uint32_t error = 0;
    if (!CreateDirectoryTree(m_folder, error))
        MOX_LOG(LogLevelCritical, L"Failed to create font directory '%s', error=%#x", m_folder, error);
    DeleteFilesOlderThan(m_folder, CTimeSpan::FromSeconds(kStaleTemporarySeconds), kTemporaryPattern);
    // A file whose tables do not all lie within it (one an earlier run kept cut short) is no font
    // to keep: deleted like one that cannot be registered, it is fetched again, whole.
    for (const std::wstring& name : ListFiles(m_folder))
    {
        const std::wstring path = m_folder + name;
        addFont(path, IsWholeSfntFile(path));
    }
}

CWixoFontManager::~CWixoFontManager()
{
    CScopedLock lock(m_lock);
    for (const std::wstring& name : ListFiles(m_folder))
        removeFontResource(m_folder + name);
}

// ----- registration -----

bool CWixoFontManager::addFont(const std::wstring& path, bool whole)
{
    if (whole && Platform::AddPrivateFontFile(path) > 0)
        return true;
    MOX_LOG(LogLevelCritical, L"Failed to add font resource, file='%s', error=%#x", path,
            whole ? Platform::GetLastError() : ERROR_INVALID_DATA);
    std::uint32_t error = 0;
    if (!DeleteFontFile(path, &error))
        MOX_LOG(LogLevelCritical, L"::DeleteFile() failed, file='%s', error=%#x", path, error);
    return false;
}

void CWixoFontManager::removeFontResource(const std::wstring& path)
{
    int removed = 0;
    while (removed < kMaxRegistrations && Platform::RemovePrivateFontFile(path))
        ++removed;
    if (removed == 0)
        MOX_LOG(LogLevelCritical, L"Failed to remove font resource, file='%s', error=%#x", path,
                Platform::GetLastError());
}

// ----- the folder's files -----

std::set<std::string> CWixoFontManager::GetFonts()
{
    CScopedLock lock(m_lock);
    std::set<std::string> fonts;
    for (const std::wstring& name : ListFiles(m_folder))
        fonts.insert('/' + WideToUtf8(name));
    return fonts;
}

bool CWixoFontManager::writeFile(const std::wstring& path, const std::uint8_t* bytes, std::size_t count)
{
    std::string temporary = WideToUtf8(m_folder) + kTemporaryPrefix + "XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
    {
        MOX_LOG(LogLevelCritical, L"Failed to open file '%s' for writing", path);
        return false;
    }
    int error = 0;
    bool ok = ::fchmod(fd, 0644) == 0 && WriteAll(fd, bytes, count) && ::fsync(fd) == 0;
    if (!ok)
        error = errno;
    if (::close(fd) != 0 && ok)
    {
        ok = false;
        error = errno;
    }
    // Renamed over the old file, never written into it: a registered file may be mapped.
    if (ok && ::rename(temporary.c_str(), WideToUtf8(path).c_str()) != 0)
    {
        ok = false;
        error = errno;
    }
    if (!ok)
    {
        ::unlink(temporary.c_str());
        MOX_LOG(LogLevelCritical, L"Failed to write file '%s', error=%#x", path, Win32ErrorFromErrno(error));
    }
    return ok;
}

bool CWixoFontManager::AddFont(const std::string& fontName, const std::uint8_t* bytes, std::size_t count)
{
    CScopedLock lock(m_lock);
    const std::wstring path = fontPath(fontName);
    if (path.empty())
        return false;
    if (count > kMaxFontBytes || (bytes == nullptr && count > 0))
    {
        MOX_LOG(LogLevelCritical, L"Refused font '%s' of %u bytes", path, static_cast<unsigned long long>(count));
        return false;
    }
    if (!Platform::FontTables::IsWholeSfnt(bytes, count))
    {
        MOX_LOG(LogLevelCritical, L"Refused font '%s' of %u bytes: its tables do not all lie within it", path,
                static_cast<unsigned long long>(count));
        return false;
    }
    if (!writeFile(path, bytes, count))
        return false;
    // The bytes were found whole above; the file holds them.
    return addFont(path, true);
}

void CWixoFontManager::RemoveFont(const std::string& fontName)
{
    CScopedLock lock(m_lock);
    const std::wstring path = fontPath(fontName);
    if (path.empty())
        return;
    removeFontResource(path);
    std::uint32_t error = 0;
    if (!DeleteFontFile(path, &error))
        MOX_LOG(LogLevelCritical, L"::DeleteFile() failed, file='%s', error=%#x", path, error);
}

// ----- the manifest's entries -----

void CWixoFontManager::SetFontEntry(const std::string& fontName, const CWixoFontEntry& entry)
{
    CScopedLock lock(m_lock);
    CWixoFontEntry& stored = m_fonts[fontName];
    stored.faceNames = entry.faceNames;
    stored.metrics = entry.metrics;
}

void CWixoFontManager::RemoveFontEntry(const std::string& fontName)
{
    CScopedLock lock(m_lock);
    m_fonts.erase(fontName);
}

bool CWixoFontManager::GetMetrics(const std::string& face, std::int32_t style, std::int32_t size, TEXTMETRICW* metrics)
{
    CScopedLock lock(m_lock);
    for (const auto& [name, entry] : m_fonts)
    {
        const auto styles = entry.metrics.find(face);
        if (styles == entry.metrics.end())
            continue;
        const auto sizes = styles->second.find(style);
        if (sizes == styles->second.end())
            continue;
        const auto found = sizes->second.find(size);
        if (found == sizes->second.end())
            continue;
        if (metrics != nullptr)
            *metrics = found->second;
        return true;
    }
    return false;
}

} // namespace MoxWixo
