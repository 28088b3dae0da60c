#include "MoxDisplayClient/CrashReporter.h"

#include "common/StringUtils.h"
#include "common/Thread.h"
#include "platform/TestFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace
{

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::set<fs::path> Reports(const fs::path& log)
{
    std::set<fs::path> folders;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(log / "CrashReports", error))
        folders.insert(entry.path());
    return folders;
}

// Whether the calling thread has the reporter's alternate signal stack (a sanitizer gives every
// thread one of its own, of another size).
bool HasAltStack()
{
    stack_t current{};
    return ::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0 &&
           current.ss_size == CCrashReporter::kAltStackSize;
}

stack_t CurrentAltStack()
{
    stack_t current{};
    ::sigaltstack(nullptr, &current);
    return current;
}

class CrashReporterTest : public testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(m_data);
        std::ofstream(m_data / "TessaweaveNetwork.xml") << "network";
        std::ofstream(m_data / "MoxDisplayClient.xml") << "settings";
    }
    std::unique_ptr<CCrashReporter> Make(bool atStart, bool atExit)
    {
        return std::make_unique<CCrashReporter>(L"MoxDisplayClient", L"2023.2.1.0", Utf8ToWide(m_log.string()) + L"/",
                                                Utf8ToWide(m_data.string()) + L"/", 2, atStart, atExit);
    }

    MoxPlatform::Testing::TestFolder m_root;
    const fs::path m_log = m_root.Path() / "Log";
    const fs::path m_data = m_root.Path() / "Data";
};

TEST_F(CrashReporterTest, WritesReportsAtStartAndAtExitWhenAsked)
{
    auto reporter = Make(true, true);
    ASSERT_TRUE(reporter->IsInstalled()) << WideToUtf8(reporter->GetErrorText());
    EXPECT_TRUE(reporter->GetErrorText().empty());
    const std::set<fs::path> atStart = Reports(m_log);
    ASSERT_EQ(atStart.size(), 1u);
    const std::string report = ReadAll(*atStart.begin() / "report.txt");
    for (const char* line : {"Signal: 0 (none)\n", "Reason: report requested\n", "Version: 2023.2.1.0\n",
                             "Minidump type: 2\n", "Backtrace:\n", "End of report\n"})
        EXPECT_NE(report.find(line), std::string::npos) << line << report;
    EXPECT_EQ(ReadAll(*atStart.begin() / "TessaweaveNetwork.xml"), "network");
    EXPECT_EQ(ReadAll(*atStart.begin() / "MoxDisplayClient.xml"), "settings");
    EXPECT_FALSE(fs::exists(*atStart.begin() / "MoxDisplayClient.log")); // no log yet: left out

    // Reports within the same second get folders of their own.
    std::wstring folder;
    EXPECT_TRUE(reporter->WriteReport(&folder));
    EXPECT_EQ(Reports(m_log).count(fs::path(WideToUtf8(folder))), 1u);
    reporter.reset();
    EXPECT_EQ(Reports(m_log).size(), 3u);
}

TEST_F(CrashReporterTest, WritesNoReportUnlessAsked)
{
    auto reporter = Make(false, false);
    ASSERT_TRUE(reporter->IsInstalled());
    reporter.reset();
    EXPECT_TRUE(fs::is_directory(m_log / "CrashReports"));
    EXPECT_TRUE(Reports(m_log).empty());
}

TEST_F(CrashReporterTest, CoversEveryCThreadWhileInstalledAndRestoresWhatWasThere)
{
    struct sigaction own
    {};
    own.sa_handler = SIG_IGN;
    sigemptyset(&own.sa_mask);
    struct sigaction before[2]{};
    ::sigaction(SIGBUS, &own, &before[0]);

    auto threadHasAltStack = [] {
        bool has = false;
        CThread thread;
        thread.Start(CThread::Body([&] { has = HasAltStack(); }));
        thread.Join();
        return has;
    };
    EXPECT_FALSE(threadHasAltStack());
    const stack_t mainBefore = CurrentAltStack();
    {
        auto reporter = Make(false, false);
        ASSERT_TRUE(reporter->IsInstalled());
        EXPECT_TRUE(HasAltStack());
        EXPECT_TRUE(threadHasAltStack());
        struct sigaction now
        {};
        ::sigaction(SIGBUS, nullptr, &now);
        EXPECT_NE(now.sa_flags & SA_ONSTACK, 0);
        EXPECT_NE(now.sa_flags & SA_SIGINFO, 0);
    }
    EXPECT_FALSE(HasAltStack());
    EXPECT_EQ(CurrentAltStack().ss_sp, mainBefore.ss_sp); // what was there before is back
    EXPECT_EQ(CurrentAltStack().ss_flags, mainBefore.ss_flags);
    EXPECT_FALSE(threadHasAltStack());
    struct sigaction after
    {};
    ::sigaction(SIGBUS, &before[0], &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
}

TEST_F(CrashReporterTest, FailedInstallationsTellWhy)
{
    {
        auto first = Make(false, false);
        ASSERT_TRUE(first->IsInstalled());
        auto second = Make(true, true);
        EXPECT_FALSE(second->IsInstalled());
        EXPECT_FALSE(second->GetErrorText().empty());
        EXPECT_FALSE(second->WriteReport());
        EXPECT_TRUE(Reports(m_log).empty());
    }
    // The log folder is a file: no report folder can be made there.
    std::ofstream(m_root.Path() / "NotAFolder") << "x";
    CCrashReporter blocked(L"MoxDisplayClient", L"2023.2.1.0",
                           Utf8ToWide((m_root.Path() / "NotAFolder").string()) + L"/", L"/nonexistent/", 2, true, true);
    EXPECT_FALSE(blocked.IsInstalled());
    EXPECT_NE(blocked.GetErrorText().find(L"NotAFolder/CrashReports/"), std::wstring::npos)
        << WideToUtf8(blocked.GetErrorText());
    EXPECT_FALSE(HasAltStack());
    // Once the failed ones are gone a new one installs.
    auto again = Make(false, false);
    EXPECT_TRUE(again->IsInstalled());
}

} // namespace
