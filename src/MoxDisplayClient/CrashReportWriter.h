#pragma once
// Writing one crash report from inside a signal handler: only async-signal-safe calls (open,
// write, read, mkdir, fsync, close, clock_gettime) and no allocation. Everything the report needs
// to know is prepared beforehand, in normal context, into CCrashReportSettings.
//
// A report is a folder <reports folder>/<yyyyMMdd_HHmmss>_<pid>/ (UTC time; "_2" ... "_9" appended
// when that folder exists already) holding report.txt and copies of the attached files that
// exist at that moment.

#include <csignal>
#include <cstddef>
#include <cstdint>

struct CCrashReportSettings
{
    static constexpr size_t kPathSize = 4096;
    static constexpr size_t kAttachedCount = 3;

    char ReportsFolder[kPathSize] = {};            // ends with '/'
    char Attached[kAttachedCount][kPathSize] = {}; // empty entries are skipped
    char Application[256] = {};
    char Version[64] = {};
    std::int32_t MinidumpType = 0;
};

// Called once in normal context before any report can be written: the first backtrace loads the
// unwinder, which allocates, so it must not happen inside a handler.
void PrepareCrashReportWriter();

// signal 0 is a report asked for while nothing is wrong (info and context are then null).
// folderOut (kPathSize bytes, may be null) receives the report folder. False when no report
// folder or report.txt could be made; missing attachments do not count as failures.
bool WriteCrashReport(const CCrashReportSettings& settings, int signal, const siginfo_t* info, char* folderOut);

// The name of a fatal signal ("SIGSEGV"), "none" for 0, "unknown" for others.
const char* CrashSignalName(int signal);
