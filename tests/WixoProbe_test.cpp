// mox-wixo-probe end to end against the stand-in display server: its events on standard output,
// its client information from this machine, key commands from standard input, its log file, and
// its ends ("Shutdown", "stop", SIGTERM, SIGINT), each after a close with 1000 and with exit 0.

#include "WixoClientFixture.h"

#include "MoxWIXO/WixoCommands.h"
#include "common/StringUtils.h"
#include "platform/FontTestSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace
{

using namespace WixoTest;
using namespace MoxWixo;

// The probe as a child process: its standard input a pipe of ours, its lines collected.
class CProbe
{
public:
    // Both pipes are close-on-exec, so the child keeps only the two ends that dup2 places at
    // descriptors 0 and 1 (the copy made by dup2 loses the flag). Its standard error is inherited.
    // If a pipe fails, the object has no process and no reader.
    explicit CProbe(const std::vector<std::string>& arguments)
    {
        int toChild[2];
        int fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        // argv points into the strings of all, which live until the constructor returns, after
        // posix_spawn has used them.
        std::vector<std::string> all{MOX_WIXO_PROBE};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // On a spawn failure m_pid is -1. The reader still starts but ends at once, because the
        // parent closes its copy of the output pipe's write end.
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        // The parent has just closed its copies of the child's ends. Without that, the reader
        // would never see end of file on the output pipe and the destructor's join would hang.
        m_stdin = toChild[1];
        m_stdout = fromChild[0];
        // The reader starts last, after both descriptors are set, and fills m_lines for WaitLine
        // and Lines.
        m_reader = std::thread([this] { read(); });
    }
    // Closes input, then kills and reaps a probe not yet reaped. Only then does it join the
    // reader, which returns once the output pipe reaches end of file, so the kill must come first.
    ~CProbe()
    {
        CloseInput();
        if (m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) != m_pid)
        {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_reader.joinable())
            m_reader.join();
        ::close(m_stdout);
    }

    void Input(const std::string& line)
    {
        // One command per line. A short or failed write is ignored.
        const std::string text = line + "\n";
        static_cast<void>(::write(m_stdin, text.data(), text.size()));
    }
    void CloseInput()
    {
        // Can be called again: after the first close, m_stdin is -1 and nothing more is closed.
        if (m_stdin >= 0)
            ::close(m_stdin);
        m_stdin = -1;
    }
    void Signal(int signal) { ::kill(m_pid, signal); }

    bool WaitLine(const std::string& prefix, std::chrono::milliseconds limit = 30s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // True once any line collected so far starts with prefix (rfind at 0 tests a prefix),
        // including lines that came before the call. Checked again on each line the reader
        // announces. False after limit.
        return m_changed.wait_for(lock, limit, [&] {
            for (const std::string& line : m_lines)
                if (line.rfind(prefix, 0) == 0)
                    return true;
            return false;
        });
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returns a copy taken under the lock, so the caller can use it while the reader goes on.
        return m_lines;
    }
    // The exit status, or -1 when the probe has not ended within the limit.
    int WaitExit(std::chrono::milliseconds limit = 15s)
    {
        // Polls waitpid every 20 ms until the deadline. A probe killed by a signal yields 128 plus
        // its number: SIGKILL (9) gives 137.
        const auto end = Clock::now() + limit;
        int status = 0;
        while (Clock::now() < end)
        {
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
            {
                // Cleared after reaping so the destructor neither waits for nor kills this process
                // id again.
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

private:
    // Appends chunks to pending and moves each complete line into m_lines under the lock, waking
    // the waiters. A last piece without a newline stays in pending and never becomes a line. Ends
    // at end of file or a read error.
    void read()
    {
        std::string pending;
        char buffer[4096];
        for (ssize_t n; (n = ::read(m_stdout, buffer, sizeof buffer)) > 0;)
        {
            pending.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;)
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_lines.push_back(pending.substr(0, end));
                pending.erase(0, end + 1);
                m_changed.notify_all();
            }
        }
    }

    // -1 when no child was started or it has been reaped.
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    std::thread m_reader;
    // Guards m_lines; m_changed is notified after each line is added.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

class WixoProbe : public testing::Test
{
protected:
    // root and station are created by member initializers before SetUp runs. The server root gets
    // one image and one font whose file name contains a blank. A port of 0 means the server did
    // not start.
    void SetUp() override
    {
        // The probe inherits the tests' font configuration: the same faces on every machine.
        Platform::FontTests::PinTestFonts();
        ::mkdir((root + "/Images").c_str(), 0755);
        ::mkdir((root + "/Fonts").c_str(), 0755);
        WriteFile(root + "/Images/logo.png", MakePng(8, 8, 9));
        std::ifstream font(MOX_SOURCE_DIR "/tests/fonts/MoxFixture-Bold.ttf", std::ios::binary);
        WriteFile(root + "/Fonts/Probe Face.ttf", std::string(std::istreambuf_iterator<char>(font), {}));
        server = std::make_unique<CStandIn>(std::vector<std::string>{"--listen", "127.0.0.1", "--root", root});
        ASSERT_NE(server->Port(), 0);
    }
    // The probe's root is the station folder, not the server root. The fixed client id is the text
    // the test later expects in ClientID.
    std::vector<std::string> Arguments()
    {
        return {"--root",      station,
                "--station",   "12",
                "--port",      std::to_string(server->Port()),
                "--primary",   "127.0.0.1",
                "--client-id", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"};
    }

    std::string root = MakeFolder("wixo_probe_server");
    std::string station = MakeFolder("wixo_probe_station");
    std::unique_ptr<CStandIn> server;
};

TEST_F(WixoProbe, RunsTheClientEndToEndAndEndsOnShutdown)
{
    CProbe probe(Arguments());
    ASSERT_TRUE(probe.WaitLine("connected"));
    ASSERT_GE(server->WaitEvent("ws-open"), 0);

    // The client information describes this machine, with the GUID given and random ones.
    const std::vector<Json::Value> requests = server->Requests();
    // Four requests are expected: the first carries the client information JSON as hex in its
    // body, and the next two fetch the image and then the font.
    ASSERT_EQ(requests.size(), 4u);
    const std::string body = FromHex(requests[0]["body"].asString());
    Json::Value info;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    ASSERT_TRUE(reader->parse(body.data(), body.data() + body.size(), &info, nullptr));
    EXPECT_EQ(info["StationID"].asInt(), 12);
    EXPECT_EQ(info["ClientID"].asString(), "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    // 36 characters is the length of a GUID in its hyphenated text form. The machine id must also
    // differ from the instance id.
    EXPECT_EQ(info["MachineID"].asString().size(), 36u);
    EXPECT_NE(info["MachineID"], info["ApplicationInstanceID"]);
    EXPECT_EQ(info["ProtocolName"].asString(), "WIXO/1.1");
    EXPECT_EQ(info["SoftwareVersion"].asString(), "2023.2.1.0");
    EXPECT_FALSE(info["MachineName"].asString().empty());
    EXPECT_FALSE(info["OperatingSystemName"].asString().empty());
    EXPECT_GT(info["PhysicalMemoryMB"].asDouble(), 0.0);
    EXPECT_EQ(requests[1]["target"].asString(), "/WIXO/Images/logo.png");
    // The blank in the font's file name goes out as %20, and the file is stored under its name
    // with the blank.
    EXPECT_EQ(requests[2]["target"].asString(), "/WIXO/Fonts/Probe%20Face.ttf");
    std::ifstream downloaded(station + "/Fonts/Probe Face.ttf", std::ios::binary);
    EXPECT_TRUE(downloaded.good()) << "the font is a file of the station's font folder";

    // A key goes out as a keyboard event command of this station with no target.
    probe.Input("key 65 30");
    ASSERT_TRUE(probe.WaitLine("sent key ok"));
    const int key = server->WaitEvent("ws-binary");
    ASSERT_GE(key, 0);
    Protobuf::Command command;
    ASSERT_TRUE(ParseCommand(FromHex(server->At(key)["hex"].asString()), command));
    ASSERT_EQ(command.type(), Protobuf::Command_Type_KEYBOARD_EVENT_COMMAND);
    const Protobuf::KeyboardEventCommand& event = command.keyboard_event();
    EXPECT_EQ(event.station_id(), 12);
    for (int id : {event.tab_id(), event.compositor_id(), event.element_id(), event.web_browser_id()})
        EXPECT_EQ(id, -1);
    EXPECT_EQ(event.keyboard_event_args().key_code(), 65u);
    EXPECT_EQ(event.keyboard_event_args().scan_code(), 30u);

    server->Control("send 08001200");
    // In the probe's message lines, the third field is the byte count of the hex that follows:
    // 08001200 has eight hex digits, so 4.
    ASSERT_TRUE(probe.WaitLine("message 2 4 08001200"));
    server->Control("text Shutdown");
    // The text "Shutdown" must end the probe with exit 0, after which the server must have seen a
    // close with code 1000.
    EXPECT_EQ(probe.WaitExit(), 0);
    const int close = server->WaitEvent("ws-close");
    ASSERT_GE(close, 0);
    EXPECT_EQ(server->At(close)["code"].asInt(), 1000);
    const std::vector<std::string> lines = probe.Lines();
    ASSERT_GE(lines.size(), 2u);
    // The first two output lines are fixed: the manifest summary with one image and one font, then
    // "connected".
    EXPECT_EQ(lines[0], "manifest images=1 fonts=1 install= websocket=/WIXO/WebSocket/ interval=0");
    EXPECT_EQ(lines[1], "connected");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "message 3 0 "), lines.end());

    // Every level went into the log under the data root.
    std::ifstream log(station + "/Log/MoxDisplayClient.log", std::ios::binary);
    // The log is UTF-16LE under the station's Log folder. The checks look for the connection
    // start, the clean close with 1000, and at least one Trace-level entry.
    const std::string bytes((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    const std::wstring text = Utf16LeToWide(bytes);
    EXPECT_NE(text.find(L"Initiating connection with server '127.0.0.1:"), std::wstring::npos);
    EXPECT_NE(text.find(L"WIXO WebSocket closed, wasClean=1, code=1000"), std::wstring::npos);
    EXPECT_NE(text.find(L",Trace,"), std::wstring::npos);
}

// "stop", SIGTERM and SIGINT end the probe alike: a close with 1000, then exit 0.
TEST_F(WixoProbe, StopSigtermAndSigintCloseWith1000AndExitZero)
{
    for (const char* how : {"stop", "SIGTERM", "SIGINT"})
    {
        SCOPED_TRACE(how);
        // Counts the server's events before this round and hands the count to WaitEvent, so the
        // close that is found is matched against this round's probe.
        const std::size_t from = server->Events().size();
        CProbe probe(Arguments());
        ASSERT_TRUE(probe.WaitLine("connected"));
        // "stop" goes in through standard input, the other two as signals. Each must exit 0 and
        // print "disconnected" as its last line.
        if (std::string(how) == "stop")
            probe.Input("stop");
        else
            probe.Signal(std::string(how) == "SIGTERM" ? SIGTERM : SIGINT);
        EXPECT_EQ(probe.WaitExit(), 0);
        const int close = server->WaitEvent("ws-close", from);
        ASSERT_GE(close, 0);
        EXPECT_EQ(server->At(close)["code"].asInt(), 1000);
        EXPECT_EQ(probe.Lines().back(), "disconnected");
    }
}

// The stand-in's demo screen and a script of commands reach the probe in order; the script's
// "Shutdown" ends it. The stand-in records every byte it received.
TEST_F(WixoProbe, DemoScreenAndScriptedCommands)
{
    const std::string script = station + "/script.txt";
    // The script holds a comment line, a wait, one send and the text "Shutdown".
    WriteFile(script, "# a script\nwait 50\nsend 080f8a0100\ntext Shutdown\n");
    // Replaces the server from SetUp; the old one is destroyed once the new one has been
    // constructed and assigned.
    server = std::make_unique<CStandIn>(std::vector<std::string>{"--listen", "127.0.0.1", "--root", root, "--demo",
                                                                 "--script", script, "--record", station});
    CProbe probe(Arguments());
    // Only the script's "Shutdown" ends this probe; -1 here means it was still running after 15
    // seconds.
    EXPECT_EQ(probe.WaitExit(), 0);
    std::vector<std::string> messages;
    for (const std::string& line : probe.Lines())
        if (line.rfind("message ", 0) == 0)
            messages.push_back(line);
    // Three messages in order: the demo batch, the scripted send (five bytes, ten hex digits),
    // then "message 3 0 ".
    ASSERT_EQ(messages.size(), 3u);
    std::istringstream demo(messages[0]);
    std::string word, hex;
    std::size_t kind = 0, size = 0;
    // Reads "message kind size hex" and bounds the demo batch at 4096 bytes.
    demo >> word >> kind >> size >> hex;
    ASSERT_LE(size, 4096u);
    Protobuf::Command batch;
    ASSERT_TRUE(ParseCommand(FromHex(hex), batch));
    ASSERT_EQ(batch.type(), Protobuf::Command_Type_BATCH);
    ASSERT_GE(batch.batch().commands_size(), 2);
    EXPECT_EQ(batch.batch().commands(0).type(), Protobuf::Command_Type_CREATE_WINDOW);
    EXPECT_EQ(batch.batch().commands(0).create_window().width(), 1024);
    EXPECT_EQ(messages[1], "message 2 5 080f8a0100");
    EXPECT_EQ(messages[2], "message 3 0 ");

    // After the disconnect, conn-1.bin must start with the raw bytes of every request,
    // concatenated in order, and hold more bytes after them.
    ASSERT_GE(server->WaitEvent("disconnect"), 0);
    std::ifstream recorded(station + "/conn-1.bin", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(recorded)), std::istreambuf_iterator<char>());
    std::string requests;
    for (const Json::Value& request : server->Requests())
        requests += FromHex(request["raw"].asString());
    EXPECT_EQ(bytes.compare(0, requests.size(), requests), 0) << "the requests, byte for byte, first";
    EXPECT_GT(bytes.size(), requests.size()) << "then the frames of the close";
}

TEST_F(WixoProbe, RefusesBadArguments)
{
    // Lists to refuse: no arguments, port 0, a station that is not a number, a host name as
    // --primary, a client id that is not a GUID, and an unknown extra option.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--root", station, "--station", "1", "--port", "0", "--primary", "127.0.0.1"},
        {"--root", station, "--station", "x", "--port", "80", "--primary", "127.0.0.1"},
        {"--root", station, "--station", "1", "--port", "80", "--primary", "host.example"},
        {"--root", station, "--station", "1", "--port", "80", "--primary", "127.0.0.1", "--client-id", "{x}"},
        {"--root", station, "--station", "1", "--port", "80", "--primary", "127.0.0.1", "--extra"},
    };
    for (const auto& arguments : bad)
    {
        CProbe probe(arguments);
        // Each must exit with 2. A probe still running after 15 seconds gives -1, which fails, and
        // the destructor then kills it.
        EXPECT_EQ(probe.WaitExit(), 2);
    }
}

} // namespace
