#include "MoxHttpd/WebSocket/NetworkFrameStream.h"

#include "MoxHttpd/WebSocket/WebSocketTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{

using namespace MoxHttpd::WebSocket;
using namespace std::chrono_literals;
using FrameStream = CNetworkFrameStream<CFrameCodec>;

// Destroys a frame stream on its loop thread: a handler that has just reported to the test may
// still be on its way out of the frame stream, and the loop runs the next call only after it.
void DestroyOnLoop(CLoopThread& loop, std::unique_ptr<FrameStream>& frames)
{
    CallOnLoop(
        loop.Service(), [&] { frames.reset(); }, "destroying the frame stream on its loop");
}

// What the frame stream hands its handlers, in order, with the thread each ran on.
struct CEvents
{
    struct Read
    {
        uint32_t error;
        bool hadFrame;
        CFrame frame;
        std::thread::id thread;
    };

    void OnRead(uint32_t error, CFrameView* frame, void*)
    {
        std::lock_guard<std::mutex> lock(mutex);
        reads.push_back({error, frame != nullptr, frame ? frame->ToFrame() : CFrame(), std::this_thread::get_id()});
        order.push_back("read");
        if (startedInCall)
            ranInsideCall = true;
        changed.notify_all();
    }
    void OnWrite(uint32_t error, void*)
    {
        std::lock_guard<std::mutex> lock(mutex);
        writeErrors.push_back(error);
        order.push_back("write");
        changed.notify_all();
    }
    void OnClose(void*)
    {
        // The close handler is the frame stream's last call: it may destroy it. Destroyed before
        // the close is noted, so that a test which sees the note finds it gone.
        owned.reset();
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back("close");
        closeThread = std::this_thread::get_id();
        if (startedInCall)
            ranInsideCall = true;
        changed.notify_all();
    }
    bool WaitFor(std::function<bool()> done)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 20s, done);
    }

    FrameStream::ReadHandler ReadHandler() { return FrameStream::ReadHandler(this, &CEvents::OnRead); }
    FrameStream::WriteHandler WriteHandler() { return FrameStream::WriteHandler(this, &CEvents::OnWrite); }
    FrameStream::CloseHandler CloseHandler() { return FrameStream::CloseHandler(this, &CEvents::OnClose); }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Read> reads;
    std::vector<uint32_t> writeErrors;
    std::vector<std::string> order;
    std::thread::id closeThread;
    // Set around a start call that runs on the test thread: a handler seeing it ran inline.
    bool startedInCall = false;
    bool ranInsideCall = false;
    std::unique_ptr<FrameStream> owned;
};

struct FrameStreamTest : ::testing::Test
{
    void SetUp() override { Open(kDefaultMessageLimit); }
    void TearDown() override { DestroyOnLoop(loop, events.owned); }

    void Open(std::size_t limit)
    {
        ourFd = pair.ours;
        auto stream = StreamOverSocket(loop.Service(), pair.TakeOurs());
        ASSERT_NE(stream, nullptr);
        counting = stream.get();
        events.owned = std::make_unique<FrameStream>(std::move(stream), limit);
        frames = events.owned.get();
    }

    // Runs a start on the loop thread with the "inside the call" marker set: a handler can only
    // run on that thread, so one that sees the marker ran inside the call.
    template <class F>
    bool StartOnLoop(F start)
    {
        return CallOnLoop(
            loop.Service(),
            [&] {
                {
                    std::lock_guard<std::mutex> lock(events.mutex);
                    events.startedInCall = true;
                }
                bool result = start();
                std::lock_guard<std::mutex> lock(events.mutex);
                events.startedInCall = false;
                return result;
            },
            "a start on the loop thread");
    }
    bool StartRead()
    {
        return StartOnLoop([&] { return frames->AsyncReadFrame(events.ReadHandler(), nullptr); });
    }
    bool WaitReads(std::size_t n)
    {
        return events.WaitFor([&] { return events.reads.size() >= n; });
    }
    std::thread::id LoopThread()
    {
        return CallOnLoop(loop.Service(), [] { return std::this_thread::get_id(); });
    }

    CLoopThread loop;
    CTcpPair pair;
    int ourFd = -1;
    CCountingStream* counting = nullptr;
    FrameStream* frames = nullptr;
    CEvents events;
};

TEST_F(FrameStreamTest, TwoFramesInOneReadTheSecondComesFromTheBufferThroughTheLoop)
{
    const std::string first = Bytes({0x81, 0x02, 'h', 'i'});
    const std::string second = Bytes({0x82, 0x7E, 0x00, 0x05, 1, 2, 3, 4, 5}); // 16-bit length form for 5
    ASSERT_TRUE(SendAll(pair.peer, first + second));
    ASSERT_TRUE(WaitQueued(ourFd, static_cast<int>(first.size() + second.size())));

    ASSERT_TRUE(StartRead());
    ASSERT_TRUE(WaitReads(1));
    ASSERT_TRUE(StartRead());
    ASSERT_TRUE(WaitReads(2));

    EXPECT_EQ(counting->reads.load(), 1) << "the second frame needed no network read";
    EXPECT_FALSE(events.ranInsideCall);
    const std::thread::id loopThread = LoopThread();
    ASSERT_EQ(events.reads.size(), 2u);
    EXPECT_EQ(events.reads[0].error, 0u);
    EXPECT_EQ(events.reads[0].frame, CFrame(true, false, false, false, OpcodeText, "hi", false, 0));
    EXPECT_EQ(events.reads[1].frame, CFrame(true, false, false, false, OpcodeBinary, Bytes({1, 2, 3, 4, 5}), false, 0));
    for (const auto& read : events.reads)
        EXPECT_EQ(read.thread, loopThread);
}

// A read handler that asks for the next frame from inside itself, as the connection does.
struct CChainedReader
{
    void OnRead(uint32_t error, CFrameView* frame, void*)
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (insideStart)
            ranInsideCall = true;
        errors.push_back(error);
        if (frame)
            payloads.emplace_back(frame->payload, frame->length);
        threads.insert(std::this_thread::get_id());
        if (frame && payloads.size() < wanted)
        {
            insideStart = true;
            restarted.push_back(
                frames->AsyncReadFrame(FrameStream::ReadHandler(this, &CChainedReader::OnRead), nullptr));
            insideStart = false;
        }
        changed.notify_all();
    }

    FrameStream* frames = nullptr;
    std::size_t wanted = 0;
    // Recursive: a handler wrongly run inside the start call comes here again on this thread.
    std::recursive_mutex mutex;
    std::condition_variable_any changed;
    bool insideStart = false;
    bool ranInsideCall = false;
    std::vector<uint32_t> errors;
    std::vector<std::string> payloads;
    std::vector<bool> restarted;
    std::set<std::thread::id> threads;
};

// A read handler that breaks off: it asks for the next frame, which is buffered already, and
// then throws.
struct CThrowingReader
{
    void OnRead(uint32_t, CFrameView* frame, void*)
    {
        ++calls;
        if (frame)
            (void)frames->AsyncReadFrame(FrameStream::ReadHandler(this, &CThrowingReader::OnRead), nullptr);
        throw std::runtime_error("broken off");
    }

    FrameStream* frames = nullptr;
    std::atomic<int> calls{0};
};

// A read handler that throws ends its chain of reads, and the I/O service shuts the socket down;
// the stream still counts what it started truly, so its owner's close ends with the close handler
// (else the owner, waiting for it, would never learn that the connection is gone).
TEST_F(FrameStreamTest, AReadHandlerThatThrowsLeavesTheStreamAbleToClose)
{
    const std::string wire = CFrame(true, false, false, false, OpcodeBinary, "one", false, 0).Encode() +
                             CFrame(true, false, false, false, OpcodeBinary, "two", false, 0).Encode();
    ASSERT_TRUE(SendAll(pair.peer, wire));
    ASSERT_TRUE(WaitQueued(ourFd, static_cast<int>(wire.size())));

    CThrowingReader reader;
    reader.frames = frames;
    ASSERT_TRUE(StartOnLoop(
        [&] { return frames->AsyncReadFrame(FrameStream::ReadHandler(&reader, &CThrowingReader::OnRead), nullptr); }));
    char byte;
    EXPECT_EQ(::recv(pair.peer, &byte, 1, 0), 0) << "the socket was not shut down";
    EXPECT_EQ(reader.calls.load(), 1) << "the frame asked for before the throw was delivered";
    ASSERT_TRUE(StartOnLoop([&] { return frames->AsyncClose(events.CloseHandler(), nullptr); }));
    EXPECT_TRUE(events.WaitFor([&] { return !events.order.empty() && events.order.back() == "close"; }))
        << "the close handler never ran";
}

TEST_F(FrameStreamTest, FramesOfOneReadAskedForFromTheHandlerFollowItInOrderAfterItReturns)
{
    std::string wire;
    std::vector<std::string> sent;
    for (int i = 0; i < 50; ++i)
    {
        sent.push_back(Pattern(100 + i));
        wire += CFrame(true, false, false, false, OpcodeBinary, sent.back(), false, 0).Encode();
    }
    ASSERT_TRUE(SendAll(pair.peer, wire));
    ASSERT_TRUE(WaitQueued(ourFd, static_cast<int>(wire.size())));

    CChainedReader reader;
    reader.frames = frames;
    reader.wanted = sent.size();
    ASSERT_TRUE(StartOnLoop(
        [&] { return frames->AsyncReadFrame(FrameStream::ReadHandler(&reader, &CChainedReader::OnRead), nullptr); }));
    {
        std::unique_lock<std::recursive_mutex> lock(reader.mutex);
        ASSERT_TRUE(reader.changed.wait_for(lock, 20s, [&] { return reader.payloads.size() == sent.size(); }));
    }
    EXPECT_EQ(reader.payloads, sent);
    EXPECT_EQ(counting->reads.load(), 1) << "every frame came out of the one network read";
    EXPECT_FALSE(reader.ranInsideCall);
    EXPECT_EQ(reader.restarted, std::vector<bool>(sent.size() - 1, true));
    EXPECT_EQ(reader.threads, std::set<std::thread::id>{LoopThread()});
    EXPECT_EQ(reader.errors, std::vector<uint32_t>(sent.size(), 0u));
}

TEST_F(FrameStreamTest, AFrameOfMegabytesArrivesWholeOverManyReads)
{
    CFrame sent(true, false, false, false, OpcodeBinary, Pattern(5 * 1024 * 1024 + 3), false, 0);
    const std::string wire = sent.Encode();
    ASSERT_TRUE(StartRead());
    std::thread peer([&] { SendAll(pair.peer, wire); });
    ASSERT_TRUE(WaitReads(1));
    peer.join();
    EXPECT_GT(counting->reads.load(), 5);
    EXPECT_EQ(events.reads[0].error, 0u);
    EXPECT_TRUE(events.reads[0].frame == sent);
}

TEST_F(FrameStreamTest, AFrameSplitOverThreeReadsIsDeliveredOnceAfterTheThird)
{
    std::string payload(300, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 13);
    CFrame sent(true, false, false, false, OpcodeBinary, payload, true, 0x11223344);
    sent.MaskPayload();
    const std::string wire = sent.Encode();

    ASSERT_TRUE(StartRead());
    const std::size_t cuts[] = {0, 3, 150, wire.size()}; // the first piece ends inside the header
    for (int piece = 0; piece < 3; ++piece)
    {
        ASSERT_TRUE(SendAll(pair.peer, wire.substr(cuts[piece], cuts[piece + 1] - cuts[piece])));
        if (piece < 2)
        {
            // The next network read has started only once this piece has been taken in.
            ASSERT_TRUE(WaitUntil([&] { return counting->reads.load() == piece + 2; }));
            std::lock_guard<std::mutex> lock(events.mutex);
            EXPECT_TRUE(events.reads.empty());
        }
    }
    ASSERT_TRUE(WaitReads(1));
    EXPECT_EQ(counting->reads.load(), 3);
    ASSERT_EQ(events.reads.size(), 1u);
    EXPECT_EQ(events.reads[0].frame, sent);
    std::string unmasked;
    events.reads[0].frame.AppendPayload(unmasked);
    EXPECT_EQ(unmasked, payload);
}

// What a watcher of the peer's progress reads: the payload of the data message under way as it
// arrives, a frame still arriving included, across its fragments; not frame headers, not a ping
// between fragments (nor is its arrival data), not an empty fragment. The message is under way
// from its first byte to its last frame.
TEST_F(FrameStreamTest, ProgressCountsThePayloadOfTheMessageUnderWayAlone)
{
    auto progress = [&] { return frames->GetReceiveProgress(); };
    auto sendPiece = [&](const std::string& bytes, std::uint64_t dataBytes, bool underWay) {
        const int before = counting->reads.load();
        EXPECT_TRUE(SendAll(pair.peer, bytes));
        // Taken in once the next network read has started.
        EXPECT_TRUE(WaitUntil([&] { return counting->reads.load() > before; }));
        const CReceiveProgress now = progress();
        EXPECT_EQ(now.dataBytes, dataBytes);
        EXPECT_EQ(now.messageUnderWay, underWay);
        return now;
    };
    EXPECT_EQ(progress().dataBytes, 0u);
    EXPECT_FALSE(progress().messageUnderWay);
    const uint32_t created = progress().lastDataTick;

    // A binary message in three fragments; its first frame arrives in two pieces.
    ASSERT_TRUE(StartRead());
    std::this_thread::sleep_for(20ms); // a tick apart from the frame stream's creation
    const std::string first = Bytes({0x02, 0x0A}) + Pattern(10);
    const CReceiveProgress arriving = sendPiece(first.substr(0, 6), 4, true);
    EXPECT_NE(arriving.lastDataTick, created) << "bytes of a frame still arriving are data";
    ASSERT_TRUE(SendAll(pair.peer, first.substr(6)));
    ASSERT_TRUE(WaitReads(1));
    EXPECT_EQ(progress().dataBytes, 10u);
    EXPECT_TRUE(progress().messageUnderWay) << "its first fragment only";

    // A ping between the fragments: no data, and its arrival is none either.
    ASSERT_TRUE(StartRead());
    const uint32_t beforePing = progress().lastDataTick;
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(SendAll(pair.peer, Bytes({0x89, 0x05}) + Pattern(5)));
    ASSERT_TRUE(WaitReads(2));
    EXPECT_EQ(progress().dataBytes, 10u);
    EXPECT_TRUE(progress().messageUnderWay);
    EXPECT_EQ(progress().lastDataTick, beforePing);

    // An empty fragment, then the last one.
    ASSERT_TRUE(StartRead());
    ASSERT_TRUE(SendAll(pair.peer, Bytes({0x00, 0x00})));
    ASSERT_TRUE(WaitReads(3));
    EXPECT_EQ(progress().dataBytes, 10u);
    EXPECT_TRUE(progress().messageUnderWay);
    ASSERT_TRUE(StartRead());
    ASSERT_TRUE(SendAll(pair.peer, Bytes({0x80, 0x03, 'a', 'b', 'c'})));
    ASSERT_TRUE(WaitReads(4));
    EXPECT_EQ(progress().dataBytes, 13u);
    EXPECT_FALSE(progress().messageUnderWay) << "its last frame has come";

    // The next message is under way from its first byte.
    ASSERT_TRUE(StartRead());
    sendPiece(Bytes({0x81}), 13, true);
    // The read still pending ends with the close, before the frame stream goes.
    ASSERT_TRUE(frames->AsyncClose(events.CloseHandler(), nullptr));
    ASSERT_TRUE(events.WaitFor([&] { return !events.order.empty() && events.order.back() == "close"; }));
}

TEST_F(FrameStreamTest, BytesLeftBehindTheUpgradeAnswerAreReadBeforeTheNetwork)
{
    const std::string empty = Bytes({0x8A, 0x00}); // an empty pong: complete with its header
    frames->GetCodec().Append(empty.data(), empty.size());
    ASSERT_TRUE(StartRead());
    ASSERT_TRUE(WaitReads(1));
    EXPECT_EQ(counting->reads.load(), 0);
    EXPECT_FALSE(events.ranInsideCall);
    EXPECT_EQ(events.reads[0].frame, CFrame(true, false, false, false, OpcodePong, "", false, 0));
}

TEST_F(FrameStreamTest, WritesOneEncodedFrameAtATime)
{
    const CFrame frame(true, false, false, false, OpcodeBinary, "abc", false, 0);
    // On the loop thread no completion can come between the two calls.
    const auto [first, second] = CallOnLoop(loop.Service(), [&] {
        bool first = frames->AsyncWriteFrame(frame, events.WriteHandler(), nullptr);
        bool second = frames->AsyncWriteFrame(frame, events.WriteHandler(), nullptr);
        return std::make_pair(first, second);
    });
    EXPECT_TRUE(first);
    EXPECT_FALSE(second) << "a second write while one is in progress";
    ASSERT_TRUE(events.WaitFor([&] { return events.writeErrors.size() == 1; }));
    EXPECT_EQ(events.writeErrors[0], 0u);
    EXPECT_EQ(ReceiveExactly(pair.peer, 5), Bytes({0x82, 0x03, 'a', 'b', 'c'}));
    EXPECT_TRUE(frames->AsyncWriteFrame(frame, events.WriteHandler(), nullptr)) << "free again after the completion";
    ASSERT_TRUE(events.WaitFor([&] { return events.writeErrors.size() == 2; }));
}

TEST_F(FrameStreamTest, CloseWithAReadPendingDeliversTheReadFirstThenTheCloseOnce)
{
    ASSERT_TRUE(StartRead());
    ASSERT_TRUE(frames->AsyncClose(events.CloseHandler(), nullptr));
    ASSERT_TRUE(events.WaitFor([&] { return !events.order.empty() && events.order.back() == "close"; }));
    EXPECT_EQ(events.order, (std::vector<std::string>{"read", "close"}));
    EXPECT_NE(events.reads[0].error, 0u);
    EXPECT_FALSE(events.reads[0].hadFrame);
    EXPECT_EQ(events.owned, nullptr) << "destroyed by its close handler";
}

TEST_F(FrameStreamTest, CloseWithNothingInFlightCallsTheHandlerLaterOnTheLoop)
{
    bool refused[3] = {};
    ASSERT_TRUE(StartOnLoop([&] {
        bool started = frames->AsyncClose(events.CloseHandler(), nullptr);
        // Closed for good: nothing new starts (asked before the close handler can run).
        refused[0] = !frames->AsyncClose(events.CloseHandler(), nullptr);
        refused[1] = !frames->AsyncReadFrame(events.ReadHandler(), nullptr);
        refused[2] = !frames->AsyncWriteFrame(CFrame(), events.WriteHandler(), nullptr);
        return started;
    }));
    EXPECT_TRUE(refused[0] && refused[1] && refused[2]);
    ASSERT_TRUE(events.WaitFor([&] { return !events.order.empty(); }));
    EXPECT_FALSE(events.ranInsideCall);
    EXPECT_EQ(events.order, std::vector<std::string>{"close"});
    EXPECT_EQ(events.closeThread, LoopThread());
}

TEST_F(FrameStreamTest, APeerThatClosesEndsTheReadWithoutAFrame)
{
    ASSERT_TRUE(SendAll(pair.peer, Bytes({0x82, 0x05, 'a'}))); // a frame cut short, then the end
    ::shutdown(pair.peer, SHUT_WR);
    ASSERT_TRUE(StartRead());
    ASSERT_TRUE(WaitReads(1));
    EXPECT_EQ(events.reads[0].error, 0u);
    EXPECT_FALSE(events.reads[0].hadFrame);
}

TEST(FrameStreamLimits, AHeaderTheCodecRefusesEndsTheReadWithAnErrorBeforeItsPayload)
{
    struct Case
    {
        const char* name;
        std::string header;
        EFrameDecodeError error;
    };
    const Case cases[] = {
        // 2^32 + 10: a length cut to its low 32 bits would read as 10 and desynchronise the
        // stream, so the whole 64-bit value is compared with the limit.
        {"64-bit length past the limit", Bytes({0x82, 0x7F, 0, 0, 0, 1, 0, 0, 0, 10}), EFrameDecodeError::TooBig},
        {"top bit of the 64-bit length", Bytes({0x82, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 1}),
         EFrameDecodeError::LengthTopBit},
        {"16-bit length past a 1000-byte limit", Bytes({0x82, 0x7E, 0x03, 0xE9}), EFrameDecodeError::TooBig},
        {"ping of 126 bytes", Bytes({0x89, 0x7E, 0x00, 0x7E}), EFrameDecodeError::ControlTooBig},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CLoopThread loop;
        CTcpPair pair;
        auto stream = StreamOverSocket(loop.Service(), pair.TakeOurs());
        ASSERT_NE(stream, nullptr);
        CEvents events;
        events.owned = std::make_unique<FrameStream>(std::move(stream), 1000);
        ASSERT_TRUE(SendAll(pair.peer, c.header)); // no payload follows: the header alone decides
        ASSERT_TRUE(events.owned->AsyncReadFrame(events.ReadHandler(), nullptr));
        ASSERT_TRUE(events.WaitFor([&] { return !events.reads.empty(); }));
        EXPECT_EQ(events.reads[0].error, kFrameDecodeFailed);
        EXPECT_FALSE(events.reads[0].hadFrame);
        EXPECT_EQ(events.owned->GetDecodeError(), c.error);
        EXPECT_FALSE(events.owned->AsyncReadFrame(events.ReadHandler(), nullptr)) << "nothing more can be framed";
        DestroyOnLoop(loop, events.owned);
    }
}

} // namespace
