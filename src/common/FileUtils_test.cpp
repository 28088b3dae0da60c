/*
 * Tests of the file helpers on Linux. Each test calls the helpers with wide paths and then checks
 * what they did through std::filesystem and POSIX calls, which do not depend on the code under
 * test. The Files fixture gives each test a fresh temporary folder, so names such as "a" or "Log"
 * never collide between tests. Tests that need a second file system or recorded birth times skip
 * when the machine lacks them. The special-folders test changes PROGRAMDATA and TMPDIR for the
 * whole process and leaves both unset afterwards.
 */
#include "common/FileUtils.h"

#include "common/StringUtils.h"
#include "platform/TestFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn takes the child's environment explicitly; the running process's own environment is
// passed on.
extern char** environ;

namespace
{

namespace fs = std::filesystem;

// path() gives the wide text that the helpers take, while native() gives the std::filesystem path
// used to set up files and check results independently.
class Files : public testing::Test
{
protected:
    // The wide path of a name inside the temporary folder.
    std::wstring path(const std::string& name) const { return Utf8ToWide((m_root / name).string()); }
    fs::path native(const std::string& name) const { return m_root / name; }

    void write(const std::string& name, const std::string& contents) const
    {
        // The temporary stream truncates any existing file and is closed at the end of the
        // statement, so the bytes are on disk before the next call.
        std::ofstream(native(name), std::ios::binary) << contents;
    }
    std::string read(const std::string& name) const
    {
        std::ifstream in(native(name), std::ios::binary);
        // A missing file gives an empty string rather than failing.
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Sets the last-write time to seconds before now.
    void age(const std::string& name, int seconds) const
    {
        // UTIME_OMIT leaves the access time untouched, and the write time gets whole seconds.
        // AT_SYMLINK_NOFOLLOW changes the times of a link itself rather than its target, which the
        // purge test relies on.
        const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, native(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
    }

    MoxPlatform::Testing::TestFolder m_folder;
    // m_folder is declared first, so it is already constructed when this reference is bound.
    const fs::path& m_root = m_folder.Path();
};

TEST(PathTexts, SplitAndJoinAtSlashes)
{
    struct Case
    {
        std::wstring path;
        std::wstring directory;
        std::wstring file;
        std::wstring extension;
    };
    // "/a.b/c" shows that a dot in a folder is not an extension, "Log/" gives an empty file name,
    // and "a\\b.x" shows that a backslash is not a separator.
    const Case cases[] = {
        {L"/var/lib/a/b.txt", L"/var/lib/a", L"b.txt", L".txt"},
        {L"b.txt", L"", L"b.txt", L".txt"},
        {L"/b.txt", L"/", L"b.txt", L".txt"},
        {L"/a.b/c", L"/a.b", L"c", L""},
        {L"c.tar.gz", L"", L"c.tar.gz", L".gz"},
        {L"Log/", L"Log", L"", L""},
        {L"a\\b.x", L"", L"a\\b.x", L".x"},
        {L"", L"", L"", L""},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(GetDirectoryName(c.path), c.directory) << WideToUtf8(c.path);
        EXPECT_EQ(GetFileName(c.path), c.file) << WideToUtf8(c.path);
        EXPECT_EQ(GetExtension(c.path), c.extension) << WideToUtf8(c.path);
    }
    EXPECT_EQ(CombinePath(L"/data", L"x.xml"), L"/data/x.xml");
    EXPECT_EQ(CombinePath(L"/data/", L"x.xml"), L"/data/x.xml");
    EXPECT_EQ(CombinePath(L"", L"x.xml"), L"x.xml");
    // The backslash is kept as an ordinary character, so a '/' is still added after it.
    EXPECT_EQ(CombinePath(L"C:\\data\\", L"x"), L"C:\\data\\/x");
}

TEST(SpecialFolders, ComeFromTheEnvironmentWithDefaults)
{
    ASSERT_EQ(::setenv("PROGRAMDATA", "/srv/station", 1), 0);
    // unique_ptr<wchar_t[]> frees the text with delete[], which matches how GetCommonAppDataFolder
    // allocates it.
    std::unique_ptr<wchar_t[]> folder(GetCommonAppDataFolder());
    EXPECT_STREQ(folder.get(), L"/srv/station");
    ASSERT_EQ(::unsetenv("PROGRAMDATA"), 0);
    folder.reset(GetCommonAppDataFolder());
    EXPECT_STREQ(folder.get(), L"/var/lib");

    ASSERT_EQ(::setenv("TMPDIR", "/scratch", 1), 0);
    EXPECT_EQ(GetTempFolder(), L"/scratch/");
    ASSERT_EQ(::unsetenv("TMPDIR"), 0);
    EXPECT_EQ(GetTempFolder(), L"/tmp/");
}

TEST(GetModuleFilePath, NamesTheExecutableAndLoadedLibraries)
{
    // /proc/self/exe names the file that the process started from, the same file the helper
    // reports.
    EXPECT_EQ(GetModuleFilePath(), Utf8ToWide(fs::read_symlink("/proc/self/exe").string()));
    void* library = ::dlopen("libm.so.6", RTLD_NOW);
    ASSERT_NE(library, nullptr);
    // The path is taken before dlclose; the library file remains on disk afterwards, so the later
    // FileExists check still holds.
    const std::wstring file = GetModuleFilePath(library);
    ::dlclose(library);
    EXPECT_EQ(GetFileName(file), L"libm.so.6");
    EXPECT_TRUE(FileExists(file));
}

TEST_F(Files, ExistenceTestsTellFilesFromFolders)
{
    write("file", "x");
    fs::create_directory(native("folder"));
    EXPECT_TRUE(FileExists(path("file")));
    EXPECT_TRUE(FileExists(path("folder")));
    EXPECT_FALSE(FileExists(path("missing")));
    EXPECT_FALSE(DirectoryExists(path("file")));
    EXPECT_TRUE(DirectoryExists(path("folder")));
    EXPECT_FALSE(DirectoryExists(path("missing")));
    // If the path were cut at the NUL it would name the existing "file" and give true, so false
    // shows that the whole text is used.
    EXPECT_FALSE(FileExists(path("file") + std::wstring(1, L'\0') + L"x")) << "a NUL names no file";
}

TEST_F(Files, CreateFolderReportsWhyItFailed)
{
    write("file", "x");
    struct Case
    {
        std::string name;
        bool created;
        std::uint32_t error;
    };
    // The order matters: the second "new" runs after the first has created it. "file/new" fails as
    // a missing path because its parent is a regular file.
    const Case cases[] = {
        {"new", true, ERROR_SUCCESS},
        {"new", false, ERROR_ALREADY_EXISTS},
        {"missing/new", false, ERROR_PATH_NOT_FOUND},
        {"file/new", false, ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases)
    {
        // 12345 shows that the error is always written, even with 0 on success.
        std::uint32_t error = 12345;
        EXPECT_EQ(CreateFolder(path(c.name), error), c.created) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    std::uint32_t error = 12345;
    EXPECT_FALSE(CreateFolder(L"", error));
    // An empty path fails without a Win32 code.
    EXPECT_EQ(error, 0u);
}

TEST_F(Files, CreateDirectoryTreeCreatesWhatIsMissingAndRefusesFiles)
{
    write("file", "x");
    fs::create_directories(native("exists/deep"));
    struct Case
    {
        std::string name;
        bool created;
        std::uint32_t error; // 12345: left as the caller set it
    };
    // The first two cases already exist in full, so error keeps 12345. "exists//twice" shows that
    // an empty component is skipped, and "file2" is only a folder name.
    const Case cases[] = {
        {"exists/deep", true, 12345},           {"exists/deep/", true, 12345},
        {"a/b/c", true, ERROR_SUCCESS},         {"t/u/", true, ERROR_SUCCESS},
        {"exists//twice", true, ERROR_SUCCESS}, {"file", false, ERROR_DIRECTORY},
        {"file/sub", false, ERROR_DIRECTORY},   {"exists/deep/x/file2", true, ERROR_SUCCESS},
    };
    for (const auto& c : cases)
    {
        std::uint32_t error = 12345;
        EXPECT_EQ(CreateDirectoryTree(path(c.name), error), c.created) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        if (c.created)
        {
            EXPECT_TRUE(fs::is_directory(native(c.name))) << c.name;
        }
    }
    // The failed cases must leave the regular file in place, not replace it with a folder.
    EXPECT_TRUE(fs::is_regular_file(native("file")));
    std::uint32_t error = 12345;
    EXPECT_FALSE(CreateDirectoryTree(L"", error));
    EXPECT_EQ(error, 0u);
}

// Several threads create the same tree at once: whichever creates a folder, every caller finds
// it made and succeeds.
TEST_F(Files, CreateDirectoryTreeSucceedsWhenAnotherCreatesTheSameFolders)
{
    // Each round uses a new tree, so the six threads race over fresh folders every time; 40 rounds
    // make an overlap likely.
    for (int round = 0; round < 40; ++round)
    {
        const std::wstring tree = path("race" + std::to_string(round) + "/a/b/c/d/e");
        std::atomic<bool> go{false};
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t)
            threads.emplace_back([&] {
                // All threads spin until go is set, so their calls start as close together as
                // possible.
                while (!go)
                    std::this_thread::yield();
                std::uint32_t error = 0;
                if (!CreateDirectoryTree(tree, error))
                    ++failures;
            });
        go = true;
        for (auto& t : threads)
            t.join();
        // ASSERT stops at the first failing round, so the message names it.
        ASSERT_EQ(failures, 0) << "round " << round;
        ASSERT_TRUE(DirectoryExists(tree));
    }
}

TEST_F(Files, MoveNeverReplacesATarget)
{
    write("a", "first");
    write("b", "second");
    fs::create_directory(native("folder"));
    std::uint32_t error = 12345;

    // The one-hour delay would stall the test if a refused move were retried, so a quick failure
    // shows there was no retry.
    EXPECT_FALSE(MoveFileWithRetry(path("a"), path("b"), error, 4, 60 * 60 * 1000));
    EXPECT_EQ(error, ERROR_ALREADY_EXISTS);
    EXPECT_EQ(read("a"), "first");
    EXPECT_EQ(read("b"), "second");

    EXPECT_FALSE(MoveFileWithRetry(path("a"), path("folder"), error, 4, 60 * 60 * 1000));
    EXPECT_EQ(error, ERROR_ALREADY_EXISTS);

    // Not retried: only a file in use is worth waiting for (the long delay would show).
    EXPECT_FALSE(MoveFileWithRetry(path("missing"), path("c"), error, 4, 60 * 60 * 1000));
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);

    EXPECT_TRUE(MoveFileWithRetry(path("a"), path("c"), error, 4, 250));
    // error carried ERROR_FILE_NOT_FOUND from the previous call; success resets it to 0.
    EXPECT_EQ(error, 0u);
    EXPECT_FALSE(fs::exists(native("a")));
    EXPECT_EQ(read("c"), "first");

    // A folder can be renamed within one file system, and no retries are needed.
    EXPECT_TRUE(MoveFileWithRetry(path("folder"), path("moved"), error, 0, 0));
    EXPECT_TRUE(fs::is_directory(native("moved")));
}

TEST_F(Files, MoveToAnotherFileSystemCopiesAndDeletes)
{
    struct stat here, shm;
    // st_dev tells whether the temporary folder and /dev/shm lie on different file systems; only
    // then does a move have to copy.
    if (::stat(m_root.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    // The process id keeps the name apart from runs of other processes.
    const std::string elsewhere = "/dev/shm/mox-move-" + std::to_string(::getpid());
    write("a", "contents");
    write("b", "kept");
    ::chmod(native("a").c_str(), 0640);
    // The 0640 mode and the one-hour-old write time differ from a fresh file's, so the checks
    // below show that the copy keeps them.
    age("a", 3600);
    CDateTime written;
    ASSERT_TRUE(GetFileLastWriteTime(path("a"), written));
    std::ofstream(elsewhere) << "other";

    std::uint32_t error = 0;
    // The existing target is refused before any copy, even across file systems.
    EXPECT_FALSE(MoveFileWithRetry(path("a"), Utf8ToWide(elsewhere), error, 0, 0));
    EXPECT_EQ(error, ERROR_ALREADY_EXISTS);
    ::unlink(elsewhere.c_str());

    EXPECT_TRUE(MoveFileWithRetry(path("a"), Utf8ToWide(elsewhere), error, 0, 0));
    EXPECT_FALSE(fs::exists(native("a")));
    std::ifstream in(elsewhere);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "contents");
    struct stat moved;
    ASSERT_EQ(::stat(elsewhere.c_str(), &moved), 0);
    // Only the permission bits are compared; the file-type bits are masked off.
    EXPECT_EQ(moved.st_mode & 0777, 0640u);
    CDateTime movedWritten;
    EXPECT_TRUE(GetFileLastWriteTime(Utf8ToWide(elsewhere), movedWritten));
    EXPECT_EQ(movedWritten, written);
    ::unlink(elsewhere.c_str());

    fs::create_directory(native("folder"));
    // A folder is not copied across file systems, so the move fails with ERROR_NOT_SAME_DEVICE.
    EXPECT_FALSE(MoveFileWithRetry(path("folder"), Utf8ToWide(elsewhere), error, 0, 0));
    EXPECT_EQ(error, ERROR_NOT_SAME_DEVICE);
}

TEST_F(Files, CopyKeepsContentsAndRefusesToReplaceUnlessAsked)
{
    write("a", "first");
    // The target is longer than the source, so an overwrite without truncation would read "first,
    // longer" instead of "first".
    write("b", "second, longer");
    // An aged source makes a copied write time differ from the copy's own creation time.
    age("a", 7200);
    fs::create_directory(native("folder"));
    std::uint32_t error = 12345;

    EXPECT_FALSE(CopyFileWithRetry(path("a"), path("b"), false, error, 0, 0));
    EXPECT_EQ(error, ERROR_FILE_EXISTS);
    EXPECT_EQ(read("b"), "second, longer");

    EXPECT_TRUE(CopyFileWithRetry(path("a"), path("b"), true, error, 0, 0));
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(read("b"), "first");
    CDateTime source, copy;
    ASSERT_TRUE(GetFileLastWriteTime(path("a"), source));
    ASSERT_TRUE(GetFileLastWriteTime(path("b"), copy));
    EXPECT_EQ(copy, source);

    EXPECT_TRUE(CopyFileWithRetry(path("a"), path("c"), false, error, 0, 0));
    EXPECT_EQ(read("c"), "first");

    // Overwriting a file with itself would truncate it before reading; the call must fail and
    // leave the five bytes.
    EXPECT_FALSE(CopyFileWithRetry(path("a"), path("a"), true, error, 0, 0));
    EXPECT_EQ(read("a"), "first") << "copying a file onto itself must not empty it";

    // A folder is refused as a source, and no target file is left behind.
    EXPECT_FALSE(CopyFileWithRetry(path("folder"), path("d"), false, error, 0, 0));
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(fs::exists(native("d")));

    EXPECT_FALSE(CopyFileWithRetry(path("missing"), path("e"), false, error, 0, 0));
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
}

// A program that is running cannot be written: that is the "file in use" that copies and
// moves wait for. A copy of sleep(1) runs from the temporary folder for the test.
TEST_F(Files, CopyOverARunningProgramIsRetriedAndFailsAsInUse)
{
    std::uint32_t error = 0;
    // The copy keeps the execute permission, so the copy of sleep can be spawned.
    ASSERT_TRUE(CopyFileWithRetry(L"/bin/sleep", path("busy"), false, error, 0, 0));
    write("replacement", "new program");
    const std::string program = native("busy").string();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("30"), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ), 0);
    // Wait until the child runs the program (its /proc/<pid>/exe names it).
    const std::string exe = "/proc/" + std::to_string(child) + "/exe";
    std::error_code ignored;
    // Until the child calls exec, /proc/<pid>/exe names the test binary; polling lasts at most
    // about 5000 milliseconds.
    for (int i = 0; i < 5000 && fs::read_symlink(exe, ignored) != native("busy"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // Writing to a program that is running fails on Linux, so all three retries, 10 ms apart, fail
    // too and the copy ends with the in-use code.
    const bool copied = CopyFileWithRetry(path("replacement"), path("busy"), true, error, 3, 10);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(copied);
    EXPECT_EQ(error, ERROR_SHARING_VIOLATION);
}

TEST_F(Files, PurgeDeletesOnlyOldMatchingFilesOfTheFolderItself)
{
    // The sub-folder's name matches the pattern, so only the regular-file rule keeps it.
    fs::create_directories(native("Log/MoxDisplayClient_sub.log"));
    fs::create_directory(native("outside"));
    struct Entry
    {
        std::string name;
        int ageSeconds;
        bool deleted;
    };
    // The ages straddle seven days: 8 days and 7 days plus 60 seconds are deleted, 6 days and 1
    // day stay. The lower-case name with ".LOG" shows that matching ignores case.
    // "MoxDisplayClient.log" matches because '*' can match an empty run.
    const Entry files[] = {
        {"Log/MoxDisplayClient_20240101_000000.log", 8 * 86400, true},
        {"Log/moxdisplayclient_20240102_000000.LOG", 7 * 86400 + 60, true},
        {"Log/MoxDisplayClient.log", 86400, false},
        {"Log/MoxDisplayClient_recent.log", 6 * 86400, false},
        {"Log/Other.log", 30 * 86400, false},
        {"Log/MoxDisplayClient.txt", 30 * 86400, false},
        {"Log/MoxDisplayClient_sub.log/MoxDisplayClient_inner.log", 30 * 86400, false},
        {"outside/MoxDisplayClient_target.log", 30 * 86400, false},
    };
    for (const auto& f : files)
    {
        write(f.name, "x");
        age(f.name, f.ageSeconds);
    }
    // The sub-folder is old and matches, yet it must survive.
    age("Log/MoxDisplayClient_sub.log", 30 * 86400);
    // A link inside the folder to an old file outside it: neither is touched.
    fs::create_symlink(native("outside/MoxDisplayClient_target.log"), native("Log/MoxDisplayClient_link.log"));
    // The link itself is aged, because age() does not follow links, so only the not-a-regular-file
    // rule keeps it.
    age("Log/MoxDisplayClient_link.log", 30 * 86400);

    DeleteFilesOlderThan(path("Log/"), CTimeSpan(7, 0, 0, 0, 0, 0), L"MoxDisplayClient*.log");

    for (const auto& f : files)
        EXPECT_EQ(fs::exists(native(f.name)), !f.deleted) << f.name;
    EXPECT_TRUE(fs::is_directory(native("Log/MoxDisplayClient_sub.log")));
    EXPECT_TRUE(fs::is_symlink(native("Log/MoxDisplayClient_link.log")));
}

TEST_F(Files, PurgeAgeBelowASecondMeansNowAndHugeAgesDeleteNothing)
{
    fs::create_directory(native("Log"));
    write("Log/a.log", "x");
    age("Log/a.log", 2);
    // The largest tick count must not wrap around into a small or negative age that would delete
    // everything.
    DeleteFilesOlderThan(path("Log/"), CTimeSpan(std::int64_t(0x7FFFFFFFFFFFFFFF)), L"*.log");
    EXPECT_TRUE(fs::exists(native("Log/a.log")));
    // A negative age counts as now, so a file two seconds old is deleted.
    DeleteFilesOlderThan(path("Log/"), CTimeSpan(-CTimeSpan::TicksPerDay), L"*.log");
    EXPECT_FALSE(fs::exists(native("Log/a.log")));

    write("Log/b.log", "x");
    age("Log/b.log", 2);
    // Half a second truncates to zero whole seconds; "?.LOG" matches "b.log" without regard to
    // case.
    DeleteFilesOlderThan(path("Log/"), CTimeSpan(CTimeSpan::TicksPerSecond / 2), L"?.LOG");
    EXPECT_FALSE(fs::exists(native("Log/b.log")));

    // A missing folder is no error.
    DeleteFilesOlderThan(path("missing/"), CTimeSpan::Zero, L"*");
}

TEST_F(Files, DeleteDirectoryTreeRemovesLinksButNotWhatTheyPointTo)
{
    fs::create_directories(native("tree/a/b"));
    fs::create_directory(native("outside"));
    write("outside/keep", "x");
    write("tree/a/b/file", "x");
    write("tree/top", "x");
    // A link to a folder inside the tree must be removed as a link; entering it would delete
    // outside/keep.
    fs::create_directory_symlink(native("outside"), native("tree/a/link"));
    fs::create_symlink(native("outside/keep"), native("tree/filelink"));

    // The trailing '/' must still delete the folder itself.
    EXPECT_TRUE(DeleteDirectoryTree(path("tree/")));
    EXPECT_FALSE(fs::exists(native("tree")));
    EXPECT_EQ(read("outside/keep"), "x");

    write("single", "x");
    EXPECT_TRUE(DeleteDirectoryTree(path("single")));
    EXPECT_FALSE(fs::exists(native("single")));
    EXPECT_FALSE(DeleteDirectoryTree(path("missing")));
    EXPECT_FALSE(DeleteDirectoryTree(L""));
}

TEST_F(Files, FileTimesReadBackWhatWasSet)
{
    write("f", "x");
    fs::create_directory(native("folder"));
    // FILETIME counts 100-ns ticks since 1601, and 11644473600 is the number of seconds from 1601
    // to 1970. The extra 1234500 ticks give a fraction of a second, showing that sub-second
    // precision survives the round trip.
    const std::uint64_t access = (13300000000ull + 11644473600ull) * 10000000ull + 1234500;
    const std::uint64_t write = (13200000000ull + 11644473600ull) * 10000000ull;
    const FILETIME a = UInt64ToFileTime(access), w = UInt64ToFileTime(write);
    // Folders take the same times as files.
    for (const char* name : {"f", "folder"})
    {
        ASSERT_TRUE(SetFileTimes(path(name), nullptr, &a, &w)) << name;
        FILETIME readAccess{}, readWrite{};
        ASSERT_TRUE(GetFileTimes(path(name), nullptr, &readAccess, &readWrite));
        EXPECT_EQ(FileTimeToUInt64(readAccess), access);
        EXPECT_EQ(FileTimeToUInt64(readWrite), write);
        CDateTime lastWrite;
        ASSERT_TRUE(GetFileLastWriteTime(path(name), lastWrite));
        EXPECT_EQ(lastWrite.GetKind(), CDateTime::Kind::Utc);
        EXPECT_EQ(lastWrite.ToFileTime(), write);
        CDateTime lastAccess;
        ASSERT_TRUE(GetFileLastAccessTime(path(name), lastAccess));
        EXPECT_EQ(lastAccess.ToFileTime(), access);
    }
    // Only the write time: the access time stays.
    const FILETIME later = UInt64ToFileTime(write + 10000000);
    ASSERT_TRUE(SetFileTimes(path("f"), nullptr, nullptr, &later));
    FILETIME readAccess{};
    ASSERT_TRUE(GetFileTimes(path("f"), nullptr, &readAccess, nullptr));
    EXPECT_EQ(FileTimeToUInt64(readAccess), access);

    // A birth time cannot be set here: refused, nothing changed.
    EXPECT_FALSE(SetFileTimes(path("f"), &a, &a, &a));
    CDateTime lastWrite;
    ASSERT_TRUE(GetFileLastWriteTime(path("f"), lastWrite));
    EXPECT_EQ(lastWrite.ToFileTime(), write + 10000000);

    // The same through date-time values: a local value is converted to UTC first.
    const CDateTime utc(2031, 5, 6, 7, 8, 9, 10, CDateTime::Kind::Utc);
    // The value is given as local time; reading back the UTC value shows that it was converted
    // first.
    ASSERT_TRUE(SetFileLastWriteTime(path("f"), utc.ToLocalTime()));
    ASSERT_TRUE(SetFileLastAccessTime(path("f"), utc + CTimeSpan::FromSeconds(1)));
    ASSERT_TRUE(GetFileLastWriteTime(path("f"), lastWrite));
    EXPECT_EQ(lastWrite, utc);
    CDateTime lastAccess;
    ASSERT_TRUE(GetFileLastAccessTime(path("f"), lastAccess));
    EXPECT_EQ(lastAccess, utc + CTimeSpan::FromSeconds(1));
    EXPECT_FALSE(SetFileCreationTime(path("f"), utc));
    // 1500 is before the FILETIME epoch, so it cannot be set.
    EXPECT_FALSE(SetFileLastWriteTime(path("f"), CDateTime(1500, 1, 1, CDateTime::Kind::Utc))) << "before 1601";

    EXPECT_FALSE(GetFileLastWriteTime(path("missing"), lastWrite));
    EXPECT_FALSE(SetFileTimes(path("missing"), nullptr, &a, nullptr));
}

TEST_F(Files, CreationTimeIsTheBirthTimeWhereTheFileSystemKeepsOne)
{
    // The one-second margins absorb the file system's coarser clock and the rounding of stored
    // times.
    const CDateTime before = CDateTime::UtcNow() - CTimeSpan::FromSeconds(1);
    write("f", "x");
    const CDateTime after = CDateTime::UtcNow() + CTimeSpan::FromSeconds(1);
    CDateTime created;
    if (!GetFileCreationTime(path("f"), created))
        GTEST_SKIP() << "the temporary folder's file system records no birth time";
    EXPECT_GE(created, before);
    EXPECT_LE(created, after);
    EXPECT_EQ(created.GetKind(), CDateTime::Kind::Utc);
    // A later write does not change it.
    age("f", 86400 * 3);
    CDateTime again;
    ASSERT_TRUE(GetFileCreationTime(path("f"), again));
    EXPECT_EQ(again, created);
}

TEST_F(Files, GetFileSizeByNameTakesTheFirstMatchByName)
{
    // "b.dat" is written before "a.dat", so the 100-byte result for "*.dat" shows name order, not
    // creation order.
    write("b.dat", std::string(300, 'b'));
    write("a.dat", std::string(100, 'a'));
    write("c.txt", std::string(5000, 'c'));
    fs::create_directory(native("folder"));
    struct Case
    {
        std::string name;
        bool found;
        std::uint64_t size;
    };
    const Case cases[] = {
        {"b.dat", true, 300}, {"*.dat", true, 100}, {"?.TXT", true, 5000},
        {"folder", true, 0},  {"*.xml", false, 0},  {"missing", false, 0},
    };
    for (const auto& c : cases)
    {
        // 777 shows that the size is left unchanged when nothing matches.
        std::uint64_t size = 777;
        EXPECT_EQ(GetFileSizeByName(path(c.name), size), c.found) << c.name;
        EXPECT_EQ(size, c.found ? c.size : 777) << c.name;
    }
}

TEST_F(Files, ReadFileToByteBufferReadsRegularFilesAndCreatesNothing)
{
    std::string contents;
    // The values of i * 7 cycle through all byte values, NULs included, so text handling would
    // show as a mismatch.
    for (int i = 0; i < 200000; ++i)
        contents.push_back(static_cast<char>(i * 7));
    write("data", contents);
    std::unique_ptr<CByteBuffer> buffer(ReadFileToByteBuffer(path("data")));
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->GetLength(), static_cast<int>(contents.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer->GetData()), contents.size()), contents);

    // An empty file gives a buffer of length 0, not null.
    write("empty", "");
    buffer.reset(ReadFileToByteBuffer(path("empty")));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->GetLength(), 0);

    EXPECT_EQ(ReadFileToByteBuffer(path("missing")), nullptr);
    EXPECT_FALSE(fs::exists(native("missing"))) << "reading must not create the file";
    fs::create_directory(native("folder"));
    EXPECT_EQ(ReadFileToByteBuffer(path("folder")), nullptr);
    // Opening a pipe for reading would block until a writer appears, so refusing it from its type
    // keeps the test from hanging.
    ASSERT_EQ(::mkfifo(native("fifo").c_str(), 0600), 0);
    EXPECT_EQ(ReadFileToByteBuffer(path("fifo")), nullptr) << "a pipe is refused, not waited on";

    // A file that holds fewer bytes than its size says (a kernel attribute file claims a page)
    // gives exactly the bytes read, nothing uninitialised after them.
    const char* attribute = "/sys/devices/system/cpu/online";
    struct stat st;
    // Only runs where the attribute file claims exactly a page; the buffer must match the bytes a
    // stream actually reads.
    if (::stat(attribute, &st) == 0 && st.st_size == 4096)
    {
        std::ifstream in(attribute, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        buffer.reset(ReadFileToByteBuffer(Utf8ToWide(attribute)));
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer->GetData()),
                              static_cast<std::size_t>(buffer->GetLength())),
                  text);
    }

    // 2 GiB does not fit a byte buffer: refused from its size, without reading it (sparse).
    {
        std::ofstream(native("huge"));
        // 2^31 bytes is one more than kMaxByteBufferFileSize. resize_file makes a sparse file, so
        // no disk space is used.
        fs::resize_file(native("huge"), std::uintmax_t(1) << 31);
    }
    EXPECT_EQ(ReadFileToByteBuffer(path("huge")), nullptr);
}

TEST_F(Files, WriteByteBufferToFileFollowsTheDisposition)
{
    struct Case
    {
        const char* existing; // null: no file before
        std::uint32_t disposition;
        bool written;
        const char* after; // null: no file after
    };
    // OPEN_EXISTING and OPEN_ALWAYS write from the start without truncating, so "abc" replaces
    // "old" and leaves "abc contents". The unknown disposition 99 fails and leaves the file as it
    // was.
    const Case cases[] = {
        {nullptr, CREATE_NEW, true, "abc"},           {"old contents", CREATE_NEW, false, "old contents"},
        {"old contents", CREATE_ALWAYS, true, "abc"}, {nullptr, CREATE_ALWAYS, true, "abc"},
        {nullptr, OPEN_EXISTING, false, nullptr},     {"old contents", OPEN_EXISTING, true, "abc contents"},
        {nullptr, OPEN_ALWAYS, true, "abc"},          {"old contents", OPEN_ALWAYS, true, "abc contents"},
        {nullptr, TRUNCATE_EXISTING, false, nullptr}, {"old contents", TRUNCATE_EXISTING, true, "abc"},
        {"old contents", 99, false, "old contents"},
    };
    CByteBuffer buffer(std::string("abc"));
    int index = 0;
    for (const auto& c : cases)
    {
        // Each case gets its own file, f0 to f10, so no case sees an earlier one's result.
        const std::string name = 'f' + std::to_string(index++);
        if (c.existing)
            write(name, c.existing);
        const std::wstring file = path(name);
        EXPECT_EQ(WriteByteBufferToFile(&buffer, file.c_str(), c.disposition), c.written) << name;
        EXPECT_EQ(fs::exists(native(name)), c.after != nullptr) << name;
        if (c.after)
        {
            EXPECT_EQ(read(name), c.after) << name;
        }
    }
    const std::wstring file = path("empty");
    CByteBuffer nothing(std::string{});
    EXPECT_TRUE(WriteByteBufferToFile(&nothing, file.c_str(), CREATE_ALWAYS));
    EXPECT_EQ(fs::file_size(native("empty")), 0u);
    // A null buffer or a null path fails without creating anything.
    EXPECT_FALSE(WriteByteBufferToFile(nullptr, file.c_str(), CREATE_ALWAYS));
    EXPECT_FALSE(WriteByteBufferToFile(&buffer, nullptr, CREATE_ALWAYS));
}

TEST_F(Files, TempFileNamesAreTakenWhenChosen)
{
    // The prefix keeps "mox", and 0x1ABCD keeps only its low 16 bits, 0xABCD. A non-zero unique
    // creates nothing, so the missing folder "x" is never made.
    EXPECT_EQ(CreateTempFileName(path("x"), L"moxlog", 0x1ABCD), path("x") + L"/moxABCD.tmp");
    EXPECT_FALSE(fs::exists(native("x")));

    const std::wstring first = CreateTempFileName(Utf8ToWide(m_root.string()), L"up", 0);
    // The first call created its file, so the second must choose another number.
    const std::wstring second = CreateTempFileName(Utf8ToWide(m_root.string()), L"up", 0);
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first, second);
    EXPECT_TRUE(FileExists(first));
    EXPECT_TRUE(FileExists(second));
    EXPECT_EQ(GetFileName(first).substr(0, 2), L"up");
    EXPECT_EQ(GetExtension(first), L".tmp");
    // With unique 0 the file must be created, so a missing folder gives an empty name.
    EXPECT_EQ(CreateTempFileName(path("missing"), L"up", 0), L"");
}

} // namespace
