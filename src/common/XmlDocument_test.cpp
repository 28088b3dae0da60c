#include "common/XmlDocument.h"

#include "common/StringUtils.h"
#include "common/TemporaryTestSupport.h"
#include "common/XmlValues.h"
#include "platform/TestFolder.h"
#include "platform/TestUser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

Bytes Utf16(const std::wstring& text, bool mark)
{
    return ToBytes((mark ? std::string("\xFF\xFE") : std::string()) + WideToUtf16Le(text));
}

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class XmlFiles : public testing::Test
{
protected:
    std::wstring Write(const std::string& name, const Bytes& bytes)
    {
        return Utf8ToWide(m_folder.Write(name, bytes).string());
    }

    MoxPlatform::Testing::TestFolder m_folder;
};

const std::wstring kSettings =
    L"<?xml version=\"1.0\" ?>\r\n<Settings><Name>K\u00fcche &#x20AC;</Name><Size>42</Size></Settings>";

TEST_F(XmlFiles, LoadsUtf16WithOrWithoutAMarkAndUtf8)
{
    const std::string utf8 = WideToUtf8(kSettings);
    struct Case
    {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"UTF-16LE with a mark", Utf16(kSettings, true)},
        {"UTF-16LE without a mark", Utf16(kSettings, false)},
        {"UTF-16LE starting with a line break", Utf16(L"\r\n" + kSettings, false)},
        {"UTF-16LE with an odd byte at the end",
         [] {
             auto b = Utf16(kSettings, true);
             b.push_back('x');
             return b;
         }()},
        {"UTF-16LE with text after a NUL", Utf16(kSettings + std::wstring(1, L'\0') + L"<<garbage", true)},
        {"UTF-8 with a mark", ToBytes("\xEF\xBB\xBF" + utf8)},
        {"UTF-8 without a mark", ToBytes(utf8)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::wstring path = Write("settings.xml", c.bytes);
        TiXmlDocument document;
        ASSERT_TRUE(LoadXmlFile(document, path.c_str())) << document.ErrorDesc();
        EXPECT_EQ(Utf8ToWide(document.ValueStr()), path);
        std::wstring name;
        int size = 0;
        EXPECT_TRUE(GetXmlElementText(document.RootElement()->FirstChildElement("Name"), name));
        EXPECT_EQ(name, L"K\u00fcche \u20AC"); // the character reference above 127 survives
        EXPECT_TRUE(GetXmlElementInt(document.RootElement()->FirstChildElement("Size"), size));
        EXPECT_EQ(size, 42);
        // Loading again from the remembered name replaces the content.
        EXPECT_TRUE(LoadXmlFile(document));
        EXPECT_EQ(document.RootElement()->NextSiblingElement(), nullptr);
    }
}

TEST_F(XmlFiles, RefusesFilesThatCannotBeReadOrParsed)
{
    Bytes garbage(4096);
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<uint8_t>(i * 7919 % 251);
    std::wstring deep;
    for (int i = 0; i < 100000; ++i)
        deep += L"<a>";
    const Bytes truncated = Utf16(kSettings.substr(0, kSettings.size() - 12), true);
    struct Case
    {
        const char* what;
        std::wstring path;
        int errorId;
    } cases[] = {
        {"an empty file", Write("empty.xml", {}), 2},
        {"a missing file", Write("present.xml", {}) + L".missing", 2},
        {"a folder", Utf8ToWide(m_folder.Path().string()), 2},
        {"a FIFO, which must not block the load",
         [&] {
             const fs::path p = m_folder.Path() / "fifo.xml";
             ::mkfifo(p.c_str(), 0644);
             return Utf8ToWide(p.string());
         }(),
         2},
        {"a truncated file", Write("cut.xml", truncated), TiXmlBase::TIXML_ERROR_READING_END_TAG},
        {"binary garbage", Write("garbage.xml", garbage), 0},
        {"only a mark", Write("mark.xml", ToBytes("\xFF\xFE")), TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY},
        {"nesting deeper than any settings file", Write("deep.xml", Utf16(deep, true)), TiXmlBase::TIXML_ERROR},
        {"a file above the size bound",
         [&] {
             const fs::path p = m_folder.Path() / "huge.xml";
             std::ofstream(p) << "<a/>";
             fs::resize_file(p, kXmlMaxFileSize + 1);
             return Utf8ToWide(p.string());
         }(),
         2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TiXmlDocument document;
        EXPECT_FALSE(LoadXmlFile(document, c.path.c_str()));
        EXPECT_TRUE(document.Error());
        if (c.errorId != 0)
        {
            EXPECT_EQ(document.ErrorId(), c.errorId) << document.ErrorDesc();
        }
        if (c.errorId == 2)
        {
            EXPECT_STREQ(document.ErrorDesc(), "Failed to open file");
        }
    }
}

TEST_F(XmlFiles, AReadOnlyFileLoadsAndASaveLeavesItAsItWas)
{
    // No write permission bit at all: read-only for everyone, root included.
    const Bytes bytes = Utf16(L"<a>1</a>", true);
    const fs::path path = m_folder.Write("readonly.xml", bytes);
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    TiXmlDocument document;
    ASSERT_TRUE(LoadXmlFile(document, Utf8ToWide(path.string()).c_str())) << document.ErrorDesc();
    int value = 0;
    EXPECT_TRUE(GetXmlElementInt(document.RootElement(), value));
    EXPECT_EQ(value, 1);

    SetXmlElementText(document.RootElement(), L"2");
    EXPECT_FALSE(SaveXmlFile(document, true));
    EXPECT_EQ(ReadAll(path), std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(std::distance(fs::directory_iterator(m_folder.Path()), fs::directory_iterator()), 1)
        << "nothing left beside it";
}

// As an ordinary user in a folder it may write: root's configuration (0644) and its own read-only
// file (0444) load, a save leaves each byte for byte as it was, and a new file is still saved.
TEST_F(XmlFiles, AsAnOrdinaryUserFilesItMayOnlyReadLoadAndStay)
{
    if (const std::string why = MoxPlatform::Testing::WhyNotAsNobody(); !why.empty())
        GTEST_SKIP() << why;
    fs::permissions(m_folder.Path(), fs::perms::all);
    const Bytes bytes = Utf16(L"<a>1</a>", true);
    struct Case
    {
        const char* what;
        const char* name;
        fs::perms permissions;
        bool nobodysOwn;
    } cases[] = {
        {"root's configuration", "root.xml",
         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read, false},
        {"its own read-only file", "own.xml", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const fs::path path = m_folder.Write(c.name, bytes);
        if (c.nobodysOwn)
            MoxPlatform::Testing::GiveToNobody(path);
        fs::permissions(path, c.permissions);
        const std::wstring widePath = Utf8ToWide(path.string());
        const std::wstring freshPath = Utf8ToWide((m_folder.Path() / "fresh.xml").string());
        // The child's steps, as its exit status: 0 all as expected.
        const int result = MoxPlatform::Testing::RunAsNobody([&] {
            TiXmlDocument document;
            if (!LoadXmlFile(document, widePath.c_str()))
                return 1;
            int value = 0;
            if (!GetXmlElementInt(document.RootElement(), value) || value != 1)
                return 2;
            SetXmlElementText(document.RootElement(), L"2");
            if (SaveXmlFile(document, widePath.c_str(), true, false))
                return 3;
            if (!SaveXmlFile(document, freshPath.c_str(), true, false))
                return 4;
            return 0;
        });
        EXPECT_EQ(result, 0) << "1 not loaded, 2 wrong value, 3 replaced, 4 a new file not saved";
        EXPECT_EQ(ReadAll(path), std::string(bytes.begin(), bytes.end()));
        EXPECT_EQ(ReadAll(m_folder.Path() / "fresh.xml"), "\xFF\xFE" + WideToUtf16Le(L"<a>2</a>\r\n"));
        fs::remove(m_folder.Path() / "fresh.xml");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(m_folder.Path()), fs::directory_iterator()), 2)
        << "nothing left beside them";
}

TEST_F(XmlFiles, SavesUtf16WithAMarkLaidOutWithTwoSpacesAndCrLf)
{
    TiXmlDocument document;
    document.LinkEndChild(new TiXmlDeclaration("1.0", "utf-16", ""));
    auto* root = new TiXmlElement("Settings");
    document.LinkEndChild(root);
    auto* name = new TiXmlElement("Name");
    root->LinkEndChild(name);
    SetXmlElementText(name, L"K\u00fcche & \"Bar\"");
    auto* window = new TiXmlElement("Window");
    window->SetAttribute("x", "1");
    root->LinkEndChild(window);
    auto* empty = new TiXmlElement("Empty");
    root->LinkEndChild(empty);
    const fs::path path = m_folder.Path() / "saved.xml";
    ASSERT_TRUE(SaveXmlFile(document, Utf8ToWide(path.string()).c_str(), true, false));

    const std::wstring expected = L"<?xml version=\"1.0\" encoding=\"utf-16\" ?>\r\n"
                                  L"<Settings>\r\n"
                                  L"  <Name>K\u00fcche &amp; &quot;Bar&quot;</Name>\r\n"
                                  L"  <Window x=\"1\" />\r\n"
                                  L"  <Empty />\r\n"
                                  L"</Settings>\r\n";
    EXPECT_EQ(ReadAll(path), "\xFF\xFE" + WideToUtf16Le(expected));
    // Nothing is left beside it, and what was saved loads back.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_folder.Path()), fs::directory_iterator()), 1);
    TiXmlDocument loaded;
    ASSERT_TRUE(LoadXmlFile(loaded, Utf8ToWide(path.string()).c_str()));
    std::wstring text;
    EXPECT_TRUE(GetXmlElementText(loaded.RootElement()->FirstChildElement("Name"), text));
    EXPECT_EQ(text, L"K\u00fcche & \"Bar\"");

    // Without the mark the text is UTF-8.
    ASSERT_TRUE(SaveXmlFile(document, Utf8ToWide(path.string()).c_str(), true, true));
    EXPECT_EQ(ReadAll(path), WideToUtf8(expected));
}

TEST_F(XmlFiles, SavingReplacesTheFileWholeOrNotAtAll)
{
    const fs::path path = m_folder.Path() / "settings.xml";
    std::ofstream(path) << "old";
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    TiXmlDocument document;
    document.LinkEndChild(new TiXmlElement("New"));
    document.SetValue(path.string());
    ASSERT_TRUE(SaveXmlFile(document, true));
    EXPECT_EQ(ReadAll(path), "\xFF\xFE" + WideToUtf16Le(L"<New />\r\n"));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // A folder that does not exist, and a path that is a folder: false, nothing changed.
    EXPECT_FALSE(SaveXmlFile(document, Utf8ToWide((m_folder.Path() / "no" / "x.xml").string()).c_str(), true, false));
    const fs::path folder = m_folder.Path() / "folder.xml";
    fs::create_directory(folder);
    fs::create_directory(folder / "inside");
    EXPECT_FALSE(SaveXmlFile(document, Utf8ToWide(folder.string()).c_str(), true, false));
    EXPECT_TRUE(fs::exists(folder / "inside"));
    EXPECT_FALSE(SaveXmlFile(document, nullptr, true, false));
    EXPECT_EQ(std::distance(fs::directory_iterator(m_folder.Path()), fs::directory_iterator()), 2);
}

// A settings or identity file that is a link to a managed file: the managed file is replaced,
// the link stays. A link whose end is missing gets its file created there; one that leads
// nowhere a file can be made, or round in a loop, or to a read-only file, saves nothing.
TEST_F(XmlFiles, ALinkIsSavedWhereItsChainEndsAndStaysALink)
{
    const fs::path data = m_folder.Path() / "data";
    const fs::path managed = m_folder.Path() / "managed";
    fs::create_directories(data / "sub");
    fs::create_directories(managed);
    const std::string old = "old";
    for (const char* name : {"absolute.xml", "relative.xml", "readonly.xml"})
        std::ofstream(managed / name) << old;
    fs::permissions(managed / "absolute.xml", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::permissions(managed / "readonly.xml", fs::perms::owner_read | fs::perms::group_read);
    fs::create_symlink(managed / "absolute.xml", data / "absolute.xml");
    fs::create_symlink("sub/relative.xml", data / "chain.xml");
    fs::create_symlink("../../managed/relative.xml", data / "sub" / "relative.xml");
    fs::create_symlink("../managed/created.xml", data / "dangling.xml");
    fs::create_symlink("../unmounted/gone.xml", data / "nowhere.xml");
    fs::create_symlink("loop-b.xml", data / "loop-a.xml");
    fs::create_symlink("loop-a.xml", data / "loop-b.xml");
    fs::create_symlink(managed / "readonly.xml", data / "readonly.xml");

    TiXmlDocument document;
    document.LinkEndChild(new TiXmlElement("New"));
    const std::string saved = "\xFF\xFE" + WideToUtf16Le(L"<New />\r\n");
    const struct
    {
        const char* link;
        const char* end; // in managed/, or nothing
        bool saves;
        fs::perms permissions;
    } cases[] = {
        {"absolute.xml", "absolute.xml", true, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read},
        {"chain.xml", "relative.xml", true,
         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read},
        {"dangling.xml", "created.xml", true,
         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read},
        {"nowhere.xml", nullptr, false, fs::perms::none},
        {"loop-a.xml", nullptr, false, fs::perms::none},
        {"readonly.xml", "readonly.xml", false, fs::perms::owner_read | fs::perms::group_read},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.link);
        const fs::path link = data / c.link;
        const fs::path linkText = fs::read_symlink(link);
        EXPECT_EQ(SaveXmlFile(document, Utf8ToWide(link.string()).c_str(), true, false), c.saves);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), linkText);
        if (c.end != nullptr)
        {
            EXPECT_EQ(ReadAll(managed / c.end), c.saves ? saved : old);
            EXPECT_EQ(fs::status(managed / c.end).permissions() & fs::perms::all, c.permissions);
        }
        if (c.saves)
        {
            // Read back through the link.
            TiXmlDocument loaded;
            ASSERT_TRUE(LoadXmlFile(loaded, Utf8ToWide(link.string()).c_str()));
            EXPECT_STREQ(loaded.RootElement()->Value(), "New");
        }
    }
    EXPECT_FALSE(fs::exists(m_folder.Path() / "unmounted"));
    // Nothing left beside the links or their ends.
    for (const fs::path& folder : {data, data / "sub", managed})
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_EQ(entry.path().filename().string().find(".xml."), std::string::npos) << entry.path();
}

// The managed file keeps its owner and group: root may give both; an ordinary user gives what it
// may (here not root's group) and saves all the same.
TEST_F(XmlFiles, AReplacedFileKeepsItsOwnerAndGroupWhereTheProcessMaySetThem)
{
    if (const std::string why = MoxPlatform::Testing::WhyNotAsNobody(); !why.empty())
        GTEST_SKIP() << why;
    const MoxPlatform::Testing::TestUser nobody = MoxPlatform::Testing::Nobody();
    fs::permissions(m_folder.Path(), fs::perms::all);
    const fs::path managed = m_folder.Path() / "managed";
    fs::create_directories(managed);
    MoxPlatform::Testing::GiveToNobody(managed);
    TiXmlDocument document;
    document.LinkEndChild(new TiXmlElement("New"));
    const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::group_write | fs::perms::others_read;

    // Root saves a file of nobody's through a link of its own.
    const fs::path nobodys = managed / "nobodys.xml";
    std::ofstream(nobodys) << "old";
    ASSERT_EQ(::chown(nobodys.c_str(), nobody.uid, nobody.gid), 0);
    fs::permissions(nobodys, mode);
    fs::create_symlink(nobodys, m_folder.Path() / "nobodys.xml");
    ASSERT_TRUE(SaveXmlFile(document, Utf8ToWide((m_folder.Path() / "nobodys.xml").string()).c_str(), true, false));
    struct stat st
    {};
    ASSERT_EQ(::stat(nobodys.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody.uid);
    EXPECT_EQ(st.st_gid, nobody.gid);
    EXPECT_EQ(st.st_mode & 07777, 0664u);

    // Nobody saves its own file in root's group: nobody may not give root's group.
    const fs::path shared = managed / "shared.xml";
    std::ofstream(shared) << "old";
    ASSERT_EQ(::chown(shared.c_str(), nobody.uid, 0), 0);
    fs::permissions(shared, mode);
    const std::wstring widePath = Utf8ToWide(shared.string());
    EXPECT_EQ(
        MoxPlatform::Testing::RunAsNobody([&] { return SaveXmlFile(document, widePath.c_str(), true, false) ? 0 : 1; }),
        0);
    ASSERT_EQ(::stat(shared.c_str(), &st), 0);
    EXPECT_EQ(ReadAll(shared), "\xFF\xFE" + WideToUtf16Le(L"<New />\r\n"));
    EXPECT_EQ(st.st_uid, nobody.uid);
    EXPECT_EQ(st.st_gid, nobody.gid);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
}

// An access ACL as the kernel keeps it (the system.posix_acl_access attribute): version 2, then
// entries of tag, permissions and id, sorted by tag.
std::string AccessAcl(uid_t reader)
{
    std::string bytes;
    const auto put = [&](uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    put(2, 4);
    const struct
    {
        uint16_t tag, permissions;
        uint32_t id;
    } entries[] = {
        {0x01, 6, 0xFFFFFFFF}, {0x02, 4, reader}, {0x04, 4, 0xFFFFFFFF}, {0x10, 4, 0xFFFFFFFF}, {0x20, 0, 0xFFFFFFFF}};
    for (const auto& entry : entries)
    {
        put(entry.tag, 2);
        put(entry.permissions, 2);
        put(entry.id, 4);
    }
    return bytes;
}

std::optional<std::string> Attribute(const fs::path& path, const char* name)
{
    std::string value(64 * 1024, '\0');
    const ssize_t size = ::getxattr(path.c_str(), name, value.data(), value.size());
    if (size < 0)
        return std::nullopt;
    value.resize(static_cast<size_t>(size));
    return value;
}

// The station's owner marks the settings file with a user attribute and gives a service account
// read access by an ACL: both stay as they were across a save, with the mode the ACL's mask
// shows. A file that had no ACL gets none from its folder's default ACL.
TEST_F(XmlFiles, AReplacedFileKeepsItsExtendedAttributesAndAccessAcl)
{
    const fs::path path = m_folder.Path() / "settings.xml";
    std::ofstream(path) << "old";
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    if (::setxattr(path.c_str(), "user.station", "kitchen 2", 9, 0) != 0)
        GTEST_SKIP() << "the file system of " << m_folder.Path() << " takes no user attributes: " << strerror(errno);
    const std::string acl = AccessAcl(65534);
    if (::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "the file system of " << m_folder.Path() << " takes no ACLs: " << strerror(errno);
    const std::optional<std::string> aclBefore = Attribute(path, "system.posix_acl_access");
    ASSERT_TRUE(aclBefore);
    const fs::perms mode = fs::status(path).permissions() & fs::perms::all;

    TiXmlDocument document;
    document.LinkEndChild(new TiXmlElement("New"));
    ASSERT_TRUE(SaveXmlFile(document, Utf8ToWide(path.string()).c_str(), true, false));
    EXPECT_EQ(ReadAll(path), "\xFF\xFE" + WideToUtf16Le(L"<New />\r\n"));
    EXPECT_EQ(Attribute(path, "user.station"), std::optional<std::string>("kitchen 2"));
    EXPECT_EQ(Attribute(path, "system.posix_acl_access"), aclBefore);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, mode);

    // A folder whose default ACL came after its file.
    const fs::path folder = m_folder.Path() / "shared";
    fs::create_directory(folder);
    const fs::path plain = folder / "plain.xml";
    std::ofstream(plain) << "old";
    fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_EQ(::setxattr(folder.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0), 0) << strerror(errno);
    ASSERT_TRUE(SaveXmlFile(document, Utf8ToWide(plain.string()).c_str(), true, false));
    EXPECT_EQ(Attribute(plain, "system.posix_acl_access"), std::nullopt);
    EXPECT_EQ(fs::status(plain).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// What describes the file goes across a save: the owner's user attributes and its SELinux label.
// What some privileged program noted on the old file (a trusted.* attribute) and what is bound to
// the old contents (an integrity signature, file capabilities) does not; nor does the mark a save
// gives its temporary where the file system has no inode generations (tmpfs).
TEST_F(XmlFiles, ASaveCarriesOverUserAttributesAndTheLabelOnly)
{
    if (const std::string why = MoxPlatform::Testing::WhyNotAsNobody(); !why.empty())
        GTEST_SKIP() << "only root sets trusted and security attributes";
    const struct
    {
        const char* name;
        std::string value;
        bool carried;
    } cases[] = {
        {"user.station", "kitchen 2", true},
        {"security.selinux", std::string("system_u:object_r:etc_t:s0", 27), true},
        {"trusted.station", "kitchen 2", false},
        {"security.ima", std::string("\x03\x02\x04\x00\x00\x00\x00\x00\x00\x00\x00", 11), false},
        {"security.capability", std::string("\x01\x00\x00\x02", 4) + std::string(16, '\0'), false},
    };
    MoxCommonTesting::TmpfsFolder tmpfs;
    for (const fs::path& folder : {m_folder.Path(), tmpfs.Path()})
    {
        if (folder.empty())
            continue;
        SCOPED_TRACE(folder.string());
        const fs::path path = folder / "settings.xml";
        std::ofstream(path) << "old";
        std::vector<std::string_view> set;
        for (const auto& c : cases)
            if (::setxattr(path.c_str(), c.name, c.value.data(), c.value.size(), 0) == 0)
                set.push_back(c.name);
        if (std::find(set.begin(), set.end(), "trusted.station") == set.end())
        {
            ADD_FAILURE() << "the file system of " << folder << " takes no trusted attributes as root";
            continue;
        }

        TiXmlDocument document;
        document.LinkEndChild(new TiXmlElement("New"));
        ASSERT_TRUE(SaveXmlFile(document, Utf8ToWide(path.string()).c_str(), true, false));
        EXPECT_EQ(ReadAll(path), "\xFF\xFE" + WideToUtf16Le(L"<New />\r\n"));
        for (const auto& c : cases)
        {
            if (std::find(set.begin(), set.end(), c.name) == set.end())
                continue; // not taken here (a policy that refuses the label)
            SCOPED_TRACE(c.name);
            EXPECT_EQ(Attribute(path, c.name), c.carried ? std::optional<std::string>(c.value) : std::nullopt);
        }
        char names[1024];
        const ssize_t size = ::listxattr(path.c_str(), names, sizeof names);
        ASSERT_GE(size, 0);
        for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names + at)) + 1)
            EXPECT_TRUE(std::string_view(names + at) == "user.station" ||
                        std::string_view(names + at) == "security.selinux")
                << names + at;
    }
}

// The way it failed on an overlay over ext4, which gives no inode generation: the save's mark,
// set on the new file before the owner's attributes were copied, took the room of one of them,
// whose copy was refused and passed over, and a file of 21 user attributes was saved with 20. The
// owner's attributes go first, every one is kept, and the temporary goes unnoted where no room is
// left for the mark (reported).
TEST_F(XmlFiles, AFileWhoseUserAttributesFillItsRoomKeepsThemAllThroughASave)
{
    MoxCommonTesting::RemountableFileSystem overlay(m_folder.Path() / "overlay",
                                                    MoxCommonTesting::RemountableFileSystem::EKind::Overlay);
    if (overlay.Path().empty())
        GTEST_SKIP() << overlay.Why();
    const fs::path path = overlay.Path() / "settings.xml";
    std::ofstream(path) << "old";
    // Filled with values of 100 bytes, then smaller ones, until not even one byte more fits.
    std::map<std::string, std::string> attributes;
    for (const std::size_t size : {100, 40, 16, 4, 1})
        for (int i = 0; i < 1000; ++i)
        {
            const std::string name = "user.owner-" + std::to_string(attributes.size());
            const std::string value(size, static_cast<char>('a' + attributes.size() % 26));
            if (::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), XATTR_CREATE) != 0)
            {
                ASSERT_TRUE(errno == ENOSPC || errno == E2BIG) << strerror(errno);
                break;
            }
            attributes[name] = value;
        }
    ASSERT_GT(attributes.size(), 2u);
    if (attributes.size() >= 5000u)
        GTEST_SKIP() << "the file system under the overlay in " << m_folder.Path()
                     << " sets no bound on a file's attributes (ext4 does)";

    MoxCommonTesting::FileReportRecorder reports;
    TiXmlDocument document;
    document.LinkEndChild(new TiXmlElement("New"));
    ASSERT_TRUE(SaveXmlFile(document, Utf8ToWide(path.string()).c_str(), true, false)) << strerror(errno);
    EXPECT_EQ(ReadAll(path), "\xFF\xFE" + WideToUtf16Le(L"<New />\r\n"));
    std::map<std::string, std::string> kept;
    std::vector<char> names(64 * 1024);
    const ssize_t size = ::listxattr(path.c_str(), names.data(), names.size());
    ASSERT_GE(size, 0) << strerror(errno);
    for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names.data() + at)) + 1)
        if (const std::string name = names.data() + at; name.compare(0, 5, "user.") == 0)
            kept[name] = Attribute(path, name.c_str()).value_or("(unreadable)");
    EXPECT_EQ(kept.size(), attributes.size());
    EXPECT_TRUE(kept == attributes);
    EXPECT_EQ(reports.Count(L"Failed to keep the attribute"), 0u);
    EXPECT_EQ(reports.Count(L"is not noted in"), 1u);
}

// The way it failed on ext4, and on an overlay over it: the new file takes its folder's default ACL
// as its access ACL, which took the file's room for attributes before the owner's were copied
// onto it (the inherited ACL went only after), and a file of 2 user attributes that fill the
// room was saved with 1 ("Failed to keep the attribute 'user.o0' ... No space left on device").
// The inherited ACL goes first: every attribute is kept, and the file has no ACL, as before.
TEST_F(XmlFiles, InAFolderWithADefaultAclAFileWhoseAttributesFillItsRoomKeepsThemAll)
{
    MoxCommonTesting::LoopFileSystem ext4(m_folder.Path() / "ext4",
                                          MoxCommonTesting::LoopFileSystem::EKind::Ext4With4KiBBlocks);
    if (ext4.Path().empty())
        GTEST_SKIP() << ext4.Why();
    MoxCommonTesting::RemountableFileSystem overlay(ext4.Path() / "overlay",
                                                    MoxCommonTesting::RemountableFileSystem::EKind::Overlay);
    const struct
    {
        const char* name;
        fs::path mounted;
    } cases[] = {{"ext4", ext4.Path()}, {"an overlay over ext4", overlay.Path()}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.mounted.empty())
        {
            std::cout << "[ SKIPPED  ] " << c.name << ": " << overlay.Why() << std::endl;
            continue;
        }
        const fs::path folder = c.mounted / "shared";
        fs::create_directories(folder);
        const fs::path path = folder / "settings.xml";
        std::ofstream(path) << "old";
        // The longest value that still fits, for one attribute and then another: the room is full.
        std::map<std::string, std::string> attributes;
        for (const char* name : {"user.o0", "user.o1"})
        {
            size_t fits = 0, fitsNot = 64 * 1024;
            while (fitsNot - fits > 1)
            {
                const size_t size = (fits + fitsNot) / 2;
                const std::string value(size, name[6]);
                if (::setxattr(path.c_str(), name, value.data(), value.size(), XATTR_CREATE) == 0)
                {
                    fits = size;
                    ASSERT_EQ(::removexattr(path.c_str(), name), 0);
                }
                else
                {
                    ASSERT_TRUE(errno == ENOSPC || errno == E2BIG) << strerror(errno);
                    fitsNot = size;
                }
            }
            ASSERT_GT(fits, 0u) << name;
            attributes[name] = std::string(fits, name[6]);
            ASSERT_EQ(::setxattr(path.c_str(), name, attributes[name].data(), fits, XATTR_CREATE), 0);
        }
        const std::string acl = AccessAcl(65534);
        ASSERT_EQ(::setxattr(folder.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0), 0)
            << strerror(errno);

        MoxCommonTesting::FileReportRecorder reports;
        TiXmlDocument document;
        document.LinkEndChild(new TiXmlElement("New"));
        ASSERT_TRUE(SaveXmlFile(document, Utf8ToWide(path.string()).c_str(), true, false)) << strerror(errno);
        EXPECT_EQ(ReadAll(path), "\xFF\xFE" + WideToUtf16Le(L"<New />\r\n"));
        for (const auto& [name, value] : attributes)
        {
            const std::optional<std::string> kept = Attribute(path, name.c_str());
            EXPECT_TRUE(kept == value) << name << " of " << value.size()
                                       << " bytes: " << (kept ? std::to_string(kept->size()) + " bytes kept" : "lost");
        }
        EXPECT_EQ(Attribute(path, "system.posix_acl_access"), std::nullopt);
        EXPECT_EQ(reports.Count(L"Failed to keep the attribute"), 0u);
        // A file made new in the folder takes its default ACL, as any file made there does.
        const fs::path made = folder / "new.xml";
        ASSERT_TRUE(SaveXmlFile(document, Utf8ToWide(made.string()).c_str(), true, false)) << strerror(errno);
        EXPECT_NE(Attribute(made, "system.posix_acl_access"), std::nullopt);
    }
}

// Why a save failed is told by errno, and in words for the log.
TEST_F(XmlFiles, AFailedSaveTellsWhy)
{
    const fs::path loop = m_folder.Path() / "loop.xml";
    fs::create_symlink("loop.xml", loop);
    const fs::path device = m_folder.Path() / "device.xml";
    fs::create_symlink("/dev/null", device);
    const fs::path readOnly = m_folder.Path() / "readonly.xml";
    std::ofstream(readOnly) << "old";
    fs::permissions(readOnly, fs::perms::owner_read);
    const struct
    {
        fs::path path;
        int error;
        std::wstring words;
    } cases[] = {
        {loop, ELOOP, L"Too many levels of symbolic links"},
        {device, EINVAL, L"not a regular file"},
        {readOnly, EACCES, L"Permission denied"},
        {m_folder.Path() / "no" / "x.xml", ENOENT, L"No such file or directory"},
    };
    TiXmlDocument document;
    document.LinkEndChild(new TiXmlElement("New"));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path.string());
        errno = 0;
        EXPECT_FALSE(SaveXmlFile(document, Utf8ToWide(c.path.string()).c_str(), true, false));
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(DescribeSaveFailure(c.error), c.words);
    }
    EXPECT_EQ(ReadAll(readOnly), "old");
}

TEST(XmlBytes, DetectsTheEncoding)
{
    struct Case
    {
        std::string bytes;
        TextEncoding encoding;
        bool hasMark;
    } cases[] = {
        {std::string("\x3C\x00\x3F\x00", 4), TextEncoding::Utf16LittleEndian, false},
        {"\x3C\x3F\x78\x6D", TextEncoding::Utf8, false},
        {std::string("\x00\x3C\x00\x3F", 4), TextEncoding::Utf16BigEndian, false},
        {std::string("\x3C\x00\x00\x00", 4), TextEncoding::Utf32LittleEndian, false},
        {std::string("\x00\x00\x00\x3C", 4), TextEncoding::Utf32BigEndian, false},
        {std::string("\xFF\xFE\x3C\x00", 4), TextEncoding::Utf16LittleEndian, true},
        {std::string("\xFF\xFE\x00\x00", 4), TextEncoding::Utf32LittleEndian, true},
        {"\xEF\xBB\xBF<", TextEncoding::Utf8, true},
        {"<a>", TextEncoding::None, false}, // fewer than four bytes
        {" <a>", TextEncoding::None, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        bool hasMark = !c.hasMark;
        EXPECT_EQ(DetectXmlEncoding(c.bytes.data(), c.bytes.size(), hasMark), c.encoding);
        EXPECT_EQ(hasMark, c.hasMark);
    }
}

TEST(XmlBytes, ParsesUtf8AndUtf16LittleEndianOnly)
{
    struct Case
    {
        std::string bytes;
        bool parsed;
    } cases[] = {
        {"<a>1</a>", true},
        {"\xEF\xBB\xBF<a>1</a>", true},
        {"\xFF\xFE" + WideToUtf16Le(L"<a>1</a>"), true},
        {WideToUtf16Le(L"<a>1</a>"), true},
        {std::string("\xFE\xFF\x00<\x00"
                     "a\x00>",
                     8),
         false},
        {"  <a>1</a>", false},
        {"<a>1</b>", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        TiXmlDocument document;
        EXPECT_EQ(ParseXmlBytes(document, c.bytes.data(), c.bytes.size()), c.parsed);
        if (c.parsed)
        {
            int value = 0;
            EXPECT_TRUE(GetXmlElementInt(document.RootElement(), value));
            EXPECT_EQ(value, 1);
        }
    }
}

} // namespace
