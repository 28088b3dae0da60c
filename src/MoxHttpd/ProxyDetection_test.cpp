/*
 * Tests DetectProxyForUrl and GetUrlScheme by running tables of URLs against a controlled
 * environment and against desktop settings that are either built by hand or read from a key file.
 * ProxyEnvironment clears every proxy variable listed, sets the row's own and restores the
 * process's values when it goes, so each case sees only its row. The desktop's settings are passed
 * in explicitly everywhere except one test, which lets the two-argument form read GSettings
 * through its memory backend. One test sends the log to a file and checks the messages in call
 * order; the last checks which texts count as absolute URLs.
 */
#include "MoxHttpd/ProxyDetection.h"

#include "MoxLogManager/LogLevel.h"
#include "MoxLogManager/LogManager.h"
#include "common/StringUtils.h"
#include "platform/TestFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace
{

using MoxHttpd::CDesktopProxySettings;
using MoxHttpd::DetectProxyForUrl;
using MoxHttpd::GetUrlScheme;

// all_proxy and ftp_proxy are cleared too, so a row that expects no proxy, such as the ftp one,
// holds whatever the shell has set.
const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "no_proxy",   "NO_PROXY",   "all_proxy",   "ftp_proxy"};

// Sets exactly the given proxy variables while it lives and puts the process's own back after.
class ProxyEnvironment
{
public:
    // Saving and unsetting every listed name first makes a row's map the whole proxy environment:
    // a name absent from the map is unset, not inherited.
    explicit ProxyEnvironment(const std::map<std::string, std::string>& values)
    {
        for (const char* name : kProxyVariables)
        {
            // The value is copied into a std::string in m_saved before unsetenv runs, because the
            // pointer getenv returns may not survive that call.
            if (const char* value = std::getenv(name))
                m_saved[name] = value;
            ::unsetenv(name);
        }
        // Overwrite flag 1 replaces any value; both spellings of one name may be set, as the rows
        // on lower case before upper case need.
        for (const auto& [name, value] : values)
            ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~ProxyEnvironment()
    {
        // Every listed name is unset, including those a row added, before only the saved ones are
        // put back, so a variable the process never had stays unset.
        for (const char* name : kProxyVariables)
            ::unsetenv(name);
        for (const auto& [name, value] : m_saved)
            ::setenv(name.c_str(), value.c_str(), 1);
    }
    // Copying is deleted because two owners would each restore the saved values on destruction.
    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

private:
    // Name to value of the listed variables that were set before construction.
    std::map<std::string, std::string> m_saved;
};

TEST(ProxyDetection, TheUsersEnvironment)
{
    struct Case
    {
        std::map<std::string, std::string> environment;
        const wchar_t* url;
        const wchar_t* proxy;
    };
    const Case cases[] = {
        {{}, L"http://server/", L""},
        // A host and port is the proxy for the scheme it is set for; a URL is taken as it is.
        {{{"http_proxy", "proxy:8080"}}, L"http://server/path", L"http://proxy:8080"},
        {{{"HTTP_PROXY", "http://upper:3128"}}, L"http://server/", L"http://upper:3128"},
        {{{"http_proxy", "socks5://s:1080"}}, L"http://server/", L"socks5://s:1080"},
        // Lower case first, then upper case; blanks are no setting.
        {{{"http_proxy", "lower:1"}, {"HTTP_PROXY", "upper:2"}}, L"http://server/", L"http://lower:1"},
        {{{"http_proxy", "  "}, {"HTTP_PROXY", "upper:2"}}, L"http://server/", L"http://upper:2"},
        {{{"https_proxy", " b:443 "}}, L"https://server/", L"https://b:443"},
        // Each scheme its own entry; a scheme without one finds nothing here.
        {{{"http_proxy", "a:80"}, {"https_proxy", "b:443"}}, L"https://server/", L"https://b:443"},
        {{{"http_proxy", "a:80"}, {"https_proxy", "b:443"}}, L"http://server/", L"http://a:80"},
        {{{"http_proxy", "a:80"}}, L"HTTP://server/", L"HTTP://a:80"},
        {{{"https_proxy", "b:443"}}, L"http://server/", L""},
        {{{"http_proxy", "a:80"}, {"ftp_proxy", "f:21"}}, L"ftp://files/", L""},
        // Without a scheme there is nothing to choose by.
        {{{"http_proxy", "p:1"}}, L"server:80", L""},
        // no_proxy: names and their sub-domains in any case, addresses and ranges, "*" for all.
        {{{"http_proxy", "p:1"}, {"no_proxy", "localhost,.example.com"}}, L"http://LocalHost:81/", L""},
        {{{"http_proxy", "p:1"}, {"no_proxy", "localhost,.example.com"}}, L"http://a.b.example.com/", L""},
        {{{"http_proxy", "p:1"}, {"no_proxy", "localhost , example.com"}}, L"http://example.com./", L""},
        {{{"http_proxy", "p:1"}, {"no_proxy", "example.com"}}, L"http://badexample.com/", L"http://p:1"},
        {{{"http_proxy", "p:1"}, {"NO_PROXY", "*"}}, L"http://anything/", L""},
        {{{"http_proxy", "p:1"}, {"no_proxy", "::1"}}, L"http://[::1]:8080/", L""},
        {{{"http_proxy", "p:1"}, {"no_proxy", "10.0.0.0/8,fd00::/8"}}, L"http://10.200.3.4/", L""},
        {{{"http_proxy", "p:1"}, {"no_proxy", "10.0.0.0/8,fd00::/8"}}, L"http://[fd12::1]/", L""},
        {{{"http_proxy", "p:1"}, {"no_proxy", "10.0.0.0/8,fd00::/8"}}, L"http://11.0.0.1/", L"http://p:1"},
        {{{"http_proxy", "p:1"}, {"no_proxy", "10.0.0.0/8"}}, L"http://10.example/", L"http://p:1"},
        {{{"http_proxy", "p:1"}, {"no_proxy", "server"}}, L"http://user:pw@server/", L""},
        {{{"http_proxy", "p:1"}, {"no_proxy", "server"}}, L"http://other/?server", L"http://p:1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.url)));
        // Declared inside the loop so each row restores the environment before the next row sets
        // its own.
        ProxyEnvironment environment(c.environment);
        // An empty CDesktopProxySettings is passed instead of FromDesktop, so the machine's
        // desktop settings cannot change any outcome.
        EXPECT_EQ(DetectProxyForUrl(c.url, 0x8, CDesktopProxySettings{}), c.proxy);
    }
}

TEST(ProxyDetection, TheDesktopAfterTheUser)
{
    CDesktopProxySettings manual;
    manual.Mode = L"manual";
    manual.Http = {L"desk", 3128};
    // The IPv6 host checks hostWithPort's brackets: ::1 with 8443 gives [::1]:8443.
    manual.Https = {L"::1", 8443};
    // Port 0 checks that no port is appended, giving plain ftpproxy.
    manual.Ftp = {L"ftpproxy", 0};
    manual.IgnoreHosts = {L"localhost", L"127.0.0.0/8", L"*.intranet"};
    const CDesktopProxySettings none;
    // automatic copies manual's servers, so the empty result in its row comes from the mode alone,
    // not from missing hosts.
    CDesktopProxySettings automatic = manual;
    automatic.Mode = L"auto";
    automatic.AutoconfigUrl = L"http://wpad/wpad.dat";

    struct Case
    {
        std::map<std::string, std::string> environment;
        // Each row refers to one of the three settings objects above, which outlive the table.
        const CDesktopProxySettings& desktop;
        const wchar_t* url;
        const wchar_t* proxy;
    };
    // The no_proxy row shows that a user match returns empty at once rather than falling through
    // to the desktop's proxy.
    const Case cases[] = {
        {{}, manual, L"http://server/", L"desk:3128"},
        {{}, manual, L"https://server/", L"[::1]:8443"},
        {{}, manual, L"ftp://server/", L"ftpproxy"},
        {{}, manual, L"ws://server/", L""},
        {{}, manual, L"http://a.intranet/", L""},
        {{}, manual, L"http://127.1.2.3/", L""},
        // The user's own setting comes first; one for another scheme leaves the desktop's.
        {{{"http_proxy", "mine:1"}}, manual, L"http://server/", L"http://mine:1"},
        {{{"https_proxy", "mine:1"}}, manual, L"http://server/", L"desk:3128"},
        // A host the user reaches directly is not handed on to the desktop's proxy.
        {{{"http_proxy", "mine:1"}, {"no_proxy", "server"}}, manual, L"http://server/", L""},
        // No proxy, and no configuration script is ever run.
        {{}, none, L"http://server/", L""},
        {{}, automatic, L"http://server/", L""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.url)));
        ProxyEnvironment environment(c.environment);
        EXPECT_EQ(DetectProxyForUrl(c.url, 0x8, c.desktop), c.proxy);
    }
}

// GNOME's settings through GSettings itself, with the installed schema, from a key file of its
// keyfile backend.
TEST(ProxyDetection, ReadsTheDesktopsSettings)
{
    MoxPlatform::Testing::TestFolder folder;
    const std::string path = (folder.Path() / "keyfile").string();

    // With no file at the path yet, the schema's defaults come back: mode none, no hosts, and the
    // default ignore list.
    const CDesktopProxySettings defaults = CDesktopProxySettings::FromKeyFile(path); // nothing set yet
    EXPECT_EQ(defaults.Mode, L"none");
    EXPECT_TRUE(defaults.Http.Host.empty());
    EXPECT_EQ(defaults.IgnoreHosts, (std::vector<std::wstring>{L"localhost", L"127.0.0.0/8", L"::1"}));

    // Values are written as GVariant text, with strings in single quotes and lists in brackets; no
    // ftp section is written, so its host must come back empty.
    std::ofstream(path) << "[system/proxy]\n"
                           "mode='manual'\n"
                           "ignore-hosts=['*.local', '10.0.0.0/8']\n"
                           "[system/proxy/http]\n"
                           "host='proxy.example'\n"
                           "port=3128\n"
                           "[system/proxy/https]\n"
                           "host='secure.example'\n"
                           "port=8443\n";
    const CDesktopProxySettings manual = CDesktopProxySettings::FromKeyFile(path);
    EXPECT_EQ(manual.Mode, L"manual");
    EXPECT_EQ(manual.Http.Host, L"proxy.example");
    EXPECT_EQ(manual.Http.Port, 3128);
    EXPECT_EQ(manual.Https.Host, L"secure.example");
    EXPECT_EQ(manual.Https.Port, 8443);
    EXPECT_TRUE(manual.Ftp.Host.empty());
    // The file's ignore-hosts replaces the defaults rather than adding to them.
    EXPECT_EQ(manual.IgnoreHosts, (std::vector<std::wstring>{L"*.local", L"10.0.0.0/8"}));

    ProxyEnvironment environment(std::map<std::string, std::string>{});
    EXPECT_EQ(DetectProxyForUrl(L"https://server/", 0x8, manual), L"secure.example:8443");
    // The entry *.local matches printer.local once its "*." is stripped and the host is found to
    // end in ".local".
    EXPECT_EQ(DetectProxyForUrl(L"http://printer.local/", 0x8, manual), L"");
}

// The two-argument form reads the desktop's store; GSettings' memory backend holds the schema's
// defaults (no proxy), so only the environment counts.
TEST(ProxyDetection, TheDesktopsOwnStore)
{
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    // Only https_proxy is set, so the https URL takes it, while the http URL finds neither a user
    // nor a desktop proxy.
    ProxyEnvironment environment(std::map<std::string, std::string>{{"https_proxy", "user:1"}});
    EXPECT_EQ(DetectProxyForUrl(L"https://server/", 0x8), L"https://user:1");
    EXPECT_EQ(DetectProxyForUrl(L"http://server/", 0x8), L"");
}

// Each finding is logged at the caller's level, in the order the settings are asked.
TEST(ProxyDetection, LogsItsFindings)
{
    MoxPlatform::Testing::TestFolder folder;
    // Messages at LogLevelNetwork are written to Proxy.log in the test folder.
    CLogManager::Initialize(Utf8ToWide(folder.Path().string()), L"Proxy.log", LogLevelNetwork);
    CDesktopProxySettings desktop;
    desktop.Mode = L"manual";
    desktop.Http = {L"desk", 3128};
    {
        ProxyEnvironment environment(
            std::map<std::string, std::string>{{"http_proxy", "a:80"}, {"https_proxy", "b:443"}});
        EXPECT_EQ(DetectProxyForUrl(L"http://server/", LogLevelNetwork, desktop), L"http://a:80");
        // With no "://" there is no scheme: the user line is logged, then the scheme message, and
        // the desktop step is skipped because it needs a scheme.
        EXPECT_EQ(DetectProxyForUrl(L"server", LogLevelNetwork, desktop), L"");
        // The result is unchanged at this level, and nothing from this call appears among the
        // expected messages.
        EXPECT_EQ(DetectProxyForUrl(L"http://server/", LogLevelCritical, desktop), L"http://a:80"); // masked
    }
    {
        ProxyEnvironment environment(std::map<std::string, std::string>{});
        // With no variables, the user line is logged empty, then the desktop's manual Http proxy
        // is logged and returned.
        EXPECT_EQ(DetectProxyForUrl(L"http://server/", LogLevelNetwork, desktop), L"desk:3128");
    }
    // The file is read only after Shutdown, once logging has ended.
    CLogManager::Shutdown();

    std::ifstream in(folder.Path() / "Proxy.log", std::ios::binary);
    // The log is UTF-16LE with CRLF line ends; the loop below splits on \r\n, and any text after
    // the last one is dropped.
    const std::wstring log = Utf16LeToWide(std::string(std::istreambuf_iterator<char>(in), {}));
    std::vector<std::wstring> messages;
    for (std::size_t start = 0, end; (end = log.find(L"\r\n", start)) != std::wstring::npos; start = end + 2)
    {
        const std::wstring line = log.substr(start, end - start);
        // The message is the last field, after the function's name.
        const std::wstring function = L",MoxHttpd::DetectProxyForUrl,";
        ASSERT_NE(line.find(function), std::wstring::npos) << line;
        // Only the text after the function's name is kept, so the fields before it play no part in
        // the comparison.
        messages.push_back(line.substr(line.find(function) + function.size()));
    }
    // Six messages from four calls: two from each of the first two calls, none from the
    // critical-level call, and two from the desktop call.
    EXPECT_EQ(messages, (std::vector<std::wstring>{
                            L"IE user proxy: http=a:80;https=b:443",
                            L"IE user proxy for scheme http: a:80",
                            L"IE user proxy: http=a:80;https=b:443",
                            L"Could not determine scheme in URL server",
                            L"IE user proxy: ",
                            L"WinHttp proxy: desk:3128",
                        }));
}

TEST(ProxyDetection, UrlSchemes)
{
    // The scheme comes back as spelled, including '+' in svn+ssh, and a bracketed IPv6 host still
    // counts as a host.
    const std::pair<const wchar_t*, const wchar_t*> accepted[] = {{L"http://host", L"http"},
                                                                  {L"HTTPS://host:443/x", L"HTTPS"},
                                                                  {L"svn+ssh://u@h", L"svn+ssh"},
                                                                  {L"http://[::1]:80/", L"http"}};
    for (const auto& [url, scheme] : accepted)
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(url)));
        std::wstring found;
        EXPECT_TRUE(GetUrlScheme(url, &found));
        EXPECT_EQ(found, scheme);
        // Passing nullptr checks that acceptance does not depend on having somewhere to write the
        // scheme.
        EXPECT_TRUE(GetUrlScheme(url, nullptr));
    }
    // Rejected: no "://", an empty scheme, a leading digit, a blank, a non-ASCII letter in the
    // scheme, and hosts that come out empty once user information and port are removed.
    for (const wchar_t* url : {L"a:80", L"", L"://host", L"1http://host", L"ht tp://host", L"http://", L"http:///path",
                               L"http://user@/", L"http://:80/", L"h\u00e9://host", L"\u00e9h://host"})
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(url)));
        // The sentinel shows that a failed call leaves the output untouched.
        std::wstring found = L"unchanged";
        EXPECT_FALSE(GetUrlScheme(url, &found));
        EXPECT_EQ(found, L"unchanged");
    }
}

} // namespace
