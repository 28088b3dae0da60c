// Processes and programs: starting a program, the image path of a process, the list of running
// processes and their termination, the current folder and environment variables.
// Failures are reported through the result and, where there is one, a Win32 error code.
#pragma once

#include "platform/WindowMessages.h" // SW_SHOWNORMAL: kept for the callers' sake, no window is involved here

#include <cstdint>
#include <string>
#include <vector>

class CProcessEntry
{
public:
    // Copies both texts; a null text stays null.
    CProcessEntry(uint32_t processId, const wchar_t* exeName, const wchar_t* exePath);
    ~CProcessEntry();
    CProcessEntry(const CProcessEntry&) = delete;
    CProcessEntry& operator=(const CProcessEntry&) = delete;

    uint32_t GetProcessId() const { return m_processId; }
    const wchar_t* GetExeName() const { return m_exeName; }
    const wchar_t* GetExePath() const { return m_exePath; }

private:
    uint32_t m_processId;
    wchar_t* m_exeName;
    wchar_t* m_exePath;
};

class CProcessEntryList
{
public:
    CProcessEntryList() = default;
    // Deletes the entries first to last.
    virtual ~CProcessEntryList();
    CProcessEntryList(const CProcessEntryList&) = delete;
    CProcessEntryList& operator=(const CProcessEntryList&) = delete;

    void Append(CProcessEntry* entry) { m_entries.push_back(entry); }
    size_t GetCount() const { return m_entries.size(); }
    const CProcessEntry* GetAt(size_t index) const { return m_entries[index]; }

private:
    std::vector<CProcessEntry*> m_entries;
};

// Starts the program with the parameters split into arguments by the command-line rules, never
// through a shell. A path holding a '/' is run in its own folder; a bare name is looked up in PATH
// and inherits our folder. The child gets only descriptors 0 to 2, and is reaped when it ends.
// error: 0, or the Win32 code of the failure (ERROR_FILE_NOT_FOUND for a missing program).
bool RunProgram(const wchar_t* path, const wchar_t* parameters, uint32_t& error, int show);

// Starts file with exactly this argument vector (arguments[0] becomes the child's argv[0]; an
// empty vector gives file alone), never through a shell: a file without '/' is looked up in PATH.
// The bytes are passed as they are, so an argument that is not valid UTF-8 survives. The child
// keeps our working folder and environment, gets only descriptors 0 to 2 and is reaped by its own
// id when it ends. processId (when not null): the child's id. error: 0, or the Win32 code of the
// failure (ERROR_FILE_NOT_FOUND for a missing program).
bool RunProgramArguments(const std::string& file, const std::vector<std::string>& arguments, uint32_t& error,
                         int32_t* processId = nullptr);

// Runs a program and waits for it to end: arguments[0] names it (looked up in PATH when it has no
// '/'), the rest are its arguments, passed as they are (never through a shell). The child reads
// nothing (standard input is /dev/null), its standard error is dropped and its standard output is
// collected into output, at most maxOutput bytes (the rest is read and dropped, so a talkative
// child never blocks). exitStatus: the child's exit status, or -1 when a signal ended it.
// False when the program could not be started; error: 0, or the Win32 code of that failure
// (ERROR_FILE_NOT_FOUND for a missing program).
bool RunProgramAndWait(const std::vector<std::string>& arguments, std::string& output, int& exitStatus, uint32_t& error,
                       size_t maxOutput = 1024 * 1024);

// The full path of a process's executable as a new[] text the caller deletes; null when it
// cannot be read. Our own path is read once, at start, so an update written over our file
// later does not change it.
wchar_t* GetProcessImagePath(uint32_t processId);
wchar_t* GetOwnImagePath();

// The processes whose executable can be read, optionally only those whose executable's file
// name equals name (ASCII letters compared without regard to case). Null only when the process
// table cannot be read; no match gives an empty list.
CProcessEntryList* GetProcessList(const wchar_t* name);

// Ends the process at once (SIGKILL). False for id 0, for ids that are no process id, and when
// the process cannot be signalled (error stays 0, as when it cannot be opened).
bool TerminateProcessById(uint32_t processId, uint32_t& error);

// Ends every process of that executable name; with matchFullPath, name is a full path and only
// processes of exactly that file are ended (file names on Linux are case-sensitive). True when
// every attempt succeeded, also when none matched; error is the last attempt's code.
bool TerminateProcessesByName(const wchar_t* name, uint32_t& error, bool matchFullPath);

std::wstring GetCurrentFolder();
bool SetCurrentFolder(const std::wstring& path);

// A variable that does not exist gives true and leaves value unchanged.
bool GetEnvironmentValue(const std::wstring& name, std::wstring& value);
bool SetEnvironmentValue(const std::wstring& name, const std::wstring& value);
