#pragma once

#include <cstdint>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>

// A socket address by value: nothing but a 128-byte sockaddr_storage, IPv4 (AF_INET) or IPv6
// (AF_INET6, the native value), copied byte for byte and handed to socket calls as a sockaddr.
// Family 0 is "no address"; any other family is stored but not understood.
class MoxSockAddr
{
public:
    MoxSockAddr();
    explicit MoxSockAddr(int family);
    explicit MoxSockAddr(const std::wstring& text);
    MoxSockAddr(const MoxSockAddr& other);
    explicit MoxSockAddr(const in_addr& address);
    explicit MoxSockAddr(const in6_addr& address);
    explicit MoxSockAddr(const sockaddr& address);
    explicit MoxSockAddr(const sockaddr_in& address);
    explicit MoxSockAddr(const sockaddr_in6& address);

    MoxSockAddr& operator=(const MoxSockAddr& other);
    // Text with a colon is IPv6 (an optional "%zone" gives the scope id), anything else IPv4.
    // The port is kept; text that is not an address is reported and leaves the empty address.
    MoxSockAddr& operator=(const std::wstring& text);
    // Family and address only; port and the other bytes keep their values.
    MoxSockAddr& operator=(const in_addr& address);
    MoxSockAddr& operator=(const in6_addr& address);
    // Family and address only; the port keeps its value. An unknown family is stored and reported.
    MoxSockAddr& operator=(const sockaddr& address);
    MoxSockAddr& operator=(const sockaddr_in& address);
    MoxSockAddr& operator=(const sockaddr_in6& address);

    int GetFamily() const { return m_storage.ss_family; }
    // 16 for IPv4, 28 for IPv6, 128 for any other family.
    socklen_t GetLength() const;
    // Host byte order; 0 for a family without ports.
    uint16_t GetPort() const;
    // Stores the port (converted to network order when `hostOrder`); false for a family without ports.
    [[nodiscard]] bool SetPort(uint16_t port, bool hostOrder = true);
    in_addr* GetIPv4Address();
    const in_addr* GetIPv4Address() const;
    in6_addr* GetIPv6Address();
    const in6_addr* GetIPv6Address() const;
    void Clear();

    // "192.168.1.10", "192.168.1.10:8080", "fe80::1", "[fe80::1%2]:8080"; empty (and reported)
    // for a family that is neither IPv4 nor IPv6.
    std::wstring ToString(bool withPort = false) const;

    // Bitwise AND of two IPv4 addresses (a network mask); anything else is reported and ignored.
    MoxSockAddr& operator&=(const MoxSockAddr& other);
    // Same family, same port and same address (IPv6 flow information and scope id not compared).
    bool operator==(const MoxSockAddr& other) const;
    bool operator!=(const MoxSockAddr& other) const { return !(*this == other); }
    // Addresses of the same family by value; ports ignored; false across families.
    bool operator<(const MoxSockAddr& other) const;

    bool IsEmpty() const;
    static const MoxSockAddr& Empty();

    sockaddr* GetSockAddr() { return reinterpret_cast<sockaddr*>(&m_storage); }
    const sockaddr* GetSockAddr() const { return reinterpret_cast<const sockaddr*>(&m_storage); }

private:
    sockaddr_in& v4() { return *reinterpret_cast<sockaddr_in*>(&m_storage); }
    const sockaddr_in& v4() const { return *reinterpret_cast<const sockaddr_in*>(&m_storage); }
    sockaddr_in6& v6() { return *reinterpret_cast<sockaddr_in6*>(&m_storage); }
    const sockaddr_in6& v6() const { return *reinterpret_cast<const sockaddr_in6*>(&m_storage); }

    sockaddr_storage m_storage;
};

static_assert(sizeof(MoxSockAddr) == 128, "MoxSockAddr is exactly a sockaddr_storage");
