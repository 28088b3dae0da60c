/*
 * Exercises CLogManager, CLoggingBase and the MOX_LOG/LogMessage call by writing into a fresh
 * temporary folder and comparing the files byte for byte with expected UTF-16LE text built by the
 * same conversion helpers. Each manager gets a CTestClock through CLogOptions, so every timestamp
 * and archive name is fixed in advance. WaitUntil polls for work done by the background writer,
 * and a manager's destructor or Shutdown is relied on to flush what was queued. TearDown always
 * shuts the process-wide manager down before deleting the folder, so tests that call Initialize
 * need no cleanup of their own.
 */
#include "MoxLogManager/LogManager.h"

#include "MoxLogManager/LogMessage.h"

#include "common/FileUtils.h"
#include "common/StringUtils.h"
#include "platform/ThreadId.h"

#include <gtest/gtest.h>

#include <boost/format.hpp>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

// The mark a newly created log file begins with; a file that already exists is appended to without
// it.
const std::string kBom("\xFF\xFE", 2);

// A missing or unreadable file gives an empty string, because inserting the buffer of an unopened
// stream copies nothing; FileHasText then stays false and WaitUntil keeps polling.
std::string ReadBytes(const std::wstring& path)
{
    std::ifstream in(fs::path(path), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The file's text without its byte-order mark.
std::wstring ReadText(const std::wstring& path)
{
    std::string bytes = ReadBytes(path);
    // On an empty or one-byte file, compare just returns non-zero, so nothing is erased.
    if (bytes.compare(0, 2, kBom) == 0)
        bytes.erase(0, 2);
    return Utf16LeToWide(bytes);
}

// Splits on CRLF only: "a\r\nb\r\n" gives {"a", "b"} and leaves start at 6, the text's size; a
// trailing part with no CRLF is not returned and fails the check below.
std::vector<std::wstring> ReadLines(const std::wstring& path)
{
    std::vector<std::wstring> lines;
    const std::wstring text = ReadText(path);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "the file ends inside a line";
    return lines;
}

// The eight fields of a line (the messages of these tests hold no comma).
std::vector<std::wstring> Fields(const std::wstring& line)
{
    std::vector<std::wstring> fields;
    SplitString(line, L',', fields, false);
    return fields;
}

template <class Predicate>
bool WaitUntil(Predicate predicate)
{
    // Checks about every millisecond for roughly thirty seconds before giving up; the extra check
    // after the loop catches a predicate that turned true during the last sleep.
    for (int i = 0; i < 30000; ++i)
    {
        if (predicate())
            return true;
        ::usleep(1000);
    }
    return predicate();
}

bool FileHasText(const std::wstring& path, const std::wstring& text)
{
    return ReadText(path).find(text) != std::wstring::npos;
}

// The offset in minutes sets the zone in the written time, as the cases show: 60 prints "+01:00",
// 0 prints "Z" and -330 prints "-05:30".
CDateTimeOffset Clock(int year, int month, int day, int hour, int minute, int second, int millisecond,
                      int offsetMinutes)
{
    return CDateTimeOffset(year, month, day, hour, minute, second, millisecond, CTimeSpan::FromMinutes(offsetMinutes));
}

// A clock the test sets; the manager reads it for every time it needs.
class CTestClock
{
public:
    explicit CTestClock(CDateTimeOffset now) : m_now(now) {}
    // Locked because the writer thread calls Now while the test thread moves the clock.
    void Set(CDateTimeOffset now)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now = now;
    }
    CDateTimeOffset Now()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_now;
    }
    // The options point at this object, so the clock must outlive every manager built from them.
    CLogOptions Options()
    {
        CLogOptions options;
        options.clock = CLogOptions::Clock(this, &CTestClock::Now);
        return options;
    }

private:
    std::mutex m_mutex;
    CDateTimeOffset m_now;
};

// The process id and thread id as the second and third fields of a line; the default is the
// calling thread, which is the thread the lines logged here show.
std::wstring Ids(std::uint32_t threadId = GetCurrentThreadId())
{
    return std::to_wstring(::getpid()) + L"," + std::to_wstring(threadId);
}

// "<folder><name>_YYYYMMDD_hhmmss<extension>" of a local clock time.
std::wstring ArchiveName(const std::wstring& folder, const std::wstring& name, const std::wstring& extension,
                         CDateTime local)
{
    // For a local time of 2026-12-12 01:00:01 this gives
    // "<folder><name>_20261212_010001<extension>"; milliseconds are dropped.
    return folder + name + L"_" +
           (boost::wformat(L"%04d%02d%02d_%02d%02d%02d") % local.Year() % local.Month() % local.Day() % local.Hour() %
            local.Minute() % local.Second())
               .str() +
           extension;
}

class LogManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's to create a new directory for each test; the trailing '/' lets
        // tests append file names directly.
        char pattern[] = "/tmp/moxlog.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_folder = Utf8ToWide(pattern) + L"/";
    }
    void TearDown() override
    {
        // Shut down first so the process-wide manager closes its file before the folder is
        // removed; this is harmless when the test never called Initialize.
        CLogManager::Shutdown();
        fs::remove_all(fs::path(m_folder));
    }

    std::wstring m_folder;
};

// Milliseconds appear only when non-zero (".040", ".999"). Several level bits are listed by name
// joined with '|' ("Critical|Trace"). A bit with no name (0x20) leaves the level field empty. The
// file field keeps only the base name. Control characters, CR/LF, DEL and line separators in
// messages and function names are written as backslash escapes, while ordinary non-ASCII
// characters stay as they are.
TEST_F(LogManagerTest, WritesOneUtf16LineOfTheLayoutPerEntry)
{
    const struct
    {
        CDateTimeOffset time;
        std::uint32_t level;
        const char* file;
        int line;
        const char* function;
        std::wstring message;
        std::wstring time_text;
        std::wstring rest;
    } cases[] = {
        {Clock(2026, 12, 11, 10, 0, 0, 0, 60), LogLevelGeneral, "/src/net/Socket.cpp", 42, "CMoxSocket::Write",
         L"Request failed, 5", L"2026-12-11T10:00:00+01:00",
         L"General,Socket.cpp,42,CMoxSocket::Write,Request failed, 5"},
        {Clock(2026, 12, 11, 10, 0, 0, 40, 60), LogLevelCritical, "a/b.cpp", 1, "F", L"m",
         L"2026-12-11T10:00:00.040+01:00", L"Critical,b.cpp,1,F,m"},
        {Clock(2026, 12, 12, 0, 0, 1, 999, 0), LogLevelTrace | LogLevelCritical, "Plain.cpp", -1, "C::F", L"",
         L"2026-12-12T00:00:01.999Z", L"Critical|Trace,Plain.cpp,-1,C::F,"},
        {Clock(2026, 7, 1, 23, 5, 9, 100, -330), 0x20, "x.cpp", 7, "NS::C<T>::F", L"a,\"b\",c",
         L"2026-07-01T23:05:09.100-05:30", L",x.cpp,7,NS::C<T>::F,a,\"b\",c"},
        // Nothing in a message can end its line or forge another.
        {Clock(2026, 12, 11, 10, 0, 0, 0, 60), LogLevelNetwork, "x.cpp", 8, "F",
         L"one\r\n2026-12-11T10:00:00+01:00,1,1,Critical,x.cpp,1,F,forged\tEnd\x1b["
         L"31m\x7f\x85\u2028\x01\u00e9\U0001F600",
         L"2026-12-11T10:00:00+01:00",
         L"Network,x.cpp,8,F,one\\r\\n2026-12-11T10:00:00+01:00,1,1,Critical,x.cpp,1,F,forged\\tEnd\\x1b["
         L"31m\\x7f\\x85\\u2028\\x01\u00e9\U0001F600"},
        {Clock(2026, 12, 11, 10, 0, 0, 0, 60), LogLevelGeneral, "x.cpp", 9, "Bad\nName", L"\n",
         L"2026-12-11T10:00:00+01:00", L"General,x.cpp,9,Bad\\nName,\\n"},
    };

    const std::wstring path = m_folder + L"Station.Log.txt";
    std::string expected = kBom;
    {
        CTestClock clock(cases[0].time);
        CLogManager manager(path, L"", clock.Options());
        for (const auto& c : cases)
        {
            clock.Set(c.time);
            manager.AddEntry(c.file, c.line, c.function, c.level, c.message);
            expected += WideToUtf16Le(c.time_text + L"," + Ids() + L"," + c.rest + L"\r\n");
        }
    }
    EXPECT_EQ(ReadBytes(path), expected);
    // U+1F600 as its surrogate pair.
    EXPECT_NE(ReadBytes(path).find(std::string("\x3D\xD8\x00\xDE", 4)), std::string::npos);
}

// The extension begins at the first dot of the file name ("Station.Log.txt" gives ".Log.txt"), and
// dots in folder names are ignored ("v1.2/app" has none). Archive names use the local time
// 00:00:01, and the 500 ms are dropped.
TEST_F(LogManagerTest, SplitsThePathAndNamesArchivesByTheLocalTime)
{
    const struct
    {
        std::wstring name;
        std::wstring baseName;
        std::wstring extension;
    } cases[] = {
        {L"MoxDisplayClient.log", L"MoxDisplayClient", L".log"},
        {L"Station.Log.txt", L"Station", L".Log.txt"},
        {L"NoExtension", L"NoExtension", L""},
        {L"v1.2/app", L"app", L""},
    };
    fs::create_directory(fs::path(m_folder + L"v1.2"));
    CTestClock clock(Clock(2026, 12, 12, 0, 0, 1, 500, 60));
    for (const auto& c : cases)
    {
        CLogManager manager(m_folder + c.name, L"", clock.Options());
        // The expected folder is everything up to and including the last '/'.
        const std::wstring folder = (m_folder + c.name).substr(0, (m_folder + c.name).rfind(L'/') + 1);
        EXPECT_EQ(manager.GetFolder(), folder);
        EXPECT_EQ(manager.GetBaseName(), c.baseName);
        EXPECT_EQ(manager.GetExtension(), c.extension);
        EXPECT_EQ(manager.GetArchiveFileName(), folder + c.baseName + L"_20261212_000001" + c.extension);
    }
    // A prefix takes the place of both the base name and its underscore:
    // "Kitchen-20261212_000001.log".
    CLogManager prefixed(m_folder + L"MoxDisplayClient.log", L"Kitchen-", clock.Options());
    EXPECT_EQ(prefixed.GetArchiveFileName(), m_folder + L"Kitchen-20261212_000001.log");
}

TEST_F(LogManagerTest, AppendsToAnExistingFileWithoutAddingAMark)
{
    const std::wstring path = m_folder + L"MoxDisplayClient.log";
    const std::string old = WideToUtf16Le(L"old line\r\n");
    // The old content has no mark, and none must appear in front of it afterwards.
    std::ofstream(fs::path(path), std::ios::binary) << old;
    CTestClock clock(Clock(2026, 12, 11, 10, 0, 0, 0, 0));
    {
        CLogManager manager(path, L"", clock.Options());
        manager.AddEntry("f.cpp", 1, "F", LogLevelGeneral, L"new");
    }
    EXPECT_EQ(ReadBytes(path), old + WideToUtf16Le(L"2026-12-11T10:00:00Z," + Ids() + L",General,f.cpp,1,F,new\r\n"));
}

// Counts how often it was written to a stream.
struct CCountedArgument
{
    int* writes;
};

std::wostream& operator<<(std::wostream& stream, const CCountedArgument& argument)
{
    ++*argument.writes;
    return stream << L"counted";
}

TEST_F(LogManagerTest, LogsThroughTheLogCallOnlyWhatTheMaskLetsThrough)
{
    // The nested folder does not exist yet; Initialize must create it for the file to appear
    // below.
    const std::wstring folder = m_folder + L"data/Log";
    const std::wstring path = folder + L"/MoxDisplayClient.log";
    CTestClock clock(Clock(2026, 12, 11, 17, 19, 53, 250, 60));
    CLogManager::Initialize(folder, L"MoxDisplayClient.log", LogLevelAll, clock.Options());
    const std::wstring function = Utf8ToWide(MOX_FUNCTION_NAME);
    const std::wstring start = L"2026-12-11T17:19:53.250+01:00," + Ids() + L",";
    std::vector<std::wstring> expected;
    // Builds the expected line for a log site in this file at the given source line.
    auto site = [&](const wchar_t* levels, int line, const std::wstring& message) {
        expected.push_back(start + levels + L",LogManager_test.cpp," + std::to_wstring(line) + L"," + function + L"," +
                           message);
    };

    // A narrow argument in Latin-1 ("\xFC" closed off so the '1' is not read as a hex digit).
    const char* station = "K\xFC"
                          "1";
    MOX_LOG(LogLevelGeneral, L"Station %s started on port %d", station, 8080);
    site(L"General", __LINE__ - 1, L"Station K\u00FC1 started on port 8080");

    // From here on, Critical and Network are the only bits let through.
    CLogManager::SetLogLevel(ParseLogLevels(L"Critical|Network"));
    int writes = 0;
    MOX_LOG(LogLevelVerbose, L"%s", CCountedArgument{&writes});
    LogMessage(__FILE__, __LINE__, MOX_FUNCTION_NAME, LogLevelTrace, L"%s", CCountedArgument{&writes});
    // MOX_LOG skips evaluating and formatting when the gate is closed, and LogMessage checks the
    // gate before formatting, so neither the Verbose call nor the Trace call touched the argument.
    EXPECT_EQ(writes, 0) << "a masked call formats nothing";
    // Passes although General is masked, because the Network bit is in the mask; the level field
    // still names both bits.
    MOX_LOG(LogLevelGeneral | LogLevelNetwork, L"%s", CCountedArgument{&writes});
    site(L"General|Network", __LINE__ - 1, L"counted");
    // Too few arguments: the entry is still written at its level, with the text of Boost.Format's
    // too_few_args behind the prefix.
    MOX_LOG(LogLevelCritical, L"%d and %d", 1);
    site(L"Critical", __LINE__ - 1, L"error formatting message: " + Utf8ToWide(boost::io::too_few_args(1, 2).what()));

    // A second Initialize changes only the mask.
    CLogManager::Initialize(m_folder + L"other", L"Other.log", LogLevelCritical, clock.Options());
    // The second call neither opens nor creates the other folder or file.
    EXPECT_FALSE(fs::exists(fs::path(m_folder + L"other/Other.log")));
    MOX_LOG(LogLevelNetwork, L"masked");
    MOX_LOG(LogLevelCritical, L"%s", std::wstring(L"kept"));
    site(L"Critical", __LINE__ - 1, L"kept");

    CLogManager::Shutdown();
    // After Shutdown, calls and SetLogLevel have no effect: the gate stays closed and no call is
    // left in flight.
    MOX_LOG(LogLevelCritical, L"after shut-down");
    CLogManager::SetLogLevel(LogLevelAll);
    EXPECT_FALSE(CLogCallGate::IsEnabled(LogLevelAll));
    EXPECT_EQ(CLogCallGate::GetCallsInFlight(), 0);

    // An exact comparison: the mark and the four expected lines, with no trace of masked calls or
    // calls made after shut-down.
    std::string bytes = kBom;
    for (const std::wstring& line : expected)
        bytes += WideToUtf16Le(line + L"\r\n");
    EXPECT_EQ(ReadBytes(path), bytes);
}

// A path through a regular file, an empty folder and an empty name: each leaves the gate closed
// and no manager to archive with, and the empty-name case must not even create the folder.
TEST_F(LogManagerTest, InitializeCreatesNothingWhereTheFolderCannotBeMade)
{
    std::ofstream(fs::path(m_folder + L"file")) << "x";
    const struct
    {
        std::wstring folder;
        std::wstring name;
    } cases[] = {{m_folder + L"file/Log", L"a.log"}, {L"", L"a.log"}, {m_folder + L"Log", L""}};
    for (const auto& c : cases)
    {
        CLogManager::Initialize(c.folder, c.name, LogLevelAll);
        EXPECT_FALSE(CLogCallGate::IsEnabled(LogLevelAll));
        EXPECT_FALSE(CLogManager::ArchiveNow()) << "no manager";
    }
    EXPECT_FALSE(fs::exists(fs::path(m_folder + L"Log")));
}

// The limit is strict: exactly one day since creation keeps the file, and one tick more archives
// it at start-up.
TEST_F(LogManagerTest, ArchivesAtStartAFileCreatedMoreThanADayAgo)
{
    const struct
    {
        CTimeSpan sinceCreation;
        bool archived;
    } cases[] = {
        {CTimeSpan(CTimeSpan::TicksPerDay), false},
        {CTimeSpan(CTimeSpan::TicksPerDay + 1), true},
        {CTimeSpan(3 * CTimeSpan::TicksPerDay), true},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        const std::wstring folder = m_folder + std::to_wstring(++n) + L"/";
        fs::create_directory(fs::path(folder));
        const std::wstring path = folder + L"MoxDisplayClient.log";
        std::ofstream(fs::path(path), std::ios::binary) << kBom;
        CDateTime created;
        // Stops the case on a file system that reports no creation time, where the age cannot be
        // set up.
        ASSERT_TRUE(GetFileCreationTime(path, created)) << "the file system keeps no creation time";

        // An hour east of UTC: the archive bears the local time.
        const CDateTime utcNow = created + c.sinceCreation;
        // The local time is UTC plus 60 minutes, with a 60-minute offset. A file created at 10:00
        // UTC and checked three days later gets an archive stamped 11:00 local.
        CTestClock clock(CDateTimeOffset(utcNow + CTimeSpan::FromMinutes(60), CTimeSpan::FromMinutes(60)));
        CLogManager manager(path, L"", clock.Options());
        const std::wstring archive =
            ArchiveName(folder, L"MoxDisplayClient", L".log", utcNow + CTimeSpan::FromMinutes(60));
        EXPECT_EQ(fs::exists(fs::path(path)), !c.archived) << n;
        EXPECT_EQ(fs::exists(fs::path(archive)), c.archived) << n;
    }
}

// File ages are set through last-write times. The live file and the two older archives must be
// gone, the six-day archive must stay, and files with another base name or extension are left
// alone. No archive of the live file remains either.
TEST_F(LogManagerTest, AfterEightDaysOffTheOldFileIsArchivedAndDeleted)
{
    const auto now = fs::file_time_type::clock::now();
    const auto days = [](int n) { return std::chrono::hours(24 * n); };
    const struct
    {
        const wchar_t* name;
        int age_days;
        bool kept;
    } files[] = {
        {L"MoxDisplayClient.log", 8, false},
        {L"MoxDisplayClient_20260101_000000.log", 8, false},
        {L"MoxDisplayClient_20260104_000000.log", 7, false},
        {L"MoxDisplayClient_20260105_000000.log", 6, true},
        {L"Other.log", 8, true},
        {L"MoxDisplayClient.txt", 8, true},
    };
    for (const auto& f : files)
    {
        const fs::path p(m_folder + f.name);
        std::ofstream(p) << "x";
        fs::last_write_time(p, now - days(f.age_days));
    }
    // The live file was created just now, so the clock is moved on to make it old.
    CTestClock clock(CDateTimeOffset(CDateTime::UtcNow() + CTimeSpan(2 * CTimeSpan::TicksPerDay), 0));
    CLogManager manager(m_folder + L"MoxDisplayClient.log", L"", clock.Options());

    std::set<std::wstring> expected, left;
    for (const auto& f : files)
        if (f.kept)
            expected.insert(f.name);
    for (const auto& entry : fs::directory_iterator(fs::path(m_folder)))
        left.insert(entry.path().filename().wstring());
    EXPECT_EQ(left, expected);
}

TEST_F(LogManagerTest, ArchivesAtMidnightAndNeverOverAnExistingArchive)
{
    const std::wstring path = m_folder + L"MoxDisplayClient.log";
    CTestClock clock(Clock(2026, 12, 11, 23, 59, 59, 500, 60));
    CLogManager::Initialize(m_folder, L"MoxDisplayClient.log", LogLevelAll, clock.Options());
    MOX_LOG(LogLevelGeneral, L"before midnight");
    // The writer works in the background, so wait until the line is really on disk before taking
    // the copy to compare.
    ASSERT_TRUE(WaitUntil([&] { return FileHasText(path, L"before midnight"); }));
    const std::string beforeMidnight = ReadBytes(path);

    clock.Set(Clock(2026, 12, 12, 0, 0, 0, 0, 60));
    // At local midnight the whole file moves to an archive named by that time, and the live file
    // is gone until the next entry.
    CLogManager::RunEndOfDay();
    const std::wstring archive = m_folder + L"MoxDisplayClient_20261212_000000.log";
    EXPECT_EQ(ReadBytes(archive), beforeMidnight);
    EXPECT_FALSE(fs::exists(fs::path(path)));

    MOX_LOG(LogLevelGeneral, L"after midnight");
    // The new entry opens a fresh file, which gets the mark again (checked below).
    ASSERT_TRUE(WaitUntil([&] { return FileHasText(path, L"after midnight"); }));
    // Within the same second the archive name is taken: the file stays and says so.
    CLogManager::RunEndOfDay();
    EXPECT_FALSE(CLogManager::ArchiveNow());
    ASSERT_TRUE(WaitUntil([&] { return FileHasText(path, L"Unable to archive"); }));
    EXPECT_EQ(ReadBytes(archive), beforeMidnight);

    // With the mask 0 nothing is moved.
    CLogManager::SetLogLevel(0);
    clock.Set(Clock(2026, 12, 13, 0, 0, 0, 0, 60));
    CLogManager::RunEndOfDay();
    EXPECT_TRUE(CLogManager::ArchiveNow());
    EXPECT_TRUE(fs::exists(fs::path(path)));
    EXPECT_FALSE(fs::exists(fs::path(m_folder + L"MoxDisplayClient_20261213_000000.log")));
    CLogManager::Shutdown();

    // Only two lines: the entry after midnight and a single Critical error naming RunEndOfDay. The
    // failed ArchiveNow and the masked day add no lines, and both lines carry the 12th's midnight
    // time.
    const std::vector<std::wstring> lines = ReadLines(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(ReadBytes(path).substr(0, 2), kBom);
    const std::wstring start = L"2026-12-12T00:00:00+01:00," + Ids() + L",";
    EXPECT_TRUE(lines[0].starts_with(start + L"General,LogManager_test.cpp,")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(L",after midnight")) << lines[0];
    const std::wstring head = start + L"Critical,LogManager.cpp,";
    const std::wstring tail = L",CLogManager::RunEndOfDay,Error: Unable to archive log file [" + path + L"]";
    ASSERT_TRUE(lines[1].starts_with(head) && lines[1].ends_with(tail)) << WideToUtf8(lines[1]);
    // The error's source line field must parse as a positive number.
    EXPECT_GT(std::stoi(lines[1].substr(head.size())), 0);
}

// Counts the entries the writer has written and taken off its queue (the entry event comes after
// both).
class CEntriesWritten
{
public:
    void OnEntry(void*, CLogEntry*) { ++m_count; }
    std::atomic<int> m_count{0};
};

// The queue holds at most three entries. While writing is blocked, entries 1 to 5 arrive, so 1 to
// 3 are kept and 2 are dropped. Once the file can be written again, the kept three come first,
// then one report of the drop, then entry 6. Entry 0 was in the file the block removed, so the new
// file starts with the mark and holds five lines.
TEST_F(LogManagerTest, KeepsEntriesWhileTheFileCannotBeWrittenAndCountsWhatDidNotFit)
{
    const std::wstring folder = m_folder + L"Log/";
    const std::wstring path = folder + L"MoxDisplayClient.log";
    const struct
    {
        const char* name;
        void (*block)(const std::wstring& folder, const std::wstring& path);
        void (*unblock)(const std::wstring& folder, const std::wstring& path);
    } cases[] = {
        {"folder removed", [](const std::wstring& f, const std::wstring&) { fs::remove_all(fs::path(f)); },
         [](const std::wstring& f, const std::wstring&) { fs::create_directory(fs::path(f)); }},
        {"a folder in the file's place",
         [](const std::wstring&, const std::wstring& p) {
             fs::remove(fs::path(p));
             fs::create_directory(fs::path(p));
         },
         [](const std::wstring&, const std::wstring& p) { fs::remove(fs::path(p)); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::create_directories(fs::path(folder));
        CTestClock clock(Clock(2026, 12, 11, 10, 0, 0, 0, 60));
        CLogOptions options = clock.Options();
        options.maxQueuedEntries = 3;
        std::vector<std::wstring> lines;
        CEntriesWritten written;
        {
            CLogManager manager(path, L"", options);
            manager.GetEntryEvent().AddHandler(CEvent<CLogEntry>::Handler(&written, &CEntriesWritten::OnEntry));
            manager.AddEntry("f.cpp", 0, "F", LogLevelGeneral, L"entry 0");
            // Off the queue, not only in the file: an entry 0 still queued took a place of the
            // three, and one entry fewer was kept (seen once on a busy machine).
            ASSERT_TRUE(WaitUntil([&] { return written.m_count.load() == 1; }));
            ASSERT_TRUE(FileHasText(path, L"entry 0"));

            c.block(folder, path);
            for (int i = 1; i <= 5; ++i)
                manager.AddEntry("f.cpp", i, "F", LogLevelGeneral, L"entry " + std::to_wstring(i));
            // Wait until the writer has failed on the blocked path, not merely been handed
            // entries.
            ASSERT_TRUE(WaitUntil([&] { return manager.IsWriteBlocked(); }));
            c.unblock(folder, path);
            ASSERT_TRUE(WaitUntil([&] { return FileHasText(path, L"dropped"); }));
            manager.AddEntry("f.cpp", 6, "F", LogLevelGeneral, L"entry 6");
        }
        EXPECT_EQ(ReadBytes(path).substr(0, 2), kBom);
        lines = ReadLines(path);
        ASSERT_EQ(lines.size(), 5u);
        const std::wstring start = L"2026-12-11T10:00:00+01:00," + Ids() + L",General,f.cpp,";
        for (int i = 1; i <= 3; ++i)
            EXPECT_EQ(lines[i - 1], start + std::to_wstring(i) + L",F,entry " + std::to_wstring(i));
        // The report's thread field and line field are not compared; the level, file, function and
        // count must match.
        const std::vector<std::wstring> report = Fields(lines[3]);
        ASSERT_EQ(report.size(), 8u) << WideToUtf8(lines[3]);
        EXPECT_EQ(report[0], L"2026-12-11T10:00:00+01:00");
        EXPECT_EQ(report[1], std::to_wstring(::getpid()));
        EXPECT_EQ(report[3] + L"," + report[4] + L"," + report[6] + L"," + report[7],
                  L"Critical,LoggingBase.cpp,CLoggingBase::TakeDroppedReport,"
                  L"2 log entries were dropped because the log queue was full");
        EXPECT_EQ(lines[4], start + L"6,F,entry 6");
        // Leaves the folder absent so the next case starts from the same state.
        fs::remove_all(fs::path(folder));
    }
}

// A file size limit makes a write fail after storing only part of a line. The file must then be
// cut back to its last whole line, and the lines written again once the limit is gone.
TEST_F(LogManagerTest, AFailedWriteIsCutBackAndWrittenAgainLater)
{
    const std::wstring path = m_folder + L"MoxDisplayClient.log";
    CTestClock clock(Clock(2026, 12, 11, 10, 0, 0, 0, 0));
    const std::wstring filler(100, L'#');
    std::string expected = kBom;
    {
        CLogManager manager(path, L"", clock.Options());
        auto add = [&](int i) {
            manager.AddEntry("f.cpp", i, "F", LogLevelGeneral, L"entry " + std::to_wstring(i) + filler);
            expected += WideToUtf16Le(L"2026-12-11T10:00:00Z," + Ids() + L",General,f.cpp," + std::to_wstring(i) +
                                      L",F,entry " + std::to_wstring(i) + filler + L"\r\n");
        };
        add(0);
        ASSERT_TRUE(WaitUntil([&] { return ReadBytes(path) == expected; }));

        // A file size limit lets the next write in only part of the way.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
        rlimit small = limit;
        // Only 64 more bytes are allowed. Each line here is over 150 wide characters, more than
        // 300 bytes, so even the first new line cannot fit whole.
        small.rlim_cur = expected.size() + 64;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const std::string written = expected;
        for (int i = 1; i <= 3; ++i)
            add(i);
        const bool blocked = WaitUntil([&] { return manager.IsWriteBlocked(); });
        const std::string afterFailure = ReadBytes(path);
        // The limit and the handler are restored before the asserts, because a failing ASSERT
        // returns at once and would leave them in place for later tests.
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        std::signal(SIGXFSZ, previous);
        ASSERT_TRUE(blocked);
        EXPECT_EQ(afterFailure, written) << "no part of a line is left behind";
        ASSERT_TRUE(WaitUntil([&] { return ReadBytes(path) == expected; }));
    }
    EXPECT_EQ(ReadBytes(path), expected);
}

// A message of over a million wide characters, including characters outside the BMP, must come out
// whole on a single line; Shutdown flushes it before reading.
TEST_F(LogManagerTest, WritesAHugeMessageWhole)
{
    const std::wstring path = m_folder + L"MoxDisplayClient.log";
    std::wstring huge;
    for (int i = 0; huge.size() < (std::size_t(1) << 20); ++i)
        huge += L"line " + std::to_wstring(i) + L" \u00e9\u4e2d\U0001F600;";
    CTestClock clock(Clock(2026, 12, 11, 10, 0, 0, 0, 0));
    CLogManager::Initialize(m_folder, L"MoxDisplayClient.log", LogLevelAll, clock.Options());
    MOX_LOG(LogLevelGeneral, L"<%s>", huge);
    const int line = __LINE__ - 1;
    CLogManager::Shutdown();
    EXPECT_EQ(ReadBytes(path), kBom + WideToUtf16Le(L"2026-12-11T10:00:00Z," + Ids() +
                                                    L",General,LogManager_test.cpp," + std::to_wstring(line) + L"," +
                                                    Utf8ToWide(MOX_FUNCTION_NAME) + L",<" + huge + L">\r\n"));
}

TEST_F(LogManagerTest, FourThreadsLoggingWhileTheManagerShutsDownLoseNothingItAccepted)
{
    const std::wstring path = m_folder + L"MoxDisplayClient.log";
    // No clock options, so the real clock is used; the time field is not checked in this test.
    CLogManager::Initialize(m_folder, L"MoxDisplayClient.log", LogLevelAll);
    constexpr int kThreads = 4;
    std::atomic<int> started{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20000 && !stop.load(); ++i)
            {
                // Each worker logs at least 201 calls before it is counted as started, so every
                // worker has entries that were accepted before Shutdown.
                MOX_LOG(LogLevelGeneral, L"worker %d line %d", t, i);
                if (i == 200)
                    started.fetch_add(1);
            }
        });
    ASSERT_TRUE(WaitUntil([&] { return started.load() == kThreads; }));
    CLogManager::Shutdown();
    // Workers are stopped only after Shutdown, so they keep calling while the manager goes down.
    stop.store(true);
    for (std::thread& thread : threads)
        thread.join();

    // Each worker's accepted calls are the first ones it made, all written, in order.
    std::map<int, int> next;
    std::map<int, std::wstring> threadOf;
    for (const std::wstring& line : ReadLines(path))
    {
        const std::vector<std::wstring> fields = Fields(line);
        ASSERT_EQ(fields.size(), 8u) << WideToUtf8(line);
        EXPECT_EQ(fields[3] + L"," + fields[4], L"General,LogManager_test.cpp");
        int worker = -1, number = -1;
        ASSERT_EQ(std::swscanf(fields[7].c_str(), L"worker %d line %d", &worker, &number), 2) << WideToUtf8(line);
        // next[worker] counts up from 0, so any gap or reordering in a worker's lines fails here.
        EXPECT_EQ(number, next[worker]++) << worker;
        if (threadOf.count(worker) == 0)
            threadOf[worker] = fields[2];
        // Every line of one worker must carry the same thread id.
        EXPECT_EQ(threadOf[worker], fields[2]);
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_GT(next[t], 200) << t;
}

// An entry-event handler that moves the log file from another thread while it handles the event.
// If the file were still locked by the writer, that move would block or fail. m_testThread is
// taken on the constructing thread, so m_onWriter tells whether the handler ran on the writer
// instead.
class CWrittenEntries
{
public:
    explicit CWrittenEntries(CLogManager& manager, std::wstring archive) : m_manager(manager), m_archive(archive) {}
    void OnEntry(void* sender, CLogEntry* entry)
    {
        // The file lock is free: another thread can move the file while the handler runs.
        bool moved = false;
        // The archive is named after the message, such as "archive-first", so each event moves to
        // a path of its own.
        std::thread mover([&] { moved = m_manager.ArchiveTo(m_archive + entry->message); });
        mover.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_senders.push_back(sender);
        m_messages.push_back(entry->message);
        // True only when the move succeeded and the moved file already held this entry's line,
        // which shows the line was written before the event was raised.
        m_moved.push_back(moved && FileHasText(m_archive + entry->message, entry->message));
        m_onWriter.push_back(GetCurrentThreadId() != m_testThread);
    }

    CLogManager& m_manager;
    std::wstring m_archive;
    std::uint32_t m_testThread = GetCurrentThreadId();
    std::mutex m_mutex;
    std::vector<void*> m_senders;
    std::vector<std::wstring> m_messages;
    std::vector<bool> m_moved;
    std::vector<bool> m_onWriter;
};

TEST_F(LogManagerTest, RaisesTheEntryEventOnceTheLineIsWrittenAndTheFileIsFree)
{
    const std::wstring path = m_folder + L"MoxDisplayClient.log";
    CLogManager manager(path, L"");
    CWrittenEntries written(manager, m_folder + L"archive-");
    manager.GetEntryEvent().AddHandler(CEvent<CLogEntry>::Handler(&written, &CWrittenEntries::OnEntry));
    manager.AddEntry("f.cpp", 1, "F", LogLevelGeneral, L"first");
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(written.m_mutex);
        return written.m_messages.size() == 1;
    }));
    manager.AddEntry("f.cpp", 2, "F", LogLevelGeneral, L"second");
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(written.m_mutex);
        return written.m_messages.size() == 2;
    }));
    std::lock_guard<std::mutex> lock(written.m_mutex);
    EXPECT_EQ(written.m_messages, (std::vector<std::wstring>{L"first", L"second"}));
    // The sender passed to handlers is the manager itself.
    EXPECT_EQ(written.m_senders, (std::vector<void*>{&manager, &manager}));
    EXPECT_EQ(written.m_moved, (std::vector<bool>{true, true}));
    EXPECT_EQ(written.m_onWriter, (std::vector<bool>{true, true}));
}

// A logger with a header and a footer: every flush writes its lines over the old footer.
class CFramedLogger : public CLoggingBase
{
public:
    // Start and Stop are called from the derived class, because the writer calls the virtual
    // header, footer and entry overrides, which must still exist when it stops.
    explicit CFramedLogger(const std::wstring& path) : CLoggingBase(path, L"", {}) { Start(); }
    ~CFramedLogger() override { Stop(); }
    void Add(const std::wstring& text)
    {
        auto entry = std::make_unique<CLogEntry>();
        entry->message = text;
        Enqueue(std::move(entry));
    }
    CByteBuffer* GetHeader() override { return new CByteBuffer(std::wstring(L"<log>")); }
    CByteBuffer* GetFooter() override { return new CByteBuffer(std::wstring(L"</log>")); }
    void FormatEntry(const CLogEntry& entry, std::string& bytes) override
    {
        // Adds no line ending, so the file's content is just the joined entries between header and
        // footer.
        bytes += WideToUtf16Le(L"<e>" + entry.message + L"</e>");
    }
};

TEST_F(LogManagerTest, KeepsAFooterAtTheEndOfTheFile)
{
    const std::wstring path = m_folder + L"framed.xml";
    {
        CFramedLogger logger(path);
        logger.Add(L"1");
        ASSERT_TRUE(WaitUntil([&] { return FileHasText(path, L"</log>"); }));
        logger.Add(L"2");
    }
    {
        CFramedLogger logger(path);
        logger.Add(L"3");
    }
    // The second logger opened the existing file: its entry replaced the old footer, and no second
    // header or footer appears.
    EXPECT_EQ(ReadBytes(path), kBom + WideToUtf16Le(L"<log><e>1</e><e>2</e><e>3</e></log>"));
}

} // namespace
