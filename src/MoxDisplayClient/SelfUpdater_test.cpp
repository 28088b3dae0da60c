#include "MoxDisplayClient/SelfUpdater.h"

#include "MoxDisplayClient/ClientInstallation.h"
#include "MoxDisplayClient/ProcessTestSupport.h"
#include "MoxLogManager/LogTestSupport.h"
#include "common/StringUtils.h"
#include "platform/TestFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/stat.h>
#include <thread>

namespace
{

namespace fs = std::filesystem;
using MoxDisplayClientTesting::Eventually;
using MoxDisplayClientTesting::ReadAll;
using MoxDisplayClientTesting::WriteAll;

// Widens each ASCII character to four bytes with three zero bytes after it; for example "Mo"
// becomes 'M',0,0,0,'o',0,0,0, which is 8 bytes.
std::string Utf32(const std::string& ascii)
{
    std::string bytes;
    for (char c : ascii)
        bytes += std::string(1, c) + std::string(3, '\0');
    return bytes;
}

// Every UTF-32LE copy of "from" replaced by "to" (the same length).
std::string Replaced(std::string bytes, const std::string& from, const std::string& to)
{
    // The search restarts just past each replacement, so the replaced text is never searched
    // again. Offsets stay valid only because "from" and "to" have the same length.
    const std::string a = Utf32(from), b = Utf32(to);
    for (size_t at = 0; (at = bytes.find(a, at)) != std::string::npos; at += a.size())
        bytes.replace(at, a.size(), b);
    return bytes;
}

TEST(ClientInstallation, AcceptsOnlyAnX86_64ProgramCarryingOurNote)
{
    // The 1000-byte floor keeps the cases below meaningful: halving the body or cutting off 40
    // bytes must still leave a body that starts like ours.
    const std::string recorder = ReadAll(MOX_START_RECORDER);
    ASSERT_GT(recorder.size(), 1000u);
    const std::string otherProgram = ReadAll("/bin/true");
    const std::string library = ReadAll(MOX_PROBE_LIBRARY);
    // Above every body but the one meant to pass it: which of our files is the largest depends on
    // the build type (an optimised recorder is smaller than /bin/true).
    const size_t limit = std::max({recorder.size(), otherProgram.size(), library.size()}) + 100;
    // Each bent copy differs from the recorder in only the header bytes set below, so each case
    // fails on one check alone.
    std::string other32 = recorder, arm = recorder, object = recorder;
    other32[4] = 1;                   // 32-bit class
    arm[18] = static_cast<char>(183); // AArch64
    arm[19] = 0;
    object[16] = 1; // a relocatable object file
    struct Case
    {
        const char* name;
        std::string body;
        ClientInstallationCheck expected;
    } cases[] = {
        {"ours", recorder, ClientInstallationCheck::Accepted},
        {"empty", "", ClientInstallationCheck::Empty},
        {"over the limit", recorder + std::string(limit + 1 - recorder.size(), '\0'),
         ClientInstallationCheck::TooLarge},
        {"cut short", recorder.substr(0, 40), ClientInstallationCheck::NotElf},
        {"text", "#!/bin/sh\nrm -rf /\n" + std::string(100, ' '), ClientInstallationCheck::NotElf},
        {"32-bit", other32, ClientInstallationCheck::NotElf},
        {"another machine", arm, ClientInstallationCheck::NotX86_64Program},
        {"an object file", object, ClientInstallationCheck::NotX86_64Program},
        {"a library", library, ClientInstallationCheck::NotX86_64Program},
        {"another program", otherProgram, ClientInstallationCheck::NoVersionNote},
        {"half of ours", recorder.substr(0, recorder.size() / 2), ClientInstallationCheck::Incomplete},
        {"ours but one byte", recorder.substr(0, recorder.size() - 1), ClientInstallationCheck::Incomplete},
        {"our note, another name", Replaced(recorder, "MoxDisplayClient", "NoxDisplayClient"),
         ClientInstallationCheck::OtherProgram},
    };
    // The name out-parameter is compared only for the accepted case; every result, refused ones
    // too, must have a description that is not empty.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::wstring name;
        EXPECT_EQ(CheckClientInstallation(c.body, &name, limit), c.expected);
        EXPECT_FALSE(DescribeClientInstallationCheck(c.expected).empty());
        if (c.expected == ClientInstallationCheck::Accepted)
        {
            EXPECT_EQ(name, L"MoxDisplayClient");
        }
    }
}

class SelfUpdate : public testing::Test
{
protected:
    // Both variables point into the test folder, so anything placed under XDG_RUNTIME_DIR, and the
    // recorder's record, stay inside it. owner_all|group_read|group_exec is 0700|040|010 = 0750,
    // the mode the first test expects the installed file to keep.
    void SetUp() override
    {
        ::setenv("XDG_RUNTIME_DIR", m_root.c_str(), 1);
        ::setenv("MOX_RECORD_FILE", m_record.c_str(), 1);
        fs::create_directories(m_bin);
        WriteAll(m_executable, "the old executable");
        fs::permissions(m_executable, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    }

    std::unique_ptr<CSelfUpdater> Make(const fs::path& executable, std::vector<std::string> arguments)
    {
        return std::make_unique<CSelfUpdater>(Utf8ToWide(executable.string()), std::move(arguments),
                                              [this] { ++m_closes; });
    }
    // Returns an empty list while the recorder has not yet written, since the stream then fails to
    // open.
    std::vector<std::string> Records()
    {
        std::vector<std::string> lines;
        std::ifstream in(m_record);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // Names are sorted so the comparisons below do not depend on the order in which the folder
    // lists them.
    std::vector<fs::path> FilesInBin()
    {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(m_bin))
            files.push_back(entry.path().filename());
        std::sort(files.begin(), files.end());
        return files;
    }

    MoxPlatform::Testing::TestFolder m_folder;
    const fs::path m_root = m_folder.Path();
    const fs::path m_bin = m_root / "bin";
    const fs::path m_executable = m_bin / "MoxDisplayClient";
    const fs::path m_record = m_root / "starts";
    // Counts calls of the close callback; the tests expect at most one per updater.
    std::atomic<int> m_closes{0};
};

TEST_F(SelfUpdate, InstallsAGoodBuildKeepsTheOldOneAndStartsTheNewWithTheOriginalArguments)
{
    CLogRecorder log;
    const std::string update = ReadAll(MOX_START_RECORDER);
    // The arguments include an empty one, quotes and spaces, and the bytes "\xC3\x28", which are
    // not valid UTF-8. The record shows they reach the new instance unchanged, and argv0 is not
    // among the recorded arguments.
    auto updater = Make(m_executable, {m_executable.string(), "/r", "/srv/a \"b\" c", "", "\xC3\x28"});
    // No path has been asked for yet, so the mutex is not held; the install takes it, as the next
    // check shows.
    EXPECT_FALSE(updater->HoldsUpdateMutex());
    ASSERT_TRUE(updater->InstallClientUpdate(update));
    EXPECT_TRUE(updater->HoldsUpdateMutex());
    EXPECT_TRUE(updater->HasStartedNewInstance());
    EXPECT_EQ(m_closes.load(), 1);

    EXPECT_EQ(ReadAll(m_executable), update);
    EXPECT_EQ(ReadAll(m_bin / "MoxDisplayClient.bak"), "the old executable");
    EXPECT_EQ(FilesInBin(), (std::vector<fs::path>{"MoxDisplayClient", "MoxDisplayClient.bak"})); // no temporary left
    struct stat info
    {};
    ASSERT_EQ(::stat(m_executable.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0750u);

    // The recorder runs on its own, so its line may come after InstallClientUpdate returns.
    ASSERT_TRUE(Eventually([&] { return Records().size() == 1; }));
    EXPECT_EQ(Records()[0], "cwd=" + fs::current_path().string() + " args=[/r][/srv/a \"b\" c][][\xC3\x28] fds=0");

    // One new instance per run: later updates and restarts only log.
    EXPECT_FALSE(updater->InstallClientUpdate(update));
    EXPECT_TRUE(updater->RestartApplication());
    EXPECT_TRUE(log.WaitFor(L"A new instance has already been started; restart ignored"));
    EXPECT_TRUE(log.Has(L"A new instance has already been started; client installation ignored"));
    EXPECT_EQ(m_closes.load(), 1);
    EXPECT_EQ(Records().size(), 1u);
}

TEST_F(SelfUpdate, ABrokenDownloadLeavesTheOldExecutable)
{
    CLogRecorder log;
    WriteAll(m_bin / "MoxDisplayClient.bak", "an older backup");
    const std::string update = ReadAll(MOX_START_RECORDER);
    auto updater = Make(m_executable, {m_executable.string()});
    // Each body is refused before anything is written: the existing backup keeps its text, no
    // temporary file appears, and nothing is started.
    for (const std::string& body : {update.substr(0, update.size() / 2), std::string(), ReadAll("/bin/true")})
        EXPECT_FALSE(updater->InstallClientUpdate(body));
    EXPECT_TRUE(log.WaitFor(L"Client installation refused (0 bytes): the body is empty"));
    EXPECT_TRUE(log.Has(L"Client installation refused (" + std::to_wstring(update.size() / 2) +
                        L" bytes): the file ends before its contents do"));
    EXPECT_EQ(ReadAll(m_executable), "the old executable");
    EXPECT_EQ(ReadAll(m_bin / "MoxDisplayClient.bak"), "an older backup");
    EXPECT_EQ(FilesInBin(), (std::vector<fs::path>{"MoxDisplayClient", "MoxDisplayClient.bak"}));
    EXPECT_FALSE(updater->HasStartedNewInstance());
    EXPECT_EQ(m_closes.load(), 0);
    EXPECT_FALSE(fs::exists(m_record));
}

// Each block uses a fresh updater, because one that has started an instance ignores later
// attempts.
TEST_F(SelfUpdate, FailuresOnTheWayLeaveTheOldExecutableAndAreLogged)
{
    CLogRecorder log;
    const std::string update = ReadAll(MOX_START_RECORDER);
    {
        // The backup name is taken by a folder that cannot be removed.
        fs::create_directories(m_bin / "MoxDisplayClient.bak" / "inside");
        auto updater = Make(m_executable, {});
        EXPECT_FALSE(updater->InstallClientUpdate(update));
        // A non-empty folder named like the backup is enough to stop the install, and the
        // executable keeps its old content.
        EXPECT_TRUE(log.WaitFor(L"Failed to copy old executable to " + Utf8ToWide(m_bin.string()) +
                                L"/MoxDisplayClient.bak : "));
        EXPECT_EQ(ReadAll(m_executable), "the old executable");
        EXPECT_EQ(FilesInBin(), (std::vector<fs::path>{"MoxDisplayClient", "MoxDisplayClient.bak"}));
    }
    {
        // No folder to write the new file into.
        auto updater = Make(m_root / "gone" / "MoxDisplayClient", {});
        EXPECT_FALSE(updater->InstallClientUpdate(update));
        // The logged name still shows the XXXXXX template, because opening fails before a unique
        // name is chosen.
        EXPECT_TRUE(log.WaitFor(L"Failed to open file '" + Utf8ToWide((m_root / "gone").string()) +
                                L"/MoxDisplayClient.new-XXXXXX' for writing"));
    }
    {
        // With an empty path the mutex is never taken, and both operations fail.
        auto updater = Make(fs::path(), {});
        EXPECT_EQ(updater->GetExecutablePath(), L"");
        EXPECT_FALSE(updater->InstallClientUpdate(update));
        EXPECT_FALSE(updater->RestartApplication());
        EXPECT_FALSE(updater->HoldsUpdateMutex());
        EXPECT_TRUE(log.WaitFor(L"Failed to find currently running executable"));
    }
    EXPECT_EQ(m_closes.load(), 0);
}

TEST_F(SelfUpdate, RestartsOnceAndKeepsTheMutex)
{
    CLogRecorder log;
    fs::copy_file(MOX_START_RECORDER, m_bin / "recorder");
    // The copy runs as the executable, so restarting starts it again with "/d" and "3" after
    // argv0.
    auto updater = Make(m_bin / "recorder", {"argv0", "/d", "3"});
    EXPECT_TRUE(updater->RestartApplication());
    EXPECT_TRUE(updater->RestartApplication());
    EXPECT_TRUE(log.WaitFor(L"A new instance has already been started; restart ignored"));
    EXPECT_EQ(m_closes.load(), 1);
    ASSERT_TRUE(Eventually([&] { return Records().size() == 1; }));
    EXPECT_EQ(Records()[0], "cwd=" + fs::current_path().string() + " args=[/d][3] fds=0");
    EXPECT_TRUE(updater->HoldsUpdateMutex());
    // A new instance's process entry waits for this very mutex.
    CNamedMutex newInstance(MakeInstanceMutexName(Utf8ToWide((m_bin / "recorder").string())));
    EXPECT_FALSE(newInstance.TryWait());
    updater.reset();
    EXPECT_TRUE(newInstance.TryWait());
}

TEST_F(SelfUpdate, AFailedRestartIsLoggedAndTheClientGoesOn)
{
    CLogRecorder log;
    // The mutex is taken from the path before the start fails, so it stays held, while no instance
    // is recorded as started and no close is asked for.
    auto updater = Make(m_bin / "missing", {"missing"});
    EXPECT_FALSE(updater->RestartApplication());
    EXPECT_TRUE(log.WaitFor(L"Failed to start new process : 2"));
    EXPECT_FALSE(updater->HasStartedNewInstance());
    EXPECT_TRUE(updater->HoldsUpdateMutex());
    EXPECT_EQ(m_closes.load(), 0);
}

} // namespace
