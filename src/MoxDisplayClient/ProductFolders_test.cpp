/*
 * Tests path building in the product folders: the separator rule, the fixed folder names, the data
 * root's folders and the process-wide record. A global environment points PROGRAMDATA at a
 * temporary folder before any test, so the first GetProductRoot call, made inside a test, builds
 * the root from it. The record then stays for the whole executable, and the later tests rely on
 * its state.
 */
#include "MoxDisplayClient/ProductFolders.h"

#include "common/StringUtils.h"
#include "platform/TestFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace
{

// Every test of this executable runs with the common application-data folder in a temporary
// folder, set before anything asks for the product root.
class ProgramDataEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        m_folder = std::make_unique<MoxPlatform::Testing::TestFolder>();
        // Overwrites any inherited PROGRAMDATA, so the root is built under the test folder and not
        // under the machine's own shared folder.
        ASSERT_EQ(::setenv("PROGRAMDATA", m_folder->Path().c_str(), 1), 0);
    }
    void TearDown() override { m_folder.reset(); }

private:
    std::unique_ptr<MoxPlatform::Testing::TestFolder> m_folder;
};

// Registered during static initialization, so gtest owns the environment and runs its SetUp before
// the first test.
[[maybe_unused]] testing::Environment* const kProgramData =
    testing::AddGlobalTestEnvironment(new ProgramDataEnvironment);

std::wstring ProgramData()
{
    // Reads the variable as it is now, which can differ from the root the record fixed.
    return Utf8ToWide(std::getenv("PROGRAMDATA"));
}

TEST(ProductFolders, PathsAreBuiltFromTheRootAndTheFolderNumbers)
{
    const std::wstring root = L"/pd/Velmora/Tessaweave/";
    // Each row holds a root, the application and data numbers, a file name and the expected path;
    // the empty-root rows show that no separator is added to empty text, so the result can be
    // relative or empty.
    const struct
    {
        std::wstring root;
        std::int32_t application, data;
        const wchar_t* file;
        std::wstring expected;
    } cases[] = {
        {root, 1, 1, L"MachineID.xml", root + L"Common/Data/MachineID.xml"},
        {root, 1, 1, nullptr, root + L"Common/Data/"},
        {root, 0, 0, nullptr, root},
        {root, 1, 0, nullptr, root + L"Common/"},
        {root, 0, 1, L"x.xml", root + L"Data/x.xml"},
        {root, 7, 17, L"x.xml", root + L"x.xml"}, // numbers without a folder name add none
        {L"/pd", 7, 0, nullptr, L"/pd/"},         // but the separator rule still applies
        {L"", 1, 1, L"f", L"Common/Data/f"},
        {L"", 0, 0, L"f", L"f"},
        {L"", 5, 5, nullptr, L""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(WideToUtf8(c.expected));
        // Labels a failure with the row's expected path, since every row shares one assertion.
        EXPECT_EQ(BuildProductPath(c.root, c.application, c.data, c.file), c.expected);
    }
}

TEST(ProductFolders, ATrailingSeparatorIsAddedOnlyWhenMissing)
{
    // The last pair shows a trailing backslash is not taken for a separator: "data\" still gets a
    // '/'.
    for (const auto& [text, expected] : {std::pair<std::wstring, std::wstring>{L"", L""},
                                         {L"/data/", L"/data/"},
                                         {L"/data", L"/data/"},
                                         {L"data\\", L"data\\/"}})
    {
        std::wstring folder = text;
        AddTrailingBackslash(folder);
        EXPECT_EQ(folder, expected);
        // Starts from other text to show that AssignFolderPath replaces the folder and does not
        // append to it.
        std::wstring assigned = L"old";
        AssignFolderPath(assigned, text);
        EXPECT_EQ(assigned, expected);
    }
    // CombinePath gives the same root whether or not the folder ends in '/'.
    EXPECT_EQ(BuildProductRoot(L"/srv/station"), L"/srv/station/Velmora/Tessaweave/");
    EXPECT_EQ(BuildProductRoot(L"/srv/station/"), L"/srv/station/Velmora/Tessaweave/");
}

TEST(ProductFolders, TheDataRootsFoldersEndInASeparator)
{
    const struct
    {
        std::wstring root, log, data, fonts;
    } cases[] = {
        {L"/var/lib/station/", L"/var/lib/station/Log/", L"/var/lib/station/Data/", L"/var/lib/station/Fonts/"},
        {L"/var/lib/station", L"/var/lib/station/Log/", L"/var/lib/station/Data/", L"/var/lib/station/Fonts/"},
        {L"relative/", L"relative/Log/", L"relative/Data/", L"relative/Fonts/"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(GetLogFolder(c.root), c.log);
        EXPECT_EQ(GetDataFolder(c.root), c.data);
        EXPECT_EQ(GetFontsFolder(c.root), c.fonts);
    }
}

TEST(ProductFolders, TheProductRootLiesUnderProgramDataAndStaysThere)
{
    // Built from the folder the global environment set, which the record must already match.
    const std::wstring root = ProgramData() + L"/Velmora/Tessaweave/";
    EXPECT_EQ(GetProductRoot().GetRoot(), root);
    EXPECT_EQ(BuildCommonPath(kDataFolderData, L"MachineID.xml"), root + L"Common/Data/MachineID.xml");

    // Fixed for the process: a later change of the environment does not move it.
    const std::wstring saved = ProgramData();
    // Changed only to show the record ignores it, then restored for any later test that reads
    // ProgramData.
    ASSERT_EQ(::setenv("PROGRAMDATA", "/elsewhere", 1), 0);
    EXPECT_EQ(GetProductRoot().GetRoot(), root);
    ASSERT_EQ(::setenv("PROGRAMDATA", WideToUtf8(saved).c_str(), 1), 0);
}

TEST(ProductFolders, TheApplicationPathFollowsTheRecordsApplicationFolder)
{
    // Assumes no earlier test has left the record's number other than its initial Common.
    EXPECT_EQ(GetProductRoot().GetApplicationFolder(), kApplicationFolderCommon);
    EXPECT_EQ(BuildApplicationPath(kDataFolderData, L"MachineID.xml"),
              BuildCommonPath(kDataFolderData, L"MachineID.xml"));
    SetApplicationFolder(kApplicationFolderNone);
    EXPECT_EQ(BuildApplicationPath(kDataFolderData, L"MachineID.xml"),
              GetProductRoot().GetRoot() + L"Data/MachineID.xml");
    EXPECT_EQ(BuildCommonPath(kDataFolderData, nullptr), GetProductRoot().GetRoot() + L"Common/Data/");
    // Restores the process-wide number; failed EXPECTs do not return early, so this still runs
    // after one.
    SetApplicationFolder(kApplicationFolderCommon);
}

} // namespace
