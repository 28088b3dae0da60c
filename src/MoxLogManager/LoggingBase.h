#pragma once
// CLoggingBase: a queue of log entries that any thread fills and one writer thread appends to a
// UTF-16LE file, opening and closing the file at every wake-up so that other programs may read,
// copy or move it between wake-ups. It also moves the file to a dated archive (an old file at
// start, the current one on request) and deletes expired archives.
//
// Nothing queued is lost while the file cannot be written: the entries stay queued, in order,
// and the writer tries again at its next wake-up and at least every second. The queue is
// bounded in entries and bytes; entries refused while it is full are counted, and one line
// reporting the count is written where they went missing.

#include "MoxLogManager/LogEntry.h"

#include "common/ByteBuffer.h"
#include "common/CriticalSection.h"
#include "common/DateTimeOffset.h"
#include "common/Functor.h"
#include "common/Thread.h"
#include "common/WaitHandle.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

// How a logger is set up beyond its path. The clock gives the moment of each entry, the local
// time of archive names and the "now" of the start-up archive test; empty means the system's.
struct CLogOptions
{
    using Clock = MoxFunctor::CFunctor<CDateTimeOffset, MoxTypeList::CNullType>;

    Clock clock;
    std::size_t maxQueuedEntries = 200000;
    std::size_t maxQueuedBytes = std::size_t(64) << 20;
};

class CLoggingBase
{
public:
    virtual ~CLoggingBase();
    CLoggingBase(const CLoggingBase&) = delete;
    CLoggingBase& operator=(const CLoggingBase&) = delete;

    // Appends every queued entry to the file; the writer thread runs it at each wake-up.
    virtual void Flush();
    // Bytes written at the top of a file this logger creates, after the byte-order mark; null
    // for none. The caller deletes the buffer.
    virtual CByteBuffer* GetHeader();
    // Bytes kept at the end of the file: every flush writes its lines over the old footer and
    // the footer after them. Null for none.
    virtual CByteBuffer* GetFooter();
    // Appends the UTF-16LE bytes of one entry's line to bytes.
    virtual void FormatEntry(const CLogEntry& entry, std::string& bytes) = 0;

    std::uint32_t GetLevelMask() const { return m_levelMask.load(std::memory_order_relaxed); }
    void SetLevelMask(std::uint32_t mask) { m_levelMask.store(mask, std::memory_order_relaxed); }
    int GetRetentionDays() const { return m_retentionDays.load(std::memory_order_relaxed); }
    void SetRetentionDays(int days) { m_retentionDays.store(days, std::memory_order_relaxed); }

    // The path as given; the folder up to and with its last '/'; the name from there to its
    // first '.'; the rest, dot included ("Station.Log.txt": "Station" and ".Log.txt").
    const std::wstring& GetPath() const { return m_path; }
    const std::wstring& GetFolder() const { return m_folder; }
    const std::wstring& GetBaseName() const { return m_baseName; }
    const std::wstring& GetExtension() const { return m_extension; }

    // folder + (archive prefix, or base name and "_") + local YYYYMMDD_hhmmss now + extension.
    std::wstring GetArchiveFileName() const;
    // Deletes the files of the folder matching (archive prefix or base name) "*" extension -
    // the live file included - last written the retention or longer ago.
    void DeleteExpiredFiles();
    // Under the file lock: moves the file to archiveName unless it is missing (true then too),
    // never over an existing file; then deletes expired files. False when the move failed.
    bool ArchiveTo(const std::wstring& archiveName);

    // The logger's clock.
    CDateTimeOffset Now() const;
    std::uint32_t GetProcessId() const { return m_processId; }
    // Whether the writer thread runs.
    bool IsRunning() const { return m_running; }
    // True while the last attempt to write the file failed and entries wait for the next one.
    bool IsWriteBlocked() const { return m_retryPending.load(); }

protected:
    CLoggingBase(const std::wstring& path, const std::wstring& archivePrefix, const CLogOptions& options);

    // Queues an entry (the writer is woken when the queue was empty). Over the queue's bound the
    // entry is dropped and counted.
    void Enqueue(std::unique_ptr<CLogEntry> entry);
    // Archives a file created more than a day ago and deletes expired files, then starts the
    // writer. Called by the most derived constructor, once FormatEntry can be called.
    void Start();
    // Stops the writer after it has written what it can of the queue; the rest is discarded.
    // Called by the most derived destructor (again by this one, harmlessly).
    void Stop();
    // Called on the writer thread, without any lock held, for every entry once its line is in
    // the file.
    virtual void OnEntryWritten(CLogEntry& entry);

private:
    // Keeps the path and splits it into folder, base name and extension (at construction only:
    // the writer and the archive steps read the parts without a lock).
    void SetFileName(const std::wstring& path);
    void ThreadProc();
    bool WriteBatch(int fd, std::uint64_t& position, std::vector<std::unique_ptr<CLogEntry>>& written,
                    std::size_t& remaining) REQUIRES(m_fileLock);
    std::unique_ptr<CLogEntry> TakeDroppedReport() REQUIRES(m_queueLock);
    static std::size_t EntryCost(const CLogEntry& entry);

    std::atomic<std::uint32_t> m_levelMask{0};
    std::atomic<int> m_retentionDays{7};
    bool m_utf8ByteOrderMark = false;
    bool m_writeByteOrderMark = true;
    std::wstring m_path;
    std::wstring m_folder;
    std::wstring m_baseName;
    std::wstring m_extension;
    std::wstring m_archivePrefix;
    CLogOptions m_options;

    CWaitHandle m_dataEvent{false, false};
    std::atomic<bool> m_stopping{false};
    CCriticalSection m_queueLock;
    CCriticalSection m_fileLock;
    CThread m_writer;
    bool m_running = false;
    std::atomic<bool> m_retryPending{false};
    std::uint32_t m_processId;

    // The writer reads the front entries while producers append.
    std::deque<std::unique_ptr<CLogEntry>> m_queue GUARDED_BY(m_queueLock);
    std::size_t m_queuedBytes GUARDED_BY(m_queueLock) = 0;
    std::uint64_t m_dropped GUARDED_BY(m_queueLock) = 0;
};
