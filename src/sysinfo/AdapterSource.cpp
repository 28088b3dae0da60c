/*
 * Lists the network interfaces under /sys/class/net and builds an AdapterInfo for each one. The
 * directory is reached through SystemPath, so a fixture tree can stand in for the machine.
 * Loopback interfaces and entries without a readable index are skipped. Each adapter gets a
 * hardware address, a driver-based description, a DHCP guess from lease files and a PnP-style
 * instance id derived from its bus. After sorting by index, IPv4 address and mask come from
 * getifaddrs, but only on the live system, and the default gateway comes from /proc/net/route.
 * ReadDnsServers reads resolv.conf and prefers systemd-resolved's upstream list when only stub
 * addresses appear.
 */
#include "sysinfo/AdapterSource.h"

#include "sysinfo/SystemFiles.h"

#include "platform/Win32Error.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace
{
constexpr int LoopbackType = 772; // ARPHRD_LOOPBACK

// The cast to unsigned char keeps toupper defined for bytes above 127.
std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The last component of the subsystem link names the bus, for example pci; the result is empty
// when there is no link.
std::string subsystemOf(const fs::path& device)
{
    std::error_code error;
    fs::path link = fs::read_symlink(device / "subsystem", error);
    return error ? std::string() : link.filename().string();
}

// The bus of the device behind the interface decides the PnP instance id's enumerator, which is
// what tells virtual, USB and Bluetooth adapters apart. A virtio device sits on the bus of its
// parent (PCI in a virtual machine).
std::string pnpInstanceId(const fs::path& interfaceDir, const std::string& name)
{
    // An interface without a device link, such as br0, gets ROOT\NET\BR0.
    std::error_code error;
    fs::path device = fs::canonical(interfaceDir / "device", error);
    if (error)
    {
        return "ROOT\\NET\\" + upper(name);
    }
    std::string bus = subsystemOf(device);
    if (bus == "virtio")
    {
        device = device.parent_path();
        bus = subsystemOf(device);
    }
    if (bus == "pci")
    {
        bus = "PCI";
    }
    else if (bus == "usb")
    {
        bus = "USB";
    }
    else if (bus == "bluetooth")
    {
        bus = "BTH";
    }
    else if (bus.empty())
    {
        return "ROOT\\NET\\" + upper(name);
    }
    else
    {
        bus = upper(bus);
    }
    // For a PCI device directory 0000:00:1f.6 the result is PCI\0000:00:1F.6.
    return bus + "\\" + upper(device.filename().string());
}

// The driver link's last component names the driver; the result is empty when the link is missing.
std::string driverOf(const fs::path& interfaceDir)
{
    std::error_code error;
    fs::path driver = fs::read_symlink(interfaceDir / "device" / "driver", error);
    return error ? std::string() : driver.filename().string();
}

// Only the existence of a systemd-networkd lease (named by index) or a dhclient lease (named by
// interface) is checked. A failed check counts as no lease.
bool hasDhcpLease(const std::string& name, int index)
{
    std::error_code error;
    return fs::exists(SystemPath("/run/systemd/netif/leases/" + std::to_string(index)), error) ||
           fs::exists(SystemPath("/var/lib/dhcp/dhclient." + name + ".leases"), error);
}

// The input is already in network order, so it is stored without a byte swap.
std::string dottedQuad(std::uint32_t networkOrder)
{
    char text[INET_ADDRSTRLEN] = {};
    in_addr address{};
    address.s_addr = networkOrder;
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// /proc/net/route: the default route (destination 0, flag RTF_GATEWAY) of each interface; the
// addresses are hexadecimal numbers in the kernel's (network) byte order as printed by %08X.
std::optional<std::string> defaultGateway(const std::string& routes, const std::string& name)
{
    std::istringstream lines(routes);
    std::string line;
    std::getline(lines, line); // header
    while (std::getline(lines, line))
    {
        std::istringstream fields(line);
        std::string iface;
        std::string destination;
        std::string gateway;
        std::string flags;
        // Lines with fewer than four fields, or lines for another interface, are skipped.
        if (!(fields >> iface >> destination >> gateway >> flags) || iface != name)
        {
            continue;
        }
        try
        {
            // The first line with destination 0 and the gateway flag wins. Example: on a
            // little-endian host, 0101A8C0 parses to 0x0101A8C0, whose bytes in memory C0 A8 01 01
            // print as 192.168.1.1.
            if (std::stoul(destination, nullptr, 16) == 0 && (std::stoul(flags, nullptr, 16) & 0x2) != 0)
            {
                return dottedQuad(static_cast<std::uint32_t>(std::stoul(gateway, nullptr, 16)));
            }
        }
        catch (const std::exception&)
        {
            continue; // a malformed line is no route
        }
    }
    return std::nullopt;
}

void fillIpv4Addresses(std::vector<AdapterInfo>& adapters)
{
    ifaddrs* list = nullptr;
    // On failure the adapters keep their empty address and mask.
    if (getifaddrs(&list) != 0)
    {
        return;
    }
    for (AdapterInfo& adapter : adapters)
    {
        for (ifaddrs* entry = list; entry; entry = entry->ifa_next)
        {
            // Only the first IPv4 entry of the interface is used; the break skips any later ones.
            if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET && entry->ifa_name &&
                adapter.AdapterName == entry->ifa_name)
            {
                adapter.IpAddress = dottedQuad(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
                if (entry->ifa_netmask)
                {
                    adapter.IpMask =
                        dottedQuad(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
                }
                break;
            }
        }
    }
    freeifaddrs(list);
}

// Keeps the second word of each line whose first word is nameserver, in file order. Comment lines
// start with another word and are dropped.
std::vector<std::string> nameservers(const std::string& text)
{
    std::vector<std::string> servers;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        std::istringstream fields(line);
        std::string keyword;
        std::string server;
        if (fields >> keyword >> server && keyword == "nameserver")
        {
            servers.push_back(server);
        }
    }
    return servers;
}
} // namespace

// Empty text means no address and gives an empty vector, not a failure. Each part must be one or
// two hex digits: 0:a1 gives {0x00, 0xA1}. A trailing colon is checked separately because getline
// drops the final empty part, so 00:60: would otherwise pass.
std::optional<std::vector<std::uint8_t>> ParseHardwareAddress(const std::string& text)
{
    std::vector<std::uint8_t> bytes;
    if (text.empty())
    {
        return bytes;
    }
    std::istringstream parts(text);
    std::string part;
    while (std::getline(parts, part, ':'))
    {
        if (part.empty() || part.size() > 2 ||
            !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isxdigit(c); }))
        {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(part, nullptr, 16)));
    }
    if (text.back() == ':')
    {
        return std::nullopt;
    }
    return bytes;
}

// The error code is dropped; the list is empty on failure.
std::vector<AdapterInfo> ReadAdapters()
{
    std::vector<AdapterInfo> adapters;
    GetAdaptersInfo(adapters);
    return adapters;
}

std::uint32_t GetAdaptersInfo(std::vector<AdapterInfo>& adapters)
{
    // Cleared first, so a caller sees an empty list when the directory cannot be read.
    adapters.clear();
    std::error_code error;
    fs::directory_iterator it(SystemPath("/sys/class/net"), error);
    if (error)
    {
        return error.value() == ENOENT ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(error.value());
    }
    for (const auto& entry : it)
    {
        fs::path dir = entry.path();
        std::string name = dir.filename().string();
        auto type = ReadSystemAttribute((dir / "type").string());
        auto index = ReadSystemAttribute((dir / "ifindex").string());
        // The name lo and type 772 are both excluded, so a loopback under another name is skipped
        // too.
        if (!index || name == "lo" || (type && *type == std::to_string(LoopbackType)))
        {
            continue;
        }
        AdapterInfo adapter;
        adapter.AdapterName = name;
        try
        {
            adapter.Index = std::stoi(*index);
        }
        catch (const std::exception&)
        {
            continue;
        }
        // An unreadable or malformed address leaves the adapter with an empty address.
        auto address = ParseHardwareAddress(ReadSystemAttribute((dir / "address").string()).value_or(""));
        adapter.Address = address.value_or(std::vector<std::uint8_t>{});
        std::string driver = driverOf(dir);
        // A driver e1000e on eth0 gives "e1000e eth0"; without a driver the name alone is used.
        adapter.Description = driver.empty() ? name : driver + " " + name;
        adapter.DhcpEnabled = hasDhcpLease(name, adapter.Index);
        adapter.PnpInstanceId = pnpInstanceId(dir, name);
        adapters.push_back(std::move(adapter));
    }
    // Directory order is unspecified, so sorting by index makes the order stable.
    std::sort(adapters.begin(), adapters.end(),
              [](const AdapterInfo& a, const AdapterInfo& b) { return a.Index < b.Index; });

    // The addresses belong to the live system: a fixture tree of another machine has none.
    if (GetSystemFileRoots().FileSystemRoot.empty())
    {
        fillIpv4Addresses(adapters);
    }
    if (auto routes = ReadFileLimited(SystemPath("/proc/net/route"), 1024 * 1024))
    {
        for (AdapterInfo& adapter : adapters)
        {
            adapter.Gateway = defaultGateway(*routes, adapter.AdapterName).value_or("0.0.0.0");
        }
    }
    // An empty list is ERROR_NO_DATA even though the directory could be read.
    return adapters.empty() ? ERROR_NO_DATA : ERROR_SUCCESS;
}

std::vector<std::string> ReadDnsServers()
{
    auto text = ReadFileLimited(SystemPath("/etc/resolv.conf"), 64 * 1024);
    std::vector<std::string> servers = text ? nameservers(*text) : std::vector<std::string>{};
    // An empty list does not count as stub-only, so the upstream file is read only when every
    // server is a systemd-resolved stub address.
    bool onlyStub = !servers.empty() && std::all_of(servers.begin(), servers.end(), [](const std::string& s) {
        return s == "127.0.0.53" || s == "127.0.0.54";
    });
    if (onlyStub)
    {
        if (auto upstream = ReadFileLimited(SystemPath("/run/systemd/resolve/resolv.conf"), 64 * 1024))
        {
            auto real = nameservers(*upstream);
            if (!real.empty())
            {
                return real;
            }
        }
    }
    // The stub list is kept when the upstream file is missing or names no server.
    return servers;
}
