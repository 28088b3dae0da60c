/*
 * Answers a fixed set of HKLM registry reads and key-existence checks from Linux system data
 * instead of from the folder store. Key paths are built as vectors of names under
 * SYSTEM\CurrentControlSet and compared case-insensitively through SameRegistryName.
 * ReadSourcedRegistryValue returns an empty outer optional for anything it does not own, which
 * lets the caller fall back to the store. The adapter-dependent answers call ReadAdapters on every
 * request, so nothing is cached between calls.
 */
#include "sysinfo/RegistrySources.h"

#include "common/StringUtils.h"
#include "sysinfo/AdapterSource.h"
#include "sysinfo/SystemFiles.h"

#include <cstring>

namespace
{
using Keys = std::vector<std::wstring>;

const Keys ControlSet = {L"SYSTEM", L"CurrentControlSet"};

// Copies base and appends the extra names, so the shared ControlSet prefix is never modified.
Keys under(const Keys& base, std::initializer_list<std::wstring> more)
{
    Keys keys = base;
    keys.insert(keys.end(), more);
    return keys;
}

// Paths of different depth never match; names are compared one by one without regard to case.
bool sameKeys(const Keys& a, const Keys& b)
{
    if (a.size() != b.size())
    {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        if (!SameRegistryName(a[i], b[i]))
        {
            return false;
        }
    }
    return true;
}

// a is b or one of b's ancestors.
bool isAtOrAbove(const Keys& a, const Keys& b)
{
    // Compares a with the first a.size() names of b: {SYSTEM, CurrentControlSet} is at or above
    // LanmanParameters, and an empty a is at or above every path.
    return a.size() <= b.size() && sameKeys(a, Keys(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(a.size())));
}

// Packs text as wide-character bytes including its terminator: L"ab" becomes 3 * sizeof(wchar_t)
// bytes.
RegistryData wideData(RegistryType type, const std::wstring& text)
{
    RegistryData data;
    data.Type = type;
    const auto* raw = reinterpret_cast<const unsigned char*>(text.c_str());
    data.Bytes.assign(raw, raw + (text.size() + 1) * sizeof(wchar_t)); // with the NUL
    return data;
}

const Keys LanmanParameters = under(ControlSet, {L"Services", L"lanmanserver", L"parameters"});
const Keys NetBtLinkage = under(ControlSet, {L"Services", L"NetBT", L"Linkage"});

Keys connectionKey(const std::wstring& adapter)
{
    return under(ControlSet, {L"Control", L"Network", NetworkClassGuidText, adapter, L"Connection"});
}

std::vector<Keys> adapterKeys(const std::wstring& adapter)
{
    return {connectionKey(adapter), under(ControlSet, {L"Services", adapter, L"Parameters", L"Tcpip"}),
            under(ControlSet, {L"Services", L"Tcpip", L"Parameters", L"Interfaces", adapter})};
}

std::optional<RegistryData> computerDescription()
{
    // The file is read only up to 64 KiB; a missing file and a missing PRETTY_HOSTNAME assignment
    // both give no value.
    auto file = ReadFileLimited(SystemPath("/etc/machine-info"), 64 * 1024);
    auto pretty = file ? ReadAssignment(*file, "PRETTY_HOSTNAME") : std::nullopt;
    if (!pretty)
    {
        return std::nullopt;
    }
    return wideData(REG_SZ, Utf8ToWide(*pretty));
}

RegistryData bindings(const std::vector<AdapterInfo>& adapters)
{
    std::wstring text;
    for (const auto& adapter : adapters)
    {
        // Each entry carries its own NUL and wideData adds one more, so adapters eth0 and wlan0
        // give \Device\Tcpip_eth0 NUL \Device\Tcpip_wlan0 NUL NUL.
        text += L"\\Device\\Tcpip_" + Utf8ToWide(adapter.AdapterName) + L'\0';
    }
    return wideData(REG_MULTI_SZ, text); // the closing NUL ends the list
}
} // namespace

std::optional<std::optional<RegistryData>> ReadSourcedRegistryValue(const RegistryKeyPath& key,
                                                                    const std::wstring& name)
{
    if (key.Root != RegistryRootKey::LocalMachine)
    {
        return std::nullopt;
    }
    if (sameKeys(key.Keys, LanmanParameters) && SameRegistryName(name, L"srvcomment"))
    {
        // Even when the description is missing the outer optional is engaged, so the store is not
        // consulted for srvcomment.
        return computerDescription();
    }
    if (sameKeys(key.Keys, NetBtLinkage) && SameRegistryName(name, L"Bind"))
    {
        return std::optional<RegistryData>(bindings(ReadAdapters()));
    }
    // When no adapter's Connection key matches, control falls through and the store answers.
    if (SameRegistryName(name, L"PnpInstanceID"))
    {
        for (const auto& adapter : ReadAdapters())
        {
            if (sameKeys(key.Keys, connectionKey(Utf8ToWide(adapter.AdapterName))))
            {
                return std::optional<RegistryData>(wideData(REG_SZ, Utf8ToWide(adapter.PnpInstanceId)));
            }
        }
    }
    return std::nullopt;
}

bool SourcedRegistryKeyExists(const RegistryKeyPath& key)
{
    if (key.Root != RegistryRootKey::LocalMachine)
    {
        return false;
    }
    // Existence is prefix-based, so SYSTEM alone or an empty path under HKLM also reports true.
    if (isAtOrAbove(key.Keys, LanmanParameters) || isAtOrAbove(key.Keys, NetBtLinkage))
    {
        return true;
    }
    for (const auto& adapter : ReadAdapters())
    {
        for (const auto& keys : adapterKeys(Utf8ToWide(adapter.AdapterName)))
        {
            if (isAtOrAbove(key.Keys, keys))
            {
                return true;
            }
        }
    }
    return false;
}
