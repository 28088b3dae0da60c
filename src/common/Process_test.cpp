/*
 * Exercises the process functions against real child processes. A shell-script reporter writes its
 * working folder, its arguments and its open descriptors to a file, and the tests wait for that
 * file and parse it. Started programs run on their own, so every check of their effect polls
 * through Eventually. Zombie counts taken from /proc confirm that each child was reaped. Other
 * tests list and kill copies of sleep by name and by path, and cover ids that name no single
 * process, our own image path, environment variables and the current folder.
 */
#include "common/Process.h"

#include "common/StringUtils.h"
#include "common/Thread.h"
#include "platform/TestFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

// Waits for a condition that a child process brings about; false when it never comes.
bool Eventually(const std::function<bool()>& condition)
{
    // The condition is polled every 10 ms for up to 20 seconds; a condition that already holds
    // returns at once without sleeping.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string ReadFile(const fs::path& path)
{
    // A file that cannot be opened gives an empty text, so a process that vanishes while /proc is
    // walked is skipped for lack of a ')'.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::wstring Wide(const fs::path& path)
{
    return Utf8ToWide(path.string());
}

// Our children that have ended but were not reaped.
int CountZombieChildren()
{
    int zombies = 0;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
    while (const dirent* e = ::readdir(proc.get()))
    {
        const std::string stat = ReadFile(std::string("/proc/") + e->d_name + "/stat");
        // The command name in parentheses may itself hold spaces or ')', so the state letter and
        // then the parent's id are read after the last ')'.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == ::getpid() &&
            state == 'Z')
            ++zombies;
    }
    return zombies;
}

class Processes : public testing::Test
{
protected:
    // A program that writes its folder, its arguments and the targets of its open descriptors to
    // the file named by its first argument (renamed into place when complete).
    fs::path WriteReporter(const fs::path& folder)
    {
        fs::create_directories(folder);
        const fs::path script = folder / "reporter";
        // Each remaining argument is printed in brackets, so an empty one shows as []. Only the
        // rename makes the file exist, so a test that sees it through fs::exists never reads half
        // a report.
        std::ofstream(script) << "#!/bin/sh\n"
                                 "out=\"$1\"; shift\n"
                                 "{ pwd; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done;\n"
                                 "  for f in /proc/$$/fd/*; do readlink \"$f\"; done; } > \"$out.tmp\"\n"
                                 "mv \"$out.tmp\" \"$out\"\n";
        // owner_all gives the owner read, write and execute, which lets the kernel run the script
        // through its #! line.
        fs::permissions(script, fs::perms::owner_all);
        return script;
    }

    MoxPlatform::Testing::TestFolder m_folder;
    const fs::path m_dir = m_folder.Path();
};

TEST_F(Processes, RunsAProgramInItsFolderWithSplitArguments)
{
    // The space in the folder name checks that the folder reaches the child whole.
    const fs::path reporter = WriteReporter(m_dir / "bin dir");
    struct Case
    {
        const wchar_t* parameters;
        const char* arguments;
    } cases[] = {
        {L"", ""},
        {L"/r /d \"/var/lib/a b\"", "[/r]\n[/d]\n[/var/lib/a b]\n"},
        {L"a\\\"b \"\" K\u00fcche", "[a\"b]\n[]\n[K\u00fcche]\n"},
        {L"'$(touch x)' ;ls *", "['$(touch]\n[x)']\n[;ls]\n[*]\n"}, // no shell sees these
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.parameters)));
        const fs::path out = m_dir / ("out" + std::to_string(n++));
        uint32_t error = 99;
        // The output path is quoted as the first parameter so that it stays one argument; the
        // case's parameters follow it and are split by the command-line rules.
        ASSERT_TRUE(RunProgram(Wide(reporter).c_str(), (L"\"" + Wide(out) + L"\" " + c.parameters).c_str(), error,
                               SW_SHOWNORMAL));
        EXPECT_EQ(error, 0u);
        ASSERT_TRUE(Eventually([&] { return fs::exists(out); }));
        const std::string report = ReadFile(out);
        // The first report line is pwd, which must be the reporter's own folder rather than ours.
        EXPECT_EQ(report.substr(0, report.find('\n') + 1), (m_dir / "bin dir").string() + "\n");
        // The arguments end where the first descriptor target begins, a line starting with '/'.
        // Bracketed lines never match, and in the empty case the match is the first newline
        // itself, so the extracted text is empty.
        const size_t descriptors = report.find("\n/", report.find('\n')) + 1;
        EXPECT_EQ(report.substr(report.find('\n') + 1, descriptors - report.find('\n') - 1), c.arguments);
    }
    // The fourth case's '$(touch x)' would have created x in the child's folder had a shell run
    // it.
    EXPECT_FALSE(fs::exists(m_dir / "bin dir" / "x"));
}

TEST_F(Processes, ChildrenInheritOnlyTheStandardDescriptors)
{
    const fs::path marker = m_dir / "inherited-marker";
    std::ofstream(marker) << "x";
    // Opened the careless way, without O_CLOEXEC, as a library we do not control might.
    const int leaked = ::open(marker.c_str(), O_RDONLY);
    // At least 3 and without FD_CLOEXEC: only the closing of descriptors from 3 up in the child,
    // not close-on-exec, can keep it out.
    ASSERT_GE(leaked, 3);
    ASSERT_EQ(::fcntl(leaked, F_GETFD) & FD_CLOEXEC, 0);
    const fs::path reporter = WriteReporter(m_dir / "bin");
    const fs::path out = m_dir / "out";
    uint32_t error = 99;
    // The output path alone is the parameter, making it the reporter's first argument.
    const bool started = RunProgram(Wide(reporter).c_str(), Wide(out).c_str(), error, SW_SHOWNORMAL);
    ::close(leaked);
    ASSERT_TRUE(started);
    ASSERT_TRUE(Eventually([&] { return fs::exists(out); }));
    const std::string report = ReadFile(out);
    // Had the child inherited the descriptor, the marker's path would appear among the targets.
    EXPECT_EQ(report.find("inherited-marker"), std::string::npos) << report;
    EXPECT_NE(report.find("out.tmp"), std::string::npos) << report; // the listing itself worked
}

// A restart hands on the argument vector it was given, byte for byte, in our own folder.
TEST_F(Processes, RunsAnArgumentVectorAsItIs)
{
    const fs::path reporter = WriteReporter(m_dir / "bin");
    const fs::path out = m_dir / "vector-out";
    // A quoted text, an empty argument, bytes that are not valid UTF-8 and shell syntax must all
    // arrive unchanged.
    const std::vector<std::string> arguments{reporter.string(), out.string(),  "/r", "a \"quoted\" b", "",
                                             "\xFF\xFEraw",     "$(touch x) *"};
    uint32_t error = 99;
    int32_t pid = 0;
    ASSERT_TRUE(RunProgramArguments(reporter.string(), arguments, error, &pid));
    EXPECT_EQ(error, 0u);
    EXPECT_GT(pid, 0);
    ASSERT_TRUE(Eventually([&] { return fs::exists(out); }));
    const std::string report = ReadFile(out);
    // RunProgramArguments does not change folder, so the reporter's pwd is the test's current
    // path.
    EXPECT_EQ(report.substr(0, report.find('\n')), fs::current_path().string());
    // The match starts right after the output name's line and ends at the first descriptor line,
    // so the arguments are checked in order and completely.
    EXPECT_NE(report.find("\n[/r]\n[a \"quoted\" b]\n[]\n[\xFF\xFEraw]\n[$(touch x) *]\n/"), std::string::npos)
        << report;
    EXPECT_FALSE(fs::exists(fs::current_path() / "x"));

    // A bare name not found in PATH, an absolute path that does not exist and an empty name each
    // give 2, ERROR_FILE_NOT_FOUND.
    for (const std::string& missing :
         {std::string("mox-no-such-program-anywhere"), std::string("/nonexistent/p"), std::string()})
    {
        error = 0;
        EXPECT_FALSE(RunProgramArguments(missing, {missing, "a"}, error)) << missing;
        EXPECT_EQ(error, 2u) << missing;
    }
    // Neither the reporter nor the failed attempts may leave a zombie behind.
    EXPECT_TRUE(Eventually([] { return CountZombieChildren() == 0; }));
}

// The thread that reaps a started program runs, set up as every thread of ours is, by the time
// the call returns: a process that ends right after starting a program (an instance that starts
// its updated file) never ends while that thread is still being set up, which the sanitizers'
// start of a thread reported as a leak.
TEST_F(Processes, TheThreadThatReapsAProgramRunsWhenTheCallReturns)
{
    // Static, so that the captureless hook lambda can reach it.
    static std::atomic<int> started{0};
    CThread::SetThreadHooks(CThread::Body([] { ++started; }), CThread::Body());
    const int before = started.load();
    uint32_t error = 0;
    const bool ran = RunProgramArguments("/bin/sh", {"/bin/sh", "-c", "exit 0"}, error);
    // Read right after the call returns: the reaper thread must by then have run the hook, which
    // shows that the start waited for it.
    const int after = started.load();
    CThread::SetThreadHooks(CThread::Body(), CThread::Body());
    ASSERT_TRUE(ran) << error;
    // At least one more rather than exactly one, since other threads started meanwhile are counted
    // too.
    EXPECT_GE(after, before + 1);
    EXPECT_TRUE(Eventually([] { return CountZombieChildren() == 0; }));
}

TEST_F(Processes, ReportsProgramsThatCannotStart)
{
    const fs::path text = m_dir / "not-a-program";
    // The file exists but has no execute bit, so starting it fails with 5, ERROR_ACCESS_DENIED,
    // rather than file-not-found.
    std::ofstream(text) << "just text";
    ::chmod(text.c_str(), 0644);
    struct Case
    {
        std::wstring path;
        uint32_t error;
    } cases[] = {
        {L"/nonexistent/folder/prog", 2},
        {L"mox-no-such-program-anywhere", 2},
        {Wide(text), 5},
        {L"", 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.path));
        uint32_t error = 0;
        EXPECT_FALSE(RunProgram(c.path.c_str(), L"", error, SW_SHOWNORMAL));
        EXPECT_EQ(error, c.error);
    }
    uint32_t error = 0;
    // A null path with null parameters must fail rather than crash.
    EXPECT_FALSE(RunProgram(nullptr, nullptr, error, SW_SHOWNORMAL));
}

TEST_F(Processes, StartedChildrenAreReaped)
{
    for (int i = 0; i < 3; ++i)
    {
        uint32_t error = 0;
        // true ends at once, so each child would stay a zombie unless its reaper thread waits for
        // it.
        ASSERT_TRUE(RunProgram(L"true", nullptr, error, SW_SHOWNORMAL)); // found through PATH
    }
    EXPECT_TRUE(Eventually([] { return CountZombieChildren() == 0; }));
}

TEST_F(Processes, ListsAndTerminatesProcessesByNameAndPath)
{
    // The pid in the name keeps concurrent test runs from matching each other's sleepers.
    const std::string name = "mox-sleeper-" + std::to_string(::getpid());
    const fs::path first = m_dir / "a" / name;
    const fs::path second = m_dir / "b" / name;
    for (const fs::path& p : {first, second})
    {
        fs::create_directories(p.parent_path());
        // Two copies of sleep under one file name in two folders let the test tell matching by
        // name from matching by full path.
        fs::copy_file("/bin/sleep", p);
        uint32_t error = 0;
        // The parameter 60 keeps each copy running long enough to be listed and killed.
        ASSERT_TRUE(RunProgram(Wide(p).c_str(), L"60", error, SW_SHOWNORMAL));
    }
    auto running = [&](const std::wstring& search) {
        std::unique_ptr<CProcessEntryList> list(GetProcessList(search.c_str()));
        std::vector<std::wstring> paths;
        for (size_t i = 0; list && i < list->GetCount(); ++i)
        {
            EXPECT_EQ(list->GetAt(i)->GetExeName(), Utf8ToWide(name));
            paths.emplace_back(list->GetAt(i)->GetExePath());
        }
        // Sorted so the result compares equal to both, in which the copy in folder a comes before
        // the one in b.
        std::sort(paths.begin(), paths.end());
        return paths;
    };
    // The search uses the upper-case name, so a match shows that ASCII letters compare without
    // regard to case; the listed names keep the file's own case.
    std::wstring upper = Utf8ToWide(name);
    for (wchar_t& c : upper)
        c = static_cast<wchar_t>(std::towupper(c));
    const std::vector<std::wstring> both{Wide(first), Wide(second)};
    ASSERT_TRUE(Eventually([&] { return running(upper) == both; }));

    uint32_t error = 99;
    // With matchFullPath only the copy in folder a is killed; the one in b shares its name but not
    // its path.
    EXPECT_TRUE(TerminateProcessesByName(Wide(first).c_str(), error, true));
    EXPECT_EQ(error, 0u);
    EXPECT_TRUE(Eventually([&] { return running(upper) == std::vector<std::wstring>{Wide(second)}; }));

    // Without matchFullPath, the name alone matches the remaining copy.
    EXPECT_TRUE(TerminateProcessesByName(Utf8ToWide(name).c_str(), error, false));
    EXPECT_TRUE(Eventually([&] { return running(upper).empty(); }));
    // The killed sleepers are our own children and must be reaped too.
    EXPECT_TRUE(Eventually([] { return CountZombieChildren() == 0; }));

    std::unique_ptr<CProcessEntryList> none(GetProcessList(L"mox-no-such-program-anywhere"));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->GetCount(), 0u);
    std::unique_ptr<CProcessEntryList> all(GetProcessList(nullptr));
    ASSERT_TRUE(all);
    EXPECT_GE(all->GetCount(), 1u); // at least this test program
    EXPECT_TRUE(TerminateProcessesByName(L"mox-no-such-program-anywhere", error, false));
    // A null name returns true without listing anything.
    EXPECT_TRUE(TerminateProcessesByName(nullptr, error, true));
}

TEST(ProcessIds, RefusesIdsThatNameNoSingleProcess)
{
    // 0 names no process; the other two exceed INT_MAX and are refused before they could become
    // negative pids.
    for (uint32_t id : {0u, 0x80000000u, 0xFFFFFFFFu})
    {
        uint32_t error = 99;
        EXPECT_FALSE(TerminateProcessById(id, error)) << id;
        // A refused id is no failure with a code: error stays 0.
        EXPECT_EQ(error, 0u);
        EXPECT_EQ(GetProcessImagePath(id), nullptr);
    }
}

TEST(ProcessIds, ReadsOurOwnImagePath)
{
    // The buffer is zeroed and one byte is kept spare, so the target that readlink writes stays
    // terminated.
    char target[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", target, sizeof target - 1), 0);
    std::unique_ptr<wchar_t[]> own(GetOwnImagePath());
    std::unique_ptr<wchar_t[]> byId(GetProcessImagePath(static_cast<uint32_t>(::getpid())));
    ASSERT_TRUE(own && byId);
    // Both the path cached at start and the one read by id must equal the link as read now.
    EXPECT_EQ(std::wstring(own.get()), Utf8ToWide(target));
    EXPECT_EQ(std::wstring(byId.get()), Utf8ToWide(target));
}

TEST(Environment, ReadsAndWritesVariables)
{
    const std::wstring name = L"MOX_PROCESS_TEST_VALUE";
    std::wstring value = L"unchanged";
    // A value with a non-ASCII letter checks the round trip through UTF-8.
    ASSERT_TRUE(SetEnvironmentValue(name, L"K\u00fcche"));
    EXPECT_TRUE(GetEnvironmentValue(name, value));
    EXPECT_EQ(value, L"K\u00fcche");
    // An empty value is still a set variable, and reads back as empty rather than missing.
    ASSERT_TRUE(SetEnvironmentValue(name, L""));
    EXPECT_TRUE(GetEnvironmentValue(name, value));
    EXPECT_EQ(value, L"");
    ::unsetenv("MOX_PROCESS_TEST_VALUE");
    value = L"unchanged";
    EXPECT_TRUE(GetEnvironmentValue(name, value)); // a missing variable is no failure
    EXPECT_EQ(value, L"unchanged");
    // setenv refuses an empty name and a name holding '='; SetEnvironmentValue itself refuses an
    // embedded null.
    EXPECT_FALSE(SetEnvironmentValue(L"", L"x"));
    EXPECT_FALSE(SetEnvironmentValue(L"A=B", L"x"));
    EXPECT_FALSE(SetEnvironmentValue(std::wstring(L"A\0B", 3), L"x"));
}

TEST_F(Processes, ChangesTheCurrentFolder)
{
    const std::wstring before = GetCurrentFolder();
    ASSERT_FALSE(before.empty());
    // Each component has 200 characters, so GetCurrentFolder's first 256-byte buffer is too small
    // and it must retry with a larger one.
    const fs::path deep = m_dir / std::string(200, 'd') / std::string(200, 'e'); // past 260 characters
    fs::create_directories(deep);
    EXPECT_TRUE(SetCurrentFolder(Wide(deep)));
    EXPECT_EQ(GetCurrentFolder(), Wide(deep));
    // A missing folder fails, and the current folder stays where it was.
    EXPECT_FALSE(SetCurrentFolder(Wide(m_dir / "missing")));
    // Restoring the folder keeps later tests that use the current path unaffected.
    EXPECT_TRUE(SetCurrentFolder(before));
    EXPECT_EQ(GetCurrentFolder(), before);
}

} // namespace

TEST(ProgramsWaitedFor, CollectOutputAndExitStatus)
{
    struct Case
    {
        std::vector<std::string> arguments;
        size_t maxOutput;
        std::string output;
        int exitStatus;
    } cases[] = {
        // Arguments reach the child as they are: no shell splits or expands them.
        {{"printf", "[%s]", "a b", "$(id)", "*"}, 1024, "[a b][$(id)][*]", 0},
        {{"sh", "-c", "echo out; echo err >&2; exit 7"}, 1024, "out\n", 7}, // standard error dropped
        {{"cat"}, 1024, "", 0},                                             // reads /dev/null, never waits
        {{"sh", "-c", "kill -9 $$"}, 1024, "", -1},
        // Output past the bound is read and dropped: the child finishes instead of blocking.
        {{"head", "-c", "3000000", "/dev/zero"}, 1000, std::string(1000, '\0'), 0},
    };
    // In the head case, 3000000 zero bytes are read in 4096-byte pieces and only the first 1000
    // are kept; the kill case gives -1 because WIFEXITED is false.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.arguments[0] + " " + (c.arguments.size() > 1 ? c.arguments[1] : ""));
        // Output, exit status and error start with stale values, so the call is seen to overwrite
        // each one.
        std::string output = "stale";
        int exitStatus = 99;
        uint32_t error = 99;
        ASSERT_TRUE(RunProgramAndWait(c.arguments, output, exitStatus, error, c.maxOutput));
        EXPECT_EQ(error, 0u);
        EXPECT_EQ(output, c.output);
        EXPECT_EQ(exitStatus, c.exitStatus);
    }
    // A missing program and an empty vector both fail with 2 and leave the exit status at -1.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"mox-no-such-program-anywhere"}, std::vector<std::string>{}})
    {
        std::string output;
        int exitStatus = 0;
        uint32_t error = 0;
        EXPECT_FALSE(RunProgramAndWait(arguments, output, exitStatus, error));
        EXPECT_EQ(error, 2u);
        EXPECT_EQ(exitStatus, -1);
    }
    // Checked at once, without polling: RunProgramAndWait reaps its own child before it returns.
    EXPECT_EQ(CountZombieChildren(), 0);
}
