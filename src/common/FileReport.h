#pragma once
// How the file helpers below the log manager (FileReplacement.h, TemporaryRecord.h, the XML
// saves) tell what a station's owner must hear of: a temporaries' record that had to be set aside,
// a temporary that could not be noted (its leftover would stay should the writer be killed), an
// attribute that a save could not keep. One text per report, through one process-wide callback
// that the application connects to its log; without a callback the texts are dropped.
//
// Threads: saves, updates and starts run on several threads and processes; the callback is read
// and each report made on the calling thread, and the callback must take that.

#include <string>

using FileReportCallback = void (*)(const std::wstring& text);
void SetFileReportCallback(FileReportCallback callback);

void ReportFileProblem(const std::wstring& text);
// The same, only the first time this process reports under the key (a record's path and what is
// wrong with it): a state that every later save meets again is told once.
void ReportFileProblemOnce(const std::string& key, const std::wstring& text);
