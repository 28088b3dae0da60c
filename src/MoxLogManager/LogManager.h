#pragma once
// CLogManager: the process-wide sink of every log call (LogMessage.h). It stamps each entry and
// queues it; its writer thread appends the entries to a UTF-16LE file as one line each:
//
//   2026-12-11T17:19:53.250+01:00,4312,5120,General,Station.cpp,88,CStation::Open,message
//
// (local time, milliseconds only when not zero, "Z" for a zero offset; process id, thread id,
// level names, source file name, line, function, message; CR LF). Control characters inside
// the texts are written as visible escapes (\r, \n, \t, \x1b ...), so no message can end its
// line early or forge another.
//
// The static operations work on the one process-wide manager. Initialize creates and publishes
// it; Shutdown withdraws it, waits until no caller uses it any more and destroys it, writing
// everything still queued. Calls before Initialize and after Shutdown do nothing.

#include "MoxLogManager/LogEntry.h"
#include "MoxLogManager/LoggingBase.h"

#include "common/Event.h"
#include "platform/SequenceChecker.h"

#include <cstdint>
#include <string>

class CLogManager : public CLoggingBase
{
public:
    // archivePrefix replaces "<base name>_" in archive names; empty in this program.
    CLogManager(const std::wstring& path, const std::wstring& archivePrefix, const CLogOptions& options = {});
    ~CLogManager() override;

    // Stamps the entry with the time, the process and the calling thread and queues it. The
    // level is not tested here: the log call has done that.
    void AddEntry(const char* file, int line, const char* function, std::uint32_t level, const std::wstring& message);
    // The same, taking the message over.
    void AddEntry(const char* file, int line, const char* function, std::uint32_t level, std::wstring&& message);

    void FormatEntry(const CLogEntry& entry, std::string& bytes) override;

    // Raised on the writer thread for every entry once its line is in the file and the file is
    // closed again, with the manager as sender; no lock of the manager is held.
    CEvent<CLogEntry>& GetEntryEvent() { return m_entryEvent; }

    // Creates folder (adding a trailing '/') and the manager for folder + fileName unless one
    // exists, then sets its mask. Nothing happens for an empty folder or name or when the folder
    // cannot be created. Safe to call from several threads.
    static void Initialize(const std::wstring& folder, const std::wstring& fileName, std::uint32_t mask,
                           const CLogOptions& options = {});
    // Creates the manager for path with the mask 0 unless one exists; no folder is created.
    static void Create(const std::wstring& path, const CLogOptions& options = {});
    // These do nothing without a manager.
    static void SetLogLevel(std::uint32_t mask);
    static void SetRetentionDays(int days);
    // At local midnight: while the mask is not zero, moves the file to its archive name (never
    // over an existing file) and deletes expired files; a failed move is logged.
    static void RunEndOfDay();
    // The same without logging: true when the file was moved or missing, or the mask is 0 (then
    // nothing is done); false when the move failed or there is no manager.
    static bool ArchiveNow();
    static void Shutdown();

protected:
    void OnEntryWritten(CLogEntry& entry) override;

private:
    CEvent<CLogEntry> m_entryEvent;
    // The writer thread's formatting state.
    CSequenceChecker m_writerThread;
    std::wstring m_line GUARDED_BY(m_writerThread);
    CDateTimeOffset m_lastTime GUARDED_BY(m_writerThread);
    std::wstring m_lastTimeText GUARDED_BY(m_writerThread);
    std::uint32_t m_lastLevel GUARDED_BY(m_writerThread) = 0;
    std::wstring m_lastLevelText GUARDED_BY(m_writerThread);
};
