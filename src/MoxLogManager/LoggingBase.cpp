#include "MoxLogManager/LoggingBase.h"

#include "MoxLogManager/FunctionName.h"
#include "MoxLogManager/LogLevel.h"

#include "common/FileUtils.h"
#include "common/ProcessWideObjects.h"
#include "common/StringUtils.h"
#include "common/TimeZone.h"
#include "platform/ThreadId.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Entries formatted and written per write call; the queue lock is taken once per batch.
constexpr std::size_t kBatchEntries = 512;
// While the file cannot be written the writer tries again this often, even when nothing new
// arrives.
constexpr std::uint32_t kRetryMs = 1000;

std::string NativePath(const std::wstring& path)
{
    return WideToUtf8(path);
}

// Writes all of bytes at position, going on after partial writes and interruptions.
bool WriteAll(int fd, std::uint64_t position, std::string_view bytes)
{
    while (!bytes.empty())
    {
        const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(position));
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
        position += static_cast<std::uint64_t>(written);
    }
    return true;
}

class CFileDescriptor
{
public:
    explicit CFileDescriptor(int fd = -1) : m_fd(fd) {}
    ~CFileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// CDateTimeOffset::Now looks the offset up in the time-zone database at every call, which costs
// more than the rest of a log call. Offsets change only at whole minutes, so the offset found
// for one UTC minute serves every entry of that minute.
CDateTimeOffset SystemNow()
{
    // (minute + 1) << 12 | (offset in minutes + 2048); 0 is empty.
    static std::atomic<std::uint64_t> s_minuteOffset{0};
    const CDateTime utc = CDateTime::UtcNow();
    const std::uint64_t minute = utc.Ticks() / CTimeSpan::TicksPerMinute + 1;
    const std::uint64_t cached = s_minuteOffset.load(std::memory_order_relaxed);
    CTimeSpan offset;
    if ((cached >> 12) == minute)
    {
        offset = CTimeSpan::FromMinutes(std::int64_t(cached & 0xFFF) - 2048);
    }
    else
    {
        offset = CTimeZone::GetUtcOffset(utc);
        if (!CDateTimeOffset::IsValidOffset(offset))
            return CDateTimeOffset();
        s_minuteOffset.store(minute << 12 | std::uint64_t(offset.Ticks() / CTimeSpan::TicksPerMinute + 2048),
                             std::memory_order_relaxed);
    }
    return CDateTimeOffset(utc + offset, offset);
}

} // namespace

CLoggingBase::CLoggingBase(const std::wstring& path, const std::wstring& archivePrefix, const CLogOptions& options)
    : m_archivePrefix(archivePrefix), m_options(options), m_processId(static_cast<std::uint32_t>(::getpid()))
{
    SetFileName(path);
    if (!m_folder.empty())
    {
        std::uint32_t error = 0;
        // A folder that cannot be made leaves the file unopened, which the writer keeps trying:
        // there is nowhere else to tell.
        (void)CreateFolder(m_folder, error);
    }
}

void CLoggingBase::SetFileName(const std::wstring& path)
{
    m_path = path;
    const std::size_t slash = path.rfind(L'/');
    const std::size_t nameStart = slash == std::wstring::npos ? 0 : slash + 1;
    m_folder = path.substr(0, nameStart);
    const std::size_t dot = path.find(L'.', nameStart);
    m_baseName = path.substr(nameStart, dot == std::wstring::npos ? std::wstring::npos : dot - nameStart);
    m_extension = dot == std::wstring::npos ? std::wstring() : path.substr(dot);
}

CLoggingBase::~CLoggingBase()
{
    Stop();
}

CDateTimeOffset CLoggingBase::Now() const
{
    return m_options.clock ? m_options.clock() : SystemNow();
}

CByteBuffer* CLoggingBase::GetHeader()
{
    return nullptr;
}

CByteBuffer* CLoggingBase::GetFooter()
{
    return nullptr;
}

void CLoggingBase::OnEntryWritten(CLogEntry&) {}

std::size_t CLoggingBase::EntryCost(const CLogEntry& entry)
{
    return sizeof(CLogEntry) + (entry.file.size() + entry.function.size() + entry.message.size()) * sizeof(wchar_t);
}

void CLoggingBase::Enqueue(std::unique_ptr<CLogEntry> entry)
{
    const std::size_t cost = EntryCost(*entry);
    CScopedLock lock(m_queueLock);
    if (m_queue.size() >= m_options.maxQueuedEntries || cost > m_options.maxQueuedBytes ||
        m_queuedBytes > m_options.maxQueuedBytes - cost)
    {
        ++m_dropped;
        return;
    }
    const bool wasEmpty = m_queue.empty();
    if (std::unique_ptr<CLogEntry> report = TakeDroppedReport())
    {
        m_queuedBytes += EntryCost(*report);
        m_queue.push_back(std::move(report));
    }
    m_queue.push_back(std::move(entry));
    m_queuedBytes += cost;
    // The writer empties the whole queue at every wake-up, so only the first entry of a batch
    // needs to wake it.
    if (wasEmpty)
        m_dataEvent.Set();
}

// Called under the queue lock.
std::unique_ptr<CLogEntry> CLoggingBase::TakeDroppedReport()
{
    if (m_dropped == 0)
        return nullptr;
    auto report = std::make_unique<CLogEntry>();
    report->level = LogLevelCritical;
    report->time = Now();
    report->processId = m_processId;
    report->threadId = CachedCurrentThreadId();
    report->file = Utf8ToWide(__FILE__);
    report->line = __LINE__;
    report->function = Utf8ToWide(MOX_FUNCTION_NAME);
    report->message = std::to_wstring(m_dropped) + L" log entries were dropped because the log queue was full";
    m_dropped = 0;
    return report;
}

void CLoggingBase::Start()
{
    if (m_running)
        return;
    {
        CScopedLock fileLock(m_fileLock);
        CDateTime created;
        if (GetFileCreationTime(m_path, created) && created < Now().UtcDateTime() - CTimeSpan(CTimeSpan::TicksPerDay))
        {
            std::uint32_t error = 0;
            // Not moved: the log goes on in the old file until the next archive takes it.
            (void)MoveFileWithRetry(m_path, GetArchiveFileName(), error, 0, 0);
        }
        DeleteExpiredFiles();
    }
    m_stopping.store(false);
    m_running = m_writer.Start(CThread::Body(this, &CLoggingBase::ThreadProc));
}

void CLoggingBase::Stop()
{
    if (!m_running)
        return;
    m_stopping.store(true);
    m_dataEvent.Set();
    m_writer.Join();
    m_writer.Close();
    m_running = false;
}

void CLoggingBase::ThreadProc()
{
    for (;;)
    {
        // A flush that empties the queue resets the data event, which may swallow the wake-up of
        // a stop request made meanwhile: the flag is read before every wait.
        if (!m_stopping.load())
            m_dataEvent.Wait(m_retryPending.load() ? kRetryMs : CWaitHandle::kInfinite);
        const bool stopping = m_stopping.load();
        Flush();
        if (!stopping)
            continue;
        // A flush writes what was queued when it began; at the end, write the rest as well
        // unless the file cannot be written.
        for (;;)
        {
            {
                CScopedLock lock(m_queueLock);
                if (m_queue.empty())
                    return;
            }
            if (m_retryPending.load())
                return;
            Flush();
        }
    }
}

void CLoggingBase::Flush()
{
    std::vector<std::unique_ptr<CLogEntry>> written;
    bool failed = false;
    {
        CScopedLock fileLock(m_fileLock);
        std::size_t remaining = 0;
        {
            CScopedLock lock(m_queueLock);
            remaining = m_queue.size();
        }
        if (remaining == 0)
            return;

        const std::string native = NativePath(m_path);
        bool created = false;
        bool headerWritten = false;
        std::uint64_t position = 0;
        int fd = ::open(native.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0 && errno == ENOENT)
        {
            fd = ::open(native.c_str(), O_WRONLY | O_CLOEXEC | O_CREAT | O_EXCL, 0644);
            created = fd >= 0;
        }
        CFileDescriptor file(fd);
        struct stat info;
        if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        {
            m_retryPending.store(true);
            return;
        }
        if (created)
        {
            // A new file gets its byte-order mark and header, or is removed again so that the
            // next attempt starts it afresh rather than appending to a file without a mark.
            std::string start;
            if (m_writeByteOrderMark)
                start = m_utf8ByteOrderMark ? kByteOrderMarkUtf8 : kByteOrderMarkUtf16LE;
            std::unique_ptr<CByteBuffer> header(GetHeader());
            if (header && header->GetLength() > 0)
            {
                start.append(reinterpret_cast<const char*>(header->GetData()), header->GetLength());
                headerWritten = true;
            }
            if (!WriteAll(fd, 0, start))
            {
                ::unlink(native.c_str());
                m_retryPending.store(true);
                return;
            }
            position = start.size();
        }
        else
        {
            position = static_cast<std::uint64_t>(info.st_size);
        }

        // The lines go over the old footer, and the footer after them.
        std::unique_ptr<CByteBuffer> footer(GetFooter());
        const std::uint64_t footerLength = footer ? static_cast<std::uint64_t>(footer->GetLength()) : 0;
        if (!created && !headerWritten && footerLength > 0 && position >= footerLength)
            position -= footerLength;

        while (remaining > 0 && !failed)
            failed = !WriteBatch(fd, position, written, remaining);
        if (!failed && footerLength > 0 &&
            !WriteAll(fd, position, std::string_view(reinterpret_cast<const char*>(footer->GetData()), footerLength)))
            ::ftruncate(fd, static_cast<off_t>(position));
        ::fdatasync(fd);
        m_retryPending.store(failed);
    }

    for (std::unique_ptr<CLogEntry>& entry : written)
        OnEntryWritten(*entry);

    if (!failed)
    {
        // Entries queued during the flush did not wake the writer (the queue was not empty).
        CScopedLock lock(m_queueLock);
        if (!m_queue.empty())
            m_dataEvent.Set();
    }
}

// Formats and writes up to kBatchEntries of the front entries; once they are in the file they
// leave the queue. A write that fails is cut off again, so the file never holds part of a line,
// and the entries stay queued.
bool CLoggingBase::WriteBatch(int fd, std::uint64_t& position, std::vector<std::unique_ptr<CLogEntry>>& written,
                              std::size_t& remaining)
{
    std::vector<CLogEntry*> batch;
    {
        CScopedLock lock(m_queueLock);
        const std::size_t count = std::min({remaining, kBatchEntries, m_queue.size()});
        batch.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            batch.push_back(m_queue[i].get());
    }
    if (batch.empty())
    {
        remaining = 0;
        return true;
    }

    std::string bytes;
    try
    {
        for (CLogEntry* entry : batch)
            FormatEntry(*entry, bytes);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    if (!WriteAll(fd, position, bytes))
    {
        ::ftruncate(fd, static_cast<off_t>(position));
        return false;
    }
    position += bytes.size();

    CScopedLock lock(m_queueLock);
    for (std::size_t i = 0; i < batch.size(); ++i)
    {
        m_queuedBytes -= EntryCost(*m_queue.front());
        written.push_back(std::move(m_queue.front()));
        m_queue.pop_front();
    }
    remaining -= std::min(remaining, batch.size());
    if (m_queue.empty())
    {
        if (std::unique_ptr<CLogEntry> report = TakeDroppedReport())
        {
            m_queuedBytes += EntryCost(*report);
            m_queue.push_back(std::move(report));
            ++remaining;
        }
        else
        {
            m_dataEvent.Reset();
        }
    }
    return true;
}

std::wstring CLoggingBase::GetArchiveFileName() const
{
    const CDateTime local = Now().ClockTime();
    wchar_t stamp[32];
    std::swprintf(stamp, std::size(stamp), L"%04d%02d%02d_%02d%02d%02d", local.Year(), local.Month(), local.Day(),
                  local.Hour(), local.Minute(), local.Second());
    std::wstring name = m_folder;
    name += m_archivePrefix.empty() ? m_baseName + L"_" : m_archivePrefix;
    name += stamp;
    name += m_extension;
    return name;
}

void CLoggingBase::DeleteExpiredFiles()
{
    const std::wstring pattern = (m_archivePrefix.empty() ? m_baseName : m_archivePrefix) + L"*" + m_extension;
    DeleteFilesOlderThan(m_folder, CTimeSpan::FromSeconds(std::int64_t(GetRetentionDays()) * 86400), pattern);
}

bool CLoggingBase::ArchiveTo(const std::wstring& archiveName)
{
    CScopedLock fileLock(m_fileLock);
    bool moved = true;
    if (FileExists(m_path))
    {
        std::uint32_t error = 0;
        moved = MoveFileWithRetry(m_path, archiveName, error, 0, 0);
    }
    DeleteExpiredFiles();
    return moved;
}
