#pragma once
// The crash reporter, installed for the process when the command line asks for it ("/d"). It
// catches SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT on an alternate signal stack (so that a
// stack overflow is reported too) on the main thread and on every thread started through CThread
// (through the thread hooks), writes a report under <log folder>CrashReports/ (see
// CrashReportWriter.h) with copies of the log and of the two XML files of the data folder, and then
// ends the process by the same signal, so whoever watches the process sees how it died.
//
// Reports can also be asked for at start and at exit ("/e1", "/e2"). The "minidump type" of the
// command line is kept as a number in each report.

#include <cstddef>
#include <cstdint>
#include <string>

class CCrashReporter
{
public:
    CCrashReporter(const std::wstring& applicationName, const std::wstring& applicationVersion,
                   const std::wstring& logFolder, const std::wstring& dataFolder, std::int32_t minidumpType,
                   bool reportAtStart, bool reportAtExit);
    // Writes the report at exit when asked, then restores the previous handlers and thread hooks.
    ~CCrashReporter();
    CCrashReporter(const CCrashReporter&) = delete;
    CCrashReporter& operator=(const CCrashReporter&) = delete;

    bool IsInstalled() const { return m_installed; }
    // Why the installation failed; empty when it did not.
    const std::wstring& GetErrorText() const { return m_errorText; }

    // Writes a report now, as if asked at start; false when not installed or nothing could be
    // written. folder (when not null) receives the report's folder.
    bool WriteReport(std::wstring* folder = nullptr);

    // The size of each thread's alternate signal stack: room for the unwinder's walk.
    static constexpr std::size_t kAltStackSize = 128 * 1024;

    // <log folder>CrashReports/
    static std::wstring GetReportsFolder(const std::wstring& logFolder);

    // Gives the calling thread its own alternate signal stack, and puts back the one it had
    // before (a sanitizer's, or none); the thread hooks call these for every CThread while a
    // reporter is installed.
    static void InstallOnCurrentThread();
    static void RemoveFromCurrentThread();

private:
    bool install(const std::wstring& logFolder, const std::wstring& dataFolder);

    bool m_installed = false;
    std::wstring m_errorText;
    bool m_reportAtExit = false;
};
