/*
 * Checks the address class through its public interface: text in both directions, failure
 * handling, port storage, lengths, building from system structures, comparison, masking and
 * copying. Each text or comparison rule is a parameterized table, so adding a case means adding a
 * row. Tests that care about reporting use CNetworkLogRecorder to capture the lines written during
 * the test, and either expect none or expect exactly the conversion report. Successful conversions
 * are expected to log nothing at all.
 */
#include "net/MoxSockAddr.h"

#include "net/NetTestSupport.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <gtest/gtest.h>

#include <cstring>

namespace
{

// The report prefix for a failed text conversion; each bad-text case expects exactly this followed
// by its input.
const std::wstring kConvertFailure =
    L"MoxSockAddr::operator=(const std::tstring& s) - Failed to convert string to sockaddr_storage: ";

struct TextCase
{
    std::wstring text;
    int family;
    std::wstring plain;
    std::wstring withPort; // port 0 unless the case sets one below
};

// Lets gtest name a failing case by its input text instead of raw bytes.
void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << ::testing::PrintToString(c.text);
}

class SockAddrTextTest : public ::testing::TestWithParam<TextCase>
{};

TEST_P(SockAddrTextTest, ConvertsBothWays)
{
    const TextCase& c = GetParam();
    CNetworkLogRecorder log;
    // The port is never set, so each withPort expectation ends in ":0", and a good conversion must
    // write no log line.
    MoxSockAddr address(c.text);
    EXPECT_EQ(address.GetFamily(), c.family);
    EXPECT_EQ(address.ToString(false), c.plain);
    EXPECT_EQ(address.ToString(true), c.withPort);
    EXPECT_TRUE(log.Lines().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, SockAddrTextTest,
    ::testing::Values(TextCase{L"10.0.0.5", AF_INET, L"10.0.0.5", L"10.0.0.5:0"},
                      TextCase{L"255.255.255.255", AF_INET, L"255.255.255.255", L"255.255.255.255:0"},
                      TextCase{L"::1", AF_INET6, L"::1", L"[::1]:0"},
                      TextCase{L"fe80::1", AF_INET6, L"fe80::1", L"[fe80::1]:0"},
                      TextCase{L"FE80:0:0:0:0:0:0:1", AF_INET6, L"fe80::1", L"[fe80::1]:0"},
                      TextCase{L"::ffff:10.1.2.3", AF_INET6, L"::ffff:10.1.2.3", L"[::ffff:10.1.2.3]:0"},
                      TextCase{L"fe80::1%7", AF_INET6, L"fe80::1%7", L"[fe80::1%7]:0"}));

TEST(MoxSockAddr, InterfaceNameZoneBecomesItsIndex)
{
    // The expected index is read from the system rather than written in, since it can differ
    // between machines.
    const unsigned loopback = if_nametoindex("lo");
    ASSERT_NE(loopback, 0u);
    MoxSockAddr address(std::wstring(L"fe80::2%lo"));
    EXPECT_EQ(address.ToString(true), L"[fe80::2%" + std::to_wstring(loopback) + L"]:0");
}

class SockAddrBadTextTest : public ::testing::TestWithParam<std::wstring>
{};

// A failed conversion is reported with the text and leaves no bytes of the old address behind.
TEST_P(SockAddrBadTextTest, FailsToTheEmptyAddress)
{
    CNetworkLogRecorder log;
    // Starting from a full address with port 8080 shows the failure wipes the old port and
    // address, not just the new part.
    MoxSockAddr address(std::wstring(L"192.168.7.9"));
    ASSERT_TRUE(address.SetPort(8080));
    address = GetParam();
    EXPECT_TRUE(address.IsEmpty());
    EXPECT_EQ(address.GetPort(), 0);
    EXPECT_EQ(log.Lines(), std::vector<std::wstring>{kConvertFailure + GetParam()});
}

INSTANTIATE_TEST_SUITE_P(Texts, SockAddrBadTextTest,
                         ::testing::Values(L"", L"kitchen-server", L"1.2.3", L"256.1.1.1", L"10.0.0.5 ", L"::g",
                                           L"1:2:3:4:5:6:7:8:9", L"fe80::1%", L"fe80::1%no-such-interface",
                                           L"fe80::1%99999999999", std::wstring(L"10.0.0.5\0", 9),
                                           L"\u0661\u0660.0.0.5", L"[::1]"));

TEST(MoxSockAddr, TextAssignmentKeepsThePort)
{
    MoxSockAddr address(std::wstring(L"10.0.0.1"));
    ASSERT_TRUE(address.SetPort(4000));
    // The port sits at the same offset for both families, so 4000 survives the change to IPv4 text
    // and then to IPv6 text.
    address = std::wstring(L"10.0.0.2");
    EXPECT_EQ(address.ToString(true), L"10.0.0.2:4000");
    address = std::wstring(L"::2");
    EXPECT_EQ(address.ToString(true), L"[::2]:4000");
}

TEST(MoxSockAddr, EmptyAddressHasNoTextAndNoPort)
{
    CNetworkLogRecorder log;
    MoxSockAddr address;
    EXPECT_TRUE(address.IsEmpty());
    // Family 0 is unknown to GetLength, which gives the whole 128-byte storage.
    EXPECT_EQ(address.GetLength(), 128u);
    EXPECT_EQ(address.ToString(true), L"");
    // SetPort fails and writes nothing, so the address stays empty; only the ToString call logs,
    // which is why exactly one line is expected.
    EXPECT_FALSE(address.SetPort(8080));
    EXPECT_TRUE(address.IsEmpty());
    EXPECT_EQ(log.Lines(), std::vector<std::wstring>{L"MoxSockAddr::ToString() - Invalid network family: 0"});
    EXPECT_TRUE(MoxSockAddr::Empty().IsEmpty());
}

TEST(MoxSockAddr, PortIsStoredInNetworkOrder)
{
    MoxSockAddr address(std::wstring(L"10.0.0.5"));
    ASSERT_TRUE(address.SetPort(8080));
    const auto* raw = reinterpret_cast<const unsigned char*>(address.GetSockAddr());
    // 8080 is 0x1F90, stored big-endian in bytes 2 and 3, right after the family field.
    EXPECT_EQ(raw[2], 0x1F);
    EXPECT_EQ(raw[3], 0x90);
    EXPECT_EQ(address.GetPort(), 8080);
    // Passing an already network-order value with hostOrder false stores it unchanged.
    ASSERT_TRUE(address.SetPort(htons(443), false));
    EXPECT_EQ(address.GetPort(), 443);
}

TEST(MoxSockAddr, LengthFollowsTheFamily)
{
    EXPECT_EQ(MoxSockAddr(AF_INET).GetLength(), sizeof(sockaddr_in));
    EXPECT_EQ(MoxSockAddr(AF_INET6).GetLength(), sizeof(sockaddr_in6));
    // AF_UNIX is stored but not understood: full storage length and no port.
    EXPECT_EQ(MoxSockAddr(AF_UNIX).GetLength(), sizeof(sockaddr_storage));
    EXPECT_EQ(MoxSockAddr(AF_UNIX).GetPort(), 0);
}

TEST(MoxSockAddr, BuildsFromSystemStructures)
{
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(81);
    v4.sin_addr.s_addr = htonl(0x7F000001);
    EXPECT_EQ(MoxSockAddr(v4).ToString(true), L"127.0.0.1:81");
    // The in_addr constructor sets no port, so it renders as 0.
    EXPECT_EQ(MoxSockAddr(v4.sin_addr).ToString(true), L"127.0.0.1:0");

    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(82);
    v6.sin6_scope_id = 3;
    v6.sin6_flowinfo = 5;
    v6.sin6_addr = in6addr_loopback;
    MoxSockAddr fromV6(v6);
    EXPECT_EQ(fromV6.ToString(true), L"[::1]:82"); // flow information and scope id are not taken
    EXPECT_EQ(MoxSockAddr(in6addr_loopback).ToString(true), L"[::1]:0");

    // Assignment from a generic sockaddr takes family and address, never the port.
    MoxSockAddr target(std::wstring(L"10.9.9.9"));
    ASSERT_TRUE(target.SetPort(7000));
    // The generic sockaddr overload copies family and address only, so 7000 from the earlier
    // SetPort stays.
    target = reinterpret_cast<const sockaddr&>(v4);
    EXPECT_EQ(target.ToString(true), L"127.0.0.1:7000");
    target = reinterpret_cast<const sockaddr&>(v6);
    EXPECT_EQ(target.ToString(true), L"[::1]:7000");

    // An in_addr assignment changes family and address and leaves the port.
    target = v4.sin_addr;
    EXPECT_EQ(target.ToString(true), L"127.0.0.1:7000");
}

TEST(MoxSockAddr, UnknownSockaddrFamilyIsStoredAndReported)
{
    CNetworkLogRecorder log;
    sockaddr other{};
    other.sa_family = AF_UNIX;
    MoxSockAddr address(other);
    EXPECT_EQ(address.GetFamily(), AF_UNIX);
    // An unknown family is still stored, but the assignment reports it.
    EXPECT_TRUE(log.Has(L"MoxSockAddr::operator=(const struct sockaddr& s) - Failed to convert sockadd_storage: "
                        L"Unknown address family"));
}

struct CompareCase
{
    std::wstring left;
    uint16_t leftPort;
    std::wstring right;
    uint16_t rightPort;
    bool equal;
    bool less;
    bool greater;
};

void PrintTo(const CompareCase& c, std::ostream* os)
{
    *os << ::testing::PrintToString(c.left) << ':' << c.leftPort << " vs " << ::testing::PrintToString(c.right) << ':'
        << c.rightPort;
}

class SockAddrCompareTest : public ::testing::TestWithParam<CompareCase>
{};

TEST_P(SockAddrCompareTest, ComparesAddressesAndPorts)
{
    const CompareCase& c = GetParam();
    MoxSockAddr left(c.left);
    // SetPort must succeed for both sides, so every row needs valid address text.
    ASSERT_TRUE(left.SetPort(c.leftPort));
    MoxSockAddr right(c.right);
    ASSERT_TRUE(right.SetPort(c.rightPort));
    EXPECT_EQ(left == right, c.equal);
    EXPECT_EQ(left != right, !c.equal);
    EXPECT_EQ(left < right, c.less);
    EXPECT_EQ(right < left, c.greater);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, SockAddrCompareTest,
    ::testing::Values(CompareCase{L"10.0.0.1", 80, L"10.0.0.1", 80, true, false, false},
                      CompareCase{L"10.0.0.1", 80, L"10.0.0.1", 81, false, false, false},
                      CompareCase{L"9.0.0.1", 0, L"10.0.0.1", 0, false, true, false},  // host order, not byte order
                      CompareCase{L"10.0.0.2", 0, L"10.0.0.1", 5, false, false, true}, // ports are not ordered
                      CompareCase{L"::1", 0, L"::2", 0, false, true, false},
                      CompareCase{L"fe80::1%1", 0, L"fe80::1%2", 0, true, false, false}, // scope ids are not compared
                      CompareCase{L"::ffff:10.0.0.1", 0, L"10.0.0.1", 0, false, false, false}));

TEST(MoxSockAddr, MaskAppliesToIPv4Only)
{
    CNetworkLogRecorder log;
    MoxSockAddr address(std::wstring(L"192.168.37.201"));
    ASSERT_TRUE(address.SetPort(99));
    address &= MoxSockAddr(std::wstring(L"255.255.255.0"));
    EXPECT_EQ(address.ToString(true), L"192.168.37.0:99");
    EXPECT_TRUE(log.Lines().empty());

    MoxSockAddr v6(std::wstring(L"::1"));
    // The IPv6 side is left unchanged and the report carries its family number.
    v6 &= MoxSockAddr(std::wstring(L"255.255.255.0"));
    EXPECT_EQ(v6.ToString(), L"::1");
    EXPECT_EQ(log.Lines(), std::vector<std::wstring>{L"MoxSockAddr::ToString() - Invalid network family: " +
                                                     std::to_wstring(AF_INET6)});
}

TEST(MoxSockAddr, CopiesAllBytes)
{
    MoxSockAddr original(std::wstring(L"fe80::9%4"));
    ASSERT_TRUE(original.SetPort(1234));
    MoxSockAddr copy(original);
    // Comparing whole objects works because the class is exactly its storage, as the header's
    // static_assert requires.
    EXPECT_EQ(std::memcmp(&copy, &original, sizeof copy), 0);
    MoxSockAddr assigned;
    assigned = original;
    EXPECT_EQ(std::memcmp(&assigned, &original, sizeof copy), 0);
    MoxSockAddr& self = assigned;
    // Assigning through a reference to the same object takes the self-assignment guard and leaves
    // every byte, scope id included.
    assigned = self;
    EXPECT_EQ(assigned.ToString(true), L"[fe80::9%4]:1234");
}

} // namespace
