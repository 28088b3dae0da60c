#include "MoxHttpd/ProxyDetection.h"

#include "MoxLogManager/LogMessage.h"
#include "common/StringUtils.h"

#include <array>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include <arpa/inet.h>

namespace MoxHttpd
{

namespace
{

bool isAsciiLetter(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

bool isAsciiDigit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

std::wstring asciiLower(std::wstring text)
{
    for (wchar_t& c : text)
    {
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return text;
}

std::wstring trimBlanks(std::wstring_view text)
{
    const std::size_t first = text.find_first_not_of(L" \t");
    if (first == std::wstring_view::npos)
        return {};
    return std::wstring(text.substr(first, text.find_last_not_of(L" \t") - first + 1));
}

// A variable of the user's environment: the lower-case name, else the upper-case one, as tools
// read them; a variable set to blanks counts as not set.
std::wstring environmentValue(const char* lowerName)
{
    std::string name = lowerName;
    for (int pass = 0; pass < 2; ++pass)
    {
        if (const char* value = std::getenv(name.c_str()))
        {
            std::wstring text = trimBlanks(Utf8ToWide(value));
            if (!text.empty())
                return text;
        }
        for (char& c : name)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    return {};
}

// The host of an absolute URL (RFC 3986 §3.2.2) in lower case, without user information, port,
// IPv6 brackets or a final dot.
std::wstring urlHost(const std::wstring& url)
{
    const std::size_t start = url.find(L"://");
    if (start == std::wstring::npos)
        return {};
    std::wstring authority = url.substr(start + 3, url.find_first_of(L"/?#", start + 3) - (start + 3));
    const std::size_t at = authority.rfind(L'@');
    if (at != std::wstring::npos)
        authority.erase(0, at + 1);
    std::wstring host;
    if (!authority.empty() && authority[0] == L'[')
        host = authority.substr(1, authority.find(L']') - 1);
    else
        host = authority.substr(0, authority.find(L':'));
    if (!host.empty() && host.back() == L'.')
        host.pop_back();
    return asciiLower(host);
}

// An IPv4 or IPv6 address literal (brackets allowed) as its family and bytes.
struct IpAddress
{
    int family = 0;
    std::array<unsigned char, 16> bytes{};
};

std::optional<IpAddress> parseIp(std::wstring text)
{
    if (text.size() >= 2 && text.front() == L'[' && text.back() == L']')
        text = text.substr(1, text.size() - 2);
    const std::string narrow = WideToUtf8(text);
    IpAddress address;
    for (int family : {AF_INET, AF_INET6})
    {
        if (::inet_pton(family, narrow.c_str(), address.bytes.data()) == 1)
        {
            address.family = family;
            return address;
        }
    }
    return std::nullopt;
}

bool inRange(const IpAddress& address, const IpAddress& network, int prefix)
{
    const int bits = network.family == AF_INET ? 32 : 128;
    if (address.family != network.family || prefix < 0 || prefix > bits)
        return false;
    for (int i = 0; i < prefix; ++i)
    {
        const unsigned char mask = static_cast<unsigned char>(0x80 >> (i % 8));
        if ((address.bytes[i / 8] & mask) != (network.bytes[i / 8] & mask))
            return false;
    }
    return true;
}

// Whether one entry of a list of hosts to reach directly names the host: "*" every host; an
// address or an address range ("10.0.0.0/8", "fd00::/8") the host's address; a name itself and
// its sub-domains, with or without a leading "." or "*.".
bool entryMatches(std::wstring entry, const std::wstring& host)
{
    entry = asciiLower(trimBlanks(entry));
    if (entry == L"*")
        return true;
    const std::optional<IpAddress> hostAddress = parseIp(host);
    if (const std::size_t slash = entry.find(L'/'); slash != std::wstring::npos)
    {
        const std::optional<IpAddress> network = parseIp(entry.substr(0, slash));
        const std::wstring prefix = entry.substr(slash + 1);
        if (!network || !hostAddress || prefix.empty() || prefix.size() > 3 ||
            prefix.find_first_not_of(L"0123456789") != std::wstring::npos)
            return false;
        return inRange(*hostAddress, *network, std::stoi(prefix));
    }
    if (const std::optional<IpAddress> address = parseIp(entry))
        return hostAddress && hostAddress->family == address->family && hostAddress->bytes == address->bytes;
    if (entry.rfind(L"*.", 0) == 0)
        entry.erase(0, 2);
    else if (entry.rfind(L".", 0) == 0)
        entry.erase(0, 1);
    if (!entry.empty() && entry.back() == L'.')
        entry.pop_back();
    if (entry.empty() || host.empty())
        return false;
    return host == entry ||
           (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == L'.');
}

bool reachedDirectly(const std::wstring& host, const std::vector<std::wstring>& entries)
{
    for (const std::wstring& entry : entries)
    {
        if (entryMatches(entry, host))
            return true;
    }
    return false;
}

// no_proxy: entries separated by commas (blanks around them allowed).
std::vector<std::wstring> noProxyEntries()
{
    std::vector<std::wstring> entries;
    SplitString(environmentValue("no_proxy"), L',', entries, true);
    return entries;
}

const DesktopProxyServer* desktopServer(const CDesktopProxySettings& desktop, const std::wstring& scheme)
{
    if (scheme == L"http")
        return &desktop.Http;
    if (scheme == L"https")
        return &desktop.Https;
    if (scheme == L"ftp")
        return &desktop.Ftp;
    return nullptr;
}

std::wstring hostWithPort(const DesktopProxyServer& server)
{
    std::wstring host = server.Host;
    if (host.find(L':') != std::wstring::npos && host.front() != L'[')
        host = L"[" + host + L"]"; // RFC 3986 §3.2.2: an IPv6 literal in brackets
    return server.Port > 0 ? host + L":" + std::to_wstring(server.Port) : host;
}

} // namespace

bool GetUrlScheme(const std::wstring& url, std::wstring* scheme)
{
    const std::size_t end = url.find(L"://");
    if (end == std::wstring::npos || end == 0 || !isAsciiLetter(url[0]))
        return false;
    for (std::size_t i = 1; i < end; ++i)
    {
        const wchar_t c = url[i];
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != L'+' && c != L'-' && c != L'.')
            return false;
    }
    if (urlHost(url).empty())
        return false;
    if (scheme != nullptr)
        *scheme = url.substr(0, end);
    return true;
}

std::wstring DetectProxyForUrl(const std::wstring& url, std::uint32_t logLevel)
{
    return DetectProxyForUrl(url, logLevel, CDesktopProxySettings::FromDesktop());
}

std::wstring DetectProxyForUrl(const std::wstring& url, std::uint32_t logLevel, const CDesktopProxySettings& desktop)
{
    std::wstring scheme;
    const bool hasScheme = GetUrlScheme(url, &scheme);
    const std::wstring host = urlHost(url);

    // The user's settings: one proxy per scheme, shown as the scheme list "http=...;https=...".
    const std::pair<const wchar_t*, std::wstring> user[] = {{L"http", environmentValue("http_proxy")},
                                                            {L"https", environmentValue("https_proxy")}};
    std::wstring userText;
    for (const auto& [userScheme, proxy] : user)
    {
        if (!proxy.empty())
            userText += (userText.empty() ? L"" : L";") + std::wstring(userScheme) + L"=" + proxy;
    }
    MOX_LOG(logLevel, L"IE user proxy: %s", userText);
    if (!userText.empty())
    {
        if (!hasScheme)
        {
            MOX_LOG(logLevel, L"Could not determine scheme in URL %s", url);
        }
        else
        {
            // RFC 3986 §3.1: schemes compare without regard to case.
            for (const auto& [userScheme, proxy] : user)
            {
                if (proxy.empty() || asciiLower(scheme) != userScheme)
                    continue;
                MOX_LOG(logLevel, L"IE user proxy for scheme %s: %s", scheme, proxy);
                if (reachedDirectly(host, noProxyEntries()))
                    return {};
                return GetUrlScheme(proxy, nullptr) ? proxy : scheme + L"://" + proxy;
            }
        }
    }

    // The desktop's settings.
    if (hasScheme && desktop.Mode == L"manual")
    {
        const DesktopProxyServer* server = desktopServer(desktop, asciiLower(scheme));
        if (server != nullptr && !server->Host.empty() && !reachedDirectly(host, desktop.IgnoreHosts))
        {
            const std::wstring proxy = hostWithPort(*server);
            MOX_LOG(logLevel, L"WinHttp proxy: %s", proxy);
            return proxy;
        }
    }

    // Automatic discovery (WPAD) and configuration scripts would run a script from the network;
    // neither is done, so nothing more is found.
    return {};
}

} // namespace MoxHttpd
