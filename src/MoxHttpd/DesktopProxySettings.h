#pragma once
// The desktop's proxy settings, as GNOME keeps them in GSettings (schema org.gnome.system.proxy
// and its children http, https and ftp); other desktops, and GNOME's pieces we do not use (the
// socks server, authentication), are left out. A machine without the schema has no settings.

#include <string>
#include <vector>

namespace MoxHttpd
{

struct DesktopProxyServer
{
    std::wstring Host; // empty: no server for the scheme
    int Port = 0;
};

class CDesktopProxySettings
{
public:
    // The desktop's own settings, through GSettings' default backend (dconf on a desktop).
    static CDesktopProxySettings FromDesktop();
    // The settings held in a key file of GSettings' keyfile backend (group "system/proxy" and
    // its children, values in GVariant text: mode='manual').
    static CDesktopProxySettings FromKeyFile(const std::string& path);

    // "none", "manual" or "auto" (a configuration script at AutoconfigUrl).
    std::wstring Mode = L"none";
    std::wstring AutoconfigUrl;
    DesktopProxyServer Http, Https, Ftp;
    // Hosts, domains ("*.example.com") and address ranges ("10.0.0.0/8") reached directly.
    std::vector<std::wstring> IgnoreHosts;
};

} // namespace MoxHttpd
