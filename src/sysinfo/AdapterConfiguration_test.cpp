// NetworkManager does not run here, so these tests put a recording nmcli of their own first on
// PATH: it appends each call's arguments to a file, one a line, and answers each kind of call with
// the output and the exit status the test has written for it. The adapters come from a fixture
// machine's /sys/class/net.
#include "sysinfo/AdapterConfiguration.h"

#include "platform/Win32Error.h"
#include "sysinfo/NetworkFixture_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using Call = std::vector<std::string>;
using Calls = std::vector<Call>;

const char kFakeNmcli[] = R"sh(#!/bin/sh
dir=$(dirname "$0")
for argument in "$@"; do printf '%s\n' "$argument"; done >> "$dir/calls"
echo "--end--" >> "$dir/calls"
case "$*" in
  *"device show"*) kind=device-show ;;
  *"connection show"*) kind=connection-show ;;
  *"connection modify"*) kind=modify ;;
  *"connection up"*) kind=up ;;
  *) kind=other ;;
esac
[ -f "$dir/$kind.out" ] && cat "$dir/$kind.out"
exit "$(cat "$dir/$kind.status" 2>/dev/null || echo 0)"
)sh";

// The argument vectors the code must send. The device is queried by name, and the connection is
// always addressed by the UUID that the default device answer reports, so this value must match
// the one written in SetUp.
const std::string kUuid = "5fb06bd0-0bb0-7ffb-45f1-d6edd65f3e03";
const Call kDeviceQuery = {"-g", "GENERAL.STATE,GENERAL.CON-UUID", "device", "show", "eth0"};
const Call kDnsQuery = {"-g", "ipv4.dns", "connection", "show", "uuid", kUuid};
const Call kUp = {"connection", "up", "uuid", kUuid};

// Builds the modify call for the active connection, with the settings appended as name, value
// pairs in the given order. The comparison with the recorded call is exact, so the order of the
// settings matters too.
Call modifyCall(const Call& settings)
{
    Call call = {"connection", "modify", "uuid", kUuid};
    call.insert(call.end(), settings.begin(), settings.end());
    return call;
}

class AdapterConfiguration : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The fixture's only adapter; its name eth0 is the one kDeviceQuery expects.
        AddAdapter(machine, {"eth0", 2, "00:60:ef:12:34:56", "pci"});
        bin = machine.Path("bin");
        fs::create_directories(bin);
        // The fake is written into the fixture tree and made executable for its owner; without the
        // execute bit a PATH lookup would not run it.
        std::ofstream(bin / "nmcli") << kFakeNmcli;
        fs::permissions(bin / "nmcli", fs::perms::owner_all);
        // When PATH is unset a plain default is kept, so the fake's own dirname and cat still
        // resolve once bin is put in front.
        const char* path = std::getenv("PATH");
        savedPath = path != nullptr ? path : "/usr/bin:/bin";
        ::setenv("PATH", (bin.string() + ":" + savedPath).c_str(), 1);
        // By default the device is connected with kUuid as its active connection, so operations
        // get past the device check; tests that need another state overwrite this answer.
        Answer("device-show", "100 (connected)\n" + kUuid + "\n");
    }
    // Restores PATH so the fake does not outlive the test, including the PATH without nmcli set by
    // the unmanaged-device test.
    void TearDown() override { ::setenv("PATH", savedPath.c_str(), 1); }

    // What the fake answers to one kind of call, and with which exit status.
    void Answer(const std::string& kind, const std::string& output, int status = 0) const
    {
        // An answer is two files the fake reads on every call of that kind, so it lasts until it
        // is overwritten.
        std::ofstream(bin / (kind + ".out")) << output;
        std::ofstream(bin / (kind + ".status")) << status;
    }

    // The calls made since the last look, each as its argument vector.
    Calls TakeCalls() const
    {
        // Calls are split on the --end-- lines the fake writes after each call. A missing file
        // reads as no calls, which is how tests check that nothing ran. Removing the file
        // afterwards makes the next look start fresh.
        Calls calls;
        std::ifstream in(bin / "calls");
        Call current;
        for (std::string line; std::getline(in, line);)
        {
            // Moving and then clearing leaves current a usable empty vector for the next call's
            // arguments.
            if (line == "--end--")
                calls.push_back(std::move(current)), current.clear();
            else
                current.push_back(line);
        }
        in.close();
        fs::remove(bin / "calls");
        return calls;
    }

    SystemFixture machine;
    fs::path bin;
    std::string savedPath;
};

TEST_F(AdapterConfiguration, EachOperationChangesTheActiveConnection)
{
    struct Case
    {
        const char* name;
        std::function<bool(std::uint32_t&)> operation;
        Calls expected; // after the device query
    };
    // One default query serves all cases; each lambda captures it by reference and writes the
    // error through e.
    const CPrimaryAdapterQuery query;
    // Modify arguments shared by several cases. DHCP drops the static addresses and the gateway
    // with empty values, and noGateway is what a cleared gateway, an own-address gateway or an
    // own-address fallback all turn into.
    const Call dhcp = modifyCall({"ipv4.method", "auto", "ipv4.addresses", "", "ipv4.gateway", ""});
    const Call noGateway = modifyCall({"ipv4.gateway", ""});
    const Case cases[] = {
        // Enabling DHCP always brings the connection up: that renews the lease.
        {"dhcp", [&](std::uint32_t& e) { return SetAdapterDhcp(query, true, e, false); }, {dhcp, kUp}},
        {"static",
         [&](std::uint32_t& e) { return SetAdapterStaticAddress(query, L"192.168.1.20", L"255.255.255.0", e, false); },
         {modifyCall({"ipv4.method", "manual", "ipv4.addresses", "192.168.1.20/24"})}},
        {"static, restarted",
         [&](std::uint32_t& e) { return SetAdapterStaticAddress(query, L"10.1.2.3", L"255.255.0.0", e, true); },
         {modifyCall({"ipv4.method", "manual", "ipv4.addresses", "10.1.2.3/16"}), kUp}},
        {"static, host mask",
         [&](std::uint32_t& e) { return SetAdapterStaticAddress(query, L"10.1.2.3", L"255.255.255.255", e, false); },
         {modifyCall({"ipv4.method", "manual", "ipv4.addresses", "10.1.2.3/32"})}},
        {"gateway",
         [&](std::uint32_t& e) { return SetAdapterGateway(query, L"10.0.0.1", nullptr, e, true); },
         {modifyCall({"ipv4.gateway", "10.0.0.1"}), kUp}},
        {"gateway cleared",
         [&](std::uint32_t& e) { return SetAdapterGateway(query, L"0.0.0.0", nullptr, e, false); },
         {noGateway}},
        {"gateway fallback",
         [&](std::uint32_t& e) { return SetAdapterGateway(query, L"0.0.0.0", L"10.0.0.254", e, false); },
         {modifyCall({"ipv4.gateway", "10.0.0.254"})}},
        // One of our own addresses is never a gateway: it means none.
        {"own fallback",
         [&](std::uint32_t& e) { return SetAdapterGateway(query, L"0.0.0.0", L"127.0.0.1", e, false); },
         {noGateway}},
        {"own gateway",
         [&](std::uint32_t& e) { return SetAdapterGateway(query, L"127.0.0.1", nullptr, e, false); },
         {noGateway}},
        {"dns cleared",
         [&](std::uint32_t& e) { return SetAdapterDnsServer(query, L"0.0.0.0", e, false); },
         {modifyCall({"ipv4.dns", ""})}},
        {"restart",
         [&](std::uint32_t& e) {
             e = 0; // restarting reports no error code
             // The restart takes an adapter object, so one is obtained here from the same query
             // and released by unique_ptr after the call.
             std::unique_ptr<CNetworkAdapter> adapter(GetPrimaryNetworkAdapter(query));
             return RestartNetworkAdapter(adapter.get());
         },
         {kUp}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Seeding error with 99 proves that the operation itself writes 0 on success.
        std::uint32_t error = 99;
        EXPECT_TRUE(c.operation(error));
        EXPECT_EQ(error, 0u);
        // Every operation starts with the device query that finds the active connection, so that
        // query heads each expected list.
        Calls expected = {kDeviceQuery};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(TakeCalls(), expected);
    }
}

TEST_F(AdapterConfiguration, DnsServerReplacesTheFirstOfTwoOrMore)
{
    const std::pair<const char*, const char*> cases[] = {
        {"1.1.1.1,8.8.8.8,8.8.4.4\n", "9.9.9.9,8.8.8.8,8.8.4.4"},
        {"1.1.1.1,8.8.8.8\n", "9.9.9.9,8.8.8.8"},
        {"1.1.1.1\n", "9.9.9.9"},
        {"\n", "9.9.9.9"},
        {"", "9.9.9.9"},
    };
    for (const auto& [current, expected] : cases)
    {
        SCOPED_TRACE(current);
        Answer("connection-show", current);
        std::uint32_t error = 99;
        EXPECT_TRUE(SetAdapterDnsServer(CPrimaryAdapterQuery{}, L"9.9.9.9", error, true));
        EXPECT_EQ(error, 0u);
        // Restart is true here, so the calls run in this order: device query, DNS read, modify and
        // up.
        EXPECT_EQ(TakeCalls(), (Calls{kDeviceQuery, kDnsQuery, modifyCall({"ipv4.dns", expected}), kUp}));
    }
}

TEST_F(AdapterConfiguration, ASuccessNeedsEveryStep)
{
    struct Case
    {
        const char* name;
        const char* failingKind;
        int status;
        std::function<bool(std::uint32_t&)> operation;
        std::uint32_t error;
        std::size_t callsMade; // the steps after the failed one are never run
    };
    const CPrimaryAdapterQuery query;
    // callsMade counts the fake's calls, the failed one included. A refused modify leaves 2 (the
    // device query and the modify), a failed up leaves 3, and an unreadable DNS list stops at 2,
    // before any modify. Each exit status is paired with the error the operation must report, for
    // example 3 from up with ERROR_TIMEOUT and 2 from modify with ERROR_INVALID_PARAMETER.
    const Case cases[] = {
        {"modify refused", "modify", 2,
         [&](std::uint32_t& e) { return SetAdapterStaticAddress(query, L"10.1.2.3", L"255.0.0.0", e, true); },
         ERROR_INVALID_PARAMETER, 2},
        {"modify without rights", "modify", 1,
         [&](std::uint32_t& e) { return SetAdapterGateway(query, L"10.0.0.1", nullptr, e, true); }, ERROR_GEN_FAILURE,
         2},
        // The change went in but the connection did not come up: no success.
        {"activation failed", "up", 4,
         [&](std::uint32_t& e) { return SetAdapterGateway(query, L"10.0.0.1", nullptr, e, true); }, ERROR_GEN_FAILURE,
         3},
        {"activation timed out", "up", 3,
         [&](std::uint32_t& e) { return SetAdapterStaticAddress(query, L"10.1.2.3", L"255.0.0.0", e, true); },
         ERROR_TIMEOUT, 3},
        // The lease renewal is checked even when no restart was asked for.
        {"renewal failed", "up", 4, [&](std::uint32_t& e) { return SetAdapterDhcp(query, true, e, false); },
         ERROR_GEN_FAILURE, 3},
        {"dns list unreadable", "connection-show", 10,
         [&](std::uint32_t& e) { return SetAdapterDnsServer(query, L"9.9.9.9", e, false); }, ERROR_NOT_SUPPORTED, 2},
        {"restart failed", "up", 4,
         [&](std::uint32_t&) {
             // Restart reports no error code, so this case expects error to stay at its seeded 0.
             // Its two calls are the device query and the failed up.
             std::unique_ptr<CNetworkAdapter> adapter(GetPrimaryNetworkAdapter(query));
             return RestartNetworkAdapter(adapter.get());
         },
         0, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Only the failing kind gets the nonzero status; every other kind keeps its earlier answer
        // and exits with 0.
        Answer(c.failingKind, "", c.status);
        std::uint32_t error = 0;
        EXPECT_FALSE(c.operation(error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(TakeCalls().size(), c.callsMade);
        // The status file outlives the case, so it is reset to 0; otherwise the next case would
        // fail at the same step.
        Answer(c.failingKind, "", 0);
    }
}

TEST_F(AdapterConfiguration, DevicesNetworkManagerDoesNotManageAreRefused)
{
    struct Case
    {
        const char* name;
        std::string output;
        int status;
    };
    // Each answer either carries no active connection UUID, cannot be read, or comes with a
    // nonzero exit, and every one must stop the operation after the device query. The one-line
    // form ends in a colon with nothing after it.
    const Case cases[] = {
        {"unmanaged", "10 (unmanaged)\n\n", 0},
        {"unavailable", "20 (unavailable)\n\n", 0},
        {"no active connection", "30 (disconnected)\n\n", 0},
        {"no active connection, one line", "30 (disconnected):\n", 0},
        {"unknown device", "", 10},
        {"NetworkManager not running", "", 8},
        {"unreadable answer", "connected\n", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Answer("device-show", c.output, c.status);
        std::uint32_t error = 0;
        EXPECT_FALSE(SetAdapterGateway(CPrimaryAdapterQuery{}, L"10.0.0.1", nullptr, error, true));
        EXPECT_EQ(error, ERROR_NOT_SUPPORTED);
        EXPECT_EQ(TakeCalls(), Calls{kDeviceQuery}); // nothing is changed
    }

    // Both forms of the terse answer (one value a line, or the values on one line) are read.
    Answer("device-show", "100 (connected):" + kUuid + "\n");
    // With the state and the UUID on one line, separated by a colon, the operation goes on and
    // succeeds.
    std::uint32_t error = 0;
    EXPECT_TRUE(SetAdapterGateway(CPrimaryAdapterQuery{}, L"10.0.0.1", nullptr, error, false));

    // A machine without NetworkManager's client at all.
    ::setenv("PATH", machine.Path("empty").c_str(), 1);
    // PATH now names only a directory without nmcli, so the operation fails with
    // ERROR_NOT_SUPPORTED, and a restart fails too.
    EXPECT_FALSE(SetAdapterGateway(CPrimaryAdapterQuery{}, L"10.0.0.1", nullptr, error, false));
    EXPECT_EQ(error, ERROR_NOT_SUPPORTED);
    std::unique_ptr<CNetworkAdapter> adapter(GetPrimaryNetworkAdapter(CPrimaryAdapterQuery{}));
    EXPECT_FALSE(RestartNetworkAdapter(adapter.get()));
}

TEST_F(AdapterConfiguration, ArgumentsAreCheckedBeforeAnythingRuns)
{
    struct Case
    {
        const char* name;
        std::function<bool(std::uint32_t&)> operation;
        std::uint32_t error;
    };
    const CPrimaryAdapterQuery query;
    const Case cases[] = {
        {"mask with a gap",
         [&](std::uint32_t& e) { return SetAdapterStaticAddress(query, L"10.1.2.3", L"255.0.255.0", e, false); },
         ERROR_INVALID_PARAMETER},
        {"short address",
         [&](std::uint32_t& e) { return SetAdapterStaticAddress(query, L"10.1.2", L"255.0.0.0", e, false); },
         ERROR_INVALID_PARAMETER},
        {"address with a prefix",
         [&](std::uint32_t& e) { return SetAdapterStaticAddress(query, L"10.1.2.3/8", L"255.0.0.0", e, false); },
         ERROR_INVALID_PARAMETER},
        {"gateway name", [&](std::uint32_t& e) { return SetAdapterGateway(query, L"gateway", nullptr, e, false); },
         ERROR_INVALID_PARAMETER},
        {"bad fallback", [&](std::uint32_t& e) { return SetAdapterGateway(query, L"0.0.0.0", L"10.0.0", e, false); },
         ERROR_INVALID_PARAMETER},
        {"dns with a port", [&](std::uint32_t& e) { return SetAdapterDnsServer(query, L"1.2.3.4:53", e, false); },
         ERROR_INVALID_PARAMETER},
        {"dhcp off", [&](std::uint32_t& e) { return SetAdapterDhcp(query, false, e, true); }, ERROR_NOT_SUPPORTED},
        {"null address",
         [&](std::uint32_t& e) { return SetAdapterStaticAddress(query, nullptr, L"255.0.0.0", e, false); }, 0},
        {"null mask", [&](std::uint32_t& e) { return SetAdapterStaticAddress(query, L"10.1.2.3", nullptr, e, false); },
         0},
        {"null gateway", [&](std::uint32_t& e) { return SetAdapterGateway(query, nullptr, L"10.0.0.1", e, false); }, 0},
        {"null dns", [&](std::uint32_t& e) { return SetAdapterDnsServer(query, nullptr, e, false); }, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::uint32_t error = 99;
        EXPECT_FALSE(c.operation(error));
        EXPECT_EQ(error, c.error);
        // No calls at all, not even the device query, since the arguments are checked first.
        EXPECT_TRUE(TakeCalls().empty());
    }
    // A null adapter is refused without running nmcli.
    EXPECT_FALSE(RestartNetworkAdapter(nullptr));
    EXPECT_TRUE(TakeCalls().empty());
}

// No fake nmcli is installed here. Without an adapter, each operation must return false with error
// 0.
TEST(AdapterConfigurationWithoutAdapters, EveryOperationFailsWithoutError)
{
    SystemFixture machine; // no network adapters at all
    const CPrimaryAdapterQuery query;
    // error is reset to 99 before each call, so each call is shown to write 0 itself.
    std::uint32_t error = 99;
    EXPECT_FALSE(SetAdapterDhcp(query, true, error, false));
    EXPECT_EQ(error, 0u);
    error = 99;
    EXPECT_FALSE(SetAdapterStaticAddress(query, L"10.1.2.3", L"255.0.0.0", error, false));
    EXPECT_EQ(error, 0u);
    error = 99;
    EXPECT_FALSE(SetAdapterGateway(query, L"10.0.0.1", nullptr, error, false));
    EXPECT_EQ(error, 0u);
    error = 99;
    EXPECT_FALSE(SetAdapterDnsServer(query, L"9.9.9.9", error, false));
    EXPECT_EQ(error, 0u);
}

} // namespace
