// The WIXO client's failures and Stop in every phase, against the project's stand-in display
// server on loopback (127.0.0.1 primary, 127.0.0.2 secondary): a GET dropped by the server in the
// middle of the downloads, a POST answered 500, a WebSocket whose close goes unanswered (1006),
// Stop while connecting, posting, downloading and upgrading, and a Stop on another thread while
// an installation is accepted. Lower bounds of time hold on any machine (timers never fire
// early); the upper ones, which the sanitizers' slower code on a busy machine would move, are
// judged in the plain build, and every build judges what they guard by what no load moves: the
// wait the client says it arms before its next attempt, and the line Stop logs when its own 5 s
// wait for the connection's end runs out, the fault a slow Stop would show.

#include "WixoClientFixture.h"

#include "MoxLogManager/LogTestSupport.h"
#include "platform/Sanitizers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <thread>

namespace
{

using namespace WixoTest;
using namespace MoxWixo;

// Stop waits 5 s for a closing that nothing ends; one that ends promptly is well inside this (a
// bound of the plain build).
constexpr auto kPromptStop = 4s;

bool IsRequest(const Json::Value& e, const char* method)
{
    return e["e"].asString() == "request" && e["method"].asString() == method;
}

// A loopback listener that never accepts and whose accept queue is full: a connect to it stays
// pending (its SYNs are dropped) until the connecting side gives up.
class CFullBacklogListener
{
public:
    CFullBacklogListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd, 0) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        // Fill the queue: the first connect that does not complete shows it full.
        for (int i = 0; i < 8 && !m_full; ++i)
        {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (filler < 0)
                return;
            m_fillers.push_back(filler);
            static_cast<void>(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address));
            pollfd ready{filler, POLLOUT, 0};
            m_full = ::poll(&ready, 1, 500) == 0;
        }
    }
    ~CFullBacklogListener()
    {
        for (const int filler : m_fillers)
            ::close(filler);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool IsFull() const { return m_full; }
    MoxSockAddr Address() const
    {
        MoxSockAddr address{std::wstring(L"127.0.0.1")};
        EXPECT_TRUE(address.SetPort(m_port));
        return address;
    }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
    bool m_full = false;
    std::vector<int> m_fillers;
};

class WixoClientRecovery : public CClientFixture
{
protected:
    void SetUp() override
    {
        ::mkdir((root + "/Images").c_str(), 0755);
        ::mkdir((root + "/Fonts").c_str(), 0755);
    }
    // Stops the client and answers how long that took.
    std::chrono::milliseconds TimedStop()
    {
        const auto before = Clock::now();
        client->Stop();
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before);
    }
};

// A GET that the server answers by dropping the connection is sent once more on a new connection
// (a server may close a kept-alive connection just as a request goes out); dropped there too, it
// breaks the chain: nothing more is asked on that connection, and 5 s later the other server gets
// a new POST and the bootstrap completes.
TEST_F(WixoClientRecovery, GetDroppedMidChainMovesToTheOtherServerAfterFiveSeconds)
{
    CLogRecorder log;
    for (const char* name : {"a.png", "b.png", "c.png"})
        WriteFile(root + "/Images/" + name, MakePng(6, 6, static_cast<unsigned>(name[0])));
    StartServer({"--set", "drop=/WIXO/Images/b.png", "--set", "drop-count=2", "--set", "update-interval=600"}, true);
    ASSERT_TRUE(StartClient({"127.0.0.1", "127.0.0.2"}));
    const auto isB = [](const Json::Value& e) { return e["e"] == "request" && e["target"] == "/WIXO/Images/b.png"; };
    const int once = server->WaitFor(isB);
    ASSERT_GE(once, 0);
    const int dropped = server->WaitFor(isB, static_cast<std::size_t>(once) + 1);
    ASSERT_GE(dropped, 0) << "not sent once more";
    ASSERT_TRUE(Connected());

    std::vector<std::string> onFirst;
    for (const Json::Value& request : server->Requests())
        if (request["c"].asInt() == server->At(once)["c"].asInt())
            onFirst.push_back(request["method"].asString() + " " + request["target"].asString());
    EXPECT_EQ(onFirst,
              (std::vector<std::string>{"POST /WIXO/ClientInfo/", "GET /WIXO/Images/a.png", "GET /WIXO/Images/b.png"}));
    const int first = server->At(dropped)["c"].asInt();
    EXPECT_NE(first, server->At(once)["c"].asInt()) << "sent once more on the same connection";
    std::vector<std::string> onSecond;
    for (const Json::Value& request : server->Requests())
        if (request["c"].asInt() == first)
            onSecond.push_back(request["method"].asString() + " " + request["target"].asString());
    EXPECT_EQ(onSecond, (std::vector<std::string>{"GET /WIXO/Images/b.png"}));
    const int ended =
        server->WaitFor([&](const Json::Value& e) { return e["e"] == "disconnect" && e["c"].asInt() == first; });
    const int next = server->WaitEvent("connect", static_cast<std::size_t>(ended));
    ASSERT_GE(ended, 0);
    ASSERT_GE(next, 0);
    EXPECT_EQ(server->At(next)["local"].asString(), "127.0.0.2");
    EXPECT_GE(Between(ended, next), 4.5);
#if !MOX_ADDRESS_SANITIZER && !MOX_THREAD_SANITIZER
    EXPECT_LE(Between(ended, next), 9.0);
#endif
    EXPECT_EQ(NextAttemptWaits(log), std::vector<long long>{5000});
    const std::vector<Json::Value> after = server->Requests(static_cast<std::size_t>(next));
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front()["method"].asString(), "POST");
    EXPECT_EQ(after.back()["target"].asString(), "/WIXO/WebSocket/");
    EXPECT_NE(CWixoImageCache::GetInstance()->GetImage(L"/c.png"), nullptr);
}

// A POST answered 500: nothing else is asked on that connection, and 5 s later the other server
// gets a new POST.
TEST_F(WixoClientRecovery, PostAnsweredWithServerErrorIsRetriedOnTheOtherServer)
{
    CLogRecorder log;
    StartServer({"--set", "post-status=500", "--set", "update-interval=600"}, true);
    ASSERT_TRUE(StartClient({"127.0.0.1", "127.0.0.2"}));
    const int refused = server->WaitFor([](const Json::Value& e) { return IsRequest(e, "POST"); });
    ASSERT_GE(refused, 0);
    EXPECT_EQ(server->At(refused)["status"].asInt(), 500);
    server->Control("set post-status 200");
    ASSERT_TRUE(Connected());

    const int first = server->At(refused)["c"].asInt();
    const int second = server->WaitFor([](const Json::Value& e) { return IsRequest(e, "POST"); },
                                       static_cast<std::size_t>(refused) + 1);
    ASSERT_GE(second, 0);
    EXPECT_NE(server->At(second)["c"].asInt(), first);
    for (const Json::Value& request : server->Requests())
    {
        if (request["c"].asInt() == first)
        {
            EXPECT_EQ(request["method"].asString(), "POST") << request["target"].asString();
        }
    }
    const int connect =
        server->WaitFor([](const Json::Value& e) { return e["e"] == "connect"; }, static_cast<std::size_t>(refused));
    ASSERT_GE(connect, 0);
    EXPECT_EQ(server->At(connect)["local"].asString(), "127.0.0.2");
    EXPECT_GE(Between(refused, connect), 4.5);
#if !MOX_ADDRESS_SANITIZER && !MOX_THREAD_SANITIZER
    EXPECT_LE(Between(refused, connect), 9.0);
#endif
    EXPECT_EQ(NextAttemptWaits(log), std::vector<long long>{5000});
    EXPECT_EQ(handler.Texts(), (std::vector<std::string>{"manifest 0 0", "connected"}));
}

// A server gone mute after the upgrade: the client pings, closes with 1000 after 6 s of silence,
// gets no answer to its close, and the connection ends uncleanly (1006). The manifest is kept: 1 s
// later the same server gets the upgrade straight away, without a POST.
TEST_F(WixoClientRecovery, UnansweredCloseEndsWith1006AndReopensTheSameServerAfterOneSecond)
{
    CLogRecorder log;
    StartServer({"--set", "update-interval=600"}, true);
    ASSERT_TRUE(StartClient({"127.0.0.1", "127.0.0.2"}));
    ASSERT_TRUE(Connected());
    const std::size_t from = server->Events().size();
    server->Control("mute on");
    const int close = server->WaitEvent("ws-close", from, 20s);
    ASSERT_GE(close, 0) << "the client did not close the silent connection";
    EXPECT_EQ(server->At(close)["code"].asInt(), 1000);
    ASSERT_TRUE(handler.WaitFor("disconnected", 1, 20s));
    ASSERT_TRUE(Connected(2, 20s));
    EXPECT_TRUE(log.WaitFor(L"WIXO WebSocket closed, wasClean=0, code=1006"));

    const int first = server->At(close)["c"].asInt();
    const int ended =
        server->WaitFor([&](const Json::Value& e) { return e["e"] == "disconnect" && e["c"].asInt() == first; }, from);
    const int connect = server->WaitEvent("connect", static_cast<std::size_t>(close));
    ASSERT_GE(ended, 0);
    ASSERT_GE(connect, 0);
    EXPECT_EQ(server->At(connect)["local"].asString(), "127.0.0.1");
    EXPECT_GE(Between(ended, connect), 0.8);
#if !MOX_ADDRESS_SANITIZER && !MOX_THREAD_SANITIZER
    EXPECT_LE(Between(ended, connect), 4.0);
#endif
    EXPECT_EQ(NextAttemptWaits(log), std::vector<long long>{1000});
    const std::vector<Json::Value> requests = server->Requests(static_cast<std::size_t>(connect));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["target"].asString(), "/WIXO/WebSocket/");
    EXPECT_EQ(handler.Count("manifest"), 1u);
}

// Stop while the TCP connect is pending (the listener never accepts and its queue is full).
TEST_F(WixoClientRecovery, StopWhileConnectingReturnsPromptly)
{
    CLogRecorder log;
    CFullBacklogListener listener;
    ASSERT_TRUE(listener.IsFull()) << "the listener's queue could not be filled";
    client = std::make_unique<CWixoClient>(loop.Service());
    ASSERT_TRUE(client->Start(Info(), {listener.Address()}, &handler));
    EXPECT_EQ(client->GetState(), CWixoClient::EState::Connecting);
    StopPromptly(log, "Stop while connecting", kPromptStop);
    EXPECT_EQ(client->GetState(), CWixoClient::EState::Stopped);
    EXPECT_TRUE(handler.Texts().empty());
}

// A self-update: the application accepts the installation on the I/O thread and, meanwhile, its
// window thread stops the client; the client's own Stop on the I/O thread comes second. The window
// thread's Stop returns once that one has ended the stop, not when its 5 s wait runs out.
TEST_F(WixoClientRecovery, AStopOnAnotherThreadDuringAnAcceptedInstallationReturnsPromptly)
{
    CLogRecorder log;
    WriteFile(root + "/install.bin", "new client bytes");
    StartServer({"--set", "install=" + root + "/install.bin"});
    auto took = std::make_shared<std::promise<std::chrono::milliseconds>>();
    std::mutex threadMutex;
    std::thread windowThread;
    handler.acceptInstall = [&, took](CWixoClient*) {
        {
            std::lock_guard<std::mutex> lock(threadMutex);
            windowThread = std::thread([this, took] { took->set_value(TimedStop()); });
        }
        // That Stop has begun once it has closed the connection.
        EXPECT_GE(server->WaitEvent("disconnect", 0, 10s), 0) << "the window thread's Stop did not begin";
        return true;
    };
    ASSERT_TRUE(StartClient());
    std::future<std::chrono::milliseconds> result = took->get_future();
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready) << "the window thread's Stop did not return";
    const std::chrono::milliseconds stopTook = result.get();
#if !MOX_ADDRESS_SANITIZER && !MOX_THREAD_SANITIZER
    EXPECT_LT(stopTook, kPromptStop) << "Stop took " << stopTook.count() << " ms";
#endif
    EXPECT_EQ(StopsGivenUp(log), 0u) << "the window thread's Stop returned as its wait ran out, after "
                                     << stopTook.count() << " ms";
    {
        std::lock_guard<std::mutex> lock(threadMutex);
        windowThread.join();
    }
    EXPECT_EQ(client->GetState(), CWixoClient::EState::Stopped);
    const std::size_t calls = handler.Entries().size();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(handler.Entries().size(), calls) << "a call after Stop returned";
    EXPECT_EQ(handler.Count("connected"), 0u);
}

// Stop in each phase of the bootstrap, with the server holding the phase open (no answer, or a
// body cut off half way): the closing ends the phase and Stop returns promptly.
struct CPhase
{
    const char* name;
    std::vector<std::string> settings;
    const char* target; // the request that holds the phase open
};

void PrintTo(const CPhase& phase, std::ostream* out)
{
    *out << phase.name;
}

class WixoClientStopInPhase : public WixoClientRecovery, public testing::WithParamInterface<CPhase>
{};

TEST_P(WixoClientStopInPhase, StopReturnsPromptly)
{
    CLogRecorder log;
    const CPhase& phase = GetParam();
    WriteFile(root + "/Images/big.png", MakePng(400, 400, 9));
    WriteFile(root + "/install.bin", std::string(200000, 'i'));
    std::vector<std::string> settings = phase.settings;
    for (std::string& setting : settings)
        if (setting == "install=")
            setting += root + "/install.bin";
    StartServer(settings);
    ASSERT_TRUE(StartClient());
    const std::string target = phase.target;
    const int held = server->WaitFor(
        [&](const Json::Value& e) { return e["e"] == "request" && e["target"].asString().rfind(target, 0) == 0; });
    ASSERT_GE(held, 0) << "the client did not reach " << phase.name;
    StopPromptly(log, std::string("Stop while ") + phase.name, kPromptStop);
    EXPECT_EQ(client->GetState(), CWixoClient::EState::Stopped);
    const int connection = server->At(held)["c"].asInt();
    EXPECT_GE(server->WaitFor([&](const Json::Value& e) { return e["e"] == "disconnect" && e["c"] == connection; }), 0)
        << "the connection was not closed";
    EXPECT_EQ(handler.Count("connected"), 0u);
    EXPECT_EQ(handler.Count("install"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, WixoClientStopInPhase,
    testing::Values(CPhase{"posting", {"--set", "stall=/WIXO/ClientInfo/"}, "/WIXO/ClientInfo/"},
                    CPhase{"downloading the installation",
                           {"--set", "install=", "--set", "pause=/WIXO/Install/", "--set", "pause-after=50000"},
                           "/WIXO/Install/"},
                    CPhase{"downloading a picture",
                           {"--set", "pause=/WIXO/Images/big.png", "--set", "pause-after=100000"},
                           "/WIXO/Images/big.png"},
                    CPhase{"upgrading", {"--set", "stall=/WIXO/WebSocket/"}, "/WIXO/WebSocket/"}),
    [](const testing::TestParamInfo<CPhase>& info) {
        std::string name;
        for (const char* c = info.param.name; *c != '\0'; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c)))
                name.push_back(name.empty() || c[-1] == ' ' ? static_cast<char>(std::toupper(*c)) : *c);
        return name;
    });

} // namespace
