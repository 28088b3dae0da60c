#pragma once

#include <cstdint>

// The error vocabulary of the network layer. Callers above us were written against Winsock and
// I/O completion ports, so they compare against two families of numbers:
//  - Winsock codes (100xx), which a failing call leaves as the thread's last network error;
//  - Win32 completion codes, which a socket operation that fails after it was started hands to
//    its completion handler (a completion port reports those, not the Winsock ones).
// errno values are translated at the boundary by the two functions below; an errno without an
// equivalent becomes ErrnoBase + errno, so its number survives and GetErrorText can name it.
namespace MoxNetError
{

inline constexpr uint32_t Success = 0;
inline constexpr uint32_t AccessDenied = 5;          // ERROR_ACCESS_DENIED
inline constexpr uint32_t InvalidHandle = 6;         // ERROR_INVALID_HANDLE
inline constexpr uint32_t NetnameDeleted = 64;       // ERROR_NETNAME_DELETED: connection reset
inline constexpr uint32_t InvalidParameter = 87;     // ERROR_INVALID_PARAMETER
inline constexpr uint32_t SemTimeout = 121;          // ERROR_SEM_TIMEOUT: connect timed out
inline constexpr uint32_t InsufficientBuffer = 122;  // ERROR_INSUFFICIENT_BUFFER
inline constexpr uint32_t OperationAborted = 995;    // ERROR_OPERATION_ABORTED: cancelled or closed
inline constexpr uint32_t IoPending = 997;           // ERROR_IO_PENDING / WSA_IO_PENDING
inline constexpr uint32_t ConnectionRefused = 1225;  // ERROR_CONNECTION_REFUSED
inline constexpr uint32_t NetworkUnreachable = 1231; // ERROR_NETWORK_UNREACHABLE
inline constexpr uint32_t HostUnreachable = 1232;    // ERROR_HOST_UNREACHABLE
inline constexpr uint32_t ConnectionAborted = 1236;  // ERROR_CONNECTION_ABORTED

inline constexpr uint32_t WsaEFault = 10014;
inline constexpr uint32_t WsaEWouldBlock = 10035;
inline constexpr uint32_t WsaENotSock = 10038;
inline constexpr uint32_t WsaEAfNoSupport = 10047;
inline constexpr uint32_t WsaEConnReset = 10054;
inline constexpr uint32_t WsaENotConn = 10057;
inline constexpr uint32_t WsaETimedOut = 10060;
inline constexpr uint32_t WsaEConnRefused = 10061;
inline constexpr uint32_t WsaVerNotSupported = 10092;
inline constexpr uint32_t WsaHostNotFound = 11001;

// Codes at and above this value carry an errno that has no Winsock or Win32 equivalent.
inline constexpr uint32_t ErrnoBase = 0x20000000;

} // namespace MoxNetError

// errno -> the Winsock code a failing call leaves behind (EAGAIN -> 10035, ECONNREFUSED -> 10061).
uint32_t WinsockErrorFromErrno(int error);

// errno -> the code a completion handler receives for an operation that failed after its start
// (ECONNREFUSED -> 1225, ECONNRESET -> 64, ETIMEDOUT -> 121, ECANCELED -> 995). Errors without a
// completion-port counterpart fall back to the Winsock code.
uint32_t CompletionErrorFromErrno(int error);
