/*
 * Implements the by-value socket address: building it from text or system structures, rendering it
 * back to text, and comparing, masking and copying it. Text goes through ToAscii and, for an IPv6
 * zone, ParseScope before inet_pton writes straight into the storage. Every constructor but the
 * copy starts from Clear, so bytes no assignment touches stay zero. Failures are reported through
 * ReportNetworkError and leave a defined value (the empty address, or an empty string) instead of
 * throwing.
 */
#include "net/MoxSockAddr.h"

#include "net/MoxWinsock.h"
#include "net/NetErrors.h"
#include "net/NetworkLog.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <cerrno>
#include <cstring>
#include <cwchar>

namespace
{

// Address text is ASCII; anything else cannot be an address and must not reach the C library's
// multibyte conversions.
bool ToAscii(const std::wstring& text, std::string& out)
{
    out.clear();
    out.reserve(text.size());
    for (wchar_t c : text)
    {
        // wchar_t may be signed, so c <= 0 rejects NUL and negative values; above 0x7E drops DEL
        // and every non-ASCII character.
        if (c <= 0 || c > 0x7E)
            return false;
        out.push_back(static_cast<char>(c));
    }
    return true;
}

std::wstring FromAscii(const char* text)
{
    return std::wstring(text, text + std::strlen(text));
}

// An RFC 4007 §11 zone: an interface name or a decimal index.
bool ParseScope(const std::string& zone, uint32_t& scope)
{
    if (zone.empty())
        return false;
    // An all-digit zone is an index. No uint32_t needs more than ten digits, so longer text fails
    // before std::stoull could throw; a ten-digit value such as 9999999999 still needs the
    // UINT32_MAX check.
    if (zone.find_first_not_of("0123456789") == std::string::npos)
    {
        if (zone.size() > 10)
            return false;
        const unsigned long long value = std::stoull(zone);
        if (value > UINT32_MAX)
            return false;
        scope = static_cast<uint32_t>(value);
        return true;
    }
    // Any other zone is an interface name; if_nametoindex gives 0 for an unknown name, which is
    // taken as failure.
    scope = if_nametoindex(zone.c_str());
    return scope != 0;
}

} // namespace

MoxSockAddr::MoxSockAddr()
{
    // Zeroing gives family 0, the empty address.
    Clear();
}

MoxSockAddr::MoxSockAddr(int family)
{
    Clear();
    // Only the family is set; address and port stay zero.
    m_storage.ss_family = static_cast<sa_family_t>(family);
}

MoxSockAddr::MoxSockAddr(const std::wstring& text)
{
    // Text assignment keeps the port, so the storage must already be zeroed for a new address to
    // start at port 0.
    Clear();
    *this = text;
}

MoxSockAddr::MoxSockAddr(const MoxSockAddr& other)
{
    // All 128 bytes are copied, scope id and flow information included, unlike the sockaddr_in6
    // assignment.
    std::memcpy(&m_storage, &other.m_storage, sizeof m_storage);
}

MoxSockAddr::MoxSockAddr(const in_addr& address)
{
    // Cleared first because the in_addr assignment writes only family and address.
    Clear();
    *this = address;
}

MoxSockAddr::MoxSockAddr(const in6_addr& address)
{
    Clear();
    *this = address;
}

MoxSockAddr::MoxSockAddr(const sockaddr& address)
{
    Clear();
    *this = address;
}

MoxSockAddr::MoxSockAddr(const sockaddr_in& address)
{
    Clear();
    *this = address;
}

MoxSockAddr::MoxSockAddr(const sockaddr_in6& address)
{
    Clear();
    *this = address;
}

MoxSockAddr& MoxSockAddr::operator=(const MoxSockAddr& other)
{
    // Copying an object onto itself would hand memcpy fully overlapping ranges, so self-assignment
    // does nothing.
    if (this != &other)
        std::memcpy(&m_storage, &other.m_storage, sizeof m_storage);
    return *this;
}

MoxSockAddr& MoxSockAddr::operator=(const std::wstring& text)
{
    // The port shares its offset in both layouts, so a successful conversion leaves it alone.
    std::string narrow;
    // A failed ASCII check does not return early: the family branch still runs on the partial
    // text, and the false flag forces the Clear below.
    bool converted = ToAscii(text, narrow);
    // A colon anywhere selects IPv6, so "[::1]" and a nine-group address both go to the AF_INET6
    // parse and fail there.
    if (narrow.find(':') != std::string::npos)
    {
        m_storage.ss_family = AF_INET6;
        uint32_t scope = 0;
        const std::string::size_type percent = narrow.find('%');
        if (percent != std::string::npos)
        {
            // Trace "fe80::1%7": the zone "7" gives scope 7 and narrow is cut to "fe80::1". For
            // "fe80::1%" the empty zone makes ParseScope fail.
            converted = converted && ParseScope(narrow.substr(percent + 1), scope);
            narrow.resize(percent);
        }
        // inet_pton returns 1 only on success and writes into the storage's address field.
        converted = converted && inet_pton(AF_INET6, narrow.c_str(), &v6().sin6_addr) == 1;
        if (converted)
            v6().sin6_scope_id = scope;
    }
    else
    {
        m_storage.ss_family = AF_INET;
        converted = converted && inet_pton(AF_INET, narrow.c_str(), &v4().sin_addr) == 1;
    }
    if (!converted)
    {
        // Leave no half-converted bytes behind: a failed address is no address at all.
        Clear();
        ReportNetworkError(
            L"MoxSockAddr::operator=(const std::tstring& s) - Failed to convert string to sockaddr_storage: " + text);
    }
    return *this;
}

MoxSockAddr& MoxSockAddr::operator=(const in_addr& address)
{
    m_storage.ss_family = AF_INET;
    v4().sin_addr = address;
    return *this;
}

MoxSockAddr& MoxSockAddr::operator=(const in6_addr& address)
{
    m_storage.ss_family = AF_INET6;
    v6().sin6_addr = address;
    return *this;
}

MoxSockAddr& MoxSockAddr::operator=(const sockaddr& address)
{
    // The family is copied even when unknown, so GetFamily reports it; only the address bytes
    // follow, and the port is left as it was.
    m_storage.ss_family = address.sa_family;
    if (address.sa_family == AF_INET)
    {
        std::memcpy(&v4().sin_addr, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, sizeof(in_addr));
    }
    else if (address.sa_family == AF_INET6)
    {
        std::memcpy(&v6().sin6_addr, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, sizeof(in6_addr));
    }
    else
    {
        ReportNetworkError(L"MoxSockAddr::operator=(const struct sockaddr& s) - Failed to convert sockadd_storage: "
                           L"Unknown address family");
    }
    return *this;
}

MoxSockAddr& MoxSockAddr::operator=(const sockaddr_in& address)
{
    m_storage.ss_family = AF_INET;
    v4().sin_addr = address.sin_addr;
    // Unlike the generic sockaddr overload, the port is taken here; sin6_flowinfo and
    // sin6_scope_id are not.
    v4().sin_port = address.sin_port;
    return *this;
}

MoxSockAddr& MoxSockAddr::operator=(const sockaddr_in6& address)
{
    m_storage.ss_family = AF_INET6;
    v6().sin6_addr = address.sin6_addr;
    v6().sin6_port = address.sin6_port;
    return *this;
}

socklen_t MoxSockAddr::GetLength() const
{
    switch (m_storage.ss_family)
    {
    case AF_INET:
        return sizeof(sockaddr_in);
    case AF_INET6:
        return sizeof(sockaddr_in6);
    default:
        // An unknown family gets the whole storage size.
        return sizeof(sockaddr_storage);
    }
}

uint16_t MoxSockAddr::GetPort() const
{
    switch (m_storage.ss_family)
    {
    case AF_INET:
        return ntohs(v4().sin_port);
    case AF_INET6:
        return ntohs(v6().sin6_port);
    default:
        return 0;
    }
}

bool MoxSockAddr::SetPort(uint16_t port, bool hostOrder)
{
    // With hostOrder false the value is taken as already in network order and stored as is; with
    // true, 8080 (0x1F90) is stored as the bytes 0x1F then 0x90.
    const uint16_t stored = hostOrder ? htons(port) : port;
    switch (m_storage.ss_family)
    {
    case AF_INET:
        v4().sin_port = stored;
        return true;
    case AF_INET6:
        v6().sin6_port = stored;
        return true;
    default:
        return false;
    }
}

in_addr* MoxSockAddr::GetIPv4Address()
{
    // The pointer is returned whatever the family and points at the IPv4 address field of the
    // storage.
    return &v4().sin_addr;
}
const in_addr* MoxSockAddr::GetIPv4Address() const
{
    return &v4().sin_addr;
}
in6_addr* MoxSockAddr::GetIPv6Address()
{
    return &v6().sin6_addr;
}
const in6_addr* MoxSockAddr::GetIPv6Address() const
{
    return &v6().sin6_addr;
}

void MoxSockAddr::Clear()
{
    std::memset(&m_storage, 0, sizeof m_storage);
}

std::wstring MoxSockAddr::ToString(bool withPort) const
{
    const int family = m_storage.ss_family;
    if (family != AF_INET && family != AF_INET6)
    {
        ReportNetworkError(L"MoxSockAddr::ToString() - Invalid network family: " + std::to_wstring(family));
        return std::wstring();
    }
    // The text is limited to INET6_ADDRSTRLEN, which fits any IPv6 or IPv4 text.
    char text[INET6_ADDRSTRLEN + 16];
    const void* address =
        family == AF_INET ? static_cast<const void*>(&v4().sin_addr) : static_cast<const void*>(&v6().sin6_addr);
    if (inet_ntop(family, address, text, INET6_ADDRSTRLEN) == nullptr)
    {
        // errno is saved first so the calls that follow cannot change it.
        const int error = errno;
        const uint32_t code = WinsockErrorFromErrno(error);
        ReportNetworkError(L"MoxSockAddr::ToString() - Failed to convert sockaddr_storage.  Error: " +
                           CMoxWinsock::GetErrorText(code));
        CMoxWinsock::SetLastError(code);
        return std::wstring();
    }
    std::wstring result = FromAscii(text);
    if (family == AF_INET)
    {
        if (withPort)
            result += L":" + std::to_wstring(GetPort());
        return result;
    }
    // The scope is appended as "%index", the form the text assignment parses; brackets keep the
    // port's colon apart from the address's colons.
    if (v6().sin6_scope_id != 0)
        result += L"%" + std::to_wstring(v6().sin6_scope_id);
    if (withPort)
        result = L"[" + result + L"]:" + std::to_wstring(GetPort());
    return result;
}

MoxSockAddr& MoxSockAddr::operator&=(const MoxSockAddr& other)
{
    if (m_storage.ss_family == AF_INET && other.m_storage.ss_family == AF_INET)
        v4().sin_addr.s_addr &= other.v4().sin_addr.s_addr;
    else
        ReportNetworkError(L"MoxSockAddr::ToString() - Invalid network family: " +
                           std::to_wstring(m_storage.ss_family));
    return *this;
}

bool MoxSockAddr::operator==(const MoxSockAddr& other) const
{
    // For a family without ports both GetPort results are 0, so only the family decides here.
    if (m_storage.ss_family != other.m_storage.ss_family || GetPort() != other.GetPort())
        return false;
    switch (m_storage.ss_family)
    {
    case AF_INET:
        return v4().sin_addr.s_addr == other.v4().sin_addr.s_addr;
    case AF_INET6:
        return std::memcmp(&v6().sin6_addr, &other.v6().sin6_addr, sizeof(in6_addr)) == 0;
    default:
        // Two addresses of the same unknown family count as equal whatever their other bytes hold.
        return true;
    }
}

bool MoxSockAddr::operator<(const MoxSockAddr& other) const
{
    // Across families neither side is less, so such pairs sort as equivalent.
    if (m_storage.ss_family != other.m_storage.ss_family)
        return false;
    switch (m_storage.ss_family)
    {
    case AF_INET:
        return ntohl(v4().sin_addr.s_addr) < ntohl(other.v4().sin_addr.s_addr);
    case AF_INET6:
        // memcmp over the 16 network-order bytes is the numeric order of the addresses.
        return std::memcmp(&v6().sin6_addr, &other.v6().sin6_addr, sizeof(in6_addr)) < 0;
    default:
        return false;
    }
}

bool MoxSockAddr::IsEmpty() const
{
    // All 128 bytes are compared with a default-constructed value, so a family-0 address with
    // leftover port bytes is not empty.
    return std::memcmp(&m_storage, &Empty().m_storage, sizeof m_storage) == 0;
}

const MoxSockAddr& MoxSockAddr::Empty()
{
    // A function-local static is constructed once, on first use, even with several threads
    // calling.
    static const MoxSockAddr empty;
    return empty;
}
