/*
 * Checks the socket-layer helpers against what their callers depend on: the exact error sentences,
 * start-up version rules and counting, ASCII-only address text conversions, resolution that keeps
 * the port, the machine's host name, the per-thread last error, the network log callback, and the
 * extension locks during static initialisation. Each successful Startup case is balanced by its
 * own Cleanup, so the count returns to where it began.
 */
#include "net/MoxWinsock.h"

#include "net/MoxSockAddr.h"
#include "net/NetErrors.h"
#include "net/NetTestSupport.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace
{

TEST(MoxWinsock, ErrorTextsAreTheFixedSentences)
{
    // 10066 falls in a gap of the table, 995 is a Win32 completion code with no sentence, and
    // ErrnoBase alone carries no errno, so all three get the unknown sentence.
    const std::pair<uint32_t, std::wstring> cases[] = {
        {0, L"Unknown error code."},
        {10066, L"Unknown error code."},
        {995, L"Unknown error code."},
        {10040, L"The message was to large and was truncated."},
        {10022, L"The socket is already bound to an address"},
        {10013, L"The socket is not set for broadcast."},
        {10061, L"Connection refused."},
        {10054, L"The socket connection has been reset."},
        {10109, L"Class type not found."},
        {MoxNetError::ErrnoBase, L"Unknown error code."},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(CMoxWinsock::GetErrorText(code), text) << code;
}

struct StartupCase
{
    uint16_t version;
    bool ok;
    const wchar_t* report; // null: nothing reported
};

TEST(MoxWinsock, StartupGrantsUpToVersionTwoTwo)
{
    // Low byte major, high byte minor: 0x0002 is 2.0, 0x0302 is 2.3 and 0x0100 is 0.1, the last
    // refused with 10092.
    const StartupCase cases[] = {
        {0, true, nullptr}, // 0 asks for 1.1
        {0x0101, true, nullptr},
        {0x0202, true, nullptr},
        {0x0002, true, nullptr},                                                  // 2.0
        {0x0302, false, L"Error calling WSAStartup - Incompatible version: 2.2"}, // 2.3
        {0x0003, false, L"Error calling WSAStartup - Incompatible version: 2.2"}, // 3.0
        {0x0100, false, L"Error calling WSAStartup: 10092"},                      // 0.1
    };
    for (const StartupCase& c : cases)
    {
        SCOPED_TRACE(c.version);
        // Made per case, so its lines hold only this case's report.
        CNetworkLogRecorder log;
        const int before = CMoxWinsock::GetStartupCount();
        EXPECT_EQ(CMoxWinsock::Startup(c.version), c.ok);
        // Only a successful start-up raises the count; a refused one leaves it unchanged.
        EXPECT_EQ(CMoxWinsock::GetStartupCount(), before + (c.ok ? 1 : 0));
        const std::vector<std::wstring> expected =
            c.report ? std::vector<std::wstring>{c.report} : std::vector<std::wstring>{};
        EXPECT_EQ(log.Lines(), expected);
        if (c.ok)
        {
            EXPECT_TRUE(CMoxWinsock::Cleanup());
        }
        EXPECT_EQ(CMoxWinsock::GetStartupCount(), before);
    }
    // An unbalanced clean-up is harmless.
    EXPECT_TRUE(CMoxWinsock::Cleanup());
    // Expects 0, so no start-up may be outstanding elsewhere in the process when this test runs.
    EXPECT_EQ(CMoxWinsock::GetStartupCount(), 0);
}

TEST(MoxWinsock, InetAddrTakesAsciiDottedText)
{
    // The embedded-null case fails because only 7 of its 12 characters reach inet_addr; the
    // full-width digits and the 2000 accented letters fail the ASCII check before inet_addr is
    // called.
    const std::pair<std::wstring, uint32_t> cases[] = {
        {L"127.0.0.1", htonl(0x7F000001)},
        {L"10.1.2.3", htonl(0x0A010203)},
        {L"255.255.255.255", 0xFFFFFFFFu},
        {L"no address", INADDR_NONE},
        {L"", INADDR_NONE},
        {L"\uFF11\uFF12\uFF17.0.0.1", INADDR_NONE}, // full-width digits
        {std::wstring(L"1.2.3.4\0junk", 12), INADDR_NONE},
        {std::wstring(2000, L'\u00e9'), INADDR_NONE}, // long non-ASCII text
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(CMoxWinsock::InetAddr(text), expected);
}

TEST(MoxWinsock, InetNtoaGivesTheTextAlone)
{
    EXPECT_EQ(CMoxWinsock::InetNtoa(htonl(0xC0A8010A)), L"192.168.1.10");
    EXPECT_EQ(CMoxWinsock::InetNtoa(0), L"0.0.0.0");
}

TEST(MoxWinsock, InetPtonAndNtopRoundTrip)
{
    sockaddr_storage storage{};
    // InetPton fills a whole sockaddr, so InetNtop is given its sin_addr member.
    EXPECT_EQ(CMoxWinsock::InetPton(AF_INET, L"10.20.30.40", &storage), 1);
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
    EXPECT_EQ(v4.sin_family, AF_INET);
    wchar_t text[64];
    ASSERT_NE(CMoxWinsock::InetNtop(AF_INET, &v4.sin_addr, text, 64), nullptr);
    EXPECT_STREQ(text, L"10.20.30.40");

    EXPECT_EQ(CMoxWinsock::InetPton(AF_INET6, L"2001:db8::7", &storage), 1);
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
    ASSERT_NE(CMoxWinsock::InetNtop(AF_INET6, &v6.sin6_addr, text, 64), nullptr);
    EXPECT_STREQ(text, L"2001:db8::7");

    // A buffer too small keeps what fits, terminated.
    ASSERT_NE(CMoxWinsock::InetNtop(AF_INET6, &v6.sin6_addr, text, 5), nullptr);
    EXPECT_STREQ(text, L"2001");
}

TEST(MoxWinsock, InetPtonAndNtopRefuseWhatTheyCannotConvert)
{
    sockaddr_storage storage{};
    EXPECT_EQ(CMoxWinsock::InetPton(AF_INET, L"kitchen-server", &storage), 0);
    // An IPv6 literal is not an IPv4 address: 0, not an error.
    EXPECT_EQ(CMoxWinsock::InetPton(AF_INET, L"::1", &storage), 0);
    // An unsupported family is an error, -1 with 10047, as is a null text, -1 with 10014.
    EXPECT_EQ(CMoxWinsock::InetPton(AF_UNIX, L"10.0.0.1", &storage), -1);
    EXPECT_EQ(CMoxWinsock::GetLastError(), 10047u);
    EXPECT_EQ(CMoxWinsock::InetPton(AF_INET, nullptr, &storage), -1);
    EXPECT_EQ(CMoxWinsock::GetLastError(), 10014u);

    in_addr address{};
    wchar_t text[32];
    EXPECT_EQ(CMoxWinsock::InetNtop(AF_UNIX, &address, text, 32), nullptr);
    EXPECT_EQ(CMoxWinsock::GetLastError(), 10047u);
    // A null buffer passes the family check and is reported as the Win32 invalid-parameter code
    // 87.
    EXPECT_EQ(CMoxWinsock::InetNtop(AF_INET, &address, nullptr, 32), nullptr);
    EXPECT_EQ(CMoxWinsock::GetLastError(), 87u);
}

TEST(MoxWinsock, ResolveAddressKeepsThePort)
{
    // Starts as IPv4 with port 5555; the second look-up asks for service 80 with family 0, yet the
    // address becomes IPv6 and keeps 5555.
    MoxSockAddr address(std::wstring(L"10.0.0.1"));
    ASSERT_TRUE(address.SetPort(5555));
    ASSERT_TRUE(CMoxWinsock::ResolveAddress(L"127.0.0.1", L"", AF_INET, address));
    EXPECT_EQ(address.ToString(true), L"127.0.0.1:5555");
    ASSERT_TRUE(CMoxWinsock::ResolveAddress(L"::1", L"80", 0, address));
    EXPECT_EQ(address.ToString(true), L"[::1]:5555");
    // A failed look-up leaves the earlier IPv6 address untouched.
    EXPECT_FALSE(CMoxWinsock::ResolveAddress(L"127.0.0.1", L"", AF_INET6, address));
    EXPECT_EQ(address.ToString(true), L"[::1]:5555");
}

TEST(MoxWinsock, HostNameIsThisMachines)
{
    char expected[300] = {};
    // One byte is held back so the expected name is always terminated.
    ASSERT_EQ(gethostname(expected, sizeof expected - 1), 0);
    wchar_t name[260];
    ASSERT_TRUE(CMoxWinsock::GetHostName(name));
    // The resolver may lengthen the name to its canonical form; it starts with the short one.
    const std::wstring wide(name);
    const std::string shortName(expected);
    // Each wide character is narrowed and compared up to the short name's length, so a canonical
    // name beginning with the short name passes.
    EXPECT_EQ(std::string(wide.begin(), wide.begin() + std::min(wide.size(), shortName.size())), shortName);
    EXPECT_FALSE(CMoxWinsock::GetHostName(nullptr));
    EXPECT_EQ(CMoxWinsock::GetLastError(), 87u);
}

TEST(MoxWinsock, LastErrorBelongsToTheThread)
{
    CMoxWinsock::SetLastError(10061);
    // A write on another thread must not change this thread's value.
    std::thread other([] { CMoxWinsock::SetLastError(10054); });
    other.join();
    EXPECT_EQ(CMoxWinsock::GetLastError(), 10061u);
}

TEST(NetworkLog, ReportsReachOnlyAnInstalledCallback)
{
    {
        CNetworkLogRecorder log;
        ReportNetworkError(L"first");
        // Clearing the callback stops delivery, so "dropped" never reaches the recorder.
        SetNetworkLogCallback(nullptr);
        ReportNetworkError(L"dropped");
        EXPECT_EQ(log.Lines(), std::vector<std::wstring>{L"first"});
    }
    ReportNetworkError(L"nobody listens"); // no callback installed: nothing happens
}

TEST(NetworkLog, ManyThreadsReportAtOnce)
{
    CNetworkLogRecorder log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i)
                ReportNetworkError(L"line");
        });
    for (std::thread& t : threads)
        t.join();
    // 4 threads times 200 reports: 800 lines, none lost.
    EXPECT_EQ(log.Lines().size(), 800u);
}

// Takes the extension locks from this file's static initialisation, which may run before or after
// that of the file defining them.
struct LocksTakenDuringStaticInitialisation
{
    // True once both locks were taken and found to be distinct objects; read by the test after
    // main has started.
    bool taken = false;
    LocksTakenDuringStaticInitialisation()
    {
        CScopedLock connect(GetConnectExLock());
        CScopedLock accept(GetAcceptExLock());
        taken = &GetConnectExLock() != &GetAcceptExLock();
    }
};
// Defined at namespace scope, so its constructor runs during this file's static initialisation.
const LocksTakenDuringStaticInitialisation g_early;

TEST(MoxWinsock, TheExtensionLocksAreReadyDuringStaticInitialisation)
{
    EXPECT_TRUE(g_early.taken);
}

} // namespace
