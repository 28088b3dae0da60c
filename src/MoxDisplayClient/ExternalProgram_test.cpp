#include "MoxDisplayClient/ExternalProgram.h"

#include "MoxDisplayClient/ProcessTestSupport.h"
#include "MoxLogManager/LogTestSupport.h"
#include "platform/TestFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace
{

namespace fs = std::filesystem;
using MoxDisplayClientTesting::Eventually;

// Our recording program sits first on PATH under the program's name and as xdg-open, so every
// start is recorded: the folder, the arguments and the descriptors it was given.
class ExternalPrograms : public testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(m_bin);
        fs::copy_file(MOX_START_RECORDER, m_bin / "mox-recorded-program");
        fs::copy_file(MOX_START_RECORDER, m_bin / "xdg-open");
        std::ofstream(m_root / "menu.pdf") << "%PDF";
        m_savedPath = std::getenv("PATH");
        ::setenv("PATH", (m_bin.string() + ":" + m_savedPath).c_str(), 1);
        ::setenv("MOX_RECORD_FILE", (m_root / "starts").c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", m_savedPath.c_str(), 1); }

    std::vector<std::string> Records()
    {
        std::vector<std::string> lines;
        std::ifstream in(m_root / "starts");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    MoxPlatform::Testing::TestFolder m_folder;
    const fs::path m_root = m_folder.Path();
    const fs::path m_bin = m_root / "bin";
    std::string m_savedPath;
};

TEST_F(ExternalPrograms, SplitsTheCommandLineAndNeverUsesAShell)
{
    const std::string cwd = "cwd=" + fs::current_path().string();
    struct Case
    {
        std::wstring application;
        std::wstring commandLine;
        std::string recorded;
    } cases[] = {
        {L"mox-recorded-program", L"", cwd + " args= fds=0"},
        {L"mox-recorded-program", L"/r \"C:\\Kitchen Data\" 5", cwd + " args=[/r][C:\\Kitchen Data][5] fds=0"},
        {L"mox-recorded-program", L"a\\\"b \"\" K\u00fcche", cwd + " args=[a\"b][][K\u00fcche] fds=0"},
        {L"mox-recorded-program", L"$(touch x) ; rm *", cwd + " args=[$(touch][x)][;][rm][*] fds=0"},
        {Utf8ToWide((m_bin / "mox-recorded-program").string()), L"by path", cwd + " args=[by][path] fds=0"},
        // Documents and URLs go to the desktop's handler.
        {Utf8ToWide((m_root / "menu.pdf").string()), L"ignored",
         cwd + " args=[" + (m_root / "menu.pdf").string() + "] fds=0"},
        {L"https://kitchen.example/menu?a=1&b=2", L"", cwd + " args=[https://kitchen.example/menu?a=1&b=2] fds=0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(WideToUtf8(c.application + L" " + c.commandLine));
        const size_t before = Records().size();
        ASSERT_TRUE(RunExternalProgram(c.application, c.commandLine));
        ASSERT_TRUE(Eventually([&] { return Records().size() == before + 1; }));
        EXPECT_EQ(Records().back(), c.recorded);
    }
    EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
}

TEST_F(ExternalPrograms, PlansProgramsAndDocuments)
{
    const CExternalProgramLaunch program = PlanExternalProgram(L"mox-recorded-program", L"-a \"b c\"");
    EXPECT_FALSE(program.IsDocument);
    EXPECT_EQ(program.File, "mox-recorded-program");
    EXPECT_EQ(program.Arguments, (std::vector<std::string>{"mox-recorded-program", "-a", "b c"}));
    const CExternalProgramLaunch folder = PlanExternalProgram(Utf8ToWide(m_root.string()), L"");
    EXPECT_TRUE(folder.IsDocument);
    EXPECT_EQ(folder.Arguments, (std::vector<std::string>{"xdg-open", m_root.string()}));
    // Unknown names stay programs, so that their failure is reported as a missing program.
    EXPECT_FALSE(PlanExternalProgram(L"mox-no-such-program", L"").IsDocument);
    EXPECT_FALSE(PlanExternalProgram(L"C:\\Tools\\app.exe", L"").IsDocument);
}

TEST_F(ExternalPrograms, AProgramThatCannotStartIsLoggedWithItsCode)
{
    CLogRecorder log;
    EXPECT_FALSE(RunExternalProgram(L"mox-no-such-program", L"/x \"y z\""));
    EXPECT_TRUE(log.WaitFor(L"External program command failed, error=0x2, application name='mox-no-such-program', "
                            L"command line='/x \"y z\"'"));
    EXPECT_FALSE(RunExternalProgram(L"", L""));
    EXPECT_TRUE(log.WaitFor(L"External program command failed, error=0x2, application name='', command line=''"));
}

} // namespace
