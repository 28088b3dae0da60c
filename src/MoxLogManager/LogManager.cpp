/*
 * Implements the manager: callers stamp an entry and queue it, and the writer thread calls
 * FormatEntry to turn each entry into a UTF-16LE line and OnEntryWritten to raise the entry event.
 * The static operations reach the one manager through CLogCallGate. Initialize, Create and
 * Shutdown run under one mutex, while the others hold a CScope so that Shutdown waits for them
 * before deleting.
 */
#include "MoxLogManager/LogManager.h"

#include "MoxLogManager/LogCallGate.h"
#include "MoxLogManager/LogLevel.h"
#include "MoxLogManager/LogMessage.h"

#include "common/FileUtils.h"
#include "common/StringUtils.h"
#include "platform/Mutex.h"
#include "platform/ThreadId.h"

#include <chrono>
#include <cwchar>
#include <exception>
#include <memory>
#include <string_view>
#include <thread>

namespace
{

// Initialize and Shutdown exclude each other, so two first calls cannot both create a manager
// and a manager is not destroyed while it is being set up.
CMutex& LifecycleMutex()
{
    static CMutex mutex;
    return mutex;
}

// Copies each run of characters that IsLineBreakingControl does not flag, then escapes the one
// character that stopped the run; for "a", newline, "b" that gives a, the escape, b.
void AppendEscaped(std::wstring& line, std::wstring_view text)
{
    while (!text.empty())
    {
        std::size_t plain = 0;
        while (plain < text.size() && !IsLineBreakingControl(text[plain]))
            ++plain;
        line.append(text.substr(0, plain));
        if (plain == text.size())
            return;
        AppendControlEscape(line, text[plain]);
        text.remove_prefix(plain + 1);
    }
}

// Ten digits hold the largest 32-bit value, 4294967295. The do-while writes 0 as "0". Digits come
// out lowest first, so 120 is stored as 0, 2, 1 and appended in reverse.
void AppendDecimal(std::wstring& text, std::uint32_t value)
{
    wchar_t digits[10];
    int count = 0;
    do
    {
        digits[count++] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        text += digits[--count];
}

} // namespace

CLogManager::CLogManager(const std::wstring& path, const std::wstring& archivePrefix, const CLogOptions& options)
    : CLoggingBase(path, archivePrefix, options)
{
    Start();
}

CLogManager::~CLogManager()
{
    // The writer calls FormatEntry and raises the entry event: it must end while both exist.
    Stop();
}

void CLogManager::AddEntry(const char* file, int line, const char* function, std::uint32_t level,
                           const std::wstring& message)
{
    AddEntry(file, line, function, level, std::wstring(message));
}

void CLogManager::AddEntry(const char* file, int line, const char* function, std::uint32_t level,
                           std::wstring&& message)
{
    // Everything is stamped on the calling thread, so the time is that of the call, not of the
    // write.
    auto entry = std::make_unique<CLogEntry>();
    entry->time = Now();
    entry->level = level;
    entry->processId = GetProcessId();
    entry->threadId = CachedCurrentThreadId();
    entry->file = Utf8ToUtf16(file);
    entry->line = line;
    entry->function = Utf8ToUtf16(function);
    entry->message = std::move(message);
    Enqueue(std::move(entry));
}

void CLogManager::FormatEntry(const CLogEntry& entry, std::string& bytes)
{
    // Runs on the writer thread only: the line buffer and the texts of the last time and level
    // are reused, since a burst of entries mostly shares them.
    MOX_CHECK_SEQUENCE(m_writerThread);
    std::wstring& line = m_line;
    line.clear();
    // The offset is compared separately so that a changed local offset renews the text; the empty
    // text forces formatting for the first entry.
    if (entry.time != m_lastTime || entry.time.Offset() != m_lastTime.Offset() || m_lastTimeText.empty())
    {
        m_lastTime = entry.time;
        m_lastTimeText = entry.time.ToIso8601String();
    }
    line += m_lastTimeText;
    line += L',';
    AppendDecimal(line, entry.processId);
    line += L',';
    AppendDecimal(line, entry.threadId);
    line += L',';
    // The empty test covers a level of 0 on the first entry, which would otherwise match the
    // initial m_lastLevel of 0.
    if (entry.level != m_lastLevel || m_lastLevelText.empty())
    {
        m_lastLevel = entry.level;
        m_lastLevelText = LogLevelsToString(entry.level);
    }
    line += m_lastLevelText;
    line += L',';
    std::wstring_view file = entry.file;
    // Only '/' separates directories: "src/net/Station.cpp" becomes "Station.cpp".
    if (const std::size_t slash = file.rfind(L'/'); slash != std::wstring_view::npos)
        file.remove_prefix(slash + 1);
    AppendEscaped(line, file);
    line += L',';
    if (entry.line < 0)
        line += L'-';
    // The magnitude is taken in unsigned arithmetic, so INT_MIN works: 0u - 2147483648u is
    // 2147483648.
    AppendDecimal(line, entry.line < 0 ? 0u - static_cast<std::uint32_t>(entry.line)
                                       : static_cast<std::uint32_t>(entry.line));
    line += L',';
    AppendEscaped(line, entry.function);
    line += L',';
    AppendEscaped(line, entry.message);
    line += L"\r\n";
    // The line is appended to bytes, not assigned.
    bytes += WideToUtf16Le(line);
}

void CLogManager::OnEntryWritten(CLogEntry& entry)
{
    m_entryEvent.Raise(this, &entry);
}

void CLogManager::Initialize(const std::wstring& folder, const std::wstring& fileName, std::uint32_t mask,
                             const CLogOptions& options)
{
    // This check also keeps directory.back() below from reading an empty string.
    if (folder.empty() || fileName.empty())
        return;
    try
    {
        CMutexLock guard(LifecycleMutex());
        std::wstring directory = folder;
        if (directory.back() != L'/')
            directory += L'/';
        std::uint32_t error = 0;
        if (!CreateDirectoryTree(directory, error))
            return;
        // An existing manager is kept, so a later call with another folder or name only changes
        // the mask.
        CLogManager* manager = CLogCallGate::s_manager.load();
        if (manager == nullptr)
        {
            auto created = std::make_unique<CLogManager>(directory + fileName, std::wstring(), options);
            // A manager that failed to start is destroyed here by the unique_ptr, and nothing is
            // published.
            if (!created->IsRunning())
                return;
            // Ownership passes to the gate; only Shutdown deletes the manager.
            manager = created.release();
            CLogCallGate::Publish(manager);
        }
        // Both the manager's own mask and the gate's mask, which IsEnabled reads, are set.
        manager->SetLevelMask(mask);
        CLogCallGate::PublishLevelMask(mask);
    }
    catch (const std::exception&)
    {
        // Logging stays off; nothing was published.
    }
}

void CLogManager::Create(const std::wstring& path, const CLogOptions& options)
{
    try
    {
        CMutexLock guard(LifecycleMutex());
        if (CLogCallGate::s_manager.load() != nullptr)
            return;
        // The gate's mask is not touched, so log calls stay filtered until SetLogLevel.
        auto created = std::make_unique<CLogManager>(path, std::wstring(), options);
        if (created->IsRunning())
            CLogCallGate::Publish(created.release());
    }
    catch (const std::exception&)
    {}
}

void CLogManager::SetLogLevel(std::uint32_t mask)
{
    // Held so that Shutdown waits for this call before deleting the manager.
    CLogCallGate::CScope scope;
    if (CLogManager* manager = scope.GetManager())
    {
        manager->SetLevelMask(mask);
        CLogCallGate::PublishLevelMask(mask);
    }
}

void CLogManager::SetRetentionDays(int days)
{
    CLogCallGate::CScope scope;
    if (CLogManager* manager = scope.GetManager())
        manager->CLoggingBase::SetRetentionDays(days);
}

void CLogManager::RunEndOfDay()
{
    CLogCallGate::CScope scope;
    CLogManager* manager = scope.GetManager();
    if (manager == nullptr)
        return;
    const std::wstring archiveName = manager->GetArchiveFileName();
    // With the mask 0 the file is left in place.
    if (manager->GetLevelMask() == 0)
        return;
    if (!manager->ArchiveTo(archiveName))
        MOX_LOG(LogLevelCritical, L"Error: Unable to archive log file [%s]", manager->GetPath());
}

bool CLogManager::ArchiveNow()
{
    CLogCallGate::CScope scope;
    CLogManager* manager = scope.GetManager();
    if (manager == nullptr)
        return false;
    const std::wstring archiveName = manager->GetArchiveFileName();
    // A zero mask counts as success without archiving.
    if (manager->GetLevelMask() == 0)
        return true;
    return manager->ArchiveTo(archiveName);
}

void CLogManager::Shutdown()
{
    CMutexLock guard(LifecycleMutex());
    // Zeroing the mask first stops new calls at IsEnabled before the pointer is withdrawn.
    CLogCallGate::PublishLevelMask(0);
    CLogManager* manager = CLogCallGate::Withdraw();
    if (manager == nullptr)
        return;
    // Callers that read the pointer before the swap are still counted; none can read it now.
    while (CLogCallGate::GetCallsInFlight() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A SetLogLevel that was in flight may have published its mask again.
    CLogCallGate::PublishLevelMask(0);
    // The destructor calls Stop, which ends the writer thread before the manager's members go.
    delete manager;
}
