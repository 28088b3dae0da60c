/*
 * Tests of the machine record against a fake system tree. Each case writes OS, memory, adapter,
 * firmware, DMI and registry files into a SystemFixture, then creates the singleton, reads its
 * fields and destroys it again. Detection happens entirely in CreateInstance, and a second
 * CreateInstance keeps the existing instance. So every machine needs its own fixture and its own
 * instance, and the previous instance must be gone before the next case.
 */
#include "sysinfo/MachineInformation.h"

#include "sysinfo/NetworkFixture_test.h"
#include "sysinfo/SmbiosTestTables_test.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

namespace
{
// Product ids planted in the RuntimePID value. The RQ-410 row puts the first after a "00000-"
// prefix and still expects recognition, so the id is found inside a longer value; the second is
// written on its own.
const char* const FirstProductId = "MOXK1-T4E7Q-9WZ2R-PL8VC-3HNJD";
const char* const SecondProductId = "MOXV2-88QJT-RC4XM-ZB7KF-61YWP";

// One row of the platform table: the sources build() writes for it and the record the detection
// must produce from them.
struct Machine
{
    const char* name;
    std::string mac;
    Bytes smbios;                           // the firmware table (root's view); empty: none
    std::map<std::string, std::string> dmi; // /sys/class/dmi/id files (everyone's view)
    std::string osBuild;                    // "MOX_OS_Build"; empty: no value
    std::string runtimePid;                 // "RuntimePID"; empty: no value
    const char* deviceAnswer;               // the library's answer; null: no library
    // Code, class, maker flag, manufacturer and model are the expectations checked once the
    // instance exists.
    std::uint32_t code;
    std::uint32_t platformClass;
    bool maker;
    const wchar_t* manufacturer;
    const wchar_t* model;
};

// Writes a complete fake machine: a fixed OS name, kernel release and memory figures, plus a
// loopback and one eth0 adapter carrying the row's address. It then writes only the optional
// sources the row fills, so an empty field means the source is absent, not present and empty.
void build(const SystemFixture& fixture, const Machine& m, const char* kernel = "6.1.0-18-amd64\n")
{
    fixture.Write("etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    fixture.Write("proc/sys/kernel/osrelease", kernel);
    // 4096000 kB total and 1024000 kB available become 4000 MB and 1000 MB after the 20-bit shift,
    // which RecordFields checks.
    fixture.Write("proc/meminfo",
                  "MemTotal:        4096000 kB\nMemFree:          100000 kB\nMemAvailable:    1024000 kB\n"
                  "SwapTotal:        512000 kB\nSwapFree:         256000 kB\n");
    // The loopback adapter is listed first; RecordFields expects eth0's address, not the
    // loopback's.
    AddAdapter(fixture, {"lo", 1, "00:00:00:00:00:00", "loopback"});
    AddAdapter(fixture, {"eth0", 2, m.mac, "pci"});
    // The table file is written together with its entry point so the bytes can be parsed; without
    // bytes neither file exists.
    if (!m.smbios.empty())
    {
        fixture.Write("sys/firmware/dmi/tables/DMI", m.smbios);
        fixture.Write("sys/firmware/dmi/tables/smbios_entry_point", SmbiosEntryPoint3(3, 2));
    }
    for (const auto& [file, text] : m.dmi)
    {
        fixture.Write("sys/class/dmi/id/" + file, text + "\n");
    }
    // Registry values are plain files under the fixture's registry tree, with the value type on
    // the first line and the data after it.
    const std::string key = "registry/HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Control/WindowsEmbedded/RunTimeID/";
    if (!m.osBuild.empty())
    {
        fixture.Write(key + "MOX_OS_Build", "REG_SZ\n" + m.osBuild);
    }
    if (!m.runtimePid.empty())
    {
        fixture.Write(key + "RuntimePID", "REG_SZ\n" + m.runtimePid);
    }
    // A test build of the device-identification library is copied into the fixture's lib folder
    // and told through MOX_TEST_DEVICE_ANSWER what to return. Clearing the variable otherwise
    // keeps one row's answer from reaching the next.
    if (m.deviceAnswer)
    {
        std::filesystem::copy_file(MOX_DEVICE_IDENTIFICATION, fixture.Path("lib/libMoxDeviceIdentification.so"));
        setenv("MOX_TEST_DEVICE_ANSWER", m.deviceAnswer, 1);
    }
    else
    {
        unsetenv("MOX_TEST_DEVICE_ANSWER");
    }
}

// Scope guard for the singleton: it creates it with modern codes and full detection, destroys it
// on exit, and forwards -> to whatever GetInstance returns.
struct Instance
{
    Instance() { CMachineInformation::CreateInstance(false, false); }
    ~Instance() { CMachineInformation::DestroyInstance(); }
    CMachineInformation* operator->() const { return CMachineInformation::GetInstance(); }
};
} // namespace

TEST(MachineInformation, PlatformOfEachMachine)
{
    // Library answers are space-separated fields ending in a check value. badCheck keeps the form
    // but not that value, and the last row answers only "5".
    const std::string check = std::to_string(0x4D4F5849);
    const std::string flagSetCode4002 = "0 0x4002 1 3 " + check;
    const std::string flagClearCode2003 = "0 0x2003 0 2 " + check;
    const std::string badCheck = "0 0x2004 1 3 12345";
    const std::map<std::string, std::string> qemu = {{"sys_vendor", "QEMU"},
                                                     {"product_name", "Standard PC (Q35 + ICH9, 2009)"}};
    const std::map<std::string, std::string> pc = {{"sys_vendor", "Dell Inc."}, {"product_name", "OptiPlex 7010"}};
    // Recognised machines report the maker's fixed manufacturer name and a platform model, except
    // the Vorne row, which keeps the firmware's model text. Anything unrecognised falls back to
    // 0x4002, class 0, not maker hardware, with the DMI files' own manufacturer and model. Near
    // misses stay unrecognised: an asset tag with a trailing space, and an 08-00-53 address
    // without the product id, even with Q610 tags that match elsewhere.
    const Machine machines[] = {
        {"T31 by its SMBIOS bytes",
         "52:54:00:00:00:01",
         Concat({SmbiosSystem("MOX Systems", "Kestor T31"), SmbiosEnd()}),
         {},
         "MOX T31 image 4",
         "",
         nullptr,
         0x2007,
         3,
         true,
         L"Velmora, Inc.",
         L"T31"},
        {"T33 by the world-readable DMI files",
         "52:54:00:00:00:01",
         {},
         {{"sys_vendor", "MOX"}, {"product_name", "T33"}},
         "MOX T33",
         "",
         nullptr,
         0x2008,
         3,
         true,
         L"Velmora, Inc.",
         L"T33"},
        {"T35 SMBIOS without its OS image", "52:54:00:00:00:01", Concat({SmbiosSystem("MOX", "T35"), SmbiosEnd()}), pc,
         "", "", nullptr, 0x4002, 0, false, L"Dell Inc.", L"OptiPlex 7010"},
        {"RQ-410 by its adapter address",
         "08:00:53:01:02:03",
         {},
         {},
         "",
         std::string("00000-") + FirstProductId,
         nullptr,
         0x2001,
         2,
         true,
         L"Velmora, Inc.",
         L"RQ-410"},
        {"08-00-53 without the product id ends unrecognised", "08:00:53:01:02:03",
         Concat({SmbiosSystem("Other", "Box"), SmbiosBaseboard("MOXQ610"), SmbiosChassis("MOXQ610"), SmbiosEnd()}), pc,
         "MOX Q610", "", nullptr, 0x4002, 0, false, L"Dell Inc.", L"OptiPlex 7010"},
        {"RQ-430 by its model name",
         "80:d7:33:01:02:03",
         {},
         {{"sys_vendor", "MOX"}, {"product_name", "Orlo 5 RQ"}},
         "",
         "",
         nullptr,
         0x2004,
         3,
         true,
         L"Velmora, Inc.",
         L"RQ-430"},
        {"80-D7-33 family Vorne",
         "80:d7:33:01:02:03",
         Concat({SmbiosSystem("MOX", "Something", "Vorne"), SmbiosEnd()}),
         {},
         "",
         "",
         nullptr,
         0x2002,
         3,
         true,
         L"Velmora, Inc.",
         L"Something"},
        {"80-D7-33 of another maker", "80:d7:33:01:02:03",
         Concat({SmbiosSystem("Acme", "Till 9", "Kestor"), SmbiosEnd()}), pc, "", "", nullptr, 0x4002, 0, false,
         L"Dell Inc.", L"OptiPlex 7010"},
        {"00-60-EF VELT4",
         "00:60:ef:12:34:56",
         Concat({SmbiosSystem("MOX", "T39 VELT4"), SmbiosEnd()}),
         {},
         "MOX KST VELT4",
         "",
         nullptr,
         0x2005,
         3,
         true,
         L"Velmora, Inc.",
         L"VELT4"},
        {"00-60-EF by the second product id",
         "00:60:ef:12:34:56",
         {},
         {},
         "",
         SecondProductId,
         nullptr,
         0x2003,
         2,
         true,
         L"Velmora, Inc.",
         L"Win32"},
        {"ZR5 by its chassis asset tag",
         "00:11:22:33:44:55",
         Concat({SmbiosSystem("Brant", "ZR5"), SmbiosBaseboard(""), SmbiosChassis("MOXZR5"), SmbiosEnd()}),
         {},
         "MOX ZR5 v2",
         "",
         nullptr,
         0x2006,
         3,
         true,
         L"Velmora, Inc.",
         L"ZR5"},
        {"ZR5 asset tag with a trailing space",
         "00:11:22:33:44:55",
         {},
         {{"sys_vendor", "Brant"}, {"product_name", "ZR5"}, {"chassis_asset_tag", "MOXZR5 "}},
         "MOX ZR5",
         "",
         nullptr,
         0x4002,
         0,
         false,
         L"Brant",
         L"ZR5"},
        {"Q610 by its baseboard asset tag",
         "00:11:22:33:44:55",
         {},
         {{"board_asset_tag", "rack MOXQ610 7"}},
         "MOX Q610",
         "",
         nullptr,
         0x200A,
         3,
         true,
         L"Velmora, Inc.",
         L"Farne Q610"},
        {"an ordinary PC",
         "3c:52:82:00:00:01",
         {},
         pc,
         "",
         "",
         nullptr,
         0x4002,
         0,
         false,
         L"Dell Inc.",
         L"OptiPlex 7010"},
        {"a virtual machine",
         "52:54:00:12:34:56",
         {},
         qemu,
         "",
         "",
         nullptr,
         0x4002,
         0,
         false,
         L"QEMU",
         L"Standard PC (Q35 + ICH9, 2009)"},
        {"library: flag set, code 0x4002",
         "3c:52:82:00:00:01",
         {},
         pc,
         "",
         "",
         flagSetCode4002.c_str(),
         0x2000,
         3,
         true,
         L"Dell Inc.",
         L"OptiPlex 7010"},
        {"library: flag clear, code 0x2003",
         "3c:52:82:00:00:01",
         {},
         pc,
         "",
         "",
         flagClearCode2003.c_str(),
         0x2003,
         2,
         true,
         L"Dell Inc.",
         L"OptiPlex 7010"},
        {"library: wrong check value",
         "3c:52:82:00:00:01",
         {},
         pc,
         "",
         "",
         badCheck.c_str(),
         0x4002,
         0,
         false,
         L"Dell Inc.",
         L"OptiPlex 7010"},
        {"library: no answer",
         "3c:52:82:00:00:01",
         {},
         pc,
         "",
         "",
         "5",
         0x4002,
         0,
         false,
         L"Dell Inc.",
         L"OptiPlex 7010"},
    };
    // Each row gets a fresh fixture and instance, both destroyed at the end of the iteration, so
    // detection starts from nothing. The last check shows the library stays loaded whenever it is
    // present, even when its answer is rejected.
    for (const auto& m : machines)
    {
        SystemFixture fixture;
        build(fixture, m);
        Instance info;
        EXPECT_EQ(info->PlatformCode, m.code) << m.name;
        EXPECT_EQ(info->PlatformClass, m.platformClass) << m.name;
        EXPECT_EQ(info->IsMakerHardware, m.maker) << m.name;
        EXPECT_EQ(info->Identity.Manufacturer, m.manufacturer) << m.name;
        EXPECT_EQ(info->Identity.Model, m.model) << m.name;
        EXPECT_EQ(info->DeviceIdentificationModule != nullptr, m.deviceAnswer != nullptr) << m.name;
    }
    // The last library row leaves the variable set; clearing it keeps later tests from seeing a
    // library answer.
    unsetenv("MOX_TEST_DEVICE_ANSWER");
}

TEST(MachineInformation, RecordFields)
{
    SystemFixture fixture;
    // No firmware, DMI or registry data: only the adapter, OS and memory files from build() exist.
    Machine m{"pc", "00:1a:2b:3c:4d:5e", {}, {}, "", "", nullptr, 0, 0, false, L"", L""};
    build(fixture, m);
    fixture.Write("etc/machine-info", "PRETTY_HOSTNAME=\"Expo screen\"\n");
    std::string programData = fixture.Path("programdata").string();
    // PROGRAMDATA points the product's Common folder into the fixture, so the disk figures measure
    // a path the test itself creates.
    setenv("PROGRAMDATA", programData.c_str(), 1);
    {
        Instance info;
        // One byte less than the buffer is passed, so the name always ends in the zero the array
        // started with. Widening byte by byte assumes an ASCII host name.
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        EXPECT_EQ(std::wstring(info->ComputerName), std::wstring(host, host + std::strlen(host)));
        EXPECT_EQ(std::wstring(info->ServerComment), L"Expo screen");
        // The adapter bytes 00 1a 2b 3c 4d 5e are packed first byte lowest, giving 0x5E4D3C2B1A00.
        EXPECT_EQ(info->MacAddress, 0x5E4D3C2B1A00ull);
        EXPECT_EQ(info->GetOSName(), "Debian GNU/Linux 12 (bookworm)");
        EXPECT_EQ(info->GetOSVersionText(), "6.1.0.0");
        EXPECT_EQ(info->GetPlatformDescription(),
                  L"Debian GNU/Linux 12 (bookworm) - " + info->OperatingSystem.Architecture + L" (6.1.0.0)");
        EXPECT_EQ(GetPlatformName(info->PlatformCode), L"Vendor_Win32");
        // 4096000 kB is 4194304000 bytes, and 4194304000 >> 20 = 4000.
        EXPECT_EQ(info->GetPhysicalMemoryMB(), 4000u);
        EXPECT_EQ(info->GetPhysicalMemoryFreeMB(), 1000u);
        // 75 is the used share of MemTotal when MemAvailable counts as free: (4096000 - 1024000) /
        // 4096000.
        EXPECT_EQ(info->MemoryLoad, 75u);
        // The page-file total is physical memory plus swap, in bytes.
        EXPECT_EQ(info->TotalPageFile, (4096000ull + 512000ull) * 1024);
        // The product's "Common" folder does not exist yet: no figures until a refresh finds it.
        EXPECT_EQ(info->GetDiskSpaceMB(), 0u);
        EXPECT_EQ(info->GetDiskFreeSpaceMB(), 0u);
        // Creating the folder and rewriting meminfo with 2048000 kB available shows that one
        // refresh updates both the disk and the free-memory figures.
        std::filesystem::create_directories(fixture.Path("programdata/Velmora/Tessaweave/Common"));
        fixture.Write("proc/meminfo", "MemTotal: 4096000 kB\nMemAvailable: 2048000 kB\n");
        info->RefreshDiskSpace();
        EXPECT_GT(info->GetDiskSpaceMB(), 0u);
        EXPECT_GE(info->GetDiskSpaceMB(), info->GetDiskFreeSpaceMB());
        EXPECT_EQ(info->GetPhysicalMemoryFreeMB(), 2000u);

        // A second CreateInstance, even with different flags, leaves the existing instance in
        // place.
        CMachineInformation* first = CMachineInformation::GetInstance();
        CMachineInformation::CreateInstance(true, true);
        EXPECT_EQ(CMachineInformation::GetInstance(), first);

        // The MB getters truncate: 1572863 bytes, just under 1.5 MB, and 1048576 bytes both give
        // 1, while 1048575 gives 0.
        info->AvailablePhysicalMemory = 1572863;
        EXPECT_EQ(info->GetPhysicalMemoryFreeMB(), 1u);
        info->AvailablePhysicalMemory = 1048576;
        EXPECT_EQ(info->GetPhysicalMemoryFreeMB(), 1u);
        info->AvailablePhysicalMemory = 1048575;
        EXPECT_EQ(info->GetPhysicalMemoryFreeMB(), 0u);
        // A service pack is appended in parentheses after the version.
        info->OperatingSystem.ServicePack = L"Service Pack 3";
        EXPECT_EQ(info->GetOSVersionText(), "6.1.0.0 (Service Pack 3)");
    }
    unsetenv("PROGRAMDATA");
    // Leaving the inner scope destroyed the instance, so GetInstance returns null again.
    EXPECT_EQ(CMachineInformation::GetInstance(), nullptr);
}

TEST(MachineInformation, ServerCommentUnknownWithoutDescription)
{
    // No etc/machine-info is written, so the server comment falls back to "Unknown".
    SystemFixture fixture;
    build(fixture, {"pc", "00:1a:2b:3c:4d:5e", {}, {}, "", "", nullptr, 0, 0, false, L"", L""});
    Instance info;
    EXPECT_EQ(std::wstring(info->ServerComment), L"Unknown");
}

// Names, legacy mapping and class for codes inside and outside the table. Unknown codes, 0 and
// 0x2010 alike, are named "Unknown" and map to 0x4002, and the CE codes have class 1. Among these
// cases only 0x2002 changes class with the OS major version: 3 at version 10 and 2 at version 5.
TEST(MachineInformation, CodesAndNames)
{
    struct Case
    {
        std::uint32_t code;
        const wchar_t* name;
        std::uint32_t legacy;
        std::uint32_t classModern;
        std::uint32_t classOld;
    } cases[] = {
        {0, L"Unknown", 0x4002, 3, 3},
        {0x1001, L"MOX_ORLO_CE", 0x4002, 1, 1},
        {0x2000, L"MOX_Win32", 0x2001, 3, 3},
        {0x2002, L"MOX_VORNE_Win32", 0x2002, 3, 2},
        {0x2004, L"MOX_Corvane_RQ430", 0x2001, 3, 3},
        {0x2005, L"MOX_KESTOR_VELT4", 0x2003, 3, 3},
        {0x200A, L"MOX_FARNE_KESTOR", 0x2003, 3, 3},
        {0x200C, L"MOX_Brant_Slimnode", 0x2001, 3, 3},
        {0x3001, L"Vendor_CE", 0x4002, 1, 1},
        {0x4002, L"Vendor_Win32", 0x4002, 3, 3},
        {0x2010, L"Unknown", 0x4002, 3, 3},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(GetPlatformName(c.code), c.name) << c.code;
        EXPECT_EQ(CMachineInformation::MapToLegacyPlatformCode(c.code), c.legacy) << c.code;
        EXPECT_EQ(CMachineInformation::PlatformClassOf(c.code, 10), c.classModern) << c.code;
        EXPECT_EQ(CMachineInformation::PlatformClassOf(c.code, 5), c.classOld) << c.code;
    }
}

// Builds no fixture, so it checks relations any host should satisfy rather than exact values.
TEST(MachineInformation, ThisMachine)
{
    Instance info;
    EXPECT_NE(info->ComputerName, nullptr);
    EXPECT_NE(info->ServerComment, nullptr);
    EXPECT_FALSE(info->OperatingSystem.Name.empty());
    EXPECT_NE(GetPlatformName(info->PlatformCode), L"");
    EXPECT_GT(info->GetPhysicalMemoryMB(), 0u);
    EXPECT_GE(info->GetPhysicalMemoryMB(), info->GetPhysicalMemoryFreeMB());
}
