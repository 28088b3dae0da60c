// The WIXO client's WebSocket connection against the project's stand-in display server on
// loopback (127.0.0.1 primary, 127.0.0.2 secondary, one port): keep-alive timings (a message still
// arriving over a slow link among them, and one that does not move), the reconnects with their
// delays, choice of server and first request, updates, messages, the handler's calls (the client
// stays free for Send while the application is at work), Send and Stop.
// Timers never fire early, so each delay has its lower bound. An upper bound is a time that the
// sanitizers' slower code on a busy machine would move, judged in the plain build only; every
// build judges what it guards by what no load moves: the wait the client says it arms before an
// attempt, Stop's line when its own wait runs out, the floor's ticks in its own count of time
// under way, the update timer's ticks beside a timer of the test's on the same thread, and the
// station's stamps between two readings of the clock. Speed lives in the benchmarks.

#include "WixoClientFixture.h"

#include "MoxHttpd/HttpLimits.h"
#include "MoxLogManager/LogTestSupport.h"
#include "MoxWIXO/WixoCommands.h"
#include "common/DateTime.h"
#include "net/DeadlineTimer.h"
#include "platform/Sanitizers.h"
#include "sysinfo/MachineInformation.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cwchar>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

using namespace WixoTest;
using namespace MoxWixo;

class WixoClientConnection : public CClientFixture
{
protected:
    // The stand-in and a client connected to it (manifest without images or fonts).
    void Connect(std::vector<std::string> arguments = {}, bool secondary = false,
                 std::vector<const char*> addresses = {"127.0.0.1"})
    {
        StartServer(arguments, secondary);
        ASSERT_TRUE(StartClient(addresses));
        ASSERT_TRUE(Connected());
        m_connectedAt = handler.Entries().back().time;
    }
    bool IsRequest(const Json::Value& e, const char* method)
    {
        return e["e"].asString() == "request" && e["method"].asString() == method;
    }

    double m_connectedAt = 0;
};

// An address's port bound without a listener: a connection there is refused at once, whatever else
// runs on the machine. A port the system gives free on one loopback address may be another
// program's on the next, a listener that never answers among them.
class CRefusingPort
{
public:
    CRefusingPort(const char* address, std::uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        m_held = m_fd >= 0 && inet_pton(AF_INET, address, &where.sin_addr) == 1 &&
                 ::bind(m_fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    }
    ~CRefusingPort()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CRefusingPort(const CRefusingPort&) = delete;
    CRefusingPort& operator=(const CRefusingPort&) = delete;
    bool IsHeld() const { return m_held; }

private:
    int m_fd = -1;
    bool m_held = false;
};

// Silence: a ping at the first tick at or after 2.9 s, none after it, the close (1000) at 6 s; the
// clean close then brings a new POST 5 s later.
TEST_F(WixoClientConnection, SilentServerIsPingedOnceAndClosedAfterSixSeconds)
{
    Connect({"--set", "update-interval=600"});
    server->Control("silent on");
    const int ping = server->WaitEvent("ws-ping", 0, 30s);
    const int close = server->WaitEvent("ws-close", 0, 30s);
    ASSERT_GE(ping, 0) << "no ping within 30 s";
    ASSERT_GE(close, 0) << "no close within 30 s";
    EXPECT_LT(ping, close) << "the ping comes before the close";
    const double pingAfter = server->At(ping)["t"].asDouble() - m_connectedAt;
    const double closeAfter = server->At(close)["t"].asDouble() - m_connectedAt;
    EXPECT_GE(pingAfter, 2.85);
    EXPECT_GE(closeAfter, 5.9);
    EXPECT_EQ(server->At(close)["code"].asInt(), 1000);
    EXPECT_EQ(server->WaitEvent("ws-ping", static_cast<std::size_t>(ping) + 1, 0ms), -1) << "one ping only";

    ASSERT_TRUE(handler.WaitFor("disconnected"));
    const int post = server->WaitFor([&](const Json::Value& e) { return IsRequest(e, "POST"); },
                                     static_cast<std::size_t>(close), 30s);
    ASSERT_GE(post, 0);
    const double again = server->At(post)["t"].asDouble() - server->At(close)["t"].asDouble();
    EXPECT_GE(again, 4.7);
}

// A server that answers pings keeps an idle connection open: a ping every 3 s, no close.
TEST_F(WixoClientConnection, AnsweredPingsKeepAnIdleConnectionOpen)
{
    Connect({"--set", "update-interval=600"});
    const int firstPing = server->WaitEvent("ws-ping", 0, 30s);
    ASSERT_GE(firstPing, 0) << "no ping within 30 s";
    // Three more pings, each about 3 s after the one before: answered, so never the 6 s close.
    std::size_t previous = static_cast<std::size_t>(firstPing);
    for (int i = 0; i < 3; ++i)
    {
        const int next = server->WaitEvent("ws-ping", previous + 1, 30s);
        ASSERT_GE(next, 0) << "ping " << i + 2 << " did not come within 30 s";
        const double gap = Between(static_cast<int>(previous), next);
        EXPECT_GE(gap, 2.7);
        previous = static_cast<std::size_t>(next);
    }
    EXPECT_EQ(server->WaitEvent("ws-close", 0, 0ms), -1);
    EXPECT_EQ(handler.Count("disconnected"), 0u);
}

// The station's own stall is not the server's silence. The application's handler of a message
// runs on the I/O thread, and on a slow or busy station it may take longer than the silence that
// closes a connection (6 s): the ping timer's tick that fell due meanwhile runs only after it,
// finds 6 s and more since the message, and no ping went out while the thread stood. The server
// was never asked: that tick pings, the server answers, and the connection stays. (Found with a
// 3 MiB message whose handler took 6 to 10 s on two busy processors under the sanitizers.)
TEST_F(WixoClientConnection, AHandlerThatHoldsTheIoThreadPastTheSilenceLimitKeepsTheConnection)
{
    const std::string message = "message 2 08001200";
    // When the handler let the I/O thread go (CLOCK_MONOTONIC seconds, as the stand-in's "t").
    auto heldUntil = std::make_shared<std::atomic<double>>(0.0);
    handler.onCall = [message, heldUntil](const std::string& text) {
        if (text == message)
        {
            std::this_thread::sleep_for(6500ms);
            *heldUntil = Now();
        }
    };
    Connect({"--set", "update-interval=600"});
    const std::size_t from = server->Events().size();
    server->Control("send 08001200");
    ASSERT_TRUE(handler.WaitFor(message, 1, 60s)) << "the message did not arrive within 60 s";
    ASSERT_GT(heldUntil->load(), 0.0);
    // The ping of the tick after the stall, and the ping of the tick after that one: that tick
    // judged the answer and kept the connection.
    const int ping = server->WaitFor(
        [&](const Json::Value& e) { return e["e"] == "ws-ping" && e["t"].asDouble() > heldUntil->load(); }, from, 30s);
    ASSERT_GE(ping, 0) << "no ping after the stall";
    const int next = server->WaitEvent("ws-ping", static_cast<std::size_t>(ping) + 1, 30s);
    ASSERT_GE(next, 0) << "no ping at the tick after the stall's ping";
    EXPECT_EQ(server->WaitEvent("ws-close", from, 0ms), -1) << "the client closed the connection";
    EXPECT_EQ(handler.Count("disconnected"), 0u);
}

// Bytes that no compression makes smaller, the same for a seed.
std::string RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

// Over a poor wireless link one message may take longer to arrive than the silence that closes a
// connection (6 s): 3 MiB at 200 KiB/s take 15 s. Its bytes keep the connection alive, and it
// arrives whole.
TEST_F(WixoClientConnection, AMessageThatTakesFifteenSecondsToArriveArrivesWhole)
{
    Connect({"--set", "update-interval=600"});
    const std::string payload = RandomBytes(3u << 20, 46);
    const std::size_t from = server->Events().size();
    server->Control("trickle 204800 " + ToHex(payload));
    ASSERT_TRUE(handler.WaitFor("message 2", 1, 90s)) << "the message did not arrive within 90 s";
    const int start = server->WaitEvent("trickle-start", from, 0ms);
    const int sent =
        server->WaitFor([](const Json::Value& e) { return e["e"] == "sent" && e["what"] == "trickle"; }, from, 10s);
    ASSERT_GE(start, 0);
    ASSERT_GE(sent, 0);
    // Paced: its last piece leaves a twentieth of a second before the whole would have taken.
    const double length = server->At(start)["length"].asDouble();
    EXPECT_GE(length, 15 * 204800.0) << "a shorter message than the test needs";
    EXPECT_GE(Between(start, sent), length / 204800 - 0.1) << "the message came faster than the link it stands for";
    const std::vector<std::string> texts = handler.Texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_TRUE(texts[2] == "message 2 " + ToHex(payload)) << "the message arrived changed";
    EXPECT_EQ(server->WaitEvent("ws-close", from, 0ms), -1) << "the client closed the connection";
}

// A server that stops in the middle of a message is silent from its last byte on: the connection
// lives while the message's bytes come (8 s, longer than the 6 s of silence that close it) and is
// closed 6 s after the last of them.
TEST_F(WixoClientConnection, AServerThatStopsInTheMiddleOfAMessageIsClosedSixSecondsAfterItsLastByte)
{
    Connect({"--set", "update-interval=600"});
    const std::size_t from = server->Events().size();
    server->Control("trickle 204800 " + ToHex(RandomBytes(3u << 20, 7)) + " " + std::to_string(8 * 204800));
    const int cut = server->WaitEvent("trickle-cut", from, 60s);
    const int close = server->WaitEvent("ws-close", from, 60s);
    ASSERT_GE(cut, 0) << "the stand-in did not stop within 60 s";
    ASSERT_GE(close, 0) << "the client did not close within 60 s";
    EXPECT_GT(close, cut) << "closed while the message's bytes were still coming";
    EXPECT_GE(server->At(cut)["bytes"].asInt(), 8 * 204800);
    EXPECT_GE(Between(cut, close), 5.9);
    EXPECT_EQ(server->At(close)["code"].asInt(), 1000);
    EXPECT_EQ(handler.Count("message"), 0u);
}

// Messages must move: messages under way that arrive slower than the floor HTTP downloads keep to
// (4 KiB/s over each window; the window shortened to 4 s here) end the connection as a silent
// server's does, and the client goes on to its other server, where a message sent then arrives (on
// the first server it would have waited behind the trickle for ever). The windows run on the time
// messages are under way, across messages: small messages trickled one after another with pauses
// between them (each ends within a window, and a tick of the ping timer finds none under way
// between them) are judged as one, within two windows of that time. The close logs what it judged,
// once. One message far above the floor is judged window after window and kept.
struct CFloorCase
{
    const char* name;
    std::uint32_t bytesPerSecond; // the pace of each message's frame
    std::size_t size;
    bool kept;
    int count = 1;   // messages one after another
    int pauseMs = 0; // between them
};

void PrintTo(const CFloorCase& floor, std::ostream* out)
{
    *out << floor.name;
}

class WixoClientMessageFloor : public WixoClientConnection, public testing::WithParamInterface<CFloorCase>
{};

TEST_P(WixoClientMessageFloor, MessagesUnderTheFloorEndTheConnection)
{
    constexpr std::uint32_t kWindowMs = 4000;
    const CFloorCase floor = GetParam();
    CLogRecorder log;
    StartServer({"--set", "update-interval=600"}, true);
    client = std::make_unique<CWixoClient>(loop.Service());
    client->SetProgressFloor(MoxHttpd::kDefaultFloorBytesPerSecond, kWindowMs);
    ASSERT_TRUE(client->Start(Info(), {server->Address("127.0.0.1"), server->Address("127.0.0.2")}, &handler));
    ASSERT_TRUE(Connected());
    const std::string payload = RandomBytes(floor.size, 53);
    const std::size_t from = server->Events().size();
    if (floor.count == 1)
        server->Control("trickle " + std::to_string(floor.bytesPerSecond) + " " + ToHex(payload));
    else
        server->Control("trickles " + std::to_string(floor.count) + " " + std::to_string(floor.pauseMs) + " " +
                        std::to_string(floor.bytesPerSecond) + " " + ToHex(payload));
    const int start = server->WaitEvent("trickle-start", from, 10s);
    ASSERT_GE(start, 0);
    if (floor.kept)
    {
        ASSERT_TRUE(handler.WaitFor("message 2", 1, 90s)) << "the message did not arrive within 90 s";
        const int sent =
            server->WaitFor([](const Json::Value& e) { return e["e"] == "sent" && e["what"] == "trickle"; }, from, 10s);
        ASSERT_GE(sent, 0);
        EXPECT_GE(Between(start, sent), 3.0 * kWindowMs / 1000) << "judged in fewer than three windows";
        const std::vector<std::string> texts = handler.Texts();
        ASSERT_EQ(texts.size(), 3u);
        EXPECT_TRUE(texts[2] == "message 2 " + ToHex(payload)) << "the message arrived changed";
        EXPECT_EQ(server->WaitEvent("ws-close", from, 0ms), -1) << "the client closed the connection";
        EXPECT_FALSE(log.Has(L"under the floor"));
        return;
    }
    // The series lasts a minute and more: kept, the connection outlives this wait.
    const int close = server->WaitEvent("ws-close", from, 60s);
    ASSERT_GE(close, 0) << "the connection was kept for 60 s";
    EXPECT_EQ(server->At(close)["code"].asInt(), 1000);
    // Not before a whole window had passed (a tick of the ping timer judges it).
    EXPECT_GE(Between(start, close), kWindowMs / 1000.0 - 0.1);
    // What was judged: the bytes of a window of time under way, one window long (the tick that
    // judges it comes at most one ping period after its end), under its rate x window.
    const std::wstring judged = L"Closing connection since the messages under way brought ";
    ASSERT_TRUE(log.WaitFor(judged));
    std::size_t lines = 0;
    for (const std::wstring& message : log.Messages())
    {
        if (message.rfind(judged, 0) != 0)
            continue;
        ++lines;
        std::cout << WideToUtf8(message) << "\n";
        long long bytes = -1;
        long long ms = -1;
        int rate = 0;
        ASSERT_EQ(std::swscanf(message.c_str() + judged.size(), L"%lld bytes in %lld ms, under the floor of %d bytes",
                               &bytes, &ms, &rate),
                  3)
            << WideToUtf8(message);
        EXPECT_GE(ms, kWindowMs);
#if !MOX_ADDRESS_SANITIZER && !MOX_THREAD_SANITIZER
        EXPECT_LT(ms, 2 * kWindowMs) << "judged past two windows of time under way";
#endif
        EXPECT_LT(bytes, static_cast<long long>(MoxHttpd::kDefaultFloorBytesPerSecond) * kWindowMs / 1000);
        EXPECT_EQ(rate, static_cast<int>(MoxHttpd::kDefaultFloorBytesPerSecond));
    }
    EXPECT_EQ(lines, 1u) << "one line for the close";
    // Judged at the first tick that found a whole window: every tick before it that found the
    // messages moving says its window had lasted less than one, in the client's own count of time
    // under way, which a tick made late by a busy machine leaves right.
    const std::wstring kept = L"Messages under way for ";
    for (const std::wstring& message : log.Messages())
    {
        if (message.rfind(judged, 0) == 0)
            break;
        if (message.rfind(kept, 0) != 0)
            continue;
        long long underWay = -1;
        long long from = -1;
        long long held = -1;
        ASSERT_EQ(std::swscanf(message.c_str() + kept.size(),
                               L"%lld ms, their window of the floor from %lld ms holding %lld", &underWay, &from,
                               &held),
                  3)
            << WideToUtf8(message);
        EXPECT_LT(underWay - from, kWindowMs) << "a tick kept a whole window under the floor: " << WideToUtf8(message);
    }
    EXPECT_FALSE(log.Has(L"no messages were received")) << "the close said it heard nothing";
    const int connect = server->WaitEvent("connect", static_cast<std::size_t>(close), 30s);
    ASSERT_GE(connect, 0) << "no other attempt";
    EXPECT_EQ(server->At(connect)["local"].asString(), "127.0.0.2") << "the secondary server";
    const int request = server->WaitEvent("request", static_cast<std::size_t>(connect), 30s);
    ASSERT_GE(request, 0);
    EXPECT_EQ(server->At(request)["method"].asString(), "POST");
    ASSERT_TRUE(Connected(2));
    server->Control("send 08001200");
    ASSERT_TRUE(handler.WaitFor("message 2 08001200", 1, 30s)) << "a message on the secondary did not arrive";
    // Of the trickled messages, those that came whole before the close reached the handler.
    std::vector<std::string> texts = handler.Texts();
    texts.erase(std::remove(texts.begin(), texts.end(), "message 2 " + ToHex(payload)), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"manifest 0 0", "connected", "disconnected", "manifest 0 0", "connected",
                                               "message 2 08001200"}));
}

INSTANTIATE_TEST_SUITE_P(
    Paces, WixoClientMessageFloor,
    // Twelve-byte messages take some 4 s each at 4 bytes a second (their frames, compressed, a little
    // longer), 4.5 s apart: longer than a ping period, so a tick finds none under way between them.
    testing::Values(CFloorCase{"FourKiBAtOneBytePerSecond", 1, 4096, false},
                    CFloorCase{"TwelveByteMessagesAtFourBytesPerSecondWithPauses", 4, 12, false, 12, 4500},
                    CFloorCase{"ThreeMiBAt200KiBPerSecond", 204800, 3u << 20, true}),
    [](const testing::TestParamInfo<CFloorCase>& info) { return std::string(info.param.name); });

// A clean close by the server: the next attempt, 5 s later, POSTs to the other server.
TEST_F(WixoClientConnection, ServerCloseMovesToTheSecondaryWithAPostAfterFiveSeconds)
{
    Connect({}, true, {"127.0.0.1", "127.0.0.2"});
    const std::size_t from = server->Events().size();
    server->Control("close 1000 moving on");
    const int close = server->WaitEvent("ws-close", from);
    ASSERT_TRUE(Connected(2));
    const int connect = server->WaitEvent("connect", from);
    ASSERT_GE(connect, 0);
    EXPECT_EQ(server->At(connect)["local"].asString(), "127.0.0.2");
    const double delay = Between(close, connect);
    EXPECT_GE(delay, 4.7);
    const std::vector<Json::Value> requests = server->Requests(static_cast<std::size_t>(connect));
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0]["method"].asString(), "POST");
    EXPECT_EQ(handler.Texts(),
              (std::vector<std::string>{"manifest 0 0", "connected", "disconnected", "manifest 0 0", "connected"}));
}

// A dropped TCP connection: the same server after 1 s, straight to the upgrade. When that upgrade
// fails, the next attempt starts over with the POST on the other server after 5 s.
TEST_F(WixoClientConnection, DroppedConnectionReopensTheSameServerAfterOneSecond)
{
    CLogRecorder log;
    Connect({}, true, {"127.0.0.1", "127.0.0.2"});
    std::size_t from = server->Events().size();
    server->Control("drop");
    ASSERT_TRUE(Connected(2));
    int connect = server->WaitEvent("connect", from);
    ASSERT_GE(connect, 0);
    EXPECT_EQ(server->At(connect)["local"].asString(), "127.0.0.1");
    const int dropped = server->WaitEvent("disconnect", from);
    const double delay = Between(dropped, connect);
    EXPECT_GE(delay, 0.8);
#if !MOX_ADDRESS_SANITIZER && !MOX_THREAD_SANITIZER
    EXPECT_LT(delay, 4.7) << "the 1 s retry, not the 5 s one";
#endif
    std::vector<Json::Value> requests = server->Requests(static_cast<std::size_t>(connect));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["target"].asString(), "/WIXO/WebSocket/");
    EXPECT_EQ(handler.Count("manifest"), 1u);

    server->Control("set upgrade-status 500");
    from = server->Events().size();
    server->Control("drop");
    const int post = server->WaitFor([&](const Json::Value& e) { return IsRequest(e, "POST"); }, from, 30s);
    ASSERT_GE(post, 0);
    connect = server->WaitEvent("connect", from);
    const int second = server->WaitEvent("connect", static_cast<std::size_t>(connect) + 1);
    ASSERT_GE(second, 0);
    EXPECT_EQ(server->At(connect)["local"].asString(), "127.0.0.1");
    EXPECT_EQ(server->At(second)["local"].asString(), "127.0.0.2");
    requests = server->Requests(static_cast<std::size_t>(connect));
    EXPECT_EQ(requests[0]["status"].asInt(), 500);
    const int refused = server->WaitFor([](const Json::Value& e) { return e["status"] == 500; }, from);
    const double retry = Between(refused, second);
    EXPECT_GE(retry, 4.7);
    // The waits armed: 1 s after each drop, 5 s after the refused upgrade (the other server
    // refuses its upgrade too, and the waits go on).
    const std::vector<long long> waits = NextAttemptWaits(log);
    ASSERT_GE(waits.size(), 3u);
    EXPECT_EQ(std::vector<long long>(waits.begin(), waits.begin() + 3), (std::vector<long long>{1000, 1000, 5000}));
}

// With the primary down, the first attempt fails and the secondary gets the POST 5 s later. The
// primary's port is held without a listener: free on 127.0.0.2, it was once another test's listener
// that never answers on 127.0.0.1, which held the attempt for the whole 30 s.
TEST_F(WixoClientConnection, PrimaryDownTheSecondaryAfterFiveSeconds)
{
    std::unique_ptr<CRefusingPort> primary;
    for (int attempt = 0; attempt < 20 && !(primary && primary->IsHeld()); ++attempt)
    {
        server = std::make_unique<CStandIn>(std::vector<std::string>{"--listen", "127.0.0.2", "--root", root});
        ASSERT_NE(server->Port(), 0) << "the stand-in did not start";
        primary = std::make_unique<CRefusingPort>("127.0.0.1", server->Port());
    }
    ASSERT_TRUE(primary->IsHeld()) << "no port of the secondary's was free on 127.0.0.1";
    const double started = Now();
    ASSERT_TRUE(StartClient({"127.0.0.1", "127.0.0.2"}));
    ASSERT_TRUE(Connected(1, 30s));
    const int connect = server->WaitEvent("connect");
    EXPECT_EQ(server->At(connect)["local"].asString(), "127.0.0.2");
    const double delay = server->At(connect)["t"].asDouble() - started;
    EXPECT_GE(delay, 4.7);
    EXPECT_EQ(server->Requests()[0]["method"].asString(), "POST");
}

// The ticks of a timer of the test's own on the client's I/O thread, of a period and re-armed from
// each tick as the client's update timer is, by the clock the station stamps its updates with:
// the same work on the same thread, which a busy machine holds up alike. Made, and destroyed, on
// that thread.
class CProbeTicks
{
public:
    CProbeTicks(IIoService* service, CTimeSpan period) : m_service(service), m_period(period)
    {
        CallOnLoop(m_service, [this] {
            m_timer = std::make_unique<CDeadlineTimer>(m_service);
            arm();
        });
    }
    ~CProbeTicks()
    {
        CallOnLoop(m_service, [this] { m_timer.reset(); });
    }
    CProbeTicks(const CProbeTicks&) = delete;
    CProbeTicks& operator=(const CProbeTicks&) = delete;

    // The ticks after `from`, up to `to`.
    int Between(const CDateTime& from, const CDateTime& to)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(
            std::count_if(m_ticks.begin(), m_ticks.end(), [&](const CDateTime& t) { return from < t && t <= to; }));
    }

private:
    void arm()
    {
        m_timer->SetExpiresFromNow(m_period);
        m_timer->AsyncWait(CDeadlineTimer::Handler([this](std::uint32_t error, void*) {
            if (error != 0)
                return;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_ticks.push_back(CDateTime::Now());
            }
            arm();
        }));
    }

    IIoService* const m_service;
    const CTimeSpan m_period;
    std::unique_ptr<CDeadlineTimer> m_timer; // the I/O thread's
    std::mutex m_mutex;
    std::vector<CDateTime> m_ticks;
};

// Updates go out at the manifest's period with the station's values; a later manifest without
// a period keeps it.
TEST_F(WixoClientConnection, UpdatesGoOutAtTheManifestsPeriodWithTheStationsValues)
{
    CMachineInformation::CreateInstance(false, false);
    const CDateTime connecting = CDateTime::Now();
    Connect({"--set", "update-interval=1"});
    const CDateTime connected = CDateTime::Now();
    auto probe = std::make_unique<CProbeTicks>(loop.Service(), CTimeSpan::FromSeconds(1));
    std::vector<int> updates;
    for (std::size_t from = 0; updates.size() < 3;)
    {
        const int update = server->WaitEvent("ws-binary", from, 30s);
        ASSERT_GE(update, 0) << "update " << updates.size() + 1 << " did not come within 30 s";
        updates.push_back(update);
        from = static_cast<std::size_t>(update) + 1;
    }
    const CDateTime seen = CDateTime::Now();
    EXPECT_EQ(CWixoClient::GetUpdatePeriodSeconds(), 1);
    // The manifest's period (1 s), far from the default (300 s).
    const double first = server->At(updates[0])["t"].asDouble() - m_connectedAt;
    EXPECT_GE(first, 0.9);
#if !MOX_ADDRESS_SANITIZER && !MOX_THREAD_SANITIZER
    EXPECT_LT(first, 10.0);
#endif
    // The gaps by the updates' own times, as the station stamped them when it sent them: the
    // stand-in's clock reads both of two updates that one read brought (after it was held up on a
    // busy machine) at one time. Each stamp lies between the test's readings of the same clock
    // before the connection and after the last update came: the station's local time, taken as
    // it sent the update.
    std::vector<Protobuf::Command> commands(updates.size());
    std::vector<CDateTime> stamps;
    for (std::size_t i = 0; i < updates.size(); ++i)
    {
        ASSERT_TRUE(ParseCommand(FromHex(server->At(updates[i])["hex"].asString()), commands[i]));
        ASSERT_EQ(commands[i].type(), Protobuf::Command_Type_UPDATE_CLIENT_INFO);
        stamps.emplace_back(static_cast<std::uint64_t>(commands[i].update_client_info().timestamp()));
        EXPECT_EQ(stamps[i].GetKind(), CDateTime::Kind::Local);
        EXPECT_LE(connecting, stamps[i]) << "update " << i << " stamped before the connection";
        EXPECT_LE(stamps[i], seen) << "update " << i << " stamped after it came";
    }
    for (int i : {1, 2})
    {
        const double gap = (stamps[i] - stamps[i - 1]).TotalSeconds();
        EXPECT_GE(gap, 0.8);
#if !MOX_ADDRESS_SANITIZER && !MOX_THREAD_SANITIZER
        EXPECT_LT(gap, 10.0);
#endif
    }
    // Whatever holds the I/O thread up holds the test's own timer of the same period up alike:
    // between two updates (the first: since the connection) it ticks once, or twice or not at all
    // as the two fall due together and run in either order, but never four times, where the
    // updates of a period ten times longer would leave it ten ticks.
    for (std::size_t i = 0; i < stamps.size(); ++i)
    {
        EXPECT_LE(probe->Between(i == 0 ? connected : stamps[i - 1], stamps[i]), 3)
            << "the test's timer of the same period ticked more often than the updates before update " << i;
    }
    probe.reset();
    const Protobuf::UpdateClientInfoCommand& update = commands[2].update_client_info();
    EXPECT_EQ(update.station_id(), 7);
    CMachineInformation* machine = CMachineInformation::GetInstance();
    ASSERT_NE(machine, nullptr);
    EXPECT_EQ(update.physical_memory_free_mb(), static_cast<double>(machine->GetPhysicalMemoryFreeMB()));
    EXPECT_NEAR(update.hard_disk_free_space_mb(), static_cast<double>(machine->GetDiskFreeSpaceMB()), 1024.0);

    // The next manifest gives no period: the updates keep coming every second.
    server->Control("set update-interval -");
    const std::size_t from = server->Events().size();
    server->Control("close 1000");
    ASSERT_TRUE(Connected(2));
    const int next = server->WaitEvent("ws-binary", from, 30s);
    ASSERT_GE(next, 0);
    EXPECT_EQ(CWixoClient::GetUpdatePeriodSeconds(), 1);
    // The update timer reads the machine information on the I/O thread until that has stopped.
    client->Stop();
    loop.Stop();
    CMachineInformation::DestroyInstance();
}

// Binary messages reach the handler as kind 2, the text "Shutdown" as kind 3 with no data; other
// texts are dropped.
TEST_F(WixoClientConnection, MessagesAndShutdownReachTheHandler)
{
    Connect({"--set", "update-interval=600"});
    server->Control("send 08001200");
    server->Control("text shutdown");
    server->Control("text Shutdown");
    ASSERT_TRUE(handler.WaitFor("message 3"));
    EXPECT_EQ(handler.Texts(),
              (std::vector<std::string>{"manifest 0 0", "connected", "message 2 08001200", "message 3 "}));
}

// Send needs an open connection and a known kind; Stop closes with 1000 and returns once the
// close is done; a second Stop returns at once.
TEST_F(WixoClientConnection, SendAndStop)
{
    CLogRecorder log;
    StartServer({"--set", "update-interval=600"});
    client = std::make_unique<CWixoClient>(loop.Service());
    EXPECT_FALSE(client->Send(CWixoClient::MessageBinary, "x"));
    ASSERT_TRUE(StartClient());
    EXPECT_FALSE(client->Start(Info(), {server->Address("127.0.0.1")}, &handler)) << "already started";
    EXPECT_FALSE(client->Send(CWixoClient::MessageBinary, "x")) << "during the bootstrap";
    ASSERT_TRUE(Connected());
    EXPECT_FALSE(client->Send(4, "x"));
    EXPECT_TRUE(client->Send(CWixoClient::MessageBinary, std::string("\x08\x0b", 2)));
    EXPECT_TRUE(client->Send(CWixoClient::MessageShutdown, "ignored"));
    EXPECT_TRUE(client->Send(CWixoClient::MessagePing, "ignored"));
    EXPECT_GE(server->WaitEvent("ws-ping"), 0);
    const int binary = server->WaitEvent("ws-binary");
    EXPECT_EQ(server->At(binary)["hex"].asString(), "080b");
    EXPECT_EQ(server->At(server->WaitEvent("ws-text"))["text"].asString(), "Shutdown");

    // Stop returns once the close is done (below), not when its wait runs out.
    StopPromptly(log, "Stop");
    const int close = server->WaitEvent("ws-close");
    ASSERT_GE(close, 0);
    EXPECT_EQ(server->At(close)["code"].asInt(), 1000);
    EXPECT_EQ(handler.Texts().back(), "disconnected");
    EXPECT_EQ(client->GetState(), CWixoClient::EState::Stopped);
    StopPromptly(log, "a second Stop, with nothing to wait for");
    EXPECT_FALSE(client->Send(CWixoClient::MessageBinary, "x"));
}

// Holds the handler inside its first call whose record begins with the prefix until released (or
// for 60 s), so that a test can act while the application is at work. Shared with the handler's
// hook, which may outlive the test's own reference.
class CHandlerGate
{
public:
    static std::shared_ptr<CHandlerGate> Install(CRecordingHandler& handler, const std::string& prefix)
    {
        auto gate = std::make_shared<CHandlerGate>();
        handler.onCall = [gate, prefix](const std::string& text) {
            if (text.rfind(prefix, 0) == 0)
                gate->hold();
        };
        return gate;
    }
    ~CHandlerGate() { Release(); }

    bool WaitEntered(std::chrono::milliseconds limit = 30s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_entered; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    void hold()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_entered)
            return;
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, 60s, [&] { return m_released; });
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_released = false;
};

// The application's work on an event (the window's hand-over of a manifest, a server's commands)
// may take long: meanwhile the client's lock is free, so another thread's Send goes out at once.
struct CHeldCall
{
    const char* name;
    const char* prefix;        // the handler's call that is held
    CWixoClient::EState state; // the client's state meanwhile
};

void PrintTo(const CHeldCall& held, std::ostream* out)
{
    *out << held.name;
}

class WixoClientHandlerAtWork : public WixoClientConnection, public testing::WithParamInterface<CHeldCall>
{};

TEST_P(WixoClientHandlerAtWork, LeavesTheClientFreeForSend)
{
    const CHeldCall held = GetParam();
    const std::shared_ptr<CHandlerGate> gate = CHandlerGate::Install(handler, held.prefix);
    StartServer({"--set", "update-interval=600"});
    ASSERT_TRUE(StartClient());
    if (held.state == CWixoClient::EState::Connected && std::string(held.prefix) != "connected")
    {
        ASSERT_TRUE(Connected());
        server->Control("send 08001200");
    }
    ASSERT_TRUE(gate->WaitEntered()) << "the handler was not called";
    // Were the lock held by the call, these would wait for its release (which a failure gives, so
    // that the test ends).
    auto state = std::async(std::launch::async, [&] { return client->GetState(); });
    if (state.wait_for(5s) != std::future_status::ready)
    {
        gate->Release();
        FAIL() << "the client's lock is held by the handler's call";
    }
    EXPECT_EQ(state.get(), held.state);
    if (held.state == CWixoClient::EState::Connected)
    {
        ASSERT_GE(server->WaitEvent("ws-open", 0, 30s), 0);
        const std::size_t from = server->Events().size();
        auto sent = std::async(std::launch::async,
                               [&] { return client->Send(CWixoClient::MessageBinary, std::string("\x08\x0b", 2)); });
        if (sent.wait_for(5s) != std::future_status::ready)
        {
            gate->Release();
            FAIL() << "Send waited for the handler's call";
        }
        EXPECT_TRUE(sent.get());
        const int binary = server->WaitEvent("ws-binary", from, 10s);
        ASSERT_GE(binary, 0) << "not on the wire while the handler's call lasts";
        EXPECT_EQ(server->At(binary)["hex"].asString(), "080b");
    }
    gate->Release();
    ASSERT_TRUE(Connected());
}

INSTANTIATE_TEST_SUITE_P(Calls, WixoClientHandlerAtWork,
                         testing::Values(CHeldCall{"Manifest", "manifest", CWixoClient::EState::Posting},
                                         CHeldCall{"Connected", "connected", CWixoClient::EState::Connected},
                                         CHeldCall{"Message", "message 2", CWixoClient::EState::Connected}),
                         [](const testing::TestParamInfo<CHeldCall>& info) { return std::string(info.param.name); });

// Stop while the application is at work on a message returns only once that call has returned,
// though its own wait for the connection's end runs out first (and says so); no call follows, so
// the application may go once Stop has returned.
TEST_F(WixoClientConnection, StopReturnsOnlyOnceTheHandlersCallHasReturned)
{
    CLogRecorder log;
    const std::shared_ptr<CHandlerGate> gate = CHandlerGate::Install(handler, "message 2");
    Connect({"--set", "update-interval=600"});
    server->Control("send 08001200");
    ASSERT_TRUE(gate->WaitEntered());
    auto stopped = std::async(std::launch::async, [&] { client->Stop(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(CWixoClient::kStopWaitMs) + 1500ms),
              std::future_status::timeout)
        << "Stop returned while the handler's call went on";
    // The connection's end waits for the call (its handler of the close is the application's
    // next), so Stop's wait runs out while the call is held.
    EXPECT_TRUE(log.WaitFor(kStopGivenUp, 30s)) << "Stop did not say that its wait ran out";
    gate->Release();
    ASSERT_EQ(stopped.wait_for(30s), std::future_status::ready);
    const std::size_t calls = handler.Entries().size();
    // The close completes on the I/O thread after Stop: it reaches no handler.
    ASSERT_GE(server->WaitEvent("disconnect", 0, 30s), 0);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(handler.Entries().size(), calls);
    const std::vector<std::string> texts = handler.Texts();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 3),
              (std::vector<std::string>{"manifest 0 0", "connected", "message 2 08001200"}));
}

// A second Stop, on another thread, while the first waits for the application's call to return:
// it too returns only once that call has returned and the first Stop has ended, and no call
// follows.
TEST_F(WixoClientConnection, ASecondStopWaitsForTheStopUnderWay)
{
    CLogRecorder log;
    const std::shared_ptr<CHandlerGate> gate = CHandlerGate::Install(handler, "message 2");
    Connect({"--set", "update-interval=600"});
    server->Control("send 08001200");
    ASSERT_TRUE(gate->WaitEntered());
    const std::size_t from = server->Events().size();
    auto first = std::async(std::launch::async, [&] { client->Stop(); });
    // The first Stop has begun once its close is on the wire.
    ASSERT_GE(server->WaitEvent("ws-close", from, 30s), 0) << "the first Stop did not close the connection";
    auto second = std::async(std::launch::async, [&] { client->Stop(); });
    EXPECT_EQ(second.wait_for(2s), std::future_status::timeout)
        << "the second Stop returned while the handler's call went on";
    gate->Release();
    ASSERT_EQ(second.wait_for(30s), std::future_status::ready);
    ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(client->GetState(), CWixoClient::EState::Stopped);
    const std::size_t calls = handler.Entries().size();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(handler.Entries().size(), calls) << "a call after Stop returned";
    StopPromptly(log, "a Stop once stopped, with nothing to wait for");
}

// The stand-in answers a close whatever the same write brought with it: a ping before the close
// is answered, then the close (a ping taken after the close had been read was answered in a
// closing state, and the connection ended without the close's answer); a ping after the close is
// not answered. A plain socket, so that both frames arrive in one read.
TEST_F(WixoClientConnection, TheStandInAnswersACloseThatArrivesWithAPing)
{
    StartServer({"--set", "update-interval=600"});
    // Masked frames of a client (RFC 6455 §5.3), a mask of zeros: a ping "p", a close 1000.
    const std::string ping("\x89\x81\0\0\0\0p", 7);
    const std::string close("\x88\x82\0\0\0\0\x03\xE8", 8);
    const struct
    {
        const char* what;
        std::string write;
        std::string answer; // the frames the stand-in sends back, in order
    } cases[] = {
        {"a ping, then a close", ping + close, std::string("\x8A\x01p\x88\x02\x03\xE8", 7)},
        {"a close, then a ping", close + ping, std::string("\x88\x02\x03\xE8", 4)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::size_t from = server->Events().size();
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        SetBlockingTimeouts(fd);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(server->Port());
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
        const std::string upgrade = "GET /WIXO/WebSocket/ HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                    "Sec-WebSocket-Version: 13\r\n\r\n";
        ASSERT_EQ(::send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL), ssize_t(upgrade.size()));
        const int opened = server->WaitEvent("ws-open", from, 30s);
        ASSERT_GE(opened, 0);
        const Json::Value connection = server->At(opened)["c"];
        // The handshake's answer, then the frames until the stand-in ends the connection (each
        // read waits 20 s at most).
        std::string received;
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        {
            received.append(buffer, std::size_t(n));
            if (received.find("\r\n\r\n") != std::string::npos)
                break;
        }
        const std::size_t head = received.find("\r\n\r\n");
        ASSERT_NE(head, std::string::npos) << received;
        ASSERT_EQ(received.rfind("HTTP/1.1 101 ", 0), 0u) << received;
        received.erase(0, head + 4);
        ASSERT_EQ(::send(fd, c.write.data(), c.write.size(), MSG_NOSIGNAL), ssize_t(c.write.size()));
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            received.append(buffer, std::size_t(n));
        ::close(fd);
        EXPECT_EQ(ToHex(received), ToHex(c.answer));
        // The stand-in writes its events from its own thread: its record of this connection is
        // whole once it records this connection's end (not another's, such as the connection that
        // saw the stand-in listening).
        ASSERT_GE(server->WaitFor([&](const Json::Value& e) { return e["e"] == "disconnect" && e["c"] == connection; },
                                  from, 30s),
                  0)
            << "the stand-in's end of the connection not recorded";
        EXPECT_GE(server->WaitEvent("ws-close", from, 0ms), 0);
        EXPECT_EQ(server->WaitEvent("error", from, 0ms), -1)
            << server->At(server->WaitEvent("error", from, 0ms)).toStyledString();
    }
}

// Stop while waiting to reconnect has nothing to close and returns at once; the client can start
// again afterwards.
TEST_F(WixoClientConnection, StopWhileWaitingReturnsAtOnceAndStartsAgain)
{
    CLogRecorder log;
    server = std::make_unique<CStandIn>(std::vector<std::string>{"--listen", "127.0.0.2", "--root", root});
    ASSERT_TRUE(StartClient({"127.0.0.1"}));
    for (int i = 0; i < 2000 && client->GetState() != CWixoClient::EState::Waiting; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(client->GetState(), CWixoClient::EState::Waiting) << "not waiting to reconnect within 20 s";
    StopPromptly(log, "Stop while waiting, with nothing to wait for");
    ASSERT_TRUE(client->Start(Info(), {server->Address("127.0.0.2")}, &handler));
    EXPECT_TRUE(Connected());
}

} // namespace
