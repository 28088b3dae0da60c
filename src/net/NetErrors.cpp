/*
 * Translates errno values into the two code families the network layer's callers compare against:
 * the Winsock code a failing call leaves as its last error, and the Win32 code a completion
 * handler receives for an operation that failed after it started. The completion mapping handles
 * its own few errnos and hands every other one to the Winsock mapping, whose default keeps the
 * errno number above ErrnoBase.
 */
#include "net/NetErrors.h"

#include <cerrno>

uint32_t WinsockErrorFromErrno(int error)
{
    switch (error)
    {
    case 0:
        return MoxNetError::Success;
    case EINTR:
        return 10004;
    case EBADF:
        return 10009;
    // EACCES and EPERM share 10013, as several other pairs below share a code, so a translated
    // code cannot be turned back into one errno.
    case EACCES:
    case EPERM:
        return 10013;
    case EFAULT:
        return 10014;
    case EINVAL:
        return 10022;
    case EMFILE:
    case ENFILE:
        return 10024;
    case EAGAIN:
        return MoxNetError::WsaEWouldBlock; // EWOULDBLOCK is the same value on Linux
    case EINPROGRESS:
        return 10036;
    case EALREADY:
        return 10037;
    case ENOTSOCK:
        return 10038;
    case EDESTADDRREQ:
        return 10039;
    case EMSGSIZE:
        return 10040;
    case EPROTOTYPE:
        return 10041;
    case ENOPROTOOPT:
        return 10042;
    case EPROTONOSUPPORT:
        return 10043;
    case ESOCKTNOSUPPORT:
        return 10044;
    case EOPNOTSUPP:
        return 10045;
    case EPFNOSUPPORT:
        return 10046;
    case EAFNOSUPPORT:
        return MoxNetError::WsaEAfNoSupport;
    case EADDRINUSE:
        return 10048;
    case EADDRNOTAVAIL:
        return 10049;
    case ENETDOWN:
        return 10050;
    case ENETUNREACH:
        return 10051;
    case ENETRESET:
        return 10052;
    case ECONNABORTED:
        return 10053;
    case ECONNRESET:
    case EPIPE:
        return MoxNetError::WsaEConnReset; // a write to a connection the peer has dropped
    case ENOBUFS:
    case ENOMEM:
        return 10055;
    case EISCONN:
        return 10056;
    case ENOTCONN:
        return MoxNetError::WsaENotConn;
    case ESHUTDOWN:
        return 10058;
    case ETOOMANYREFS:
        return 10059;
    case ETIMEDOUT:
        return MoxNetError::WsaETimedOut;
    case ECONNREFUSED:
        return MoxNetError::WsaEConnRefused;
    case ELOOP:
        return 10062;
    case ENAMETOOLONG:
        return 10063;
    case EHOSTDOWN:
        return 10064;
    case EHOSTUNREACH:
        return 10065;
    // Besides Success and the ErrnoBase default, this is the only result outside the Winsock
    // range: the Win32 aborted code 995.
    case ECANCELED:
        return MoxNetError::OperationAborted;
    default:
        // Any errno not listed keeps its number: errno 5 becomes 0x20000005, which GetErrorText
        // renders as "System error 5: " plus strerror's text.
        return MoxNetError::ErrnoBase + static_cast<uint32_t>(error);
    }
}

uint32_t CompletionErrorFromErrno(int error)
{
    // For the same errno the two families differ: ECONNREFUSED is 10061 as a last error but 1225
    // for a completion, and ECONNRESET is 10054 but 64.
    switch (error)
    {
    case ECANCELED:
        return MoxNetError::OperationAborted;
    case ECONNREFUSED:
        return MoxNetError::ConnectionRefused;
    case ECONNRESET:
    case EPIPE:
        return MoxNetError::NetnameDeleted;
    case ETIMEDOUT:
        return MoxNetError::SemTimeout;
    case ECONNABORTED:
        return MoxNetError::ConnectionAborted;
    case ENETUNREACH:
        return MoxNetError::NetworkUnreachable;
    case EHOSTUNREACH:
        return MoxNetError::HostUnreachable;
    // Errnos with no completion-port counterpart, EAGAIN among them, get the Winsock code.
    default:
        return WinsockErrorFromErrno(error);
    }
}
