/*
 * AddAdapter writes an adapter's ifindex, type and address files, and then, for an adapter on a
 * bus, creates a device folder whose subsystem and driver links name that bus. The adapter's
 * device link points at that folder.
 */
#pragma once
// Network adapters of a fixture machine, laid out as /sys/class/net shows them.
#include "sysinfo/SystemFixture_test.h"

#include <string>

// The index serves both as the ifindex and as the slot in device paths: pci index 2 becomes device
// 0000:00:02.0, which is where the expected id "PCI\0000:00:02.0" comes from.
struct FixtureAdapter
{
    std::string name;
    int index;
    std::string address;
    // "pci", "usb", "bluetooth", "virtio" (a virtio device on PCI), "" for a virtual adapter,
    // "loopback" for lo.
    std::string bus;
};

inline void AddAdapter(const SystemFixture& machine, const FixtureAdapter& adapter)
{
    std::string dir = "sys/class/net/" + adapter.name + "/";
    machine.Write(dir + "ifindex", std::to_string(adapter.index) + "\n");
    // 772 and 1 are the Linux ARPHRD codes for loopback and Ethernet.
    machine.Write(dir + "type", adapter.bus == "loopback" ? "772\n" : "1\n");
    machine.Write(dir + "address", adapter.address + "\n");
    // Virtual and loopback adapters get no device link at all.
    if (adapter.bus.empty() || adapter.bus == "loopback")
    {
        return;
    }
    std::string slot = std::to_string(adapter.index);
    std::string device;
    if (adapter.bus == "pci")
    {
        device = "sys/devices/pci0000:00/0000:00:0" + slot + ".0";
    }
    else if (adapter.bus == "usb")
    {
        device = "sys/devices/pci0000:00/0000:00:14.0/usb1/1-" + slot + "/1-" + slot + ":1.0";
    }
    else if (adapter.bus == "bluetooth")
    {
        device = "sys/devices/virtual/bluetooth/hci" + slot;
    }
    else if (adapter.bus == "virtio")
    {
        std::string parent = "sys/devices/pci0000:00/0000:00:0" + slot + ".0";
        // A virtio adapter has two levels: the PCI parent links to sys/bus/pci, and the virtio
        // child under it links to sys/bus/virtio.
        machine.Link(parent + "/subsystem", machine.Path("sys/bus/pci").string());
        device = parent + "/virtio" + slot;
    }
    // Link targets are absolute fixture paths, and each driver is named after the bus with "_net"
    // appended, as in pci_net.
    machine.Link(device + "/subsystem", machine.Path("sys/bus/" + adapter.bus).string());
    machine.Link(device + "/driver",
                 machine.Path("sys/bus/" + adapter.bus + "/drivers/" + adapter.bus + "_net").string());
    machine.Link(dir + "device", machine.Path(device).string());
}
