#include "common/FileReplacement.h"

#include "common/TemporaryTestSupport.h"
#include "platform/TestFileLock.h"
#include "platform/TestFolder.h"
#include "platform/TestUser.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

namespace
{

namespace fs = std::filesystem;
using MoxCommonTesting::CTemporaryWriter;
using MoxPlatform::Testing::IsFileLocked;
constexpr auto kKilled = CTemporaryWriter::EEnd::KilledBeforeItsRename;
constexpr auto kHolds = CTemporaryWriter::EEnd::HoldsUntilKilled;

std::set<std::string> Names(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FileReplacement, ATemporaryIsLockedWhileItLivesAndGoesWithItsRecordUnlessRenamed)
{
    MoxPlatform::Testing::TestFolder folder;
    const std::string file = (folder.Path() / "settings.xml").string();
    std::ofstream(file) << "old";
    std::string path;
    {
        CLockedTemporary temporary;
        EXPECT_FALSE(temporary.IsOpen());
        temporary = CreateLockedTemporary(file, ".");
        ASSERT_TRUE(temporary.IsOpen());
        ASSERT_GE(temporary.Descriptor(), 0);
        EXPECT_TRUE(temporary.IsRecorded());
        path = temporary.Path();
        EXPECT_EQ(fs::path(path).parent_path(), folder.Path());
        EXPECT_EQ(path.size(), file.size() + 7);
        EXPECT_EQ(path.compare(0, file.size() + 1, file + "."), 0);
        EXPECT_TRUE(IsFileLocked(path));
        EXPECT_TRUE(fs::exists(folder.Path() / ".settings.xml.record"));
        // Its second descriptor keeps it locked once the one written through is closed.
        EXPECT_TRUE(temporary.Close());
        EXPECT_EQ(temporary.Descriptor(), -1);
        EXPECT_TRUE(IsFileLocked(path));
    }
    // Not renamed: removed, and its record with it.
    EXPECT_EQ(Names(folder.Path()), std::set<std::string>{"settings.xml"});
    // One given another removes its own.
    CLockedTemporary first = CreateLockedTemporary(file, ".");
    ASSERT_TRUE(first.IsOpen());
    const std::string firstPath = first.Path();
    first = CreateLockedTemporary(file, ".");
    ASSERT_TRUE(first.IsOpen());
    EXPECT_NE(first.Path(), firstPath);
    EXPECT_FALSE(fs::exists(firstPath));
    EXPECT_TRUE(IsFileLocked(first.Path()));
    // Renamed over the file: the file is the new one, and nothing is left beside it.
    ASSERT_EQ(::write(first.Descriptor(), "new", 3), 3);
    ASSERT_TRUE(first.RenameOver(file));
    first = CLockedTemporary();
    EXPECT_EQ(Read(file), "new");
    EXPECT_EQ(Names(folder.Path()), std::set<std::string>{"settings.xml"});
    // A folder that does not exist: no temporary.
    EXPECT_FALSE(CreateLockedTemporary((folder.Path() / "no" / "x.xml").string(), ".").IsOpen());
}

// What a killed writer recorded is removed at the next start; what a running writer holds stays
// until it is gone. Everything else stays, whatever its name: the owner's copies that have the
// very form of a temporary's name, read-only ones, other owners', one another process writes,
// and a leftover whose name the owner has since given to a file of their own.
TEST(FileReplacement, OnlyWhatAKilledWriterRecordedIsRemoved)
{
    MoxPlatform::Testing::TestFolder folder;
    const fs::path file = folder.Path() / "settings.xml";
    std::ofstream(file) << "kept";
    CTemporaryWriter killed(file, ".save-", kKilled);
    CTemporaryWriter alsoKilled(file, ".save-", kKilled);
    CTemporaryWriter running(file, ".save-", kHolds);
    CTemporaryWriter update(file, ".new-", kKilled);
    for (const CTemporaryWriter* writer : {&killed, &alsoKilled, &running, &update})
    {
        ASSERT_FALSE(writer->Path().empty());
        EXPECT_TRUE(writer->Recorded());
        EXPECT_TRUE(fs::exists(writer->Path()));
    }
    EXPECT_TRUE(IsFileLocked(running.Path()));
    EXPECT_FALSE(IsFileLocked(killed.Path()));

    // A killed writer's leftover whose name the owner took for a file of their own since.
    CTemporaryWriter replaced(file, ".save-", kKilled);
    ASSERT_FALSE(replaced.Path().empty());
    fs::remove(replaced.Path());
    std::ofstream(replaced.Path()) << "the owner's";

    for (const char* name : {"settings.xml.save-backup", "settings.xml.save-240115", "settings.xml.save-r3Ad0n",
                             "settings.xml.save-0THer0", "settings.xml.save-wRiTe1", "settings.xml.new-backup"})
        std::ofstream(folder.Path() / name) << "the owner's";
    fs::permissions(folder.Path() / "settings.xml.save-r3Ad0n",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    if (MoxPlatform::Testing::WhyNotAsNobody().empty())
    {
        ASSERT_EQ(::chown((folder.Path() / "settings.xml.save-0THer0").c_str(), MoxPlatform::Testing::Nobody().uid,
                          MoxPlatform::Testing::Nobody().gid),
                  0);
    }
    const int writing = ::open((folder.Path() / "settings.xml.save-wRiTe1").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(writing, 0);
    std::set<std::string> expected = Names(folder.Path());
    for (const CTemporaryWriter* writer : {&killed, &alsoKilled})
        expected.erase(fs::path(writer->Path()).filename().string());

    RemoveAbandonedTemporaries(file.string(), ".save-");
    EXPECT_EQ(Names(folder.Path()), expected);
    EXPECT_EQ(Read(file), "kept");
    EXPECT_EQ(Read(replaced.Path()), "the owner's");
    EXPECT_EQ(::write(writing, "more", 4), 4);
    ::close(writing);

    // Once its writer is gone, the running writer's temporary is a leftover too; with nothing
    // left to name, the record goes.
    running.Kill();
    RemoveAbandonedTemporaries(file.string(), ".save-");
    expected.erase(fs::path(running.Path()).filename().string());
    expected.erase(".settings.xml.save-record");
    EXPECT_EQ(Names(folder.Path()), expected);
    RemoveAbandonedTemporaries(file.string(), ".save-");
    EXPECT_EQ(Names(folder.Path()), expected);

    // The update's leftover is in a record of its own.
    RemoveAbandonedTemporaries(file.string(), ".new-");
    expected.erase(fs::path(update.Path()).filename().string());
    expected.erase(".settings.xml.new-record");
    EXPECT_EQ(Names(folder.Path()), expected);
}

// A record is used only when it is ours and whole: one that is damaged, cut or mixed by a killed
// rewrite, another user's, a link, or a file with a second name removes nothing; and entries that
// name anything but a regular temporary of the file in the record's own folder are passed over.
TEST(FileReplacement, ARecordThatIsNotOursOrNotWholeRemovesNothing)
{
    MoxPlatform::Testing::TestFolder folder;
    const fs::path file = folder.Path() / "settings.xml";
    const fs::path record = folder.Path() / ".settings.xml.save-record";
    const fs::path elsewhere = folder.Path() / "elsewhere";
    fs::create_directories(elsewhere);
    const bool asRoot = MoxPlatform::Testing::WhyNotAsNobody().empty();
    const struct
    {
        const char* what;
        std::function<void(const std::string& recordText)> spoil;
    } cases[] = {
        {"not a record", [&](const std::string&) { std::ofstream(record) << "settings.xml.save-AbC123\n"; }},
        {"its header cut", [&](const std::string& text) { std::ofstream(record) << text.substr(5); }},
        {"an entry changed",
         [&](const std::string& text) {
             std::string changed = text;
             changed[changed.size() - 3] ^= 1; // a letter of the temporary's name
             std::ofstream(record) << changed;
         }},
        {"an entry cut", [&](const std::string& text) { std::ofstream(record) << text.substr(0, text.size() - 4); }},
        {"another user's",
         [&](const std::string&) {
             if (asRoot)
             {
                 ASSERT_EQ(::chown(record.c_str(), MoxPlatform::Testing::Nobody().uid, 0), 0);
             }
             else
             {
                 std::ofstream(record) << "";
             }
         }},
        {"a link to a record elsewhere",
         [&](const std::string&) {
             fs::rename(record, elsewhere / "record");
             fs::create_symlink(elsewhere / "record", record);
         }},
        {"with a second name", [&](const std::string&) { fs::create_hard_link(record, elsewhere / "second"); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CTemporaryWriter killed(file, ".save-", kKilled);
        ASSERT_TRUE(killed.Recorded());
        c.spoil(Read(record));
        const std::set<std::string> before = Names(folder.Path());
        RemoveAbandonedTemporaries(file.string(), ".save-");
        EXPECT_TRUE(fs::exists(killed.Path()));
        // What is not a whole record of ours is not written either.
        std::set<std::string> after = Names(folder.Path());
        if (after != before)
        {
            // A record of ours, read whole up to the damaged entry, is written anew without it.
            EXPECT_TRUE(std::string(c.what) == "an entry changed" || std::string(c.what) == "an entry cut");
            EXPECT_FALSE(fs::exists(record));
        }
        std::error_code ignored;
        for (const fs::path& path : {fs::path(killed.Path()), record, elsewhere / "record", elsewhere / "second"})
            fs::remove(path, ignored);
    }

    // Entries of the right form that are no regular temporary of the file: a FIFO, a folder, a
    // link, another file's temporary, a name one character too long. An entry cannot name a file
    // in another folder.
    ASSERT_EQ(::mkfifo((folder.Path() / "settings.xml.save-FiF012").c_str(), 0600), 0);
    fs::create_directory(folder.Path() / "settings.xml.save-DiR123");
    std::ofstream(folder.Path() / "target") << "x";
    fs::create_symlink(folder.Path() / "target", folder.Path() / "settings.xml.save-LnK123");
    for (const char* name : {"other.xml.save-AbC123", "settings.xml.save-AbC1234"})
        std::ofstream(folder.Path() / name) << "x";
    const int folderFd = ::open(folder.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);
    {
        CTemporaryRecord made = CTemporaryRecord::Open(folderFd, ".settings.xml.save-record", true);
        ASSERT_TRUE(made.IsOpen());
        for (const char* name : {"settings.xml.save-FiF012", "settings.xml.save-DiR123", "settings.xml.save-LnK123",
                                 "other.xml.save-AbC123", "settings.xml.save-AbC1234"})
        {
            const int fd = ::open((folder.Path() / name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(fd, 0) << name;
            const std::optional<CFileIdentity> identity = IdentifyOpenFile(fd);
            ::close(fd);
            ASSERT_TRUE(identity);
            EXPECT_TRUE(made.Add({name, *identity})) << name;
        }
        EXPECT_FALSE(made.Add({"../settings.xml.save-AbC123", CFileIdentity{1, 2, 3, 4}}));
        EXPECT_FALSE(made.Add({"elsewhere/settings.xml.save-AbC123", CFileIdentity{1, 2, 3, 4}}));
    }
    ::close(folderFd);
    const std::set<std::string> before = Names(folder.Path());
    RemoveAbandonedTemporaries(file.string(), ".save-");
    std::set<std::string> expected = before;
    expected.erase(".settings.xml.save-record");
    EXPECT_EQ(Names(folder.Path()), expected);
}

// Instances that save the same file while others start: every temporary a running writer holds
// survives each removal (its rename would fail otherwise), every leftover of a killed writer is
// still removed at the end, and the record goes with the last of them.
TEST(FileReplacement, WritersAndStartsAtOnceShareTheRecord)
{
    MoxPlatform::Testing::TestFolder folder;
    const fs::path file = folder.Path() / "settings.xml";
    std::ofstream(file) << "first";
    constexpr int kWriters = 4;
    constexpr int kSaves = 40;
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w)
    {
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            int failures = 0;
            for (int i = 0; i < kSaves; ++i)
            {
                CLockedTemporary temporary = CreateLockedTemporary(file.string(), ".save-");
                const std::string text = std::to_string(w) + ":" + std::to_string(i);
                if (!temporary.IsOpen() || !temporary.IsRecorded() ||
                    ::write(temporary.Descriptor(), text.data(), text.size()) != ssize_t(text.size()) ||
                    !temporary.RenameOver(file.string()))
                    ++failures;
            }
            // The last one left as a killed writer leaves it: the process ends, nothing else runs.
            CLockedTemporary left = CreateLockedTemporary(file.string(), ".save-");
            if (!left.IsOpen() || !left.IsRecorded())
                ++failures;
            ::_exit(failures == 0 ? 0 : 1);
        }
        ASSERT_GT(pid, 0);
        writers.push_back(pid);
    }
    // Starts meanwhile, until every writer has ended.
    std::vector<int> statuses;
    while (statuses.size() < writers.size())
    {
        RemoveAbandonedTemporaries(file.string(), ".save-");
        int status = 0;
        for (const pid_t writer : writers)
            if (::waitpid(writer, &status, WNOHANG) == writer)
                statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (const int status : statuses)
        EXPECT_EQ(status, 0) << "a temporary was not made, recorded or renamed";
    RemoveAbandonedTemporaries(file.string(), ".save-");
    EXPECT_EQ(Names(folder.Path()), std::set<std::string>{"settings.xml"});
    EXPECT_EQ(Read(file).substr(1), ":" + std::to_string(kSaves - 1));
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
