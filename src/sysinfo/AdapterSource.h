#pragma once
// The network adapters as Linux describes them: /sys/class/net for the interfaces (in
// interface-index order, loopback left out, adapters without an IPv4 address included),
// getifaddrs for their IPv4 address and mask, /proc/net/route for the default gateway and the
// resolver configuration for the DNS servers. This is what GetAdaptersInfo, GetNetworkParams
// and the adapter bindings of the registry answer with.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct AdapterInfo
{
    std::string AdapterName;           // the interface name ("eth0"), which Windows gives as a GUID
    std::string Description;           // the driver and the interface ("virtio_net eth0"), or the name
    int Index = 0;                     // the interface index
    std::vector<std::uint8_t> Address; // the hardware address, as many bytes as it has
    bool DhcpEnabled = false;          // a DHCP lease of systemd-networkd or dhclient exists
    std::string IpAddress = "0.0.0.0";
    std::string IpMask = "0.0.0.0";
    std::string Gateway = "0.0.0.0";
    std::string PnpInstanceId; // "PCI\...", "USB\...", "BTH\..." by bus; "ROOT\NET\..." when virtual
};

// Every adapter but loopback, in interface-index order; empty when /sys/class/net is unreadable.
std::vector<AdapterInfo> ReadAdapters();
// The same, answered as GetAdaptersInfo answers: 0 with at least one adapter, ERROR_NO_DATA (232)
// when there is none but loopback, and the Win32 code of the failure when /sys/class/net cannot
// be read (ERROR_PATH_NOT_FOUND when it is missing).
std::uint32_t GetAdaptersInfo(std::vector<AdapterInfo>& adapters);

// The DNS servers of the resolver configuration, in order. When /etc/resolv.conf names only
// systemd-resolved's stub (127.0.0.53 or 127.0.0.54), the real upstream list of
// /run/systemd/resolve/resolv.conf is read instead.
std::vector<std::string> ReadDnsServers();

// The hardware address text of /sys ("00:60:ef:12:34:56") as bytes; nothing when malformed.
std::optional<std::vector<std::uint8_t>> ParseHardwareAddress(const std::string& text);
