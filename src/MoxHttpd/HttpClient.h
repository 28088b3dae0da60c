#pragma once
// Sends one HTTP/1.1 request at a time over a stream its owner has connected, and hands the
// parsed response to a completion handler. It opens and manages no connection: the owner sends
// requests in turn on one keep-alive stream (the POST, the downloads, the WebSocket upgrade).
//
// The handler runs exactly once for every request that AsyncSendRequest started, on the I/O
// thread, without the client's lock held and as the client's last use of itself, so it may
// start the next request or destroy the client. Its error is 0 with the response (which belongs
// to the client and is deleted when the handler returns), or an error without a response:
//   5      the peer closed before the response was complete, or a read could not be started
//   13     the response could not be framed safely or passed a bound (heads over 64 KiB, a bad
//          or conflicting Content-Length, an unsupported Transfer-Encoding, a body past the
//          request's limit unless the request drops such bodies, a 101 to a request that asked to
//          switch to no protocol); the stream is closed, since its next bytes cannot be trusted
//   8      memory ran out while receiving; the stream is closed
//   10060  no byte moved for the client's idle limit (SetIdleTimeout), or the request fell under
//          its progress floor (SetProgressFloor, below); the stream is closed
//   other  the stream's own write or read error, unchanged
//
// The idle limit alone does not end a request that a server keeps alive without finishing it: a
// byte now and then re-arms it, and an endless chunked body moves all the time (over the
// request's limit it is read through and dropped, so memory stays flat while it runs for ever).
// So each request also has a floor on its progress (HttpLimits.h gives the figures and why,
// ProgressFloor.h the rule, RequestPace.h holds a request to it), and fails as a stalled one does
//   - at the end of each window (a minute unless set) in which fewer than rate x window bytes of
//     the answer arrived (4 KiB/s unless set): a dripping server. The floor judges the whole
//     answer: its first window begins with the answer's first byte, whatever it is (an empty line,
//     an interim answer, the head), so a head dripped a byte at a time is given up as a body is;
//     until that byte the server thinks, and the idle limit alone bounds that wait. What counts is
//     what brings the answer nearer its end (CHttpResponseParser::GetProgress): its heads and its
//     body as it grows (kept or dropped), not chunk-size lines with their extensions nor trailers,
//     so chunks of one byte behind long extensions are a drip too;
//   - when a body over its limit, dropped as it arrives, has passed twice its limit and still
//     arrives a window after it passed the limit: a body that never ends (one merely too large
//     ends within one or the other, on a connection that stays usable);
//   - when it is not complete after one window plus its body at that rate: its limit, counted
//     from the request's start, or, once a Content-Length has said how long the body is, that
//     length counted from the body's first byte when that comes first. However long a server
//     says its body is, the request ends by its limit's deadline: for a 64 MiB limit 4 h 33 min
//     plus the minute. A body that keeps to the floor in every window is complete by then; the
//     deadline stands behind the windows in case a late timer has let one pass.
// A server that cannot finish a request within these is taken for a failed one, and its caller
// goes on as after any failure (the WIXO client to its other server).
//
// The answers are read as servers and proxies write them (CHttpResponseParser): interim answers
// (100 Continue, 103 Early Hints, ...) are passed over, each logged, and the final answer after
// them is the request's; only a request that asks to switch protocols ("Upgrade") takes a 101 as
// its answer.
//
// An answer begins after its request: the client sends one request at a time, so nothing that
// arrived before a request went out can answer it. The bytes a server sends after an answer are
// dropped, logged with their size, when the next request goes out (on the same stream or another),
// when the answer ends its connection (CHttpResponse::EndsConnection), or when the owner ends the
// connection (EndConnection); after a 101 answer they are the first WebSocket frames, handed over
// by TakeReceivedBytes. Nothing a connection carried before a request is read as its answer, on
// that connection or another.
//
// Threads: the owner's thread starts requests and changes the settings, the I/O thread runs the
// completions and the timer; every member below the lock is guarded by it, which is never held
// while the handler runs.

#include "MoxHttpd/HttpLimits.h"
#include "MoxHttpd/HttpResponseParser.h"
#include "MoxHttpd/RequestPace.h"

#include "common/CriticalSection.h"
#include "common/Functor.h"
#include "net/NetErrors.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CDeadlineTimer;
class IMoxNetworkStream;

namespace MoxHttpd
{

class CHttpRequest;
class CHttpResponse;

class CHttpClient
{
public:
    using CompletionHandler = CDelegate<void (*)(uint32_t, const CHttpResponse*, void*)>;

    static constexpr uint32_t ErrorPeerClosed = MoxNetError::AccessDenied; // 5
    static constexpr uint32_t ErrorNotEnoughMemory = 8;                    // ERROR_NOT_ENOUGH_MEMORY
    static constexpr uint32_t ErrorInvalidResponse = 13;                   // ERROR_INVALID_DATA
    static constexpr uint32_t ErrorTimedOut = MoxNetError::WsaETimedOut;   // 10060
    // Blocks of at most this many bytes are read from the stream.
    static constexpr int ReceiveBlockSize = 64 * 1024;

    CHttpClient();
    // Closes and cancels nothing: the owner must not destroy the client while a request is in
    // flight (closing the stream ends it through the handler).
    ~CHttpClient();
    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;

    // Starts writing the request. True: the handler will be called once. False (the handler is
    // never called): a request is in flight, there is no stream or handler, the request cannot
    // be written (a header with CR, LF or NUL) or the stream refused the write. The body, as
    // received, may hold at most bodyLimit bytes; a longer one fails the request, or with Drop is
    // read through and dropped as it arrives, the response completing without it
    // (CHttpObject::IsContentDropped) on a connection that stays usable.
    bool AsyncSendRequest(const CHttpRequest& request, IMoxNetworkStream* stream, const CompletionHandler& handler,
                          void* context, std::size_t bodyLimit = kDefaultBodyLimit,
                          EBodyOverLimit overLimit = EBodyOverLimit::Fail);

    // The idle limit of the requests started from now on: a request fails (10060) when no byte
    // has been written or read for this long; every completed write and read re-arms it, so a
    // body that arrives steadily may take as long as it takes. 0: no limit. It needs the stream's
    // socket to be attached to an I/O service. 30 s unless set.
    void SetIdleTimeout(uint32_t milliseconds);
    uint32_t GetIdleTimeout();
    // The progress floor of the requests started from now on (see above): at least bytesPerSecond
    // of the answer averaged over each window of windowMs, a dropped body within twice its limit or a
    // window of passing it, and the whole request within windowMs plus its body (its declared
    // length, else its limit) at that rate. 0 for either: no floor, and a dropped body is read
    // through however long it runs. Like the idle limit it needs an I/O service.
    void SetProgressFloor(uint32_t bytesPerSecond, uint32_t windowMs);

    // The blocking form, on the stream's blocking write and reads: true with the response handed
    // to `response`. It waits as long as the stream's reads do and ignores the busy state.
    bool SendRequest(const CHttpRequest& request, IMoxNetworkStream* stream, std::unique_ptr<CHttpResponse>& response,
                     std::size_t bodyLimit = kDefaultBodyLimit);

    // The bytes received after the last response (after a 101 answer, the server's first
    // WebSocket frames), handed over; the parser is emptied. Call it only while idle.
    std::string TakeReceivedBytes();
    // The owner is done with the connection of the requests so far (it opens another, or hands
    // this one on): what arrived on it after the last answer is dropped, logged with its size.
    // Nothing happens while a request is in flight.
    void EndConnection();
    // Whether the last request failed before a byte of its answer had come because its stream
    // failed or the peer closed it: on a connection kept alive
    // from an earlier answer, a server that closed it as the request went out (its keep-alive
    // time-out, a restart), after which an idempotent request may be sent once more on a new
    // connection (RFC 9112 §9.3.1). False after an answer, a refused one, the idle limit or the
    // floor. Ask it from the handler on.
    bool ClosedBeforeAnswer();

private:
    enum class Outcome
    {
        Pending,  // another read is in flight
        Complete, // the parser holds the whole response
        Failed,   // end with the error, the stream left open
        Refused,  // end with the error and close the stream
    };

    void onWriteComplete(uint32_t error, int bytes, void* context);
    void onReadComplete(uint32_t error, int bytes, void* context);
    void onTimeout(uint32_t error, uint64_t request);
    void armTimer(uint64_t request, std::chrono::steady_clock::duration wait) REQUIRES(m_lock);
    // The request in flight must be looked at sooner than the timer was armed for: armed again.
    void rearmTimer(std::chrono::steady_clock::time_point now) REQUIRES(m_lock);
    // Logs the limit the request in flight has run into.
    void logStall(CRequestPace::EVerdict verdict, std::chrono::steady_clock::time_point now) REQUIRES(m_lock);
    // Logs the interim answers the parser passed over.
    void logInterimAnswers() REQUIRES(m_lock);
    // Empties the parser of what the last answer's connection brought after it; logged with the
    // size and the reason when there was something.
    void dropReceivedBytes(const char* reason) REQUIRES(m_lock);
    // Appends the bytes just received to the parser's buffer, parses what it holds and starts
    // the next read when the response is incomplete.
    Outcome readResponse(uint32_t& error, std::size_t received) REQUIRES(m_lock);
    Outcome refuse(uint32_t& error, uint32_t code, const std::string& reason) REQUIRES(m_lock);
    void finish(Outcome outcome, uint32_t error) EXCLUDES(m_lock);

    CCriticalSection m_lock;
    std::string m_requestText GUARDED_BY(m_lock);
    IMoxNetworkStream* m_stream GUARDED_BY(m_lock) = nullptr; // set while a request is in flight
    CompletionHandler m_handler GUARDED_BY(m_lock);
    void* m_context GUARDED_BY(m_lock) = nullptr;
    // ReceiveBlockSize bytes, made with the first request; the target of the read in flight.
    std::unique_ptr<char[]> m_receiveBuffer GUARDED_BY(m_lock);
    CHttpResponseParser m_parser GUARDED_BY(m_lock);
    // The request in flight, for the log; its number tells a stale time-out from a live one.
    std::string m_method GUARDED_BY(m_lock);
    std::string m_requestUri GUARDED_BY(m_lock);
    uint64_t m_requestNumber GUARDED_BY(m_lock) = 0;
    // The settings of the requests to come, and what holds the request in flight to them.
    uint32_t m_idleTimeoutMs GUARDED_BY(m_lock) = kDefaultIdleTimeoutMs;
    uint32_t m_floorBytesPerSecond GUARDED_BY(m_lock) = kDefaultFloorBytesPerSecond;
    uint32_t m_floorWindowMs GUARDED_BY(m_lock) = kDefaultFloorWindowMs;
    CRequestPace m_pace GUARDED_BY(m_lock);
    // The stream whose bytes after the last answer the parser still holds; whether the request in
    // flight has read any of its answer; whether the last request failed before any of its answer
    // came.
    IMoxNetworkStream* m_answeredOn GUARDED_BY(m_lock) = nullptr;
    bool m_answerBegan GUARDED_BY(m_lock) = false;
    bool m_closedBeforeAnswer GUARDED_BY(m_lock) = false;
    bool m_timedOut GUARDED_BY(m_lock) = false;
    std::unique_ptr<CDeadlineTimer> m_timer GUARDED_BY(m_lock); // armed for the request in flight only
};

} // namespace MoxHttpd
