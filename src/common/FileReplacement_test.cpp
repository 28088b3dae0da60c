#include "common/FileReplacement.h"

#include "common/StringUtils.h"
#include "common/TemporaryTestSupport.h"
#include "common/XmlDocument.h"
#include "platform/TestFileLock.h"
#include "platform/TestFolder.h"
#include "platform/TestUser.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

namespace
{

namespace fs = std::filesystem;
using MoxCommonTesting::CTemporaryWriter;
using MoxCommonTesting::FileReportRecorder;
using MoxCommonTesting::LoopFileSystem;
using MoxCommonTesting::RemountableFileSystem;
using MoxCommonTesting::SaveKilledAtItsRename;
using MoxCommonTesting::TmpfsFolder;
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

std::optional<CFileIdentity> IdentityOf(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<CFileIdentity> identity = IdentifyOpenFile(fd);
    ::close(fd);
    return identity;
}

// Sets or clears a file's immutable flag, as chattr +i and -i do; false (errno set) where it
// cannot be: not root, or a file system without the flag.
bool SetImmutable(const fs::path& path, bool immutable)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0; // the kernel reads and writes an int, whatever the command's type says
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done)
    {
        flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    const int error = errno;
    ::close(fd);
    errno = error;
    return done;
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

// The way it failed on ext4: a file made under a leftover's name right after the leftover was
// removed gets the leftover's inode number and, within a tick of the clock, its birth time. It is
// the owner's all the same and survives the start, while the leftovers beside it go. On tmpfs,
// which gives no inode generation, the leftovers are told apart by their marks: a leftover whose
// mark is gone is taken for another file, as a file made anew under its name would be.
TEST(FileReplacement, AFileMadeUnderALeftoversNameRightAfterItWasRemovedSurvivesAStart)
{
    MoxPlatform::Testing::TestFolder temp;
    TmpfsFolder tmpfs;
    std::vector<fs::path> folders{temp.Path()};
    if (!tmpfs.Path().empty())
        folders.push_back(tmpfs.Path());
    for (const fs::path& folder : folders)
    {
        SCOPED_TRACE(folder.string());
        const fs::path file = folder / "settings.xml";
        std::ofstream(file) << "kept";
        // Where the file system gives an inode number again at once (ext4), leftovers are made
        // anew until a file made under a leftover's name has had its inode number and birth time
        // a few times (how it failed), within bounds: a busy or instrumented build has it more
        // seldom.
        constexpr int kRounds = 10;
        constexpr int kMaxRounds = 60;
        constexpr int kEnoughAlike = 3;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int sameInode = 0;
        int sameInodeAndBirth = 0;
        std::vector<std::string> owners, removed, kept;
        const auto anotherRound = [&](int round) {
            return round < kRounds || (round < kMaxRounds && sameInode > 0 && sameInodeAndBirth < kEnoughAlike &&
                                       std::chrono::steady_clock::now() < deadline);
        };
        for (int round = 0; anotherRound(round); ++round)
        {
            std::optional<CTemporaryWriter> leftover, unmarked;
            if (round < kRounds)
            {
                leftover.emplace(file, ".save-", kKilled);
                unmarked.emplace(file, ".save-", kKilled);
            }
            // Its leftover is removed and the owner's file made as soon as its writer is gone.
            CTemporaryWriter reused(file, ".save-", kKilled);
            std::vector<const CTemporaryWriter*> writers{&reused};
            for (const std::optional<CTemporaryWriter>* made : {&leftover, &unmarked})
                if (*made)
                    writers.push_back(&**made);
            for (const CTemporaryWriter* writer : writers)
            {
                ASSERT_FALSE(writer->Path().empty());
                // Where the file system neither gives a generation nor takes a mark, nothing is
                // noted, and nothing removed.
                if (folder == temp.Path())
                {
                    EXPECT_TRUE(writer->Recorded());
                }
            }

            const std::optional<CFileIdentity> before = IdentityOf(reused.Path());
            ASSERT_EQ(::unlink(reused.Path().c_str()), 0);
            const int fd = ::open(reused.Path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0) << strerror(errno);
            ASSERT_EQ(::write(fd, "the owner's", 11), 11);
            const std::optional<CFileIdentity> after = IdentifyOpenFile(fd);
            ::close(fd);
            if (before && after && before->Device == after->Device && before->Inode == after->Inode)
            {
                ++sameInode;
                if (before->BirthSeconds == after->BirthSeconds && before->BirthNanoseconds == after->BirthNanoseconds)
                    ++sameInodeAndBirth;
            }
            owners.push_back(reused.Path());
            if (round >= kRounds)
                continue;

            (leftover->Recorded() ? removed : kept).push_back(leftover->Path());
            // A marked leftover (no generation) that lost its mark; one with a generation goes.
            const std::optional<CFileIdentity> identity = IdentityOf(unmarked->Path());
            ASSERT_TRUE(identity);
            if (identity->Generation == 0)
                ::removexattr(unmarked->Path().c_str(), kFileMarkAttribute);
            (unmarked->Recorded() && identity->Generation != 0 ? removed : kept).push_back(unmarked->Path());
        }
        testing::Test::RecordProperty(
            folder == temp.Path() ? "SameInodeAndBirthInTempFolder" : "SameInodeAndBirthOnTmpfs", sameInodeAndBirth);

        RemoveAbandonedTemporaries(file.string(), ".save-");
        EXPECT_EQ(Read(file), "kept");
        for (const std::string& owner : owners)
            EXPECT_EQ(Read(owner), "the owner's") << owner;
        for (const std::string& path : removed)
            EXPECT_FALSE(fs::exists(path)) << path;
        for (const std::string& path : kept)
            EXPECT_TRUE(fs::exists(path)) << path;
    }
}

// The way it failed after a power cut on btrfs and overlayfs: the file system, mounted anew at the
// next boot, has another device number, and the leftovers its records name were taken for other
// files and stayed for good. They are removed at the next start, and a file the owner made under
// a leftover's name is still not. Everywhere: a record whose entries carry another device number
// (noted before a remount); where the test may mount: an overlay and (where mkfs.btrfs is
// installed) a loop-mounted btrfs, each mounted anew under another number.
TEST(FileReplacement, ALeftoverIsRemovedAtTheStartAfterItsFileSystemWasMountedAnew)
{
    MoxPlatform::Testing::TestFolder folder;
    {
        const fs::path file = folder.Path() / "settings.xml";
        std::ofstream(file) << "kept";
        CTemporaryWriter killed(file, ".save-", kKilled);
        ASSERT_TRUE(killed.Recorded());
        const int folderFd = ::open(folder.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folderFd, 0);
        {
            CTemporaryRecord record =
                CTemporaryRecord::Open(folderFd, ".settings.xml.save-record", false, std::chrono::seconds(1));
            ASSERT_TRUE(record.IsOpen());
            std::vector<CTemporaryEntry> entries = record.Entries();
            ASSERT_EQ(entries.size(), 1u);
            entries[0].Identity.Device += 9;
            record.Keep(entries);
        }
        ::close(folderFd);
        RemoveAbandonedTemporaries(file.string(), ".save-");
        EXPECT_EQ(Names(folder.Path()), std::set<std::string>{"settings.xml"});
    }

    std::vector<std::string> skipped;
    for (const auto kind : {RemountableFileSystem::EKind::Overlay, RemountableFileSystem::EKind::Btrfs})
    {
        const char* name = kind == RemountableFileSystem::EKind::Overlay ? "overlay" : "btrfs";
        SCOPED_TRACE(name);
        RemountableFileSystem mounted(folder.Path() / name, kind);
        if (mounted.Path().empty())
        {
            skipped.push_back(std::string(name) + ": " + mounted.Why());
            continue;
        }
        const fs::path file = mounted.Path() / "settings.xml";
        std::ofstream(file) << "kept";
        CTemporaryWriter save(file, ".save-", kKilled);
        CTemporaryWriter update(file, ".new-", kKilled);
        CTemporaryWriter reused(file, ".save-", kKilled);
        for (const CTemporaryWriter* writer : {&save, &update, &reused})
        {
            ASSERT_FALSE(writer->Path().empty());
            EXPECT_TRUE(writer->Recorded()) << writer->Path();
        }
        // The owner's file under a leftover's name, made right after it was removed.
        ASSERT_EQ(::unlink(reused.Path().c_str()), 0);
        std::ofstream(reused.Path()) << "the owner's";

        const dev_t before = mounted.Device();
        ASSERT_TRUE(mounted.MountAnewUnderAnotherDevice()) << strerror(errno);
        ASSERT_NE(mounted.Device(), before);
        RemoveAbandonedTemporaries(file.string(), ".save-");
        RemoveAbandonedTemporaries(file.string(), ".new-");
        EXPECT_EQ(Names(mounted.Path()), (std::set<std::string>{"settings.xml", fs::path(reused.Path()).filename()}));
        EXPECT_EQ(Read(file), "kept");
        EXPECT_EQ(Read(reused.Path()), "the owner's");
    }
    if (skipped.size() == 2)
        GTEST_SKIP() << "no file system could be mounted anew: " << skipped[0] << "; " << skipped[1];
    for (const std::string& why : skipped)
        std::cout << "[ SKIPPED  ] " << why << std::endl;
}

// The way it failed on ext4 and XFS: a save killed at its rename, and then the power cut before
// the file system had written the record (the temporary was synced, the record never), left the
// record empty, or without the save's entry, after the next boot: the start set the empty record
// aside and the leftover stayed for good (where an older entry was on the disk, the older leftover
// went and the new one stayed). Each entry is on the disk before its save goes on: after the cut
// and a mount anew, the start removes both leftovers, and the file is as it was.
TEST(FileReplacement, SavesKilledAtTheirRenameLeaveNothingAfterAPowerCutAndTheNextStart)
{
    if (const std::string why = MoxCommonTesting::WhyNoSyscallRules(); !why.empty())
        GTEST_SKIP() << "no save can be killed at its rename: " << why;
    MoxPlatform::Testing::TestFolder folder;
    const struct
    {
        const char* name;
        LoopFileSystem::EKind kind;
    } kinds[] = {
        {"ext4, 1 KiB blocks", LoopFileSystem::EKind::Ext4With1KiBBlocks},
        {"ext4, 4 KiB blocks", LoopFileSystem::EKind::Ext4With4KiBBlocks},
        {"xfs", LoopFileSystem::EKind::Xfs},
    };
    std::vector<std::string> skipped;
    for (const auto& kind : kinds)
    {
        SCOPED_TRACE(kind.name);
        LoopFileSystem mounted(folder.Path() / std::to_string(static_cast<int>(kind.kind)), kind.kind);
        if (mounted.Path().empty())
        {
            skipped.push_back(std::string(kind.name) + ": " + mounted.Why());
            continue;
        }
        const fs::path station = mounted.Path() / "station";
        fs::create_directories(station);
        const fs::path file = station / "settings.xml";
        std::ofstream(file) << "old";
        // An older save killed at its rename, long before the cut: all of it on the disk.
        ASSERT_TRUE(SaveKilledAtItsRename(file));
        ASSERT_TRUE(mounted.Flush()) << strerror(errno);
        ASSERT_TRUE(SaveKilledAtItsRename(file));
        ASSERT_TRUE(mounted.CutPower()) << strerror(errno);
        ASSERT_TRUE(mounted.MountAgain());
        // Both temporaries are there after the cut (each was synced before its rename)...
        std::size_t leftovers = 0;
        for (const std::string& name : Names(station))
            leftovers += name.rfind("settings.xml.save-", 0) == 0 ? 1 : 0;
        EXPECT_EQ(leftovers, 2u);
        // ...and the start removes them, and their record with them.
        RemoveAbandonedXmlSaves(Utf8ToWide(file.string()));
        EXPECT_EQ(Names(station), std::set<std::string>{"settings.xml"});
        EXPECT_EQ(Read(file), "old");
    }
    if (skipped.size() == std::size(kinds))
        GTEST_SKIP() << "no file system could be loop-mounted: " << skipped[0] << "; " << skipped[1] << "; "
                     << skipped[2];
    for (const std::string& why : skipped)
        std::cout << "[ SKIPPED  ] " << why << std::endl;
}

// What stands at a record's name and can never be a record in use (an empty file, as a record
// made by name and cut short before its header left; a file without the header; a FIFO; a folder;
// a dangling link) kept every temporary from being noted, silently, for good. Now it is set aside
// as it is, reported once, and a new record made: the next killed save is removed at the start.
TEST(FileReplacement, WhatStandsAtTheRecordsNameIsSetAsideAndTheNextKilledSaveRemoved)
{
    MoxPlatform::Testing::TestFolder folder;
    const fs::path file = folder.Path() / "settings.xml";
    const fs::path record = folder.Path() / ".settings.xml.save-record";
    const fs::path aside = folder.Path() / ".settings.xml.save-record.aside";
    std::ofstream(file) << "kept";
    const struct
    {
        const char* what;
        std::function<void()> put;
        std::function<bool()> isAside;
        const wchar_t* reported;
    } cases[] = {
        {"an empty file", [&] { std::ofstream(record) << ""; },
         [&] { return fs::is_regular_file(aside) && fs::file_size(aside) == 0; }, L"is empty"},
        {"the owner's file", [&] { std::ofstream(record) << "the owner's"; },
         [&] { return Read(aside) == "the owner's"; }, L"is damaged"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0); },
         [&] { return fs::is_fifo(fs::symlink_status(aside)); }, L"is a FIFO"},
        {"a folder",
         [&] {
             fs::create_directory(record);
             std::ofstream(record / "inside") << "x";
         },
         [&] { return Read(aside / "inside") == "x"; }, L"is a folder"},
        {"a dangling link", [&] { fs::create_symlink(folder.Path() / "nowhere", record); },
         [&] { return fs::is_symlink(fs::symlink_status(aside)); }, L"is a symbolic link"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        FileReportRecorder reports;
        // Set aside by the first save (in the writer's process), then by a start before any save.
        for (int start = 0; start < 2; ++start)
        {
            c.put();
            if (start == 1)
                RemoveAbandonedTemporaries(file.string(), ".save-");
            CTemporaryWriter killed(file, ".save-", kKilled);
            CTemporaryWriter alsoKilled(file, ".save-", kKilled);
            ASSERT_FALSE(killed.Path().empty());
            EXPECT_TRUE(killed.Recorded());
            EXPECT_TRUE(alsoKilled.Recorded());
            EXPECT_TRUE(c.isAside());
            RemoveAbandonedTemporaries(file.string(), ".save-");
            EXPECT_FALSE(fs::exists(killed.Path()));
            EXPECT_FALSE(fs::exists(alsoKilled.Path()));
            EXPECT_FALSE(fs::exists(fs::symlink_status(record)));
            std::error_code ignored;
            fs::remove_all(aside, ignored);
        }
        // Each set-aside that this process made is reported, once, with where it went.
        c.put();
        RemoveAbandonedTemporaries(file.string(), ".save-");
        EXPECT_TRUE(c.isAside());
        EXPECT_EQ(reports.Count(c.reported), 2u);
        EXPECT_EQ(reports.Count(L"set aside as '" + Utf8ToWide(aside.string()) + L"'"), 2u);
        std::error_code ignored;
        fs::remove_all(aside, ignored);
        EXPECT_EQ(Names(folder.Path()), std::set<std::string>{"settings.xml"});
    }
}

// The way it failed: what stood at the record's name was renamed over "<record>.aside", so that the
// second set-aside deleted the first; and where a folder stood at ".aside" (the owner's, or one set
// aside there), nothing could be set aside any more, and every later temporary went unnoted ("...
// cannot be set aside (Is a directory); temporaries beside it are not noted"). Each set-aside
// takes a name of its own beside the record, and none is ever lost.
TEST(FileReplacement, EachSetAsideKeepsANameOfItsOwn)
{
    MoxPlatform::Testing::TestFolder folder;
    const fs::path file = folder.Path() / "settings.xml";
    const fs::path record = folder.Path() / ".settings.xml.save-record";
    std::ofstream(file) << "kept";
    FileReportRecorder reports;
    // Set aside by a writer (in its process), then by a start, then by a save (in this process).
    std::ofstream(record) << "the first";
    CTemporaryWriter first(file, ".save-", kKilled);
    EXPECT_TRUE(first.Recorded());
    RemoveAbandonedTemporaries(file.string(), ".save-");
    EXPECT_FALSE(fs::exists(first.Path()));
    std::ofstream(record) << "the second";
    RemoveAbandonedTemporaries(file.string(), ".save-");
    std::ofstream(record) << "the third";
    TiXmlDocument document;
    document.LinkEndChild(new TiXmlElement("New"));
    ASSERT_TRUE(SaveXmlFile(document, Utf8ToWide(file.string()).c_str(), true, false));
    EXPECT_FALSE(fs::exists(record));

    std::map<std::string, std::string> asides;
    for (const std::string& name : Names(folder.Path()))
        if (name.rfind(".settings.xml.save-record.aside", 0) == 0)
            asides[name] = Read(folder.Path() / name);
    ASSERT_EQ(asides.size(), 3u);
    EXPECT_EQ(asides[".settings.xml.save-record.aside"], "the first");
    std::set<std::string> contents;
    for (const auto& [name, text] : asides)
    {
        contents.insert(text);
        // ".aside", else ".aside-" and six letters or digits.
        EXPECT_TRUE(name == ".settings.xml.save-record.aside" ||
                    (name.size() == std::strlen(".settings.xml.save-record.aside-") + 6 &&
                     name.rfind(".settings.xml.save-record.aside-", 0) == 0))
            << name;
        if (text != "the first")
        {
            EXPECT_EQ(reports.Count(L"set aside as '" + Utf8ToWide((folder.Path() / name).string()) + L"'"), 1u)
                << name;
        }
    }
    EXPECT_EQ(contents, (std::set<std::string>{"the first", "the second", "the third"}));

    // A folder of the owner's at ".aside", and the owner's file at the record's name: set aside
    // beside it, the folder untouched, and the next killed saves noted and removed.
    for (const auto& [name, text] : asides)
        fs::remove(folder.Path() / name);
    const fs::path asideFolder = folder.Path() / ".settings.xml.save-record.aside";
    fs::create_directory(asideFolder);
    std::ofstream(asideFolder / "inside") << "the owner's";
    std::ofstream(record) << "the fourth";
    CTemporaryWriter killed(file, ".save-", kKilled);
    EXPECT_TRUE(killed.Recorded());
    RemoveAbandonedTemporaries(file.string(), ".save-");
    EXPECT_FALSE(fs::exists(killed.Path()));
    EXPECT_EQ(Read(asideFolder / "inside"), "the owner's");
    std::size_t fourth = 0;
    for (const std::string& name : Names(folder.Path()))
        fourth += name.rfind(".settings.xml.save-record.aside-", 0) == 0 && Read(folder.Path() / name) == "the fourth";
    EXPECT_EQ(fourth, 1u);
    EXPECT_EQ(reports.Count(L"cannot be set aside"), 0u);
}

// Where a file system has no unnamed files, a record was made by name and its header written
// after: a full disk at that moment (or a kill) left an empty record, which kept every later
// temporary from being noted, for good. Now nothing is left of a record that could not be made
// whole, and once there is room, killed saves are noted and removed. A small tmpfs, filled up,
// and writers whose kernel refuses unnamed files.
TEST(FileReplacement, WithoutUnnamedFilesARecordCutShortByAFullDiskLeavesNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can mount a small file system to fill";
    MoxPlatform::Testing::TestFolder folder;
    const fs::path small = folder.Path() / "small";
    fs::create_directories(small);
    ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k"), 0) << strerror(errno);
    struct Unmount
    {
        fs::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{small};
    const fs::path file = small / "settings.xml";
    const fs::path record = small / ".settings.xml.save-record";
    std::ofstream(file) << "kept";
    {
        CTemporaryWriter probe(file, ".save-", kKilled, false, {.UnnamedFiles = true});
        if (!probe.Recorded())
            GTEST_SKIP() << "tmpfs takes no marks here, or unnamed files cannot be refused to a writer";
        RemoveAbandonedTemporaries(file.string(), ".save-");
        ASSERT_EQ(Names(small), std::set<std::string>{"settings.xml"});
    }
    {
        std::ofstream filler(small / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())))
        {}
    }
    CTemporaryWriter cut(file, ".save-", kKilled, false, {.UnnamedFiles = true});
    ASSERT_FALSE(cut.Path().empty());
    EXPECT_FALSE(cut.Recorded());
    EXPECT_FALSE(fs::exists(fs::symlink_status(record)));
    EXPECT_EQ(Names(small), (std::set<std::string>{"settings.xml", "filler", fs::path(cut.Path()).filename()}));

    fs::remove(small / "filler");
    fs::remove(cut.Path()); // unnoted: it stays at a start, as before
    CTemporaryWriter killed(file, ".save-", kKilled, false, {.UnnamedFiles = true});
    CTemporaryWriter alsoKilled(file, ".save-", kKilled, false, {.UnnamedFiles = true});
    EXPECT_TRUE(killed.Recorded());
    EXPECT_TRUE(alsoKilled.Recorded());
    EXPECT_EQ(Read(record).compare(0, std::strlen(kRecordHeader), kRecordHeader), 0);
    RemoveAbandonedTemporaries(file.string(), ".save-");
    EXPECT_EQ(Names(small), std::set<std::string>{"settings.xml"});
}

// The way it failed on bindfs, a FUSE file system without renames that do not replace: a record
// made by name was linked into place and its first name removed after, and a kill between the two
// left the record with two names, so that every later save and start refused it for good ("...
// another user's, or a file with a second name"); and even without a kill most killed saves went
// unnoted (115 of 120), as libfuse keeps a name removed while open as ".fuse_hidden..." and the
// kernel the link count it was told. The record's own second names are told from another's and
// mended at its next use: by a start, and by a save. With both calls refused to the writers by
// their kernel, and on bindfs itself where it can be mounted.
TEST(FileReplacement, ARecordKilledBetweenItsLinkAndTheRemovalOfItsFirstNameIsUsedAgain)
{
    if (const std::string why = MoxCommonTesting::WhyNoSyscallRules(); !why.empty())
        GTEST_SKIP() << "no writer can be killed at its unlink: " << why;
    MoxPlatform::Testing::TestFolder temp;
    MoxCommonTesting::BindfsFolder bindfs(temp.Path() / "bindfs");
    const fs::path plain = temp.Path() / "plain";
    fs::create_directories(plain);
    const struct
    {
        const char* name;
        fs::path folder;
        MoxCommonTesting::CRefusedCalls refused;
    } cases[] = {
        {"refused to the writers", plain, {.UnnamedFiles = true, .RenamesWithoutReplacing = true}},
        {"on bindfs", bindfs.Path(), {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.folder.empty())
        {
            std::cout << "[ SKIPPED  ] " << c.name << ": " << bindfs.Why() << std::endl;
            continue;
        }
        const fs::path file = c.folder / "settings.xml";
        const fs::path record = c.folder / ".settings.xml.save-record";
        std::ofstream(file) << "kept";
        // What is in the folder but libfuse's own hidden names, which go once their file is closed.
        const auto names = [&] {
            std::set<std::string> found;
            for (const std::string& name : Names(c.folder))
                if (name.rfind(".fuse_hidden", 0) != 0)
                    found.insert(name);
            return found;
        };
        // The start comes first after the kill, then a save.
        for (const bool startFirst : {true, false})
        {
            SCOPED_TRACE(startFirst ? "a start first" : "a save first");
            {
                CTemporaryWriter cut(file, ".save-", CTemporaryWriter::EEnd::KilledAtItsFirstUnlink, false, c.refused);
            }
            // The record with the name it was made under, as the kill left it.
            std::vector<std::string> second;
            for (const std::string& name : names())
                if (name.rfind(".settings.xml.save-record-", 0) == 0)
                    second.push_back(name);
            ASSERT_EQ(second.size(), 1u) << "the record was not made by name and linked";
            struct stat recordStat
            {
            }, secondStat{};
            ASSERT_EQ(::lstat(record.c_str(), &recordStat), 0);
            ASSERT_EQ(::lstat((c.folder / second[0]).c_str(), &secondStat), 0);
            EXPECT_EQ(recordStat.st_ino, secondStat.st_ino);
            // Its writer's temporary was made before the record: unnoted, it stays, and goes here.
            for (const std::string& name : names())
                if (name.rfind("settings.xml.save-", 0) == 0)
                    fs::remove(c.folder / name);
            if (startFirst)
            {
                RemoveAbandonedTemporaries(file.string(), ".save-");
                EXPECT_EQ(names(), std::set<std::string>{"settings.xml"});
            }
            std::vector<std::unique_ptr<CTemporaryWriter>> killed;
            for (int i = 0; i < 4; ++i)
            {
                killed.push_back(std::make_unique<CTemporaryWriter>(file, ".save-", kKilled, false, c.refused));
                EXPECT_TRUE(killed.back()->Recorded()) << i;
            }
            RemoveAbandonedTemporaries(file.string(), ".save-");
            EXPECT_EQ(names(), std::set<std::string>{"settings.xml"});
        }
    }
}

// The way it failed: a lease that another program holds on the record (a read lease, as a file
// server or an indexer takes) keeps it from being opened for writing until the lease is given up
// or broken, and the wait for it was a busy loop (a writer's 10 s of waiting took 9.3 s of
// processor time, a start's 2 s took 2), after which a start gave up without a word. The wait
// sleeps, and a start that gives up says so, once; once the lease is gone, the next start removes
// the leftover.
TEST(FileReplacement, AStartThatGivesUpOnALeasedRecordSleptMeanwhileAndSaysSoOnce)
{
    int breakTime = 0;
    std::ifstream("/proc/sys/fs/lease-break-time") >> breakTime;
    if (breakTime < 10)
        GTEST_SKIP() << "leases are broken within " << breakTime << " s here, too soon to hold one past a start";
    MoxPlatform::Testing::TestFolder folder;
    const fs::path file = folder.Path() / "settings.xml";
    const fs::path record = folder.Path() / ".settings.xml.save-record";
    std::ofstream(file) << "kept";
    CTemporaryWriter killed(file, ".save-", kKilled);
    ASSERT_TRUE(killed.Recorded());

    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    const pid_t holder = ::fork();
    if (holder == 0)
    {
        // Told of each try to break it, and holding it all the same.
        ::signal(SIGIO, SIG_IGN);
        const int fd = ::open(record.c_str(), O_RDONLY | O_CLOEXEC);
        const char held = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0 ? 'y' : 'n';
        (void)!::write(pipe[1], &held, 1);
        for (;;)
            ::pause();
    }
    ::close(pipe[1]);
    char held = 'n';
    pollfd wait{pipe[0], POLLIN, 0};
    if (::poll(&wait, 1, 10000) != 1 || ::read(pipe[0], &held, 1) != 1)
        held = 'n';
    ::close(pipe[0]);
    struct Holder
    {
        pid_t pid;
        void End()
        {
            if (pid > 0)
            {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
            pid = -1;
        }
        ~Holder() { End(); }
    } leaseHolder{holder};
    if (held != 'y')
        GTEST_SKIP() << "no lease can be taken on a file here (fs.leases-enable)";

    FileReportRecorder reports;
    const auto processorTime = [] {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    };
    const auto processorBefore = processorTime();
    const auto before = std::chrono::steady_clock::now();
    RemoveAbandonedTemporaries(file.string(), ".save-");
    RemoveAbandonedTemporaries(file.string(), ".save-");
    const auto waited = std::chrono::steady_clock::now() - before;
    const auto busy = processorTime() - processorBefore;
    EXPECT_GE(waited, 2 * kStartRecordWait);
    // Busy waiting takes the processor for all of the wait; asleep, a small part of it.
    EXPECT_LT(busy, waited / 2) << std::chrono::duration<double>(busy).count() << " s of processor in "
                                << std::chrono::duration<double>(waited).count() << " s";
    EXPECT_TRUE(fs::exists(killed.Path()));
    EXPECT_EQ(reports.Count(L"Temporaries' record '" + Utf8ToWide(record.string()) +
                            L"' is not used (held by another instance past the wait)"),
              1u);

    leaseHolder.End();
    RemoveAbandonedTemporaries(file.string(), ".save-");
    EXPECT_EQ(Names(folder.Path()), std::set<std::string>{"settings.xml"});
}

// A leftover whose removal fails (here an immutable file, as chattr +i makes it) stays noted, and
// the first start after it can be removed removes it.
TEST(FileReplacement, ALeftoverThatCannotBeRemovedYetIsRemovedAtALaterStart)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a file immutable";
    MoxPlatform::Testing::TestFolder folder;
    const fs::path file = folder.Path() / "settings.xml";
    std::ofstream(file) << "kept";
    CTemporaryWriter killed(file, ".save-", kKilled);
    ASSERT_TRUE(killed.Recorded());
    if (!SetImmutable(killed.Path(), true))
        GTEST_SKIP() << "the file system of " << folder.Path() << " makes no file immutable: " << strerror(errno);
    // Removable again whatever happens, so that the folder goes at the end.
    struct Mutable
    {
        fs::path path;
        ~Mutable() { SetImmutable(path, false); }
    } mutableAgain{killed.Path()};

    for (int start = 0; start < 2; ++start)
    {
        RemoveAbandonedTemporaries(file.string(), ".save-");
        EXPECT_TRUE(fs::exists(killed.Path()));
        EXPECT_TRUE(fs::exists(folder.Path() / ".settings.xml.save-record"));
    }
    ASSERT_TRUE(SetImmutable(killed.Path(), false)) << strerror(errno);
    RemoveAbandonedTemporaries(file.string(), ".save-");
    EXPECT_EQ(Names(folder.Path()), std::set<std::string>{"settings.xml"});
}

// A record of the previous form noted device, inode and birth time alone, which a file the owner
// made under a leftover's name right after it was removed may share: its entries remove nothing.
// It is taken over in this form, and temporaries are noted in it again. Nor is an entry of the
// previous form taken under this form's header (a takeover cut short).
TEST(FileReplacement, ARecordOfThePreviousFormRemovesNothingAndIsTakenOver)
{
    MoxPlatform::Testing::TestFolder folder;
    const fs::path file = folder.Path() / "settings.xml";
    const fs::path record = folder.Path() / ".settings.xml.save-record";
    std::ofstream(file) << "kept";
    for (const char* header : {"MoxDisplayClient temporaries 1\n", kRecordHeader})
    {
        SCOPED_TRACE(header);
        CTemporaryWriter old(file, ".save-", kKilled);
        ASSERT_TRUE(old.Recorded());
        const std::optional<CFileIdentity> identity = IdentityOf(old.Path());
        ASSERT_TRUE(identity);
        // "<checksum> <device> <inode> <birth seconds> <birth nanoseconds> <name>", the checksum
        // FNV-1a of what follows it.
        char fields[96];
        std::snprintf(fields, sizeof fields, "%" PRIu64 " %" PRIu64 " %" PRId64 " %" PRIu32 " ", identity->Device,
                      identity->Inode, identity->BirthSeconds, identity->BirthNanoseconds);
        const std::string body = fields + fs::path(old.Path()).filename().string();
        std::uint64_t hash = 0xcbf29ce484222325ull;
        for (const char c : body)
            hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
        char checksum[24];
        std::snprintf(checksum, sizeof checksum, "%016" PRIx64 " ", hash);
        std::ofstream(record, std::ios::trunc) << header << checksum << body << '\n';

        RemoveAbandonedTemporaries(file.string(), ".save-");
        EXPECT_TRUE(fs::exists(old.Path()));
        EXPECT_FALSE(fs::exists(record));

        // Taken over with a new temporary noted in it, which a start then removes.
        std::ofstream(record, std::ios::trunc) << header << checksum << body << '\n';
        CTemporaryWriter killed(file, ".save-", kKilled);
        EXPECT_TRUE(killed.Recorded());
        EXPECT_EQ(Read(record).compare(0, std::strlen(kRecordHeader), kRecordHeader), 0);
        RemoveAbandonedTemporaries(file.string(), ".save-");
        EXPECT_FALSE(fs::exists(killed.Path()));
        EXPECT_TRUE(fs::exists(old.Path()));
        EXPECT_FALSE(fs::exists(record));
        fs::remove(old.Path());
    }
    EXPECT_EQ(Names(folder.Path()), std::set<std::string>{"settings.xml"});
}

// A record is used only when it is ours and whole: one that is damaged, cut or mixed by a killed
// rewrite, another user's, a link, or a file with a second name removes nothing (what can never be
// a record in use is set aside as it is, for a new one); and entries that name anything but a
// regular temporary of the file in the record's own folder are passed over.
TEST(FileReplacement, ARecordThatIsNotOursOrNotWholeRemovesNothing)
{
    MoxPlatform::Testing::TestFolder folder;
    const fs::path file = folder.Path() / "settings.xml";
    const fs::path record = folder.Path() / ".settings.xml.save-record";
    const fs::path elsewhere = folder.Path() / "elsewhere";
    const fs::path beside = folder.Path() / "notes";
    const fs::path madeName = folder.Path() / ".settings.xml.save-record-AbC123";
    const fs::path madeNameTooLong = folder.Path() / ".settings.xml.save-record-AbC1234";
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
        {"with a second name beside it", [&](const std::string&) { fs::create_hard_link(record, beside); }},
        // A name of the form it is made under is its own, but not with another's beside it: then
        // neither is removed.
        {"with the name it is made under and a second name",
         [&](const std::string&) {
             fs::create_hard_link(record, madeName);
             fs::create_hard_link(record, elsewhere / "second");
         }},
        {"with a name one letter longer than those it is made under",
         [&](const std::string&) { fs::create_hard_link(record, madeNameTooLong); }},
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
        const fs::path aside = folder.Path() / ".settings.xml.save-record.aside";
        const std::string what = c.what;
        if (what == "not a record" || what == "its header cut" || what == "a link to a record elsewhere" ||
            (what == "another user's" && !asRoot))
        {
            // Never a record in use: set aside as it was.
            EXPECT_FALSE(fs::exists(fs::symlink_status(record)));
            EXPECT_TRUE(fs::exists(fs::symlink_status(aside)));
            if (what == "a link to a record elsewhere")
            {
                EXPECT_TRUE(fs::is_symlink(fs::symlink_status(aside)));
            }
        }
        else if (after != before)
        {
            // A record of ours, read whole up to the damaged entry, is written anew without it.
            EXPECT_TRUE(what == "an entry changed" || what == "an entry cut");
            EXPECT_FALSE(fs::exists(record));
        }
        std::error_code ignored;
        for (const fs::path& path : {fs::path(killed.Path()), record, aside, elsewhere / "record", elsewhere / "second",
                                     beside, madeName, madeNameTooLong})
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
        CTemporaryRecord made =
            CTemporaryRecord::Open(folderFd, ".settings.xml.save-record", true, std::chrono::seconds(1));
        ASSERT_TRUE(made.IsOpen());
        for (const char* name : {"settings.xml.save-FiF012", "settings.xml.save-DiR123", "settings.xml.save-LnK123",
                                 "other.xml.save-AbC123", "settings.xml.save-AbC1234"})
        {
            const int fd = ::open((folder.Path() / name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(fd, 0) << name;
            std::optional<CFileIdentity> identity = IdentifyOpenFile(fd);
            ::close(fd);
            ASSERT_TRUE(identity);
            if (identity->Generation == 0)
                identity->Mark = std::string(kFileMarkLength, 'a'); // a FIFO has no generation
            EXPECT_TRUE(made.Add({name, *identity})) << name;
        }
        const CFileIdentity anyIdentity{1, 2, 3, 4, 5, {}};
        EXPECT_FALSE(made.Add({"../settings.xml.save-AbC123", anyIdentity}));
        EXPECT_FALSE(made.Add({"elsewhere/settings.xml.save-AbC123", anyIdentity}));
        // Nor is a temporary noted that nothing tells from a file made later under its name.
        EXPECT_FALSE(made.Add({"settings.xml.save-AbC123", CFileIdentity{1, 2, 3, 4, 0, {}}}));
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
