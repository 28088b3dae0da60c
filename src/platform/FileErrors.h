#pragma once
// The Win32 error codes the file and folder functions report, and the translation of errno into
// them. Callers were written against these numbers (a move is retried on a sharing violation);
// an errno without an equivalent becomes ErrnoBase + errno, so its number survives.

#include <cstdint>

namespace MoxFileError {

inline constexpr std::uint32_t Success = 0;
inline constexpr std::uint32_t FileNotFound = 2;          // ERROR_FILE_NOT_FOUND
inline constexpr std::uint32_t PathNotFound = 3;          // ERROR_PATH_NOT_FOUND
inline constexpr std::uint32_t TooManyOpenFiles = 4;      // ERROR_TOO_MANY_OPEN_FILES
inline constexpr std::uint32_t AccessDenied = 5;          // ERROR_ACCESS_DENIED
inline constexpr std::uint32_t NotEnoughMemory = 8;       // ERROR_NOT_ENOUGH_MEMORY
inline constexpr std::uint32_t NotSameDevice = 17;        // ERROR_NOT_SAME_DEVICE
inline constexpr std::uint32_t WriteProtect = 19;         // ERROR_WRITE_PROTECT
inline constexpr std::uint32_t SharingViolation = 32;     // ERROR_SHARING_VIOLATION
inline constexpr std::uint32_t FileExists = 80;           // ERROR_FILE_EXISTS
inline constexpr std::uint32_t InvalidParameter = 87;     // ERROR_INVALID_PARAMETER
inline constexpr std::uint32_t DiskFull = 112;            // ERROR_DISK_FULL
inline constexpr std::uint32_t InvalidName = 123;         // ERROR_INVALID_NAME
inline constexpr std::uint32_t DirNotEmpty = 145;         // ERROR_DIR_NOT_EMPTY
inline constexpr std::uint32_t AlreadyExists = 183;       // ERROR_ALREADY_EXISTS
inline constexpr std::uint32_t FilenameTooLong = 206;     // ERROR_FILENAME_EXCED_RANGE
inline constexpr std::uint32_t Directory = 267;           // ERROR_DIRECTORY: not a folder
inline constexpr std::uint32_t CantResolveFilename = 1921; // ERROR_CANT_RESOLVE_FILENAME: link loop

inline constexpr std::uint32_t ErrnoBase = 0x20000000;

} // namespace MoxFileError

// ENOENT -> 2, ENOTDIR -> 3, EACCES/EPERM -> 5, EBUSY/ETXTBSY -> 32 (the file is in use),
// EEXIST -> 183, EXDEV -> 17, ENOSPC -> 112, ...
std::uint32_t FileErrorFromErrno(int error);
