/*
 * Implements the socket layer's static helpers on POSIX: a counted start-up that only validates
 * the requested version, Winsock error sentences looked up by code, ASCII-only conversions between
 * wide text and the resolver's byte strings, name and address look-ups through getaddrinfo, and
 * the two overlapped starts that hand an operation to a CSocketHandle. A failing helper records
 * its Winsock or Win32 code in a thread-local last error rather than errno, so a caller reads
 * GetLastError on the same thread right after the call. Narrow feeds text to the resolver, Widen
 * converts its answers back, and StartAnswer turns a handle's start result into the Winsock-style
 * return.
 */
#include "net/MoxWinsock.h"

#include "net/MoxSockAddr.h"
#include "net/NetErrors.h"
#include "net/NetworkLog.h"
#include "net/SocketHandle.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace
{

// Each thread has its own copy, so a code set on one thread is never seen on another; it starts at
// 0 and keeps its value until that thread's next SetLastError.
thread_local uint32_t t_lastError = 0;
// Successful Startup calls minus Cleanup calls; Cleanup never takes it below 0.
std::atomic<int> g_startupCount{0};

// Host name capacity in bytes without the terminator; a name of this length or longer is refused
// as not fitting.
constexpr int kHostNameChars = 260;

// GetErrorText scans the table in order, so the first entry with a matching code wins.
struct ErrorSentence
{
    uint32_t code;
    const wchar_t* text;
};

// The sentences are fixed: callers and logs rely on them word for word, slips included.
constexpr ErrorSentence kErrorSentences[] = {
    {10004, L"The blocking call was canceled."},
    {10009, L"An attempt was made to access a socket in a way forbidden by its access permissions."},
    {10013, L"The socket is not set for broadcast."},
    {10014, L"Invalid address parameters."},
    {10022, L"The socket is already bound to an address"},
    {10024, L"No more socket descriptors are available."},
    {10035, L"The call would block if the socket was not set for no blocking."},
    {10036, L"A blocking socket call is in progress."},
    {10037, L"Operation already in progress."},
    {10038, L"The descriptor is not a socket."},
    {10039, L"A destination address is required."},
    {10040, L"The message was to large and was truncated."},
    {10041, L"The specific protocol is the wrong type for this socket."},
    {10042, L"The option is unknown or unsupported."},
    {10043, L"The specific protocol is not supported."},
    {10044, L"The specific socket type is not supported in this address family."},
    {10045, L"Operation not supported."},
    {10046, L"Protocol family not supported."},
    {10047, L"The specified address is not supported by this socket."},
    {10048, L"The specified address is already in use."},
    {10049, L"The specified address is not available from the local machine."},
    {10050, L"The network subsystem has failed."},
    {10051, L"The network can not be reached."},
    {10052, L"The connection has been broken due to the remote host resetting."},
    {10053, L"The socket connection has failed."},
    {10054, L"The socket connection has been reset."},
    {10055, L"Not enough buffers available, too many connections."},
    {10056, L"Socket is already connected."},
    {10057, L"The socket is not connected."},
    {10058, L"The socket has been shutdown."},
    {10059, L"Too many references to some kernel object."},
    {10060, L"The socket connection has been dropped."},
    {10061, L"Connection refused."},
    {10062, L"Cannot translate name."},
    {10063, L"Name component or name was too long."},
    {10064, L"Host is down."},
    {10065, L"The remote host can not be reached."},
    {10067, L"The limit has been reached on socket tasks."},
    {10091, L"The network subsystem is not ready."},
    {10092, L"The requested socket version is not supported."},
    {10093, L"A successful WSAStartup must occur before using this function."},
    {10101, L"Graceful shutdown in progress."},
    {10104, L"Invalid procedure table from service provider."},
    {10105, L"Invalid service provider version number."},
    {10106, L"Unable to initialize a service provider."},
    {10107, L"System call failure."},
    {10109, L"Class type not found."},
};

std::wstring Widen(const char* text)
{
    // Host names and numeric addresses come back from the resolver as UTF-8; anything outside
    // ASCII is rare enough that a byte-wise widening of the ASCII range and '?' elsewhere serves.
    std::wstring result;
    // A byte of 0x80 or above becomes '?', so a two-byte UTF-8 letter widens to two '?'
    // characters.
    for (const char* p = text; *p; ++p)
        result.push_back(static_cast<unsigned char>(*p) < 0x80 ? static_cast<wchar_t>(*p) : L'?');
    return result;
}

// Copies wide text to bytes only while each character is below 0x7F and not negative; the first
// character outside that range returns false and leaves out partly filled. Reading stops at the
// first null, so text after an embedded null is never seen.
bool Narrow(const wchar_t* text, std::string& out)
{
    out.clear();
    for (const wchar_t* p = text; *p; ++p)
    {
        if (*p < 0 || *p > 0x7E)
            return false;
        out.push_back(static_cast<char>(*p));
    }
    return true;
}

// This machine's name, preferring the canonical name the resolver gives for it.
bool LocalHostName(std::string& name)
{
    // One byte more than the length given to gethostname, and zero-filled, so the buffer stays
    // terminated even when the name is cut at 260 bytes.
    char buffer[kHostNameChars + 1] = {};
    if (gethostname(buffer, kHostNameChars) != 0)
    {
        // gethostname reports a name too long for the buffer as ENAMETOOLONG, which becomes the
        // Win32 insufficient-buffer code 122 rather than its Winsock translation.
        CMoxWinsock::SetLastError(errno == ENAMETOOLONG ? MoxNetError::InsufficientBuffer
                                                        : WinsockErrorFromErrno(errno));
        return false;
    }
    // A name of 260 bytes or more may have been cut, so it is refused rather than returned short.
    if (std::strlen(buffer) >= static_cast<size_t>(kHostNameChars))
    {
        CMoxWinsock::SetLastError(MoxNetError::InsufficientBuffer);
        return false;
    }
    // The short name stays the answer unless the resolver supplies a canonical name that also
    // fits; a failing look-up is not an error.
    name = buffer;
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* result = nullptr;
    if (getaddrinfo(buffer, nullptr, &hints, &result) == 0 && result)
    {
        // The canonical name is taken only when shorter than 260 bytes, so GetHostName's
        // 260-character buffer holds the result with its terminator.
        if (result->ai_canonname && std::strlen(result->ai_canonname) < static_cast<size_t>(kHostNameChars))
            name = result->ai_canonname;
        freeaddrinfo(result);
    }
    return true;
}

// An overlapped start answers as Winsock's extensions do: true when the operation finished
// within the call, false with the last error 997 when it goes on, false with the start's own
// code when it did not start.
bool StartAnswer(bool started, bool atOnce, uint32_t startError)
{
    if (!started)
    {
        CMoxWinsock::SetLastError(startError);
        return false;
    }
    if (atOnce)
        return true;
    CMoxWinsock::SetLastError(MoxNetError::IoPending);
    return false;
}

} // namespace

CCriticalSection& GetConnectExLock()
{
    // A function-local static is built on the first call, thread-safely, so a caller in another
    // file's static initialisation never finds it unconstructed; GetAcceptExLock keeps a separate
    // lock the same way.
    static CCriticalSection lock;
    return lock;
}

CCriticalSection& GetAcceptExLock()
{
    static CCriticalSection lock;
    return lock;
}

bool CMoxWinsock::Startup(uint16_t version)
{
    // Version 0 is read as 1.1. The low byte is the major version and the high byte the minor, so
    // 0x0302 is 2.3 and 0x0100 is 0.1.
    if (version == 0)
        version = 0x0101;
    const unsigned major = version & 0xFF;
    const unsigned minor = version >> 8;
    // A major of 0 is reported with code 10092 and is not counted as a start-up.
    if (major < 1)
    {
        ReportNetworkError(L"Error calling WSAStartup: " + std::to_wstring(MoxNetError::WsaVerNotSupported));
        return false;
    }
    // The highest version there is, 2.2, is granted to anyone asking for more.
    const bool aboveHighest = major > 2 || (major == 2 && minor > 2);
    // A version such as 2.3 (0x0302) or 3.0 (0x0003) is reported as incompatible and not counted;
    // any 1.x and 2.0 through 2.2 succeed.
    if (aboveHighest)
    {
        ReportNetworkError(L"Error calling WSAStartup - Incompatible version: 2.2");
        return false;
    }
    g_startupCount.fetch_add(1);
    return true;
}

bool CMoxWinsock::Cleanup()
{
    int count = g_startupCount.load();
    // A failed exchange reloads count, so concurrent calls each remove one start-up, and a call at
    // 0 leaves the count at 0 and still returns true.
    while (count > 0 && !g_startupCount.compare_exchange_weak(count, count - 1))
    {}
    return true;
}

int CMoxWinsock::GetStartupCount()
{
    return g_startupCount.load();
}

std::wstring CMoxWinsock::GetErrorText(uint32_t code)
{
    const auto found = std::find_if(std::begin(kErrorSentences), std::end(kErrorSentences),
                                    [code](const ErrorSentence& s) { return s.code == code; });
    if (found != std::end(kErrorSentences))
        return found->text;
    // Codes strictly above ErrnoBase and below ErrnoBase + 0x10000 carry an errno; ErrnoBase
    // itself falls through to the unknown sentence. For example 0x20000005 gives "System error 5:
    // " followed by strerror's text, with non-ASCII bytes shown as '?'.
    if (code > MoxNetError::ErrnoBase && code < MoxNetError::ErrnoBase + 0x10000)
    {
        const int error = static_cast<int>(code - MoxNetError::ErrnoBase);
        return L"System error " + std::to_wstring(error) + L": " + Widen(strerror(error)) + L".";
    }
    return L"Unknown error code.";
}

uint32_t CMoxWinsock::InetAddr(const std::wstring& text)
{
    std::string narrow;
    if (!Narrow(text.c_str(), narrow) || narrow.size() != text.size())
        return INADDR_NONE;
    return inet_addr(narrow.c_str());
}

std::wstring CMoxWinsock::InetNtoa(uint32_t address)
{
    in_addr a{};
    a.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    // IPv4 text is at most 15 characters, so INET_ADDRSTRLEN always suffices and the result is
    // never cut.
    inet_ntop(AF_INET, &a, text, sizeof text);
    return Widen(text);
}

bool CMoxWinsock::ResolveAddress(const std::wstring& host, const std::wstring& service, int family,
                                 MoxSockAddr& address)
{
    std::string hostName;
    // An empty host means this machine; if its name cannot be found, the name is cleared and
    // getaddrinfo gets a null node, which with AI_PASSIVE yields the wildcard address of the
    // family.
    if (host.empty())
    {
        if (!LocalHostName(hostName))
            hostName.clear();
    }
    else if (!Narrow(host.c_str(), hostName))
    {
        SetLastError(MoxNetError::WsaHostNotFound);
        return false;
    }
    // Without a service the port is resolved as "0".
    std::string serviceName = "0";
    if (!service.empty() && !Narrow(service.c_str(), serviceName))
    {
        SetLastError(MoxNetError::WsaHostNotFound);
        return false;
    }
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    // Family 0 lets the text choose: "::1" resolves to IPv6 even when address held IPv4 before.
    hints.ai_family = family;
    addrinfo* result = nullptr;
    const int rc = getaddrinfo(hostName.empty() ? nullptr : hostName.c_str(), serviceName.c_str(), &hints, &result);
    if (rc != 0 || result == nullptr)
    {
        // Only EAI_SYSTEM carries an errno; any other resolver failure, including a numeric host
        // of the wrong family, is reported as host not found, and address is left unchanged.
        SetLastError(rc == EAI_SYSTEM ? WinsockErrorFromErrno(errno) : MoxNetError::WsaHostNotFound);
        return false;
    }
    // Only the first answer is used; MoxSockAddr's assignment from a sockaddr takes its family and
    // address while the port already in address remains, as the tests check.
    address = *result->ai_addr;
    freeaddrinfo(result);
    return true;
}

bool CMoxWinsock::GetHostName(wchar_t* buffer)
{
    if (buffer == nullptr)
    {
        SetLastError(MoxNetError::InvalidParameter);
        return false;
    }
    // Cleared first, so the caller sees empty text when the look-up fails.
    buffer[0] = L'\0';
    std::string name;
    if (!LocalHostName(name))
        return false;
    const std::wstring wide = Widen(name.c_str());
    // LocalHostName never yields more than 259 characters, so the name and its terminator fit the
    // 260-character buffer callers must provide.
    std::wmemcpy(buffer, wide.c_str(), wide.size() + 1);
    return true;
}

wchar_t* CMoxWinsock::InetNtop(int family, const void* address, wchar_t* buffer, size_t size)
{
    // Checks run as family, then buffer, then address; the first failure decides the code.
    if (family != AF_INET && family != AF_INET6)
    {
        SetLastError(MoxNetError::WsaEAfNoSupport);
        return nullptr;
    }
    if (buffer == nullptr || size == 0)
    {
        SetLastError(MoxNetError::InvalidParameter);
        return nullptr;
    }
    // Emptied before the address check, so a null address leaves empty text behind as well as
    // error 10014.
    buffer[0] = L'\0';
    if (address == nullptr)
    {
        SetLastError(MoxNetError::WsaEFault);
        return nullptr;
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(family, address, text, sizeof text) == nullptr)
    {
        SetLastError(WinsockErrorFromErrno(errno));
        return nullptr;
    }
    const std::wstring wide = Widen(text);
    // Text longer than the buffer is cut and still terminated: a size of 5 keeps 4 characters, so
    // "2001:db8::7" becomes "2001" and the buffer is still returned.
    const size_t count = std::min(wide.size(), size - 1);
    std::wmemcpy(buffer, wide.c_str(), count);
    buffer[count] = L'\0';
    return buffer;
}

int CMoxWinsock::InetPton(int family, const wchar_t* text, void* socketAddress)
{
    if (family != AF_INET && family != AF_INET6)
    {
        SetLastError(MoxNetError::WsaEAfNoSupport);
        return -1;
    }
    if (text == nullptr || socketAddress == nullptr)
    {
        SetLastError(MoxNetError::WsaEFault);
        return -1;
    }
    std::string narrow;
    // Text with non-ASCII characters is simply not an address: 0, with the last error left as it
    // was.
    if (!Narrow(text, narrow))
        return 0;
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* result = nullptr;
    const int rc = getaddrinfo(narrow.c_str(), nullptr, &hints, &result);
    if (rc != 0 || result == nullptr)
    {
        // Text that is not a numeric address of the family, such as "::1" for AF_INET, returns 0
        // without setting the last error; other resolver failures return -1.
        if (rc == EAI_NONAME || rc == EAI_FAMILY || rc == EAI_ADDRFAMILY)
            return 0;
        SetLastError(rc == EAI_SYSTEM ? WinsockErrorFromErrno(errno) : MoxNetError::WsaHostNotFound);
        return -1;
    }
    // Copies the whole socket address with its family (16 bytes for IPv4, 28 for IPv6), so
    // socketAddress must have room for the family's sockaddr, not only its in_addr.
    std::memcpy(socketAddress, result->ai_addr, result->ai_addrlen);
    freeaddrinfo(result);
    return 1;
}

uint32_t CMoxWinsock::GetLastError()
{
    return t_lastError;
}

void CMoxWinsock::SetLastError(uint32_t code)
{
    t_lastError = code;
}

bool CMoxWinsock::ConnectEx(const std::shared_ptr<CSocketHandle>& socket, const sockaddr* address, socklen_t length,
                            CIocpSocketConnect* operation)
{
    if (!socket || address == nullptr || operation == nullptr)
    {
        // A null socket is reported as not-a-socket even when address or operation is null as
        // well.
        SetLastError(!socket ? MoxNetError::WsaENotSock : MoxNetError::WsaEFault);
        return false;
    }
    // From here on the operation may complete, and be deleted, on the loop thread.
    bool atOnce = false;
    uint32_t startError = 0;
    // StartConnect sets atOnce when the connection was made within the call, and startError when
    // it did not start.
    const bool started = socket->StartConnect(operation, address, length, startError, &atOnce);
    return StartAnswer(started, atOnce, startError);
}

bool CMoxWinsock::AcceptEx(const std::shared_ptr<CSocketHandle>& listening,
                           const std::shared_ptr<CSocketHandle>& accepting, void* addresses, uint32_t* received,
                           CIocpSocketAccept* operation)
{
    if (!listening || !accepting || operation == nullptr)
    {
        SetLastError(!listening || !accepting ? MoxNetError::WsaENotSock : MoxNetError::WsaEFault);
        return false;
    }
    // No data is read with an accepted connection, so the byte count is 0 in every case that gets
    // this far.
    if (received != nullptr)
        *received = 0;
    // Set before the start because, once StartAccept begins, the operation may already have
    // completed and been freed.
    operation->m_accepting = accepting;
    // Without a caller buffer the two addresses go into the operation's own area.
    operation->m_addresses = addresses != nullptr ? static_cast<unsigned char*>(addresses) : operation->m_addressArea;
    // From here on the operation may complete, and be deleted, on the loop thread.
    bool atOnce = false;
    uint32_t startError = 0;
    const bool started = listening->StartAccept(operation, atOnce, startError);
    return StartAnswer(started, atOnce, startError);
}
