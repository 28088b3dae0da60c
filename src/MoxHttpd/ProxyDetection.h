#pragma once
// Finds the proxy that the user's and the system's settings name for a URL, asking in turn:
//   1. the user's settings: the environment that curl, wget and most tools read, http_proxy and
//      https_proxy (each in lower case, else in upper case) with no_proxy (the same) naming the
//      hosts reached directly;
//   2. the desktop's proxy settings, where the desktop keeps any (CDesktopProxySettings), with
//      their list of hosts reached directly;
//   3. nothing more: no automatic discovery (WPAD) and no configuration scripts are run.
// Nothing here is called by the display client; it connects to its servers directly.

#include "MoxHttpd/DesktopProxySettings.h"

#include <cstdint>
#include <string>

namespace MoxHttpd
{

// The proxy as wide text: the URL the user's settings give, or the scheme, "://" and the host
// and port they give ("http://proxy:8080"); a desktop's proxy as host and port ("proxy:8080");
// empty when none applies (also when the host is one to reach directly). Each finding is logged
// at logLevel.
std::wstring DetectProxyForUrl(const std::wstring& url, std::uint32_t logLevel);
// The same with the desktop's settings given.
std::wstring DetectProxyForUrl(const std::wstring& url, std::uint32_t logLevel, const CDesktopProxySettings& desktop);

// Whether the text is an absolute URL with a host: a scheme (RFC 3986 §3.1: a letter, then
// letters, digits, '+', '-' and '.'), "://" and a host. scheme, when given, receives the scheme
// as the URL spells it; it is left alone on failure.
bool GetUrlScheme(const std::wstring& url, std::wstring* scheme);

} // namespace MoxHttpd
