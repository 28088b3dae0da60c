#pragma once
// A start-up that cannot go on: what failed, said on standard error in one line together with
// where the log is, so that whoever started the client learns why it ended at once, and a
// non-zero exit status, so that a service manager or script sees a failure.
//
//   MoxDisplayClient: cannot write to the data root /srv/station/ (Permission denied); see /srv/station/Log/MoxDisplayClient.log
//   MoxDisplayClient: cannot create the log folder /srv/station/Log/ (Permission denied); nothing was logged

#include <cstdint>
#include <string>

// The exit status of a start-up that could not go on.
inline constexpr int kStartFailedExitStatus = 1;

// Why the folder cannot hold the client's files: empty when it is a folder the process may
// create files in; otherwise the system's text for the failure ("Permission denied",
// "Read-only file system") or "not a folder". A folder that does not exist gives the reason it
// could not be created: that of its nearest existing ancestor.
std::string FolderProblem(const std::wstring& folder);

// The same as a failure text naming the folder ("the log folder"): "cannot create the log folder
// /r/Log/ (Permission denied)" when it does not exist, "cannot write to the log folder /r/Log/
// (Read-only file system)" when it does; empty when nothing is wrong.
std::wstring FolderFailure(const std::wstring& name, const std::wstring& folder);

// The failure of the main window: error code 1459 (no X display) tells whether DISPLAY was set.
std::wstring MainWindowFailure(std::uint32_t error);

// The line for standard error: the program's name, what failed and where the log is (an empty
// log file: nothing was logged), ending with a line break; UTF-8.
std::string StartFailureLine(const std::wstring& program, const std::wstring& failure, const std::wstring& logFile);

// Writes the line to standard error.
void ReportStartFailure(const std::wstring& program, const std::wstring& failure, const std::wstring& logFile);
