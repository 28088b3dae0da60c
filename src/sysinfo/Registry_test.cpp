/*
 * Exercises the registry API end to end against a SystemFixture, whose Write puts files under
 * registry/ for the store and under etc/ for sourced values. The cases cover path parsing,
 * decoding of hand-written value files, how CRegistryValue reads multi-string data within its data
 * length, a write, enumerate and delete round trip through the store, the srvcomment value taken
 * from machine-info, and ReplaceFirstListEntry. Each test builds its own fixture. The machine-info
 * test builds one per case, so a file from one case cannot leak into the next.
 */
#include "sysinfo/Registry.h"

#include "sysinfo/RegistryStore.h"
#include "sysinfo/SystemFixture_test.h"

#include <gtest/gtest.h>
#include <memory>

namespace
{
using Value = std::unique_ptr<CRegistryValue>;

const wchar_t* const RunTimeId = L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\WindowsEmbedded\\RunTimeID";

// Takes ownership of the list GetMultiString returns and of each entry, freeing entries with
// delete[]; a null list becomes the single marker <null>, so tests can compare it with expected
// vectors.
std::vector<std::wstring> entries(const CRegistryValue& value)
{
    std::unique_ptr<std::vector<wchar_t*>> list(value.GetMultiString());
    if (!list)
    {
        return {L"<null>"};
    }
    std::vector<std::wstring> texts;
    for (wchar_t* text : *list)
    {
        texts.emplace_back(text);
        delete[] text;
    }
    return texts;
}
} // namespace

TEST(Registry, ParsePath)
{
    struct Case
    {
        const wchar_t* path;
        bool ok;
        RegistryRootKey root;
        const wchar_t* subKey;
    } cases[] = {
        {L"HKEY_LOCAL_MACHINE", true, RegistryRootKey::LocalMachine, L""},
        {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\X", true, RegistryRootKey::LocalMachine, L"SOFTWARE\\X"},
        {L"HKEY_LOCAL_MACHINE\\\\\\SOFTWARE", true, RegistryRootKey::LocalMachine, L"SOFTWARE"},
        {L"HKEY_CURRENT_USER\\Console", true, RegistryRootKey::CurrentUser, L"Console"},
        {L"HKEY_CLASSES_ROOT\\.txt", true, RegistryRootKey::ClassesRoot, L".txt"},
        {L"Computer\\HKEY_USERS\\S-1-5-18", true, RegistryRootKey::Users, L"S-1-5-18"},
        {L"HKEY_CURRENT_USER\\A\\HKEY_LOCAL_MACHINE\\B", true, RegistryRootKey::LocalMachine, L"B"},
        {L"HKLM\\SOFTWARE", false, RegistryRootKey::None, nullptr},
        {L"hkey_local_machine\\SOFTWARE", false, RegistryRootKey::None, nullptr},
        {L"", false, RegistryRootKey::None, nullptr},
        {nullptr, false, RegistryRootKey::None, nullptr},
    };
    for (const auto& c : cases)
    {
        RegistryRootKey root = RegistryRootKey::None;
        const wchar_t* subKey = nullptr;
        // ASSERT stops at the first failing case and prints its path, or null for the null
        // pointer.
        ASSERT_EQ(ParseRegistryPath(c.path, &root, &subKey), c.ok) << (c.path ? c.path : L"null");
        if (c.ok)
        {
            EXPECT_EQ(root, c.root);
            EXPECT_EQ(std::wstring(subKey), c.subKey);
        }
    }
}

TEST(Registry, ValuesWrittenByHandInTheStore)
{
    SystemFixture machine;
    // The trailing slash lets each case append a value file name directly.
    const std::string key = "registry/HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Control/WindowsEmbedded/RunTimeID/";
    machine.Write(key + "MOX_OS_Build", "REG_SZ\nMOX KST VELT4 build 7\n");
    machine.Write(key + "RuntimePID", "REG_SZ\n");
    machine.Write(key + "Servers", "REG_MULTI_SZ\nfirst\nsecond \xE2\x82\xAC\n");
    // The explicit lengths keep the embedded zero bytes: ten header bytes plus four data bytes
    // make 14, and 13 leaves a three-byte DWORD.
    machine.Write(key + "Count", std::string("REG_DWORD\n\x2A\x00\x00\x00", 14));
    machine.Write(key + "Short", std::string("REG_DWORD\n\x2A\x00\x00", 13));
    // A numeric header gives a type with no name in the table: 99, with the three bytes xyz.
    machine.Write(key + "Odd", "99\nxyz");
    // There is no newline after the header, so DecodeRegistryValueFile refuses the file.
    machine.Write(key + "Broken", "REG_SZ");
    machine.Write(key + "@", "REG_SZ\ndefault");
    // The payload alone is MaxRegistryValueBytes, so the whole file is over the limit and must
    // read as missing.
    machine.Write(key + "Huge", "REG_BINARY\n" + std::string(MaxRegistryValueBytes, 'h'));

    // Lower-case paths and names find the same file and the empty name reads the @ file, while a
    // dot-dot in the path, the HKLM abbreviation, a null name and a slash in the name all give no
    // value.
    struct Case
    {
        const wchar_t* path;
        const wchar_t* name;
        bool exists;
        RegistryType type;
        std::wstring text;
    } cases[] = {
        {RunTimeId, L"MOX_OS_Build", true, REG_SZ, L"MOX KST VELT4 build 7"},
        {L"HKEY_LOCAL_MACHINE\\system\\currentcontrolset\\CONTROL\\windowsembedded\\runtimeid", L"mox_os_build", true,
         REG_SZ, L"MOX KST VELT4 build 7"},
        {RunTimeId, L"RuntimePID", true, REG_SZ, L""},
        {RunTimeId, L"Servers", true, REG_MULTI_SZ, L"first"},
        {RunTimeId, L"Odd", true, 99, L""},
        {RunTimeId, L"", true, REG_SZ, L"default"},
        {RunTimeId, L"Broken", false, REG_NONE, L""},
        {RunTimeId, L"Huge", false, REG_NONE, L""},
        {RunTimeId, L"Missing", false, REG_NONE, L""},
        {RunTimeId, nullptr, false, REG_NONE, L""},
        {L"HKEY_LOCAL_MACHINE\\SYSTEM\\..\\SYSTEM\\CurrentControlSet\\Control\\WindowsEmbedded\\RunTimeID",
         L"MOX_OS_Build", false, REG_NONE, L""},
        {L"HKLM\\SYSTEM\\CurrentControlSet\\Control\\WindowsEmbedded\\RunTimeID", L"MOX_OS_Build", false, REG_NONE,
         L""},
        {RunTimeId, L"../RunTimeID/MOX_OS_Build", false, REG_NONE, L""},
    };
    for (const auto& c : cases)
    {
        Value value(ReadRegistryValue(c.path, c.name));
        ASSERT_EQ(value != nullptr, c.exists) << c.path << L" " << (c.name ? c.name : L"null");
        // Type 99 is left out here because its string form is not checked; its type and length are
        // checked below.
        if (value && c.type != 99)
        {
            EXPECT_EQ(value->GetType(), c.type) << c.name;
            EXPECT_EQ(value->GetString(), c.text) << c.name;
        }
    }

    Value servers(ReadRegistryValue(RunTimeId, L"Servers"));
    // The raw UTF-8 bytes in the file must come back as the single wide character the expectation
    // names.
    EXPECT_EQ(entries(*servers), (std::vector<std::wstring>{L"first", L"second \u20AC"}));
    Value count(ReadRegistryValue(RunTimeId, L"Count"));
    EXPECT_EQ(count->GetDword(), 42u);
    Value shortDword(ReadRegistryValue(RunTimeId, L"Short"));
    // A DWORD file with fewer than four data bytes reads as 0.
    EXPECT_EQ(shortDword->GetDword(), 0u);
    Value empty(ReadRegistryValue(RunTimeId, L"RuntimePID"));
    // An empty REG_SZ still has a buffer, since its data is just the NUL terminator.
    ASSERT_NE(empty->GetBuffer(), nullptr);
    Value odd(ReadRegistryValue(RunTimeId, L"Odd"));
    EXPECT_EQ(odd->GetType(), 99u);
    EXPECT_EQ(odd->GetDataLength(), 3);
    // GetMultiString gives null for a value whose type is not REG_MULTI_SZ.
    EXPECT_EQ(entries(*odd), std::vector<std::wstring>{L"<null>"});
}

TEST(Registry, ZeroLengthValueHasEmptyBuffer)
{
    SystemFixture machine;
    // A REG_BINARY with nothing after the header gives zero-length data.
    machine.Write("registry/HKEY_LOCAL_MACHINE/SOFTWARE/Velmora/Empty", "REG_BINARY\n");
    Value value(ReadRegistryValue(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora", L"Empty"));
    ASSERT_TRUE(value);
    // Even zero-length data must hand out a non-null buffer, and reading it as a DWORD gives 0.
    ASSERT_NE(value->GetBuffer(), nullptr);
    EXPECT_EQ(value->GetDataLength(), 0);
    EXPECT_EQ(value->GetDword(), 0u);
}

TEST(Registry, MultiStringHonoursDataLength)
{
    auto multi = [](const std::wstring& data) {
        // The length is passed in bytes, so the parser sees exactly the wide characters of data
        // and nothing beyond them.
        return CRegistryValue(L"v", REG_MULTI_SZ, data.data(), static_cast<int>(data.size() * sizeof(wchar_t)));
    };
    // Entries are read only within the data length, even without closing NULs, and the first empty
    // entry ends the list, so three is never reached.
    struct Case
    {
        std::wstring data;
        std::vector<std::wstring> expected;
    } cases[] = {
        {std::wstring(L"one\0two\0\0", 9), {L"one", L"two"}},
        {std::wstring(L"one\0two", 7), {L"one", L"two"}}, // cut off before its NULs
        {std::wstring(L"one\0\0three\0\0", 12), {L"one"}},
        {std::wstring(L"\0\0", 2), {}},
        {std::wstring(), {}},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(entries(multi(c.data)), c.expected);
    }
    CRegistryValue text(L"s");
    text.SetString(L"one");
    // A plain string value yields no multi-string list.
    EXPECT_EQ(entries(text), std::vector<std::wstring>{L"<null>"});
}

TEST(Registry, WriteEnumerateDelete)
{
    SystemFixture machine;
    const wchar_t* key = L"HKEY_CURRENT_USER\\Software\\Velmora\\Test";
    EXPECT_FALSE(RegistryKeyExists(key));
    CRegistryValue nothing(L"Nothing");
    // Writing fails while the key's folder does not exist yet.
    EXPECT_FALSE(WriteRegistryValue(key, &nothing));
    ASSERT_TRUE(CreateRegistryKey(key, RegistryViewDefault));
    EXPECT_TRUE(RegistryKeyExists(key));
    // A differently cased path finds the same folders, and HKEY_USERS exists as a root even
    // without a folder, while the HKCU abbreviation is refused.
    EXPECT_TRUE(RegistryKeyExists(L"HKEY_CURRENT_USER\\SOFTWARE\\velmora"));
    EXPECT_TRUE(RegistryKeyExists(L"HKEY_USERS"));
    EXPECT_FALSE(RegistryKeyExists(L"HKCU\\Software"));

    CRegistryValue text(L"Name");
    text.SetString(L"Station \u00C4");
    CRegistryValue number(L"Number");
    number.SetDword(0xDEADBEEF);
    CRegistryValue wide(L"Wide");
    wide.SetQword(1, 2);
    CRegistryValue list(L"List");
    // The null entry is not kept: the list reads back as a and b c.
    list.SetMultiString({L"a", nullptr, L"b c"});
    CRegistryValue none(L"None");
    none.SetMultiString({});
    CRegistryValue binary(L"Blob");
    binary.SetBinary("\x01\x00\x02", 3);
    CRegistryValue badName(L"a/b");
    badName.SetDword(1);
    CRegistryValue lineBreak(L"Lines");
    lineBreak.SetMultiString({L"a\nb"});
    for (CRegistryValue* value : {&text, &number, &wide, &list, &none, &binary})
    {
        EXPECT_TRUE(WriteRegistryValue(key, value)) << value->GetName();
    }
    // A slash is refused in value names, and a line break inside a multi-string entry cannot be
    // stored one entry per line, so both writes fail.
    EXPECT_FALSE(WriteRegistryValue(key, &badName));
    EXPECT_FALSE(WriteRegistryValue(key, &lineBreak));

    Value readText(ReadRegistryValue(key, L"NAME"));
    EXPECT_EQ(readText->GetString(), L"Station \u00C4");
    Value readNumber(ReadRegistryValue(key, L"Number"));
    EXPECT_EQ(readNumber->GetDword(), 0xDEADBEEFu);
    Value readWide(ReadRegistryValue(key, L"Wide"));
    EXPECT_EQ(readWide->GetType(), REG_QWORD);
    // A REG_QWORD reads back with eight bytes of data.
    EXPECT_EQ(readWide->GetDataLength(), 8);
    Value readList(ReadRegistryValue(key, L"List"));
    EXPECT_EQ(entries(*readList), (std::vector<std::wstring>{L"a", L"b c"}));
    Value readNone(ReadRegistryValue(key, L"None"));
    EXPECT_EQ(entries(*readNone), std::vector<std::wstring>{});
    Value readBinary(ReadRegistryValue(key, L"Blob"));
    ASSERT_EQ(readBinary->GetDataLength(), 3);
    EXPECT_EQ(readBinary->GetData()[2], 2);

    // Rewriting a value whose file name differs in case replaces it.
    CRegistryValue renamed(L"name");
    renamed.SetString(L"Second");
    EXPECT_TRUE(WriteRegistryValue(key, &renamed));
    Value reread(ReadRegistryValue(key, L"Name"));
    EXPECT_EQ(reread->GetString(), L"Second");

    std::unique_ptr<CRegistryValueList> values(EnumRegistryValues(key, RegistryViewDefault));
    ASSERT_TRUE(values);
    // Six values, not seven: the rewrite under name replaced the Name file rather than adding a
    // second file.
    EXPECT_EQ(values->GetCount(), 6u);
    ASSERT_TRUE(CreateRegistryKey(L"HKEY_CURRENT_USER\\Software\\Velmora\\Test\\Child", RegistryViewDefault));
    std::unique_ptr<CRegistryKeyList> keys(EnumRegistrySubKeys(key, RegistryViewDefault));
    ASSERT_TRUE(keys);
    ASSERT_EQ(keys->GetCount(), 1u);
    EXPECT_EQ(std::wstring(keys->GetAt(0)->GetName()), L"Child");
    // Enumerating a missing key gives null rather than an empty list.
    EXPECT_EQ(EnumRegistrySubKeys(L"HKEY_CURRENT_USER\\Nowhere", RegistryViewDefault), nullptr);

    EXPECT_FALSE(DeleteRegistryKey(key, RegistryViewDefault)); // it has a sub-key
    // Value deletion matches the name case-insensitively; the second attempt fails because the
    // file is already gone.
    EXPECT_TRUE(DeleteRegistryValue(L"number", key, RegistryViewDefault));
    EXPECT_FALSE(DeleteRegistryValue(L"number", key, RegistryViewDefault));
    EXPECT_EQ(ReadRegistryValue(key, L"Number"), nullptr);
    EXPECT_TRUE(DeleteRegistryKey(L"HKEY_CURRENT_USER\\Software\\Velmora\\Test\\Child", RegistryViewDefault));
    // Once the child is gone the key is a leaf and can be deleted together with its remaining
    // values.
    EXPECT_TRUE(DeleteRegistryKey(key, RegistryViewDefault));
    EXPECT_FALSE(RegistryKeyExists(key));
}

TEST(Registry, ComputerDescriptionFromMachineInfo)
{
    const wchar_t* key = L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\lanmanserver\\parameters";
    // A quoted PRETTY_HOSTNAME comes back without its quotes; a file without that assignment, or
    // no file at all, gives no value.
    struct Case
    {
        const char* machineInfo; // null: no file
        const wchar_t* expected; // null: no value
    } cases[] = {
        {"PRETTY_HOSTNAME=\"Grill station 2\"\nICON_NAME=computer\n", L"Grill station 2"},
        {"PRETTY_HOSTNAME=Expo\n", L"Expo"},
        {"CHASSIS=desktop\n", nullptr},
        {nullptr, nullptr},
    };
    for (const auto& c : cases)
    {
        SystemFixture machine;
        if (c.machineInfo)
        {
            machine.Write("etc/machine-info", c.machineInfo);
        }
        Value value(ReadRegistryValue(key, L"srvcomment"));
        ASSERT_EQ(value != nullptr, c.expected != nullptr);
        if (value)
        {
            EXPECT_EQ(value->GetType(), REG_SZ);
            EXPECT_EQ(value->GetString(), c.expected);
        }
        // The sourced key exists in every case, whether or not the value does.
        EXPECT_TRUE(RegistryKeyExists(key));
    }
}

TEST(Registry, ReplaceFirstListEntry)
{
    std::vector<wchar_t*> list;
    // An empty list, a null list and a null replacement text each return false.
    EXPECT_FALSE(ReplaceFirstListEntry(&list, L"x"));
    EXPECT_FALSE(ReplaceFirstListEntry(nullptr, L"x"));
    list.push_back(new wchar_t[2]{L'a', 0});
    EXPECT_FALSE(ReplaceFirstListEntry(&list, nullptr));
    EXPECT_TRUE(ReplaceFirstListEntry(&list, L"replaced"));
    EXPECT_EQ(std::wstring(list[0]), L"replaced");
    // Only the first entry is freed here; after the call it holds the replacement text.
    delete[] list[0];
}
