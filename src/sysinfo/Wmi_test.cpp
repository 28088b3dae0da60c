/*
 * Tests the WMI layer end to end. Each test builds a SystemFixture tree, writes the Linux files
 * that the answers read, runs WQL through a fresh CWmiConnection and checks the property values.
 * The helpers wrap the raw owned list in a unique_ptr and turn a property into text, or into a
 * marker for a missing or non-text value. Fixtures are created per case inside loops so that files
 * from one case do not reach the next. ThisMachine has no fixture and reads the host's files under
 * the default roots.
 */
#include "sysinfo/Wmi.h"

#include "sysinfo/SmbiosTestTables_test.h"
#include "sysinfo/SystemFixture_test.h"

#include <gtest/gtest.h>
#include <memory>

namespace
{
std::wstring textProperty(const CWmiObject& object, const wchar_t* name)
{
    VARIANT value;
    VariantInit(&value);
    if (!object.GetProperty(name, &value))
    {
        return L"<missing>";
    }
    // A present but non-text property, such as VT_NULL, gets its own marker so that tests can tell
    // it apart from a missing one.
    return value.vt == VT_BSTR ? value.bstrVal : L"<not text>";
}

std::unique_ptr<CWmiObjectList> query(const wchar_t* wmiNamespace, const wchar_t* wql)
{
    CWmiConnection connection(wmiNamespace);
    // The list outlives the connection; a null result stays a null unique_ptr, which the tests
    // check first.
    return std::unique_ptr<CWmiObjectList>(connection.ExecQuery(wql));
}
} // namespace

TEST(Wmi, OperatingSystemFromOsReleaseAndKernel)
{
    struct Case
    {
        const char* osRelease;
        const char* kernel;
        const wchar_t* caption;
        const wchar_t* version;
    } cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "6.1.0-18-amd64\n",
         L"Debian GNU/Linux 12 (bookworm)", L"6.1.0"},
        {"PRETTY_NAME=\"Kiosk \\\"OS\\\"\"\n", "6.8.12\n", L"Kiosk \"OS\"", L"6.8.12"},
        {"PRETTY_NAME='Single quoted'\n", "5.10.0\n", L"Single quoted", L"5.10.0"},
        {"NAME=Alpine\n", "6.6\n", L"Alpine", L"6.6"},
    };
    // The cases cover escaped quotes inside double quotes, a single-quoted value, an unquoted NAME
    // used when PRETTY_NAME is absent, and a two-part kernel release.
    for (const auto& c : cases)
    {
        SystemFixture machine;
        machine.Write("etc/os-release", c.osRelease);
        machine.Write("proc/sys/kernel/osrelease", c.kernel);
        auto list = query(nullptr, L"SELECT * FROM Win32_OperatingSystem");
        ASSERT_TRUE(list);
        ASSERT_EQ(list->GetCount(), 1u);
        EXPECT_EQ(textProperty(*list->GetAt(0), L"Caption"), c.caption);
        EXPECT_EQ(textProperty(*list->GetAt(0), L"Version"), c.version);
        EXPECT_EQ(textProperty(*list->GetAt(0), L"CSDVersion"), L"");
        std::wstring architecture = textProperty(*list->GetAt(0), L"OSArchitecture");
        // The architecture comes from the host's uname, which the fixture cannot redirect, so
        // either answer is accepted.
        EXPECT_TRUE(architecture == L"64-bit" || architecture == L"32-bit");
    }
}

TEST(Wmi, OsReleaseFallsBackToUsrLib)
{
    SystemFixture machine;
    machine.Write("usr/lib/os-release", "PRETTY_NAME=\"Vendor OS\"\n");
    // Lower-case namespace, keywords, class and property names must all match, and the missing
    // /etc/os-release forces the /usr/lib fallback.
    auto list = query(L"root\\cimv2", L"select Caption from win32_operatingsystem");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->GetCount(), 1u);
    EXPECT_EQ(textProperty(*list->GetAt(0), L"caption"), L"Vendor OS");
}

TEST(Wmi, ComputerSystemSelectedProperties)
{
    SystemFixture machine;
    machine.Write("sys/class/dmi/id/sys_vendor", "Brant Computers\n");
    machine.Write("sys/class/dmi/id/product_name", "Slimnode 3\n");
    auto list = query(nullptr, L"SELECT Manufacturer, Model FROM Win32_ComputerSystem");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->GetCount(), 1u);
    EXPECT_EQ(textProperty(*list->GetAt(0), L"Manufacturer"), L"Brant Computers");
    EXPECT_EQ(textProperty(*list->GetAt(0), L"Model"), L"Slimnode 3");
    // Caption was not selected and is not part of this class's answer, so the lookup fails.
    EXPECT_EQ(textProperty(*list->GetAt(0), L"Caption"), L"<missing>");
}

TEST(Wmi, ComputerSystemWithoutDmiIsNotText)
{
    SystemFixture machine;
    auto list = query(nullptr, L"SELECT Manufacturer, Model FROM Win32_ComputerSystem");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->GetCount(), 1u);
    // Without DMI files the properties exist but hold VT_NULL.
    EXPECT_EQ(textProperty(*list->GetAt(0), L"Model"), L"<not text>");
}

TEST(Wmi, QueriesWithoutAnswers)
{
    SystemFixture machine;
    struct Case
    {
        const wchar_t* wmiNamespace;
        const wchar_t* wql;
        bool isNull;
    } cases[] = {
        {nullptr, L"SELECT * FROM Win32_Processor", false},
        {nullptr, L"SELECT Nonsense FROM Win32_OperatingSystem", false},
        {nullptr, L"SELECT * FROM Win32_OperatingSystem WHERE Primary = TRUE", false},
        {nullptr, L"DELETE everything", false},
        {nullptr, L"", false},
        {L"ROOT\\WMI", L"SELECT * FROM Win32_OperatingSystem", false},
        {L"ROOT\\Nowhere", L"SELECT * FROM Win32_OperatingSystem", true},
    };
    for (const auto& c : cases)
    {
        auto list = query(c.wmiNamespace, c.wql);
        EXPECT_EQ(list == nullptr, c.isNull) << c.wql;
        if (list)
        {
            EXPECT_EQ(list->GetCount(), 0u) << c.wql;
        }
    }
    // An unknown namespace also leaves the connection unconnected, and the SMBIOS enumeration
    // returns null.
    EXPECT_FALSE(CWmiConnection(L"ROOT\\Nowhere").IsConnected());
    EXPECT_EQ(CWmiConnection(L"ROOT\\Nowhere").EnumerateSmbiosTables(), nullptr);
}

TEST(Wmi, RawSmbiosTables)
{
    SystemFixture machine;
    Bytes table = Concat({SmbiosSystem("MOX", "T31"), SmbiosEnd()});
    // SMBiosData must come back byte for byte as the table file written here.
    machine.Write("sys/firmware/dmi/tables/DMI", table);
    machine.Write("sys/firmware/dmi/tables/smbios_entry_point", SmbiosEntryPoint3(3, 3));
    CWmiConnection connection(L"ROOT\\WMI");
    std::unique_ptr<CWmiObjectList> list(connection.EnumerateSmbiosTables());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->GetCount(), 1u);
    VARIANT major;
    VARIANT data;
    ASSERT_TRUE(list->GetAt(0)->GetProperty(L"SmbiosMajorVersion", &major));
    ASSERT_TRUE(list->GetAt(0)->GetProperty(L"SMBiosData", &data));
    EXPECT_EQ(major.vt, VT_UI1);
    EXPECT_EQ(major.bVal, 3);
    EXPECT_EQ(data.vt, VT_ARRAY | VT_UI1);
    EXPECT_EQ(data.byteArray, table);
}

TEST(Wmi, ThisMachine)
{
    auto list = query(nullptr, L"SELECT * FROM Win32_OperatingSystem");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->GetCount(), 1u);
    EXPECT_FALSE(textProperty(*list->GetAt(0), L"Caption").empty());
    std::wstring version = textProperty(*list->GetAt(0), L"Version");
    unsigned major = 0;
    // The host's Version must start with an unsigned number for swscanf to read one field.
    EXPECT_EQ(swscanf(version.c_str(), L"%u", &major), 1) << version;
}
