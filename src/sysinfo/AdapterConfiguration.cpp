#include "sysinfo/AdapterConfiguration.h"

#include "common/Process.h"
#include "common/StringUtils.h"
#include "platform/Win32Error.h"

#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace
{

// nmcli's output is a few lines; anything longer is not an answer we can use.
constexpr std::size_t kMaxNmcliOutput = 64 * 1024;

// nmcli(1), EXIT STATUS, as Win32 codes.
std::uint32_t errorFromExitStatus(int status)
{
    switch (status)
    {
    case 2:
        return ERROR_INVALID_PARAMETER; // invalid user input
    case 3:
        return ERROR_TIMEOUT; // the wait for activation expired
    case 8:                   // NetworkManager is not running
    case 10:
        return ERROR_NOT_SUPPORTED; // no such connection or device
    default:
        return ERROR_GEN_FAILURE;
    }
}

// One run of nmcli; false, with error set, when it could not start or did not succeed.
bool runNmcli(std::vector<std::string> arguments, std::string* output, std::uint32_t& error)
{
    arguments.insert(arguments.begin(), "nmcli");
    std::string collected;
    int exitStatus = -1;
    std::uint32_t startError = 0;
    if (!RunProgramAndWait(arguments, collected, exitStatus, startError, kMaxNmcliOutput))
    {
        error = startError == ERROR_FILE_NOT_FOUND ? ERROR_NOT_SUPPORTED : startError;
        return false;
    }
    if (exitStatus != 0)
    {
        error = errorFromExitStatus(exitStatus);
        return false;
    }
    if (output != nullptr)
        *output = std::move(collected);
    return true;
}

// The values of nmcli's terse output: fields end at a line break or at a ':' that is not escaped
// ("\:" and "\\" stand for ':' and '\'). Whether several fields come on one line or one a line
// then makes no difference.
std::vector<std::string> terseValues(const std::string& output)
{
    std::vector<std::string> values(1);
    for (std::size_t i = 0; i < output.size(); ++i)
    {
        const char c = output[i];
        if (c == '\\' && i + 1 < output.size())
            values.back() += output[++i];
        else if (c == ':' || c == '\n')
            values.emplace_back();
        else
            values.back() += c;
    }
    if (!output.empty() && output.back() == '\n')
        values.pop_back();
    return values;
}

// The UUID of the connection active on the interface; ERROR_NOT_SUPPORTED when NetworkManager
// does not manage the device or has no connection active on it.
bool activeConnection(const wchar_t* interfaceName, std::string& uuid, std::uint32_t& error)
{
    if (interfaceName == nullptr)
    {
        error = ERROR_NOT_SUPPORTED;
        return false;
    }
    std::string shown;
    if (!runNmcli({"-g", "GENERAL.STATE,GENERAL.CON-UUID", "device", "show", WideToUtf8(interfaceName)}, &shown, error))
        return false;
    const std::vector<std::string> values = terseValues(shown);
    // The state is a number and its name ("100 (connected)"); the name follows the locale.
    int state = 0;
    if (values.size() == 2)
        std::from_chars(values[0].data(), values[0].data() + values[0].size(), state);
    // NM_DEVICE_STATE_UNMANAGED is 10, NM_DEVICE_STATE_UNKNOWN 0.
    if (values.size() != 2 || state <= 10 || values[1].empty())
    {
        error = ERROR_NOT_SUPPORTED;
        return false;
    }
    uuid = values[1];
    return true;
}

std::optional<in_addr> parseIpv4(const wchar_t* text)
{
    in_addr address{};
    if (text == nullptr || ::inet_pton(AF_INET, WideToUtf8(text).c_str(), &address) != 1)
        return std::nullopt;
    return address;
}

std::string ipv4Text(in_addr address)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// The prefix length of a contiguous mask ("255.255.255.0" is 24).
std::optional<int> prefixOf(in_addr mask)
{
    const std::uint32_t bits = ntohl(mask.s_addr);
    int prefix = 0;
    while (prefix < 32 && (bits & (0x80000000u >> prefix)) != 0)
        ++prefix;
    if (prefix < 32 && (bits << prefix) != 0)
        return std::nullopt;
    return prefix;
}

// The adapter's own address or any other IPv4 address of this machine.
bool isOwnAddress(const CNetworkAdapter& adapter, in_addr address)
{
    if (const auto adapterAddress = parseIpv4(adapter.GetIpAddress());
        adapterAddress && adapterAddress->s_addr == address.s_addr)
        return true;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    bool own = false;
    for (const ifaddrs* entry = list; entry != nullptr && !own; entry = entry->ifa_next)
    {
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET)
            own = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr == address.s_addr;
    }
    ::freeifaddrs(list);
    return own;
}

// The primary adapter and the connection NetworkManager has active on its device.
struct Target
{
    std::unique_ptr<CNetworkAdapter> adapter;
    std::string uuid;
};

bool findTarget(const CPrimaryAdapterQuery& query, Target& target, std::uint32_t& error)
{
    target.adapter.reset(GetPrimaryNetworkAdapter(query));
    return target.adapter && activeConnection(target.adapter->GetAdapterName(), target.uuid, error);
}

bool bringUp(const std::string& uuid, std::uint32_t& error)
{
    return runNmcli({"connection", "up", "uuid", uuid}, nullptr, error);
}

// Applies the settings to the connection and, when asked, brings it up.
bool modify(const std::string& uuid, const std::vector<std::string>& settings, bool restart, std::uint32_t& error)
{
    std::vector<std::string> arguments = {"connection", "modify", "uuid", uuid};
    arguments.insert(arguments.end(), settings.begin(), settings.end());
    return runNmcli(arguments, nullptr, error) && (!restart || bringUp(uuid, error));
}

} // namespace

bool SetAdapterDhcp(const CPrimaryAdapterQuery& query, bool enable, std::uint32_t& error, bool /*restart*/)
{
    error = 0;
    if (!enable)
    {
        error = ERROR_NOT_SUPPORTED;
        return false;
    }
    Target target;
    return findTarget(query, target, error) &&
           modify(target.uuid, {"ipv4.method", "auto", "ipv4.addresses", "", "ipv4.gateway", ""}, true, error);
}

bool SetAdapterStaticAddress(const CPrimaryAdapterQuery& query, const wchar_t* address, const wchar_t* mask,
                             std::uint32_t& error, bool restart)
{
    error = 0;
    if (address == nullptr || mask == nullptr)
        return false;
    const auto parsedAddress = parseIpv4(address);
    const auto parsedMask = parseIpv4(mask);
    const auto prefix = parsedMask ? prefixOf(*parsedMask) : std::nullopt;
    if (!parsedAddress || !prefix)
    {
        error = ERROR_INVALID_PARAMETER;
        return false;
    }
    Target target;
    return findTarget(query, target, error) &&
           modify(target.uuid,
                  {"ipv4.method", "manual", "ipv4.addresses", ipv4Text(*parsedAddress) + "/" + std::to_string(*prefix)},
                  restart, error);
}

bool SetAdapterGateway(const CPrimaryAdapterQuery& query, const wchar_t* gateway, const wchar_t* fallback,
                       std::uint32_t& error, bool restart)
{
    error = 0;
    if (gateway == nullptr)
        return false;
    auto chosen = parseIpv4(gateway);
    const auto parsedFallback = parseIpv4(fallback);
    if (!chosen || (fallback != nullptr && !parsedFallback))
    {
        error = ERROR_INVALID_PARAMETER;
        return false;
    }
    Target target;
    if (!findTarget(query, target, error))
        return false;
    if (chosen->s_addr == INADDR_ANY)
        chosen = parsedFallback;
    std::string value; // empty: no gateway
    if (chosen && chosen->s_addr != INADDR_ANY && !isOwnAddress(*target.adapter, *chosen))
        value = ipv4Text(*chosen);
    return modify(target.uuid, {"ipv4.gateway", value}, restart, error);
}

bool SetAdapterDnsServer(const CPrimaryAdapterQuery& query, const wchar_t* server, std::uint32_t& error, bool restart)
{
    error = 0;
    if (server == nullptr)
        return false;
    const auto parsed = parseIpv4(server);
    if (!parsed)
    {
        error = ERROR_INVALID_PARAMETER;
        return false;
    }
    Target target;
    if (!findTarget(query, target, error))
        return false;
    std::string servers; // empty: no DNS servers
    if (parsed->s_addr != INADDR_ANY)
    {
        std::string current;
        if (!runNmcli({"-g", "ipv4.dns", "connection", "show", "uuid", target.uuid}, &current, error))
            return false;
        std::vector<std::string> list;
        SplitString(current.substr(0, current.find('\n')), ',', list, true);
        if (list.size() < 2)
            list = {ipv4Text(*parsed)};
        else
            list[0] = ipv4Text(*parsed);
        for (const std::string& entry : list)
            servers += (servers.empty() ? "" : ",") + entry;
    }
    return modify(target.uuid, {"ipv4.dns", servers}, restart, error);
}

bool RestartNetworkAdapter(const CNetworkAdapter* adapter)
{
    std::uint32_t error = 0;
    std::string uuid;
    return adapter != nullptr && activeConnection(adapter->GetAdapterName(), uuid, error) && bringUp(uuid, error);
}
