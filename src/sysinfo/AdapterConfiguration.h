#pragma once
// Changes the IPv4 settings of the primary network adapter. On Linux NetworkManager owns them, so
// every change goes through its command-line client, nmcli (found on PATH, run with an argument
// vector, never through a shell): the connection profile active on the adapter's device is
// modified and, when asked, brought up again, which is what applies a change to the running
// adapter. Every change needs the rights NetworkManager asks for (root, or a polkit rule).
//
// Each operation finds the primary adapter and answers true only when every step succeeded.
// error: 0, or a Win32 code:
//   ERROR_NOT_SUPPORTED      no nmcli, NetworkManager not running, a device it does not manage,
//                            or one without an active connection
//   ERROR_INVALID_PARAMETER  a text that is no dotted IPv4 address, a mask that is not contiguous,
//                            or values nmcli refused
//   ERROR_TIMEOUT            nmcli gave up waiting for the connection to come up
//   ERROR_GEN_FAILURE        any other failed step (activation failed, missing rights, ...)
// Without any adapter, or with a null text, the result is false, error 0 and nothing is done.
// Nothing is logged.
#include "sysinfo/NetworkAdapter.h"

#include <cstdint>

// DHCP on: ipv4.method auto (static addresses and gateway dropped), then the connection is
// brought up whatever the restart flag says, since that is what renews the lease, and the renewal
// must succeed. Turning DHCP off needs an address, which SetAdapterStaticAddress gives: enable
// false does nothing and fails with ERROR_NOT_SUPPORTED.
bool SetAdapterDhcp(const CPrimaryAdapterQuery& query, bool enable, std::uint32_t& error, bool restart);

// A static address and mask: ipv4.method manual with the one address.
bool SetAdapterStaticAddress(const CPrimaryAdapterQuery& query, const wchar_t* address, const wchar_t* mask,
                             std::uint32_t& error, bool restart);

// The default gateway. "0.0.0.0" asks for the fallback when one is given, else for no gateway. A
// gateway that is one of this machine's own addresses (the adapter's included) also means no
// gateway: an adapter never routes through itself.
bool SetAdapterGateway(const CPrimaryAdapterQuery& query, const wchar_t* gateway, const wchar_t* fallback,
                       std::uint32_t& error, bool restart);

// The first DNS server: with two or more servers configured the first is replaced and the others
// kept, else the list becomes the one server. "0.0.0.0" clears the list.
bool SetAdapterDnsServer(const CPrimaryAdapterQuery& query, const wchar_t* server, std::uint32_t& error, bool restart);

// Brings the connection active on the adapter's device up again. False for null, for a device
// NetworkManager does not manage and when activation fails.
bool RestartNetworkAdapter(const CNetworkAdapter* adapter);
