// The whole display client carrying out what the server asks of the application itself: an
// external program started without a shell and with none of the client's descriptors, a restart
// asked twice in one batch, a client installation good and broken, and a crash report when the
// station was started with "/d".
#include "DisplayClientFixture.h"

#include "MoxDisplayClient/ProcessTestSupport.h"
#include "MoxWIXO/WixoCommands.h"

#include <sys/stat.h>

namespace DisplayClientTest
{
namespace
{

using MoxDisplayClientTesting::kSanitized;
using MoxWixo::Protobuf::Command;

const std::string kStarting = "---------- MoxDisplayClient 2023.2.1.0 Starting ----------";
const std::string kStartingUpdated = "---------- MoxDisplayClient 2023.2.1.9 Starting ----------";

void WriteBytes(const fs::path& path, const std::string& bytes, fs::perms permissions = fs::perms::owner_all)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    fs::permissions(path, permissions);
}

// The executable's bytes with the product version of its version note changed to 2023.2.1.9.
std::string UpdatedBuild(std::string bytes)
{
    const std::string marker("MoxVersion\0\0MOXV", 16);
    const std::size_t note = bytes.find(marker);
    if (note == std::string::npos || bytes.find(marker, note + 1) != std::string::npos)
        return {};
    // After the magic: format, file version MS and LS, product version MS and LS (little-endian).
    const std::size_t productLs = note + 12 + 4 * 5;
    bytes[productLs] = 9;
    bytes[productLs + 1] = 0;
    return bytes;
}

class DisplayClientCommands : public DisplayClient
{
protected:
    void SetUp() override
    {
        DisplayClient::SetUp();
        ::setenv("MOX_RECORD_FILE", (m_folder.Path() / "starts").c_str(), 1);
    }
    void TearDown() override
    {
        DisplayClient::TearDown();
        ::unsetenv("MOX_RECORD_FILE");
    }

    // The client (from `executable`, the build's when empty) on the demo screen.
    pid_t StartOnDemoScreen(std::vector<std::string> serverArguments = {}, std::vector<std::string> arguments = {},
                            const std::string& executable = {})
    {
        serverArguments.insert(serverArguments.begin(), "--demo");
        StartServer(serverArguments);
        WriteStationOfServer();
        WriteSettingsFile("Critical|General|Network", "<Mode>Full</Mode>");
        const pid_t client = StartClient(arguments, executable);
        EXPECT_TRUE(WaitForMainWindow());
        EXPECT_TRUE(WaitForDemoScreen());
        return client;
    }

    void Send(const Command& command)
    {
        m_server->Control("send " + WixoTest::ToHex(MoxWixo::SerializeCommand(command)));
    }

    std::vector<std::string> Records()
    {
        std::vector<std::string> lines;
        std::ifstream in(m_folder.Path() / "starts");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    std::size_t CountLogged(const std::string& message)
    {
        std::size_t count = 0;
        for (const std::string& m : LogMessages())
            count += m == message;
        return count;
    }
    std::vector<fs::path> FilesIn(const fs::path& folder)
    {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder))
            files.push_back(entry.path().filename());
        std::sort(files.begin(), files.end());
        return files;
    }
    // The one client the test's first client left running when it ended, once it has started.
    pid_t NewInstance()
    {
        pid_t found = -1;
        EXPECT_TRUE(Eventually([&] {
            const std::vector<pid_t> clients = AdoptedClients();
            if (clients.size() == 1)
                found = clients[0];
            return clients.size() == 1;
        }));
        return found;
    }

    const fs::path m_recorder = fs::canonical(MOX_START_RECORDER);
};

TEST_F(DisplayClientCommands, AnExternalProgramGetsItsArgumentsWithoutAShellAndNoneOfTheClientsDescriptors)
{
    const fs::path program = m_folder.Path() / "bin" / "kitchen tool";
    WriteBytes(program, ReadAll(m_recorder));
    const pid_t client = StartOnDemoScreen();

    Command command;
    command.set_type(Command::EXTERNAL_PROGRAM);
    command.mutable_external_program()->set_application_name(program.string());
    command.mutable_external_program()->set_command_line("/r \"C:\\Kitchen Data\" $(touch x) ; `id` > out *");
    Send(command);
    ASSERT_TRUE(Eventually([&] { return Records().size() == 1; }));
    // Every word as one argument, untouched; the client's sockets, X connection and log file
    // stay its own.
    EXPECT_EQ(Records()[0].substr(Records()[0].find(" args=")),
              " args=[/r][C:\\Kitchen Data][$(touch][x)][;][`id`][>][out][*] fds=0");
    EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "out"));

    // A program that is not there: the line with the error code, and the client goes on.
    command.mutable_external_program()->set_application_name("mox-no-such-program");
    command.mutable_external_program()->set_command_line("a b");
    Send(command);
    EXPECT_TRUE(WaitLogged("External program command failed, error=0x2, application name='mox-no-such-program', "
                           "command line='a b'"));
    ASSERT_EQ(::kill(client, SIGTERM), 0);
    EXPECT_EQ(WaitExit(client), std::optional<int>(0));
    EXPECT_EQ(Records().size(), 1u);
}

TEST_F(DisplayClientCommands, RestartTwiceInOneBatchLeavesExactlyOneNewInstance)
{
    const pid_t client = StartOnDemoScreen();
    Command batch;
    batch.set_type(Command::BATCH);
    for (int i = 0; i < 2; ++i)
        batch.mutable_batch()->add_commands()->set_type(Command::RESTART_APPLICATION);
    Send(batch);
    EXPECT_EQ(WaitExit(client), std::optional<int>(0));
    EXPECT_EQ(CountLogged("Processing RestartApplication command..."), 2u);
    EXPECT_TRUE(Logged("A new instance has already been started; restart ignored"));

    // The new instance, started with the same arguments, takes over the station: it posts itself
    // again and shows the server's screen.
    const pid_t instance = NewInstance();
    ASSERT_GT(instance, 0);
    EXPECT_TRUE(Eventually([&] { return CountLogged(kStarting) == 2; }));
    EXPECT_TRUE(Eventually([&] { return m_server->Requests().size() >= 2 && CountLogged("Client Connected") == 2; }));
    ASSERT_TRUE(WaitForMainWindow());
    EXPECT_TRUE(WaitForDemoScreen());
    EXPECT_EQ(AdoptedClients(), std::vector<pid_t>{instance});
    EXPECT_EQ(CountLogged(kStarting), 2u);
    EXPECT_EQ(::kill(instance, SIGTERM), 0);
    EXPECT_EQ(WaitExit(instance), std::optional<int>(0));
}

TEST_F(DisplayClientCommands, AGoodClientInstallationReplacesTheExecutableAndStartsIt)
{
    const fs::path bin = m_folder.Path() / "bin";
    const fs::path executable = bin / "MoxDisplayClient";
    const std::string old = ReadAll(m_executable);
    WriteBytes(executable, old, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    m_clientExecutables.push_back(executable.string());
    const std::string update = UpdatedBuild(old);
    ASSERT_FALSE(update.empty());
    const fs::path offered = m_folder.Path() / "offered" / "MoxDisplayClient";
    WriteBytes(offered, update);

    // The server offers the build once.
    StartServer({"--demo", "--set", "install=" + offered.string(), "--set", "install-offers=1"});
    WriteStationOfServer();
    WriteSettingsFile("Critical|General|Network", "<Mode>Full</Mode>");
    // Its whole run is waited for: its start, the download of a build as large as itself, the
    // build's writing and the new instance's start (over 30 s under a sanitizer on busy processors).
    const pid_t client = StartClient({m_root.string(), "/r", m_root.string()}, executable.string());
    EXPECT_EQ(WaitExit(client, 120s), std::optional<int>(0));
    EXPECT_EQ(ReadAll(executable), update);
    EXPECT_EQ(ReadAll(bin / "MoxDisplayClient.bak"), old);
    EXPECT_EQ(FilesIn(bin), (std::vector<fs::path>{"MoxDisplayClient", "MoxDisplayClient.bak"}));
    struct stat info
    {};
    ASSERT_EQ(::stat(executable.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0750u);

    // The new build starts with the arguments of the old, and runs the station.
    const pid_t instance = NewInstance();
    ASSERT_GT(instance, 0);
    ASSERT_TRUE(WaitLogged(kStartingUpdated));
    EXPECT_EQ(CountLogged("CommandLine: " + m_root.string() + " /r " + m_root.string()), 2u);
    ASSERT_TRUE(WaitForMainWindow());
    EXPECT_TRUE(WaitForDemoScreen());
    EXPECT_EQ(AdoptedClients(), std::vector<pid_t>{instance});
    EXPECT_EQ(::kill(instance, SIGTERM), 0);
    EXPECT_EQ(WaitExit(instance), std::optional<int>(0));
    EXPECT_EQ(CountLogged(kShuttingDown), 2u);
}

TEST_F(DisplayClientCommands, ABrokenClientInstallationLeavesTheExecutableAndTheClientGoesOn)
{
    const fs::path bin = m_folder.Path() / "bin";
    const fs::path executable = bin / "MoxDisplayClient";
    const std::string old = ReadAll(m_executable);
    WriteBytes(executable, old);
    m_clientExecutables.push_back(executable.string());
    // The download of a build that ends half way.
    const std::string update = UpdatedBuild(old);
    const fs::path offered = m_folder.Path() / "offered" / "MoxDisplayClient";
    WriteBytes(offered, update.substr(0, update.size() / 2));

    const pid_t client = StartOnDemoScreen({"--set", "install=" + offered.string()}, {}, executable.string());
    // Lines logged before the screen was drawn, written by the log's own thread: on a busy machine,
    // maybe after it.
    EXPECT_TRUE(WaitLogged("Client installation refused (" + std::to_string(update.size() / 2) +
                           " bytes): the file ends before its contents do"));
    // Past the installation, the pictures were fetched and the connection opened: the demo's
    // screen came from it.
    EXPECT_TRUE(WaitLogged("Client Connected"));
    EXPECT_EQ(ReadAll(executable), old);
    EXPECT_EQ(FilesIn(bin), std::vector<fs::path>{"MoxDisplayClient"});
    EXPECT_EQ(AdoptedClients(), std::vector<pid_t>{client}); // and no other
    ASSERT_EQ(::kill(client, SIGTERM), 0);
    EXPECT_EQ(WaitExit(client), std::optional<int>(0));
    EXPECT_EQ(CountLogged(kStarting), 1u);
}

TEST_F(DisplayClientCommands, WithCrashReportsOnASegmentationFaultLeavesAReportAndDiesByIt)
{
    if (kSanitized)
        GTEST_SKIP()
            << "the sanitizers own the fatal signals in this build; crash reports are tested in the plain build";
    const pid_t client = StartOnDemoScreen({}, {m_root.string(), "/d"});
    ASSERT_TRUE(Eventually([&] { return fs::exists(m_root / "Data" / "MoxDisplayClient.xml"); }));
    ASSERT_EQ(::kill(client, SIGSEGV), 0);
    EXPECT_EQ(WaitExit(client, 30s, 1000 + SIGSEGV), std::optional<int>(1000 + SIGSEGV));

    const fs::path reports = m_root / "Log" / "CrashReports";
    ASSERT_TRUE(fs::is_directory(reports));
    const std::vector<fs::path> folders = FilesIn(reports);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].string().substr(16), std::to_string(client));
    const fs::path report = reports / folders[0];
    const std::string text = ReadAll(report / "report.txt");
    for (const char* line :
         {"Signal: 11 (SIGSEGV)\n", "Version: 2023.2.1.0\n", "Minidump type: 2\n", "Backtrace:\n", "End of report\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    EXPECT_EQ(FilesIn(report), (std::vector<fs::path>{"MoxDisplayClient.log", "MoxDisplayClient.xml",
                                                      "TessaweaveNetwork.xml", "report.txt"}));
    EXPECT_EQ(ReadAll(report / "TessaweaveNetwork.xml"), ReadAll(m_root / "Data" / "TessaweaveNetwork.xml"));
    EXPECT_EQ(ReadAll(report / "MoxDisplayClient.log").substr(0, 200),
              ReadAll(m_root / "Log" / "MoxDisplayClient.log").substr(0, 200));
    // No shut-down: the process ended where it was.
    EXPECT_NE(LogMessages().back(), kShuttingDown);
}

} // namespace
} // namespace DisplayClientTest
