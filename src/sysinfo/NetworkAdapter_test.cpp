/*
 * Tests the choice of the primary adapter, the packing and formatting of hardware addresses, the
 * gateway and DNS server, the registry bindings and the configuration comparison. Each test except
 * the last builds a SystemFixture and writes sys, proc, etc and run files into it with AddAdapter
 * and Write, then calls the public functions and compares what they return. The helpers take
 * ownership of the adapters and the new[] texts those functions hand out. ThisMachine uses no
 * fixture and only checks the shape of whatever primary adapter it finds.
 */
#include "sysinfo/NetworkAdapter.h"

#include "sysinfo/NetworkFixture_test.h"
#include "sysinfo/Registry.h"

#include <gtest/gtest.h>
#include <memory>

namespace
{
using Adapter = std::unique_ptr<CNetworkAdapter>;

// Maps null to "<null>" so that a missing value compares as ordinary text and shows up readably in
// a failure message.
std::wstring text(const wchar_t* value)
{
    return value ? value : L"<null>";
}

// The new[] text from FormatMacAddress is copied into the returned string and then freed by the
// unique_ptr with delete[].
std::wstring mac(const CNetworkAdapter& adapter)
{
    std::unique_ptr<wchar_t[]> formatted(adapter.FormatMacAddress());
    return formatted.get();
}

// The default query starts at binding 0 and skips virtual adapters.
Adapter primary()
{
    return Adapter(GetPrimaryNetworkAdapter(CPrimaryAdapterQuery{}));
}
} // namespace

// In each case lo is never the answer, adapters without a bus count as virtual, and USB or
// Bluetooth adapters win only when nothing else is left. The USB fallback in "only USB and
// Bluetooth" comes back without a PnP instance id.
TEST(NetworkAdapter, PrimaryAdapterByMachine)
{
    struct Case
    {
        const char* name;
        std::vector<FixtureAdapter> adapters;
        const wchar_t* primary; // null: none
        const wchar_t* pnpId;
        const wchar_t* mac;
    } cases[] = {
        {"maker's terminal",
         {{"lo", 1, "00:00:00:00:00:00", "loopback"},
          {"eth0", 2, "00:60:ef:12:34:56", "pci"},
          {"docker0", 3, "02:42:ac:11:00:01", ""}},
         L"eth0",
         L"PCI\\0000:00:02.0",
         L"00-60-EF-12-34-56"},
        {"virtual adapters first",
         {{"lo", 1, "00:00:00:00:00:00", "loopback"},
          {"veth1", 2, "aa:aa:aa:aa:aa:01", ""},
          {"usb0", 3, "0a:0b:0c:0d:0e:0f", "usb"},
          {"bnep0", 4, "0c:0c:0c:0c:0c:0c", "bluetooth"},
          {"enp5s0", 5, "80:d7:33:01:02:03", "pci"}},
         L"enp5s0",
         L"PCI\\0000:00:05.0",
         L"80-D7-33-01-02-03"},
        {"virtual machine (virtio on PCI)",
         {{"lo", 1, "00:00:00:00:00:00", "loopback"}, {"ens3", 2, "52:54:00:12:34:56", "virtio"}},
         L"ens3",
         L"PCI\\0000:00:02.0",
         L"52-54-00-12-34-56"},
        {"only USB and Bluetooth",
         {{"lo", 1, "00:00:00:00:00:00", "loopback"},
          {"bnep0", 4, "0c:0c:0c:0c:0c:0c", "bluetooth"},
          {"usb0", 3, "08:00:53:aa:bb:cc", "usb"}},
         L"usb0",
         nullptr,
         L"08-00-53-AA-BB-CC"},
        {"only loopback", {{"lo", 1, "00:00:00:00:00:00", "loopback"}}, nullptr, nullptr, nullptr},
        {"no adapters at all", {}, nullptr, nullptr, nullptr},
    };
    // A fresh SystemFixture per case, destroyed at the end of the iteration, keeps one case's
    // adapters out of the next.
    for (const auto& c : cases)
    {
        SystemFixture machine;
        for (const auto& adapter : c.adapters)
        {
            AddAdapter(machine, adapter);
        }
        Adapter found = primary();
        // ASSERT_EQ returns from the whole test on a mismatch, so no later case runs after a
        // wrongly present or missing adapter.
        ASSERT_EQ(found != nullptr, c.primary != nullptr) << c.name;
        if (!found)
        {
            continue;
        }
        EXPECT_EQ(text(found->GetAdapterName()), c.primary) << c.name;
        // Both sides go through text because the expected id may be null.
        EXPECT_EQ(text(found->GetPnpInstanceId()), text(c.pnpId)) << c.name;
        EXPECT_EQ(mac(*found), c.mac) << c.name;
        // No live addresses on a fixture machine: the cable may be unplugged.
        EXPECT_EQ(text(found->GetIpAddress()), L"0.0.0.0");
    }
}

// Address byte i lands at bits 8i..8i+7: "00:60:ef:12:34:56" packs as 0x00 at bits 0..7, 0x60 at
// 8..15 and so on up to 0x56 at 40..47, giving 0x563412EF6000. Of the 20-byte address only bytes
// 80 00 02 08 FE 80 00 00 fit, giving 0x000080FE08020080, while the text shows the first six. A
// 3-byte address pads its text with 00, and an empty one has length 0.
TEST(NetworkAdapter, AddressNumberAndText)
{
    struct Case
    {
        std::string address;
        std::uint64_t number;
        const wchar_t* text;
        int length;
    } cases[] = {
        {"00:60:ef:12:34:56", 0x563412EF6000ull, L"00-60-EF-12-34-56", 6},
        {"0a:0b:0c", 0x0C0B0Aull, L"0A-0B-0C-00-00-00", 3},
        {"80:00:02:08:fe:80:00:00:00:00:00:00:00:11:22:33:44:55:66:77", 0x000080FE08020080ull, L"80-00-02-08-FE-80",
         20},
        {"", 0, L"00-00-00-00-00-00", 0},
    };
    for (const auto& c : cases)
    {
        AdapterInfo info;
        info.AdapterName = 'x';
        // value() throws when parsing fails, so every address in the table must parse; the empty
        // address parses to zero bytes.
        info.Address = ParseHardwareAddress(c.address).value();
        CNetworkAdapter adapter(info, nullptr);
        EXPECT_EQ(adapter.GetMacAddress(), c.number) << c.address;
        EXPECT_EQ(mac(adapter), c.text);
        EXPECT_EQ(adapter.GetAddressLength(), c.length);
    }
    // These fail on a non-hex digit, a trailing empty group, a three-digit group and groups with
    // no digits at all.
    for (const char* bad : {"00:60:zz", "1:2:", "123:4", "::"})
    {
        EXPECT_FALSE(ParseHardwareAddress(bad).has_value()) << bad;
    }
}

TEST(NetworkAdapter, GatewayAndDns)
{
    struct Case
    {
        const char* resolvConf;
        const char* resolvedUpstream; // null: no systemd-resolved
        const wchar_t* dns;
    } cases[] = {
        {"# generated\nnameserver 192.168.2.53\nnameserver 192.168.2.54\n", nullptr, L"192.168.2.53"},
        {"nameserver 127.0.0.53\noptions edns0 trust-ad\n", "nameserver 10.1.1.1\nnameserver 10.1.1.2\n", L"10.1.1.1"},
        {"nameserver 127.0.0.53\n", nullptr, L"127.0.0.53"},
        {"search example\n", nullptr, nullptr},
    };
    for (const auto& c : cases)
    {
        SystemFixture machine;
        AddAdapter(machine, {"eth0", 2, "00:60:ef:12:34:56", "pci"});
        AddAdapter(machine, {"eth1", 3, "00:60:ef:12:34:57", "pci"});
        machine.Write("proc/net/route",
                      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                      "eth1\t00000000\t0102A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                      "eth0\t0002A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                      "eth0\t00000000\t0A02A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n");
        machine.Write("etc/resolv.conf", c.resolvConf);
        if (c.resolvedUpstream)
        {
            machine.Write("run/systemd/resolve/resolv.conf", c.resolvedUpstream);
        }
        Adapter found = primary();
        ASSERT_TRUE(found);
        EXPECT_EQ(text(found->GetGateway()), L"192.168.2.10");
        EXPECT_EQ(text(found->GetDnsServer()), text(c.dns));
    }
}

// The Bind value lists the \Device\Tcpip_ names in interface index order (eth0 2, br_lan 3, wlan0
// 4) and leaves out lo.
TEST(NetworkAdapter, BindingsInTheRegistry)
{
    SystemFixture machine;
    AddAdapter(machine, {"lo", 1, "00:00:00:00:00:00", "loopback"});
    AddAdapter(machine, {"wlan0", 4, "0a:0b:0c:0d:0e:0f", "usb"});
    AddAdapter(machine, {"eth0", 2, "00:60:ef:12:34:56", "pci"});
    AddAdapter(machine, {"br_lan", 3, "02:00:00:00:00:01", ""});

    std::unique_ptr<CRegistryValue> bind(
        ReadRegistryValue(L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\NetBT\\Linkage", L"Bind"));
    ASSERT_TRUE(bind);
    // The vector and each of its texts belong to the caller, so the loop copies each text and then
    // frees it with delete[].
    std::unique_ptr<std::vector<wchar_t*>> entries(bind->GetMultiString());
    std::vector<std::wstring> texts;
    for (wchar_t* entry : *entries)
    {
        texts.emplace_back(entry);
        delete[] entry;
    }
    EXPECT_EQ(texts, (std::vector<std::wstring>{L"\\Device\\Tcpip_eth0", L"\\Device\\Tcpip_br_lan",
                                                L"\\Device\\Tcpip_wlan0"}));

    std::unique_ptr<wchar_t[]> classGuid(GetNetworkClassGuidText());
    EXPECT_EQ(std::wstring(classGuid.get()), L"{4d36e972-e325-11ce-bfc1-08002be10318}");
    struct Case
    {
        const wchar_t* adapter;
        const wchar_t* pnpId; // null: no value
    } cases[] = {{L"eth0", L"PCI\\0000:00:02.0"},
                 {L"ETH0", L"PCI\\0000:00:02.0"},
                 {L"br_lan", L"ROOT\\NET\\BR_LAN"},
                 {L"wlan0", L"USB\\1-4:1.0"},
                 {L"lo", nullptr},
                 {L"eth7", nullptr}};
    for (const auto& c : cases)
    {
        std::wstring key = std::wstring(L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Network\\") +
                           classGuid.get() + L"\\" + c.adapter + L"\\Connection";
        std::unique_ptr<CRegistryValue> value(ReadRegistryValue(key.c_str(), L"PnpInstanceID"));
        EXPECT_EQ(value ? value->GetString() : L"<null>", text(c.pnpId)) << c.adapter;
        EXPECT_EQ(RegistryKeyExists(
                      (L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\" +
                       std::wstring(c.adapter))
                          .c_str()),
                  c.pnpId != nullptr)
            << c.adapter;
    }
    // With the default query the virtual br_lan is passed over. StartIndex 2 without skipping
    // picks the third binding, and a StartIndex past the end still yields the last binding, wlan0.
    std::unique_ptr<wchar_t[]> binding(FindPrimaryAdapterBinding(CPrimaryAdapterQuery{}, classGuid.get()));
    EXPECT_EQ(text(binding.get()), L"eth0");
    std::unique_ptr<wchar_t[]> fromSecond(FindPrimaryAdapterBinding(CPrimaryAdapterQuery{2, false}, classGuid.get()));
    EXPECT_EQ(text(fromSecond.get()), L"wlan0");
    std::unique_ptr<wchar_t[]> pastTheEnd(FindPrimaryAdapterBinding(CPrimaryAdapterQuery{99, false}, classGuid.get()));
    EXPECT_EQ(text(pastTheEnd.get()), L"wlan0");
    // br_lan's id begins with ROOT\, so eth0 is the first physical adapter here.
    Adapter physical(FindFirstPhysicalAdapter());
    ASSERT_TRUE(physical);
    EXPECT_EQ(text(physical->GetAdapterName()), L"eth0");
}

// Two adapters built from copies of one AdapterInfo compare equal. A DNS server set on only one of
// them makes them differ until the other gets the same one, and so does a differing DhcpEnabled.
TEST(NetworkAdapter, SameConfiguration)
{
    AdapterInfo a;
    a.AdapterName = "a";
    a.IpAddress = "10.0.0.2";
    AdapterInfo b = a;
    CNetworkAdapter first(a, nullptr);
    CNetworkAdapter second(b, nullptr);
    EXPECT_TRUE(first.HasSameConfiguration(second));
    second.SetDnsServer({"10.0.0.1"});
    EXPECT_FALSE(first.HasSameConfiguration(second));
    first.SetDnsServer({"10.0.0.1"});
    EXPECT_TRUE(first.HasSameConfiguration(second));
    b.DhcpEnabled = true;
    CNetworkAdapter third(b, nullptr);
    EXPECT_FALSE(third.HasSameConfiguration(second));
}

// There is no fixture here, so the result depends on the machine running the test. A formatted
// address has 17 characters: six pairs and five dashes.
TEST(NetworkAdapter, ThisMachine)
{
    Adapter found = primary();
    if (!found)
    {
        return; // a machine without adapters
    }
    std::wstring formatted = mac(*found);
    EXPECT_EQ(formatted.size(), 17u);
    EXPECT_NE(text(found->GetAdapterName()), L"lo");
    EXPECT_NE(found->GetIpAddress(), nullptr);
}
