#pragma once

#include "common/CriticalSection.h"

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>

class CIocpSocketAccept;
class CIocpSocketConnect;
class CSocketHandle;
class MoxSockAddr;

// Static helpers of the socket layer: start-up bookkeeping, the error sentences, IPv4 text
// conversions and name look-ups. The thread's last network error (the Winsock code a failing call
// leaves behind) lives here too, since POSIX keeps only errno.
class CMoxWinsock
{
public:
    // Start-up and clean-up keep their results (a version above 2.2 is refused as incompatible,
    // a major version of 0 is not supported) but have nothing to initialise on Linux.
    [[nodiscard]] static bool Startup(uint16_t version);
    [[nodiscard]] static bool Cleanup();

    // The fixed sentence of a Winsock code; "Unknown error code." for any other code, with the
    // errno number and its description for codes that carry one (MoxNetError::ErrnoBase).
    static std::wstring GetErrorText(uint32_t code);

    // Dotted-decimal text to a network-order IPv4 address (inet_addr rules); all bits set for
    // anything that is not an IPv4 address, including text with non-ASCII characters.
    static uint32_t InetAddr(const std::wstring& text);
    static std::wstring InetNtoa(uint32_t address);

    // getaddrinfo of host and service (an empty host is this machine, an empty service "0");
    // the first answer's family and address are assigned to `address`, whose port stays.
    [[nodiscard]] static bool ResolveAddress(const std::wstring& host, const std::wstring& service, int family,
                                             MoxSockAddr& address);
    // This machine's name into a buffer of at least 260 wide characters.
    [[nodiscard]] static bool GetHostName(wchar_t* buffer);
    // Numeric text of an IPv4 (in_addr) or IPv6 (in6_addr) address into `buffer`; the buffer or null.
    static wchar_t* InetNtop(int family, const void* address, wchar_t* buffer, size_t size);
    // Numeric text to a whole socket address of the family: 1 converted, 0 not an address, -1 error.
    [[nodiscard]] static int InetPton(int family, const wchar_t* text, void* socketAddress);

    // Starts connecting a socket that is registered with an I/O service to `address` (a
    // non-blocking connect). The operation completes on the service's loop thread in every case
    // that starts, a refusal found at once included: true when the connection was made within
    // the call, false with the last error 997 when it waits for the peer. Any other last error
    // means it did not start (bad address, closed or unregistered socket, a connect already under
    // way) and the operation is still the caller's.
    [[nodiscard]] static bool ConnectEx(const std::shared_ptr<CSocketHandle>& socket, const sockaddr* address,
                                        socklen_t length, CIocpSocketConnect* operation);
    // Starts taking the next connection of a listening socket that is registered with an I/O
    // service into `accepting`, a state made by CSocketHandle::AwaitAccept; `addresses` gets the
    // local and the remote address in two 32-byte slots and `received` 0 (no data is read with
    // the connection). The operation completes on the service's loop thread in every case that
    // starts: true when a connection was taken at once, false with the last error 997 when it
    // waits for one. Any other last error means it did not start and the operation is still
    // the caller's. The descriptor comes from accept4 (non-blocking, close-on-exec) once the
    // listening socket is readable.
    [[nodiscard]] static bool AcceptEx(const std::shared_ptr<CSocketHandle>& listening,
                                       const std::shared_ptr<CSocketHandle>& accepting, void* addresses,
                                       uint32_t* received, CIocpSocketAccept* operation);

    // The thread's last network error, as WSAGetLastError and WSASetLastError keep it.
    static uint32_t GetLastError();
    static void SetLastError(uint32_t code);

    // The number of successful Startup calls not yet balanced by Cleanup.
    static int GetStartupCount();
};

// Guard the one-time look-up of the socket layer's connect and accept extensions. Built on first
// use, so code running during any static initialisation finds them ready; they live for the run.
CCriticalSection& GetConnectExLock();
CCriticalSection& GetAcceptExLock();
