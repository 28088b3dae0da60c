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
//   13     the response could not be framed safely or passed a bound (head over 64 KiB, a bad
//          or conflicting Content-Length, an unsupported Transfer-Encoding, a body past the
//          request's limit); the stream is closed, since its next bytes cannot be trusted
//   8      memory ran out while receiving; the stream is closed
//   10060  no complete response within the request's time-out; the stream is closed
//   other  the stream's own write or read error, unchanged

#include "MoxHttpd/HttpLimits.h"
#include "MoxHttpd/HttpResponseParser.h"

#include "common/CriticalSection.h"
#include "common/Functor.h"
#include "net/NetErrors.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CDeadlineTimer;
class IMoxNetworkStream;

namespace MoxHttpd {

class CHttpRequest;
class CHttpResponse;

class CHttpClient
{
public:
    using CompletionHandler = CDelegate<void (*)(uint32_t, const CHttpResponse*, void*)>;

    static constexpr uint32_t ErrorPeerClosed = MoxNetError::AccessDenied; // 5
    static constexpr uint32_t ErrorNotEnoughMemory = 8;                   // ERROR_NOT_ENOUGH_MEMORY
    static constexpr uint32_t ErrorInvalidResponse = 13;                  // ERROR_INVALID_DATA
    static constexpr uint32_t ErrorTimedOut = MoxNetError::WsaETimedOut;  // 10060
    // Blocks of at most this many bytes are read from the stream.
    static constexpr int ReceiveBlockSize = 1024;

    CHttpClient();
    // Closes and cancels nothing: the owner must not destroy the client while a request is in
    // flight (closing the stream ends it through the handler).
    ~CHttpClient();
    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;

    // Starts writing the request. True: the handler will be called once. False (the handler is
    // never called): a request is in flight, there is no stream or handler, the request cannot
    // be written (a header with CR, LF or NUL) or the stream refused the write. The body, as received, may hold at most
    // bodyLimit bytes; timeoutMs bounds the whole exchange (0: no time-out; it needs the stream's
    // socket to be attached to an I/O service).
    bool AsyncSendRequest(const CHttpRequest& request, IMoxNetworkStream* stream, const CompletionHandler& handler,
                          void* context, std::size_t bodyLimit = kDefaultBodyLimit,
                          uint32_t timeoutMs = kDefaultRequestTimeoutMs);

    // The blocking form, on the stream's blocking write and reads: true with the response handed
    // to `response`. It waits as long as the stream's reads do and ignores the busy state.
    bool SendRequest(const CHttpRequest& request, IMoxNetworkStream* stream, std::unique_ptr<CHttpResponse>& response,
                     std::size_t bodyLimit = kDefaultBodyLimit);

    // The bytes received after the last response (after a 101 answer, the server's first
    // WebSocket frames), handed over; the parser is emptied. Call it only while idle.
    std::string TakeReceivedBytes();

private:
    enum class Outcome
    {
        Pending,   // another read is in flight
        Complete,  // the parser holds the whole response
        Failed,    // end with the error, the stream left open
        Refused,   // end with the error and close the stream
    };

    void onWriteComplete(uint32_t error, int bytes, void* context);
    void onReadComplete(uint32_t error, int bytes, void* context);
    void onTimeout(uint32_t error, uint64_t request);
    // Appends the bytes just received to the parser's buffer, parses what it holds and starts
    // the next read when the response is incomplete.
    Outcome readResponse(uint32_t& error, std::size_t received);
    Outcome refuse(uint32_t& error, uint32_t code, const std::string& reason);
    void finish(Outcome outcome, uint32_t error);

    CCriticalSection m_lock;
    std::string m_requestText;
    IMoxNetworkStream* m_stream = nullptr; // set while a request is in flight
    CompletionHandler m_handler;
    void* m_context = nullptr;
    char m_receiveBuffer[ReceiveBlockSize];
    CHttpResponseParser m_parser;
    // The request in flight, for the log; its number tells a stale time-out from a live one.
    std::string m_method;
    std::string m_requestUri;
    uint64_t m_requestNumber = 0;
    uint32_t m_timeoutMs = 0;
    bool m_timedOut = false;
    std::unique_ptr<CDeadlineTimer> m_timer; // armed for the request in flight only
};

} // namespace MoxHttpd
