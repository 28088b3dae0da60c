#include "common/FileReplacement.h"

#include "platform/TestFileLock.h"
#include "platform/TestFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace
{

namespace fs = std::filesystem;
using MoxPlatform::Testing::IsFileLocked;

std::set<std::string> Names(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(FileReplacement, ATemporaryIsBesideItsFileAndLockedWhileItsDescriptorIsOpen)
{
    MoxPlatform::Testing::TestFolder folder;
    const std::string file = (folder.Path() / "settings.xml").string();
    std::string path;
    {
        CLockedTemporary temporary;
        EXPECT_FALSE(temporary.IsOpen());
        temporary = CreateLockedTemporary(file, ".");
        ASSERT_TRUE(temporary.IsOpen());
        ASSERT_GE(temporary.Descriptor(), 0);
        path = temporary.Path();
        EXPECT_EQ(fs::path(path).parent_path(), folder.Path());
        EXPECT_EQ(path.size(), file.size() + 7);
        EXPECT_EQ(path.compare(0, file.size() + 1, file + "."), 0);
        EXPECT_TRUE(IsFileLocked(path));
        // Its second descriptor keeps it locked once the one written through is closed.
        EXPECT_TRUE(temporary.Close());
        EXPECT_EQ(temporary.Descriptor(), -1);
        EXPECT_TRUE(IsFileLocked(path));
    }
    EXPECT_FALSE(IsFileLocked(path));
    // One given another lets its own lock go.
    CLockedTemporary first = CreateLockedTemporary(file, ".");
    ASSERT_TRUE(first.IsOpen());
    const std::string firstPath = first.Path();
    first = CreateLockedTemporary(file, ".");
    ASSERT_TRUE(first.IsOpen());
    EXPECT_NE(first.Path(), firstPath);
    EXPECT_FALSE(IsFileLocked(firstPath));
    EXPECT_TRUE(IsFileLocked(first.Path()));
    // A folder that does not exist: no temporary.
    EXPECT_FALSE(CreateLockedTemporary((folder.Path() / "no" / "x.xml").string(), ".").IsOpen());
}

TEST(FileReplacement, OnlyAbandonedTemporariesOfTheFileAreRemoved)
{
    MoxPlatform::Testing::TestFolder folder;
    const fs::path file = folder.Path() / "settings.xml";
    std::ofstream(file) << "kept";
    // A temporary that a running writer holds, and one whose writer was killed.
    const fs::path running = folder.Path() / "settings.xml.HeLd01";
    const fs::path killed = folder.Path() / "settings.xml.KiLl02";
    MoxPlatform::Testing::FileLockHolder runningWriter(running);
    MoxPlatform::Testing::FileLockHolder killedWriter(killed);
    ASSERT_TRUE(runningWriter.Held());
    ASSERT_TRUE(killedWriter.Held());
    killedWriter.Kill();

    // Leftovers of killed writers, and names that are not of that form or not files.
    for (const char* name : {"settings.xml.AbC123", "settings.xml.zz9ZZ0"})
        std::ofstream(folder.Path() / name) << "left";
    for (const char* name : {"settings.xml.AbC12",   // five characters
                             "settings.xml.AbC1234", // seven
                             "settings.xml.AbC-12",  // not a letter or digit
                             "settings.xmlXAbC123", "other.xml.AbC123", "settings.xml.bak", "settings.xml.new-AbC123"})
        std::ofstream(folder.Path() / name) << "not ours";
    fs::create_symlink(file, folder.Path() / "settings.xml.LnK123"); // neither followed nor removed
    fs::create_directory(folder.Path() / "settings.xml.DiR123");
    ASSERT_EQ(::mkfifo((folder.Path() / "settings.xml.FiF012").c_str(), 0600), 0);
    std::set<std::string> expected = Names(folder.Path());
    expected.erase("settings.xml.AbC123");
    expected.erase("settings.xml.zz9ZZ0");
    expected.erase(killed.filename().string());

    RemoveAbandonedTemporaries(file.string(), ".");
    EXPECT_EQ(Names(folder.Path()), expected);
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "kept");

    // Once its writer is gone, its temporary is abandoned too.
    runningWriter.Kill();
    RemoveAbandonedTemporaries(file.string(), ".");
    expected.erase(running.filename().string());
    EXPECT_EQ(Names(folder.Path()), expected);

    // Another infix names other temporaries.
    RemoveAbandonedTemporaries(file.string(), ".new-");
    expected.erase("settings.xml.new-AbC123");
    EXPECT_EQ(Names(folder.Path()), expected);
}

TEST(FileReplacement, ALinkChainLeadsToItsEndReadFromEachLinksFolder)
{
    MoxPlatform::Testing::TestFolder folder;
    const fs::path data = folder.Path() / "data";
    const fs::path managed = folder.Path() / "managed";
    fs::create_directories(data / "sub");
    fs::create_directories(managed);
    std::ofstream(managed / "file.xml") << "x";
    fs::create_symlink(managed / "file.xml", data / "absolute.xml");
    fs::create_symlink("../../managed/file.xml", data / "sub" / "relative.xml");
    fs::create_symlink("sub/relative.xml", data / "chain.xml");
    fs::create_symlink("../managed/missing.xml", data / "dangling.xml");
    fs::create_symlink("loop-b.xml", data / "loop-a.xml");
    fs::create_symlink("loop-a.xml", data / "loop-b.xml");
    // The longest chain the kernel follows, and one link more.
    for (int i = 1; i <= kMaxLinkHops + 1; ++i)
        fs::create_symlink(i == 1 ? (managed / "file.xml").string() : "long-" + std::to_string(i - 1),
                           data / ("long-" + std::to_string(i)));

    const auto same = [](const std::optional<std::string>& found, const fs::path& expected) {
        return found && fs::weakly_canonical(*found) == fs::weakly_canonical(expected);
    };
    EXPECT_EQ(FinalLinkTarget((managed / "file.xml").string()), (managed / "file.xml").string());
    EXPECT_EQ(FinalLinkTarget((data / "none.xml").string()), (data / "none.xml").string());
    EXPECT_TRUE(same(FinalLinkTarget((data / "absolute.xml").string()), managed / "file.xml"));
    EXPECT_TRUE(same(FinalLinkTarget((data / "sub" / "relative.xml").string()), managed / "file.xml"));
    EXPECT_TRUE(same(FinalLinkTarget((data / "chain.xml").string()), managed / "file.xml"));
    EXPECT_TRUE(same(FinalLinkTarget((data / "dangling.xml").string()), managed / "missing.xml"));
    EXPECT_EQ(FinalLinkTarget((data / "loop-a.xml").string()), std::nullopt);
    EXPECT_TRUE(
        same(FinalLinkTarget((data / ("long-" + std::to_string(kMaxLinkHops))).string()), managed / "file.xml"));
    EXPECT_EQ(FinalLinkTarget((data / ("long-" + std::to_string(kMaxLinkHops + 1))).string()), std::nullopt);
}

} // namespace
