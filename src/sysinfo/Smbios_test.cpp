/*
 * Checks CSMBIOS and the firmware reader against tables built byte by byte with the helpers of
 * SmbiosTestTables_test.h. Most tests load a table through withTable and probe it with
 * FindStructure, GetStructureString and the typed readers. The firmware tests instead write files
 * through SystemFixture and go through Read. Together they cover the table size limit, the
 * structure walk and its stopping rules, and string numbering and truncation. They also cover the
 * zero reads past a short structure, the dmi/id rebuild and the entry-point version formats.
 */
#include "sysinfo/Smbios.h"

#include "sysinfo/SmbiosFirmware.h"
#include "sysinfo/SmbiosTestTables_test.h"
#include "sysinfo/SystemFixture_test.h"

#include <gtest/gtest.h>
#include <memory>

namespace
{
// Loads the bytes with version 3.2. The SetTable result is not checked, so a rejected table shows
// up as an empty one.
std::unique_ptr<CSMBIOS> withTable(const Bytes& table)
{
    auto smbios = std::make_unique<CSMBIOS>();
    smbios->SetTable(3, 2, table.data(), table.size());
    return smbios;
}

// The 1000-character buffer matches what GetStructureString may write: 999 characters and the
// terminator.
std::wstring stringOf(const Bytes& structure, int number)
{
    wchar_t text[1000];
    GetStructureString(number, structure.data(), static_cast<int>(structure.size()), text);
    return text;
}

// Returns the copied size, or -1 when FindStructure fails. The default capacity matches
// readStructure's scratch buffer.
int findSize(const CSMBIOS& smbios, std::uint8_t type, int capacity = SmbiosTableCapacity)
{
    std::vector<std::uint8_t> out(static_cast<std::size_t>(capacity));
    int length = capacity;
    return smbios.FindStructure(type, out.data(), &length) ? length : -1;
}
} // namespace

TEST(Smbios, TableLengthLimit)
{
    struct Case
    {
        std::size_t length;
        bool accepted;
    } cases[] = {{63999, true}, {64000, false}, {100000, false}, {0, false}};
    for (const auto& c : cases)
    {
        // A valid structure at the start, filler (zeros) after it.
        Bytes table = SmbiosSystem("MOX", "T31");
        // Pads with zeros up to the case length; for 0 the structure itself is cut away. The walk
        // finds type 1 first, so the zeros behind it are never parsed.
        table.resize(c.length, 0);
        CSMBIOS smbios;
        EXPECT_EQ(smbios.SetTable(3, 0, table.data(), table.size()), c.accepted) << c.length;
        EXPECT_EQ(smbios.GetTableLength(), c.accepted ? static_cast<int>(c.length) : 0);
        // Lookup works only when the table was accepted.
        EXPECT_EQ(findSize(smbios, 1) > 0, c.accepted) << c.length;
    }
}

TEST(Smbios, WalkFindsFirstOfTypeAndSizes)
{
    // A type 11 structure with no strings, whose size is its 5 formatted bytes plus the double
    // NUL.
    Bytes noStrings = SmbiosStructure(11, 5, {{4, 0}}, {});
    auto smbios = withTable(Concat({SmbiosBaseboard("first"), noStrings, SmbiosBaseboard("second-one"), SmbiosEnd()}));
    EXPECT_EQ(findSize(*smbios, 2), static_cast<int>(SmbiosBaseboard("first").size()));
    EXPECT_EQ(findSize(*smbios, 11), 5 + 2); // formatted length + the double NUL
    EXPECT_EQ(findSize(*smbios, 127), 4 + 2);
    // The table has no type 4, so the walk passes the end structure, reaches the table length and
    // fails.
    EXPECT_EQ(findSize(*smbios, 4), -1);

    auto board = std::make_unique<SmbiosBaseboardInformation>();
    ASSERT_TRUE(smbios->GetBaseboardInformation(board.get()));
    EXPECT_EQ(std::wstring(board->AssetTag), L"first");
    // The header is type 2, length 0x0F and the helper's default handle 0x1234, read as one
    // little-endian dword.
    EXPECT_EQ(board->Header, 0x12340F02u);
}

TEST(Smbios, CapacityMustExceedStructure)
{
    Bytes board = SmbiosBaseboard("tag");
    auto smbios = withTable(board);
    int size = static_cast<int>(board.size());
    // A capacity equal to the structure size fails; one byte more succeeds.
    EXPECT_EQ(findSize(*smbios, 2, size), -1);
    EXPECT_EQ(findSize(*smbios, 2, size + 1), size);
}

TEST(Smbios, MalformedTablesStopTheWalk)
{
    struct Case
    {
        const char* name;
        Bytes table;
    } cases[] = {
        {"formatted length 0", Concat({Bytes{2, 0, 0, 0, 0, 0}, SmbiosBaseboard("x")})},
        {"formatted length 3", Concat({Bytes{2, 3, 0, 0, 0, 0}, SmbiosBaseboard("x")})},
        {"formatted area past the end", Bytes{2, 40, 0, 0, 0, 0}},
        {"no closing double NUL", Bytes{2, 4, 0, 0, 'a', 'b', 0}},
        {"header cut off", Bytes{2}},
    };
    // Each case breaks the walk at its first structure, so even a valid baseboard after a bad
    // header is never reached.
    for (const auto& c : cases)
    {
        auto smbios = withTable(c.table);
        EXPECT_EQ(findSize(*smbios, 2), -1) << c.name;
        auto board = std::make_unique<SmbiosBaseboardInformation>();
        // The typed reader fails the same way, since it goes through FindStructure.
        EXPECT_FALSE(smbios->GetBaseboardInformation(board.get())) << c.name;
    }
}

TEST(Smbios, Strings)
{
    std::vector<std::string> thirty;
    for (int i = 1; i <= 30; ++i)
    {
        thirty.push_back('s' + std::to_string(i));
    }
    // These are thirty strings, a structure naming string 1 but holding none, UTF-8 text with one
    // invalid byte, and a 1500-character string.
    Bytes many = SmbiosStructure(9, 4, {}, thirty);
    Bytes none = SmbiosStructure(9, 6, {{4, 1}}, {});
    Bytes utf8 = SmbiosStructure(9, 4, {}, {"Caf\xC3\xA9", "bad\xFF"});
    Bytes longOne = SmbiosStructure(9, 4, {}, {std::string(1500, 'x')});

    struct Case
    {
        const Bytes* structure;
        int number;
        std::wstring expected;
    } cases[] = {
        {&many, 1, L"s1"},        {&many, 25, L"s25"},      {&many, 30, L"s30"},
        {&many, 31, L""},         {&many, 0, L""},          {&none, 1, L""},
        {&utf8, 1, L"Caf\u00E9"}, {&utf8, 2, L"bad\uFFFD"}, {&longOne, 1, std::wstring(999, L'x')},
    };
    // Number 31 is past the last string and 0 names no string, so both give empty text. The
    // invalid byte becomes U+FFFD, and the long string is cut to 999 characters.
    for (const auto& c : cases)
    {
        EXPECT_EQ(stringOf(*c.structure, c.number), c.expected) << c.number;
    }
}

TEST(Smbios, TypedReaders)
{
    // Processor bytes are placed one by one: strings 1, 2 and 3 at offsets 4, 7 and 16, and 0x10
    // 0x0E at offsets 20 and 21, which make MaxSpeed 0x0E10.
    auto smbios = withTable(Concat(
        {SmbiosSystem("MOX Systems", "Kestor T33", "Kestor", "SER-42"), SmbiosBaseboard("MOXZR5"),
         SmbiosChassis("MOXQ610 rack"),
         SmbiosStructure(4, 42, {{4, 1}, {5, 3}, {7, 2}, {16, 3}, {18, 100}, {20, 0x10}, {21, 0x0E}, {35, 8}, {37, 16}},
                         {"CPU0", "GenuineMaker", "Model X"}),
         SmbiosEnd()}));
    auto system = std::make_unique<SmbiosSystemInformation>();
    ASSERT_TRUE(smbios->GetSystemInformation(system.get()));
    EXPECT_EQ(std::wstring(system->Manufacturer), L"MOX Systems");
    EXPECT_EQ(std::wstring(system->ProductName), L"Kestor T33");
    EXPECT_EQ(std::wstring(system->Version), L"V1");
    EXPECT_EQ(std::wstring(system->SerialNumber), L"SER-42");
    EXPECT_EQ(std::wstring(system->SKUNumber), L"SKU-9");
    EXPECT_EQ(std::wstring(system->Family), L"Kestor");
    EXPECT_EQ(system->UUID[0], 0xA0);
    EXPECT_EQ(system->UUID[15], 0xAF);
    EXPECT_EQ(system->WakeUpType, 6);

    auto chassis = std::make_unique<SmbiosChassisInformation>();
    ASSERT_TRUE(smbios->GetChassisInformation(chassis.get()));
    EXPECT_EQ(std::wstring(chassis->AssetTag), L"MOXQ610 rack");
    EXPECT_EQ(chassis->Type, 3);

    auto cpu = std::make_unique<SmbiosProcessorInformation>();
    ASSERT_TRUE(smbios->GetProcessorInformation(cpu.get()));
    EXPECT_EQ(std::wstring(cpu->SocketDesignation), L"CPU0");
    EXPECT_EQ(std::wstring(cpu->ProcessorManufacturer), L"GenuineMaker");
    EXPECT_EQ(std::wstring(cpu->ProcessorVersion), L"Model X");
    EXPECT_EQ(cpu->ExternalClock, 100);
    EXPECT_EQ(cpu->MaxSpeed, 0x0E10);
    EXPECT_EQ(cpu->CoreCount, 8);
    EXPECT_EQ(cpu->ThreadCount, 16);

    // A null record fails before any lookup.
    EXPECT_FALSE(smbios->GetSystemInformation(nullptr));
}

TEST(Smbios, ShortStructureLendsNoBytes)
{
    // An SMBIOS 2.0 system structure ends after the serial number (8 bytes); the bytes after it
    // are its strings and the next structure, not its UUID, SKU or family.
    Bytes old = SmbiosStructure(1, 8, {{4, 1}, {5, 2}, {6, 0}, {7, 0}}, {"OldMaker", "OldBox"});
    // The type 5 structure that follows holds string numbers at offsets 25 and 26, which must not
    // be read as the system's SKU and family.
    auto smbios = withTable(Concat({old, SmbiosStructure(5, 30, {{25, 1}, {26, 2}}, {"a", "b"}), SmbiosEnd()}));
    auto system = std::make_unique<SmbiosSystemInformation>();
    ASSERT_TRUE(smbios->GetSystemInformation(system.get()));
    EXPECT_EQ(std::wstring(system->Manufacturer), L"OldMaker");
    EXPECT_EQ(std::wstring(system->ProductName), L"OldBox");
    EXPECT_EQ(std::wstring(system->Family), L"");
    EXPECT_EQ(std::wstring(system->SKUNumber), L"");
    EXPECT_EQ(system->UUID[0], 0);
    EXPECT_EQ(system->WakeUpType, 0);
}

TEST(Smbios, ReadsFirmwareTable)
{
    // The fixture supplies the files that Read reaches: here the firmware table and a 3.2 entry
    // point.
    SystemFixture machine;
    machine.Write("sys/firmware/dmi/tables/DMI", Concat({SmbiosSystem("MOX", "Orlo 5 RQ"), SmbiosEnd()}));
    machine.Write("sys/firmware/dmi/tables/smbios_entry_point", SmbiosEntryPoint3(3, 2));
    CSMBIOS smbios;
    ASSERT_TRUE(smbios.Read());
    EXPECT_EQ(smbios.GetMajorVersion(), 3);
    EXPECT_EQ(smbios.GetMinorVersion(), 2);
    auto system = std::make_unique<SmbiosSystemInformation>();
    ASSERT_TRUE(smbios.GetSystemInformation(system.get()));
    EXPECT_EQ(std::wstring(system->ProductName), L"Orlo 5 RQ");
}

TEST(Smbios, FirmwareTableSizeLimits)
{
    // A 63999-byte firmware table is accepted and a 64000-byte one fails Read. This is SetTable's
    // limit, even though the firmware reader allows far larger files.
    for (auto [length, accepted] : {std::pair<std::size_t, bool>{63999, true}, {64000, false}})
    {
        SystemFixture machine;
        Bytes table = SmbiosSystem("MOX", "T31");
        table.resize(length, 0);
        machine.Write("sys/firmware/dmi/tables/DMI", table);
        machine.Write("sys/firmware/dmi/tables/smbios_entry_point", SmbiosEntryPoint3(3, 0));
        CSMBIOS smbios;
        EXPECT_EQ(smbios.Read(), accepted) << length;
    }
}

// Only dmi/id files exist, so the table is rebuilt; no serial files are written, so those fields
// stay empty.
TEST(Smbios, RebuildsFromDmiIdWhenTablesAreRootOnly)
{
    SystemFixture machine;
    machine.Write("sys/class/dmi/id/sys_vendor", "MOX Systems\n");
    machine.Write("sys/class/dmi/id/product_name", "T35\n");
    machine.Write("sys/class/dmi/id/product_family", "Kestor\n");
    machine.Write("sys/class/dmi/id/board_asset_tag", "MOXZR5 \n");
    machine.Write("sys/class/dmi/id/chassis_asset_tag", "MOXQ610\n");
    // The digits "35" pass the chassis-type parse and give type 35.
    machine.Write("sys/class/dmi/id/chassis_type", "35\n");
    CSMBIOS smbios;
    ASSERT_TRUE(smbios.Read());

    auto system = std::make_unique<SmbiosSystemInformation>();
    ASSERT_TRUE(smbios.GetSystemInformation(system.get()));
    EXPECT_EQ(std::wstring(system->Manufacturer), L"MOX Systems");
    EXPECT_EQ(std::wstring(system->ProductName), L"T35");
    EXPECT_EQ(std::wstring(system->Family), L"Kestor");
    EXPECT_EQ(std::wstring(system->SerialNumber), L""); // root-only, not present
    auto board = std::make_unique<SmbiosBaseboardInformation>();
    ASSERT_TRUE(smbios.GetBaseboardInformation(board.get()));
    EXPECT_EQ(std::wstring(board->AssetTag), L"MOXZR5 "); // only the newline goes
    auto chassis = std::make_unique<SmbiosChassisInformation>();
    ASSERT_TRUE(smbios.GetChassisInformation(chassis.get()));
    EXPECT_EQ(std::wstring(chassis->AssetTag), L"MOXQ610");
    EXPECT_EQ(chassis->Type, 35);
}

// With no files at all, Read fails and the table stays empty. A typed reader then leaves the
// record untouched, so the 'k' survives.
TEST(Smbios, NothingToReadLeavesEverythingEmpty)
{
    SystemFixture machine;
    CSMBIOS smbios;
    EXPECT_FALSE(smbios.Read());
    EXPECT_EQ(smbios.GetTableLength(), 0);
    auto system = std::make_unique<SmbiosSystemInformation>();
    system->Manufacturer[0] = L'k';
    EXPECT_FALSE(smbios.GetSystemInformation(system.get()));
    EXPECT_EQ(system->Manufacturer[0], L'k');
}

TEST(Smbios, EntryPointVersions)
{
    // The legacy entry point is 15 bytes with BCD 0x26 at offset 14, which gives version 2.6; the
    // 2.x entry point is 31 bytes.
    Bytes legacy(15, 0);
    std::copy_n("_DMI_", 5, legacy.begin());
    legacy[14] = 0x26;
    Bytes sm2(31, 0);
    std::copy_n("_SM_", 4, sm2.begin());
    sm2[6] = 2;
    sm2[7] = 8;
    struct Case
    {
        Bytes entry;
        int major;
        int minor;
    } cases[] = {{SmbiosEntryPoint3(3, 4), 3, 4}, {sm2, 2, 8}, {legacy, 2, 6}, {Bytes{'_', 'S', 'M'}, -1, -1}};
    for (const auto& c : cases)
    {
        auto version = ParseSmbiosEntryPointVersion(c.entry);
        EXPECT_EQ(version ? version->first : -1, c.major);
        EXPECT_EQ(version ? version->second : -1, c.minor);
    }
}

// Runs against the real machine. Either Read fails with an empty table, or the first type 1
// structure has type byte 1 and a manufacturer within the 999-character limit.
TEST(Smbios, ThisMachine)
{
    CSMBIOS smbios;
    if (!smbios.Read())
    {
        EXPECT_EQ(smbios.GetTableLength(), 0);
        return;
    }
    auto system = std::make_unique<SmbiosSystemInformation>();
    if (smbios.GetSystemInformation(system.get()))
    {
        EXPECT_EQ(system->Header & 0xFF, 1u);
        EXPECT_LT(std::wstring(system->Manufacturer).size(), 1000u);
    }
}
