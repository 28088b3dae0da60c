#pragma once
// Registry values whose truth lives elsewhere on Linux, answered from there:
//   HKLM\SYSTEM\CurrentControlSet\Services\lanmanserver\parameters  "srvcomment"
//       PRETTY_HOSTNAME of /etc/machine-info (the computer's description)
//   HKLM\SYSTEM\CurrentControlSet\Services\NetBT\Linkage  "Bind"
//       "\Device\Tcpip_<interface>" per adapter of /sys/class/net, in interface-index order
//   HKLM\SYSTEM\CurrentControlSet\Control\Network\<network class GUID>\<interface>\Connection
//       "PnpInstanceID": "ROOT\..." for virtual adapters, "PCI\...", "USB\...", "BTH\..." by bus
//   HKLM\SYSTEM\CurrentControlSet\Services\<interface>\Parameters\Tcpip and
//   HKLM\SYSTEM\CurrentControlSet\Services\Tcpip\Parameters\Interfaces\<interface>
//       exist for every adapter (TCP/IP is bound to each)
// Everything else, the embedded-OS identification values included, is the store's.
#include "sysinfo/RegistryStore.h"

#include <optional>

// The setup class GUID of network adapters.
inline constexpr const wchar_t* NetworkClassGuidText = L"{4d36e972-e325-11ce-bfc1-08002be10318}";

// Nothing when the value is not one of the above (the store answers); otherwise the answer,
// itself nothing when the source does not have the value.
std::optional<std::optional<RegistryData>> ReadSourcedRegistryValue(const RegistryKeyPath& key,
                                                                    const std::wstring& name);

// Whether the key is, or lies above, one of the keys above.
bool SourcedRegistryKeyExists(const RegistryKeyPath& key);
