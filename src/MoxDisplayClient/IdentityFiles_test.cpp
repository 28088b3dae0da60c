#include "MoxDisplayClient/IdentityFiles.h"

#include "MoxDisplayClient/ProductFolders.h"
#include "MoxDisplayClient/XmlFileTestSupport.h"
#include "common/FileUtils.h"
#include "platform/TestFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{

using namespace MoxDisplayClientTesting;

const GUID kSampleId{0x0f1e2d3c, 0x4b5a, 0x6978, {0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0}};
const std::wstring kSampleText = L"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

std::wstring IdentityDocument(const std::wstring& root, const std::wstring& element, const std::wstring& inside)
{
    return L"<?xml version=\"1.0\" encoding=\"utf-16\" ?>\r\n<!--Velmora-->\r\n<" + root + L">\r\n  <" + element +
           L">" + inside + L"</" + element + L">\r\n</" + root + L">\r\n";
}

std::wstring ApplicationDocument(const std::wstring& inside)
{
    return IdentityDocument(L"ApplicationID.xml", L"ApplicationID", inside);
}

ino_t Inode(const fs::path& path)
{
    struct stat st
    {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string ExpectedAsRead(const std::string& root, const std::string& element, const std::wstring& guid)
{
    return "mark\n<?xml version=\"1.0\" encoding=\"utf-16\" ?>\n#comment=Velmora\n/" + root + "=\n/" + root + "/" +
           element + "=" + WideToUtf8(guid) + "\n";
}

bool IsVersionFour(const GUID& guid)
{
    return (guid.Data3 >> 12) == 4 && (guid.Data4[0] & 0xC0) == 0x80;
}

class IdentityFile : public testing::Test
{
protected:
    IdentityFile() { fs::create_directories(m_root.Path() / "Data"); }
    fs::path Path() const { return m_root.Path() / "Data" / "ApplicationID.xml"; }
    std::wstring WidePath() const { return Utf8ToWide(Path().string()); }

    MoxPlatform::Testing::TestFolder m_root;
};

TEST_F(IdentityFile, AMissingIdentityIsMadeOnceAndKept)
{
    GUID read = kSampleId;
    EXPECT_FALSE(ReadApplicationId(WidePath(), read));
    EXPECT_TRUE(GuidEquals(read, kSampleId));

    const GUID first = ReadOrCreateApplicationId(WidePath());
    EXPECT_FALSE(GuidEquals(first, kNullGuid));
    EXPECT_TRUE(IsVersionFour(first));
    EXPECT_EQ(ReadWithPython(Path()), ExpectedAsRead("ApplicationID.xml", "ApplicationID", GuidToString(first)));

    // The next starts read the same identity and leave the file alone.
    const ino_t inode = Inode(Path());
    const std::string bytes = ReadBytes(Path());
    for (int start = 0; start < 3; ++start)
    {
        EXPECT_TRUE(GuidEquals(ReadOrCreateApplicationId(WidePath()), first));
        EXPECT_EQ(Inode(Path()), inode);
        EXPECT_EQ(ReadBytes(Path()), bytes);
    }
}

TEST_F(IdentityFile, EveryFileShapeIsReadOrReplaced)
{
    for (const FileShapeCase& c : kFileShapes)
    {
        SCOPED_TRACE(c.what);
        WriteShape(Path(), c.shape, ApplicationDocument(kSampleText));
        GUID read = kNullGuid;
        EXPECT_EQ(ReadApplicationId(WidePath(), read), c.loads);
        EXPECT_TRUE(GuidEquals(read, c.loads ? kSampleId : kNullGuid));

        const ino_t inode = Inode(Path());
        const GUID kept = ReadOrCreateApplicationId(WidePath());
        if (c.loads)
        {
            EXPECT_TRUE(GuidEquals(kept, kSampleId));
            EXPECT_EQ(Inode(Path()), inode);
        }
        else
        {
            EXPECT_TRUE(IsVersionFour(kept));
            EXPECT_EQ(ReadWithPython(Path()), ExpectedAsRead("ApplicationID.xml", "ApplicationID", GuidToString(kept)));
        }
    }
}

TEST_F(IdentityFile, OnlyAGuidInItsTextFormIsKept)
{
    const struct
    {
        const char* what;
        std::wstring document;
        bool loads;     // ReadApplicationId's result
        bool readsNull; // the GUID read is the null GUID (else it is left unchanged or the sample)
        bool kept;      // the sample survives ReadOrCreateApplicationId
    } cases[] = {
        {"the text form", ApplicationDocument(kSampleText), true, false, true},
        {"upper case", ApplicationDocument(L"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"), true, false, true},
        {"blanks and line breaks around it", ApplicationDocument(L"\r\n    " + kSampleText + L"  \r\n  "), true, false,
         true},
        {"braces", ApplicationDocument(L"{" + kSampleText + L"}"), true, true, false},
        {"an empty element", ApplicationDocument(L""), true, true, false},
        {"not a GUID", ApplicationDocument(L"station seven"), true, true, false},
        {"one digit short", ApplicationDocument(kSampleText.substr(1)), true, true, false},
        {"the null GUID", ApplicationDocument(L"00000000-0000-0000-0000-000000000000"), true, true, false},
        {"a child element instead of text", ApplicationDocument(L"<Id>" + kSampleText + L"</Id>"), true, true, false},
        {"no identifier element", IdentityDocument(L"ApplicationID.xml", L"MachineID", kSampleText), true, false,
         false},
        {"another root", IdentityDocument(L"MachineID.xml", L"ApplicationID", kSampleText), true, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        WriteBytes(Path(), Utf16Bytes(c.document, true));
        GUID read = kSampleId;
        EXPECT_EQ(ReadApplicationId(WidePath(), read), c.loads);
        // Without the elements the GUID is left as it was: here, the sample.
        EXPECT_TRUE(GuidEquals(read, c.readsNull ? kNullGuid : kSampleId));

        const ino_t inode = Inode(Path());
        const GUID kept = ReadOrCreateApplicationId(WidePath());
        EXPECT_EQ(GuidEquals(kept, kSampleId), c.kept);
        if (c.kept)
        {
            EXPECT_EQ(Inode(Path()), inode); // not rewritten
        }
        else
        {
            EXPECT_TRUE(IsVersionFour(kept));
            // Sent and written in lower case, read back by an independent reader.
            EXPECT_EQ(ReadWithPython(Path()), ExpectedAsRead("ApplicationID.xml", "ApplicationID", GuidToString(kept)));
            EXPECT_TRUE(GuidEquals(ReadOrCreateApplicationId(WidePath()), kept));
        }
    }
}

TEST_F(IdentityFile, TheMachineIdentityLivesInTheProductsCommonDataFolder)
{
    const std::wstring path = BuildCommonPath(kDataFolderData, kMachineIdFileName);
    EXPECT_EQ(path, Utf8ToWide(std::getenv("PROGRAMDATA")) + L"/Velmora/Tessaweave/Common/Data/MachineID.xml");
    std::uint32_t error = 0;
    ASSERT_TRUE(CreateDirectoryTree(GetDirectoryName(path), error));

    const GUID machine = ReadOrCreateMachineId(path);
    EXPECT_TRUE(IsVersionFour(machine));
    EXPECT_EQ(ReadWithPython(WideToUtf8(path)), ExpectedAsRead("MachineID.xml", "MachineID", GuidToString(machine)));
    GUID read = kNullGuid;
    EXPECT_TRUE(ReadMachineId(path, read));
    EXPECT_TRUE(GuidEquals(read, machine));
    EXPECT_TRUE(GuidEquals(ReadOrCreateMachineId(path), machine));

    // Each file has its own names: an application file read as the machine's holds no GUID.
    read = kSampleId;
    EXPECT_TRUE(ReadApplicationId(path, read));
    EXPECT_TRUE(GuidEquals(read, kSampleId));
    EXPECT_TRUE(WriteMachineId(kSampleId, path));
    EXPECT_TRUE(ReadMachineId(path, read));
    EXPECT_TRUE(GuidEquals(read, kSampleId));
    fs::remove_all(WideToUtf8(GetProductRoot().GetRoot()));
}

TEST_F(IdentityFile, AnIdentityThatCannotBeWrittenIsUsedForThisRunOnly)
{
    const std::wstring nowhere = Utf8ToWide((m_root.Path() / "missing" / "ApplicationID.xml").string());
    EXPECT_FALSE(WriteApplicationId(kSampleId, nowhere));
    GUID read = kNullGuid;
    EXPECT_FALSE(ReadApplicationId(nowhere, read));
    EXPECT_FALSE(ReadApplicationId(L"", read));
    const GUID first = ReadOrCreateApplicationId(nowhere);
    const GUID second = ReadOrCreateApplicationId(nowhere);
    EXPECT_TRUE(IsVersionFour(first));
    EXPECT_TRUE(IsVersionFour(second));
    EXPECT_FALSE(GuidEquals(first, second));

    // A failed write leaves the old file whole: a new identity for this run, the old file for the next.
    const std::string nullFile = Utf16Bytes(ApplicationDocument(L"00000000-0000-0000-0000-000000000000"), true);
    WriteBytes(Path(), nullFile);
    GUID made = kNullGuid;
    WithFileSizeLimit(64, [&] { made = ReadOrCreateApplicationId(WidePath()); });
    EXPECT_TRUE(IsVersionFour(made));
    EXPECT_EQ(ReadBytes(Path()), nullFile);
    EXPECT_EQ(std::distance(fs::directory_iterator(Path().parent_path()), fs::directory_iterator()), 1);
    EXPECT_FALSE(GuidEquals(ReadOrCreateApplicationId(WidePath()), made));
}

} // namespace
