#pragma once
// Files and folders: path texts, existence tests, folder creation, moves and copies with
// retries, the purge of old files, file times, whole files to and from byte buffers.
//
// Paths are wide text with '/' as the separator, converted to UTF-8 for the system; a path that
// holds a NUL character names no file and fails. Failures are reported by the result (false,
// null, an empty text) and, where an error argument is given, by a Win32 code (Win32Error.h,
// 0 when the failure has none); nothing is logged. No function keeps state or takes a lock.

#include "common/ByteBuffer.h"
#include "common/DateTime.h"
#include "common/TimeSpan.h"
#include "platform/Win32Error.h"
#include "platform/WinTime.h"

#include <cstdint>
#include <string>

// Creation dispositions of WriteByteBufferToFile.
inline constexpr std::uint32_t CREATE_NEW = 1;        // fails when the file exists
inline constexpr std::uint32_t CREATE_ALWAYS = 2;     // creates or truncates
inline constexpr std::uint32_t OPEN_EXISTING = 3;     // fails when the file does not exist
inline constexpr std::uint32_t OPEN_ALWAYS = 4;       // creates when missing, keeps the contents
inline constexpr std::uint32_t TRUNCATE_EXISTING = 5; // truncates; fails when missing

// Files of this size or more do not fit a CByteBuffer's 32-bit length: ReadFileToByteBuffer
// refuses them.
inline constexpr std::uint64_t kMaxByteBufferFileSize = 0x7FFFFFFF;

// folder, then '/' unless the folder is empty or already ends with one, then name.
std::wstring CombinePath(const std::wstring& folder, const std::wstring& name);
// The text before the last '/' (just "/" when that is the first character); empty without one.
std::wstring GetDirectoryName(const std::wstring& path);
// The text after the last '/'; the whole path without one.
std::wstring GetFileName(const std::wstring& path);
// From the last '.' of the final component to the end, dot included; empty without a dot.
std::wstring GetExtension(const std::wstring& path);

// The file of a module: the running executable for a null module (the path it started from,
// which a later move of the file does not change), else the file of a handle that dlopen
// returned. Empty on failure.
std::wstring GetModuleFilePath(void* module = nullptr);
// $PROGRAMDATA, else "/var/lib", as a new[] text the caller frees with delete[].
wchar_t* GetCommonAppDataFolder();
// $TMPDIR, else "/tmp", ending with '/'.
std::wstring GetTempFolder();
// folder/<first three characters of prefix><unique in upper-case hex>.tmp with the low 16 bits
// of unique. With unique 0, a free number is chosen and the file is created empty (so the name
// stays taken); otherwise nothing is created. Empty on failure.
std::wstring CreateTempFileName(const std::wstring& folder, const std::wstring& prefix, unsigned unique);

// Whether a name matches a wildcard pattern: '*' any run of characters, '?' exactly one, letters
// without regard to case (as Windows compares names).
bool MatchesWildcard(const std::wstring& pattern, const std::wstring& name);

// Files and folders alike.
bool FileExists(const std::wstring& path);
bool DirectoryExists(const std::wstring& path);
// One folder; error := 0, or the code of the failure.
[[nodiscard]] bool CreateFolder(const std::wstring& path, std::uint32_t& error);
// Every missing folder of the path, from the first down. error keeps the caller's value when
// every folder existed already. A component that exists but is not a folder fails (ERROR_DIRECTORY);
// a folder that another process creates at the same moment counts as created.
[[nodiscard]] bool CreateDirectoryTree(const std::wstring& path, std::uint32_t& error);
// Moves (renames) a file or folder; never replaces an existing target (ERROR_ALREADY_EXISTS). A file
// moved to another file system is copied and its source deleted. On ERROR_SHARING_VIOLATION the move
// is tried again after delayMs, at most retries times.
[[nodiscard]] bool MoveFileWithRetry(const std::wstring& from, const std::wstring& to, std::uint32_t& error,
                                     unsigned retries, std::uint32_t delayMs);
// Copies a file with its permissions and last-write time; an existing target fails with
// ERROR_FILE_EXISTS unless overwrite is set. Retried as MoveFileWithRetry.
[[nodiscard]] bool CopyFileWithRetry(const std::wstring& from, const std::wstring& to, bool overwrite,
                                     std::uint32_t& error, unsigned retries, std::uint32_t delayMs);
// Deletes the regular files of one folder whose names match pattern ('*' any run, '?' one
// character, letters without regard to case) and whose last write is age (whole seconds) or
// more in the past. folder and pattern are joined without a separator, so the folder ends with
// one. Sub-folders are neither deleted nor entered; symbolic links are neither followed nor
// deleted, and nothing outside the folder is touched. Failures are ignored.
void DeleteFilesOlderThan(const std::wstring& folder, const CTimeSpan& age, const std::wstring& pattern);
// Deletes a folder with everything in it (or a single file); symbolic links inside are deleted,
// never followed. True when everything went. The root folder is refused.
[[nodiscard]] bool DeleteDirectoryTree(const std::wstring& path);

// File times as UTC values (folders too). The creation time is the birth time the file
// system records; where it records none, GetFileCreationTime fails.
bool GetFileCreationTime(const std::wstring& path, CDateTime& out);
bool GetFileLastAccessTime(const std::wstring& path, CDateTime& out);
bool GetFileLastWriteTime(const std::wstring& path, CDateTime& out);
// Set a time from a value converted to UTC (a local value through the time zone); false for
// values before 1601. Linux cannot set a birth time: SetFileCreationTime always fails.
[[nodiscard]] bool SetFileCreationTime(const std::wstring& path, const CDateTime& value);
[[nodiscard]] bool SetFileLastAccessTime(const std::wstring& path, const CDateTime& value);
[[nodiscard]] bool SetFileLastWriteTime(const std::wstring& path, const CDateTime& value);
// The raw times; a null pointer skips a time.
bool GetFileTimes(const std::wstring& path, FILETIME* creation, FILETIME* access, FILETIME* write);
// Sets the access and last-write times (null leaves a time unchanged). Linux cannot set a
// birth time, so a non-null creation time fails without changing anything.
[[nodiscard]] bool SetFileTimes(const std::wstring& path, const FILETIME* creation, const FILETIME* access,
                                const FILETIME* write);
// The size of the file, or of the first match (in name order) of a final component with
// wildcards; 0 for a folder. False when nothing matches.
bool GetFileSizeByName(const std::wstring& path, std::uint64_t& size);

// The whole file, opened read-only. Null when it cannot be opened, is not a regular file, is
// kMaxByteBufferFileSize bytes or more, or a read fails. A file that shrinks while it is read
// gives the bytes it still had. The caller deletes the buffer.
CByteBuffer* ReadFileToByteBuffer(const std::wstring& path);
// Writes the buffer's bytes from the start of the file, opened with the given disposition
// (CREATE_NEW ... TRUNCATE_EXISTING).
[[nodiscard]] bool WriteByteBufferToFile(const CByteBuffer* buffer, const wchar_t* path,
                                         std::uint32_t creationDisposition);
