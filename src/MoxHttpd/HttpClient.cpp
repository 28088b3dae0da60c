/*
 * Runs one HTTP exchange at a time over a stream the caller supplies, either blocking
 * (SendRequest) or asynchronous (AsyncSendRequest). On the asynchronous path, the request is
 * written and onWriteComplete starts readResponse. That feeds each received block to the parser
 * and issues the next read until the answer is complete, has failed or is refused; finish then
 * hands the answer to the handler outside the lock. A deadline timer armed from m_pace calls
 * onTimeout, which judges progress and closes the stream; the close ends the pending I/O, and its
 * completion sees m_timedOut. Bytes received after an answer stay in the parser for the next
 * request on the same stream, otherwise they are dropped with a log line. m_lock guards all of
 * this state, and a non-null m_stream means a request is in flight.
 */
#include "MoxHttpd/HttpClient.h"

#include "MoxHttpd/HttpRequest.h"
#include "MoxHttpd/HttpResponse.h"
#include "MoxLogManager/LogMessage.h"
#include "common/TimeSpan.h"
#include "net/DeadlineTimer.h"
#include "net/MoxSocket.h"
#include "net/NetworkStream.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <utility>

namespace MoxHttpd
{

CHttpClient::CHttpClient() = default;

CHttpClient::~CHttpClient() = default;

namespace
{

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The longest the timer waits at once; it looks again and waits on.
constexpr milliseconds kLongestWait = std::chrono::hours(24);

} // namespace

// The value is read only when AsyncSendRequest starts, so a change applies to later requests, not
// to the one in flight.
void CHttpClient::SetIdleTimeout(uint32_t milliseconds)
{
    CScopedLock lock(m_lock);
    m_idleTimeoutMs = milliseconds;
}

uint32_t CHttpClient::GetIdleTimeout()
{
    CScopedLock lock(m_lock);
    return m_idleTimeoutMs;
}

// Like the idle timeout, the floor is passed to m_pace only when a request starts.
void CHttpClient::SetProgressFloor(uint32_t bytesPerSecond, uint32_t windowMs)
{
    CScopedLock lock(m_lock);
    m_floorBytesPerSecond = bytesPerSecond;
    m_floorWindowMs = windowMs;
}

bool CHttpClient::AsyncSendRequest(const CHttpRequest& request, IMoxNetworkStream* stream,
                                   const CompletionHandler& handler, void* context, std::size_t bodyLimit,
                                   EBodyOverLimit overLimit)
{
    CScopedLock lock(m_lock);
    // Only one request may be in flight. An empty handler is refused because finish always calls
    // the handler.
    if (m_stream != nullptr || stream == nullptr || handler.IsEmpty())
        return false;
    try
    {
        MOX_LOG(LogLevelTrace, L"Sending request '%S %S', content length %d", request.GetMethod(),
                request.GetRequestUri(), request.GetContent().size());
        std::string text;
        // The write takes an int length, so a text longer than INT_MAX is refused along with one
        // that fails to serialize.
        if (!request.Serialize(text) || text.size() > static_cast<std::size_t>(INT_MAX))
        {
            MOX_LOG(LogLevelNetwork, L"Request '%S %S' not sent: a header holds CR, LF or NUL", request.GetMethod(),
                    request.GetRequestUri());
            return false;
        }
        // Everything that can fail is done before the write starts: once it has started, the
        // handler must be there to be called.
        CompletionHandler handlerCopy(handler);
        // The receive buffer is allocated once and kept for later requests.
        if (!m_receiveBuffer)
            m_receiveBuffer.reset(new char[ReceiveBlockSize]);
        // What the last answer's connection brought after it is no part of this request's answer,
        // which begins after the request.
        dropReceivedBytes(stream != m_answeredOn ? "the next request goes on another connection"
                                                 : "they came before the next request");
        m_answerBegan = false;
        m_closedBeforeAnswer = false;
        m_method = request.GetMethod();
        m_requestUri = request.GetRequestUri();
        m_requestText = std::move(text);
        m_parser.SetBodyLimit(bodyLimit, overLimit);
        m_parser.SetUpgradeAsked(request.HasHeader("Upgrade"));
        m_timedOut = false;
        const Clock::time_point now = Clock::now();
        m_pace.Begin(now, m_idleTimeoutMs, m_floorBytesPerSecond, m_floorWindowMs, bodyLimit);
        // The number ties each timer wait to its own request, so a wait from an earlier request
        // that fires late is ignored by onTimeout.
        const uint64_t number = ++m_requestNumber;
        IIoService* service = stream->GetSocket() ? stream->GetSocket()->GetIoService() : nullptr;
        // The request gets a timer only when the pace has a check to make and the socket has an
        // I/O service. Otherwise it runs with no time limit.
        if (m_pace.NextCheck() != Clock::time_point::max() && service != nullptr)
        {
            m_timer = std::make_unique<CDeadlineTimer>(service);
            armTimer(number, m_pace.NextCheck() - now);
        }
        if (!stream->AsyncWrite(m_requestText.data(), static_cast<int>(m_requestText.size()),
                                IMoxNetworkStream::TransferHandler(this, &CHttpClient::onWriteComplete), nullptr))
        {
            m_timer.reset(); // drops the wait without calling it
            m_requestText.clear();
            return false;
        }
        // These fields are set only after the write has started, so a request that never started
        // leaves the client idle.
        m_stream = stream;
        m_handler = std::move(handlerCopy);
        m_context = context;
        return true;
    }
    catch (const std::exception&)
    {
        // Out of memory before the write started: nothing is in flight.
        m_timer.reset();
        m_requestText.clear();
        return false;
    }
}

void CHttpClient::armTimer(uint64_t request, Clock::duration wait)
{
    // Rounding up means the timer never fires before the check is due, and the clamp keeps the
    // wait between 0 and 24 hours. For example, 90.2 ms becomes 91 ms, and a check already passed
    // waits 0 ms.
    const milliseconds ms = std::clamp(std::chrono::ceil<milliseconds>(wait), milliseconds(0), kLongestWait);
    m_timer->SetExpiresFromNow(CTimeSpan::FromMilliseconds(ms.count()));
    m_timer->AsyncWait(CDeadlineTimer::Handler([this, request](uint32_t error, void*) { onTimeout(error, request); }));
}

void CHttpClient::rearmTimer(Clock::time_point now)
{
    // With no timer armed at the start, the request has no limit to move.
    if (m_timer)
        armTimer(m_requestNumber, m_pace.NextCheck() - now);
}

void CHttpClient::logInterimAnswers()
{
    // Interim statuses are taken from the parser and only logged. A failure of the log line is
    // swallowed, since this runs inside a completion.
    for (const std::uint16_t status : m_parser.TakeInterimStatuses())
    {
        try
        {
            MOX_LOG(LogLevelNetwork, L"Interim answer %d to '%S %S' passed over", status, m_method, m_requestUri);
        }
        catch (const std::exception&)
        {}
    }
}

void CHttpClient::dropReceivedBytes(const char* reason)
{
    // The size is measured before Reset empties the buffer. Clearing m_answeredOn means nothing is
    // kept as belonging to the same connection.
    const std::size_t size = m_parser.GetBuffer().size();
    m_parser.Reset();
    m_answeredOn = nullptr;
    if (size == 0)
        return;
    try
    {
        MOX_LOG(LogLevelNetwork, L"%d bytes received after the answer to '%S %S' dropped: %S", size, m_method,
                m_requestUri, reason);
    }
    catch (const std::exception&)
    {}
}

void CHttpClient::onWriteComplete(uint32_t error, int, void*)
{
    // Once the write ends, reading begins with 0 new bytes. The parser first parses whatever was
    // kept from the last answer on this connection, which may already complete this answer.
    Outcome outcome = Outcome::Failed;
    {
        CScopedLock lock(m_lock);
        m_pace.NoteMoved(Clock::now());
        // A timeout outranks whatever error the closed stream reported.
        if (m_timedOut)
            error = ErrorTimedOut;
        else if (error == 0)
        {
            // The answer is read from here on.
            outcome = readResponse(error, 0);
            if (outcome == Outcome::Pending)
                return;
        }
    }
    finish(outcome, error);
}

void CHttpClient::onReadComplete(uint32_t error, int bytes, void*)
{
    Outcome outcome = Outcome::Failed;
    {
        CScopedLock lock(m_lock);
        m_pace.NoteMoved(Clock::now());
        if (m_timedOut)
            error = ErrorTimedOut; // the read ended because the idle limit closed the stream
        else if (error != 0)
            outcome = Outcome::Failed;
        else if (bytes <= 0)
        {
            // The peer closed: that ends a body running to the close and nothing else.
            if (m_parser.FinishAtClose())
                outcome = Outcome::Complete;
            else
                error = ErrorPeerClosed;
        }
        else
        {
            // Marks that the answer has started, so this failure is not reported by
            // ClosedBeforeAnswer.
            m_answerBegan = true;
            outcome = readResponse(error, static_cast<std::size_t>(bytes));
        }
        if (outcome == Outcome::Pending)
            return;
    }
    finish(outcome, error);
}

CHttpClient::Outcome CHttpClient::readResponse(uint32_t& error, std::size_t received)
{
    try
    {
        // The floor judges the answer from its first byte.
        const Clock::time_point now = Clock::now();
        // The floor starts from the first byte of the answer. When that moves the next check, the
        // timer is rearmed.
        if (received != 0 && m_pace.NoteAnswerBegan(now))
            rearmTimer(now);
        m_parser.Receive(m_receiveBuffer.get(), received);
        const bool complete = m_parser.Parse(true);
        logInterimAnswers();
        if (m_pace.NoteProgress(now, m_parser.GetProgress(), m_parser.GetBodyLength(), m_parser.GetAnnouncedLength()))
            rearmTimer(now);
        if (complete)
            return Outcome::Complete;
        if (m_parser.HasFailed())
            return refuse(error, ErrorInvalidResponse, m_parser.GetFailure());
        // A body that is over its limit and still arriving a window later is ended as a timeout
        // rather than read forever.
        if (m_pace.IsEndlessDrop(now, m_parser.IsDroppingBody(), m_parser.GetBodyLength()))
        {
            return refuse(error, ErrorTimedOut,
                          "body of " + std::to_string(m_parser.GetBodyLength()) +
                              " bytes so far, dropped over its limit of " + std::to_string(m_pace.BodyLimit()) +
                              " bytes, still arriving a window after it passed it");
        }
        if (!m_stream->AsyncRead(m_receiveBuffer.get(), ReceiveBlockSize,
                                 IMoxNetworkStream::TransferHandler(this, &CHttpClient::onReadComplete), nullptr))
        {
            // A read that cannot even start is treated as the peer having closed.
            error = ErrorPeerClosed;
            return Outcome::Failed;
        }
        return Outcome::Pending;
    }
    catch (const std::exception&)
    {
        // No exception leaves a completion: out of memory ends the request like a bad response.
        return refuse(error, ErrorNotEnoughMemory, "out of memory while receiving");
    }
}

CHttpClient::Outcome CHttpClient::refuse(uint32_t& error, uint32_t code, const std::string& reason)
{
    // The Refused outcome makes finish close the stream, since the parser's position in it can no
    // longer be trusted.
    error = code;
    try
    {
        MOX_LOG(LogLevelNetwork, L"Response to '%S %S' refused: %S; closing the connection", m_method, m_requestUri,
                reason);
    }
    catch (const std::exception&)
    {}
    return Outcome::Refused;
}

void CHttpClient::onTimeout(uint32_t error, uint64_t request)
{
    // A wait that ends with an error is ignored.
    if (error != 0)
        return;
    IMoxNetworkStream* stream = nullptr;
    {
        CScopedLock lock(m_lock);
        // Ignores a wait whose request has already finished, has been replaced by a newer one, or
        // has already timed out.
        if (m_stream == nullptr || request != m_requestNumber || m_timedOut)
            return;
        const Clock::time_point now = Clock::now();
        const CRequestPace::EVerdict verdict = m_pace.Judge(now);
        if (verdict == CRequestPace::EVerdict::Running)
        {
            // Bytes moved since the timer was armed, or a window kept to the floor: wait on.
            armTimer(request, m_pace.NextCheck() - now);
            return;
        }
        try
        {
            logStall(verdict, now);
        }
        catch (const std::exception&)
        {} // only its log line failed
        // Makes the pending completion report ErrorTimedOut whatever error the close gives it.
        m_timedOut = true;
        stream = m_stream;
    }
    // Closing ends the pending write or read with an error; its completion ends the request.
    // The stream's closed handlers run here, so our lock is not held.
    stream->Close();
}

void CHttpClient::logStall(CRequestPace::EVerdict verdict, Clock::time_point now)
{
    const CProgressFloor& floor = m_pace.Floor();
    switch (verdict)
    {
    case CRequestPace::EVerdict::Idle:
        MOX_LOG(LogLevelNetwork, L"Request '%S %S': no byte moved for %d ms; closing the connection", m_method,
                m_requestUri, m_pace.IdleLimitMs());
        break;
    case CRequestPace::EVerdict::Deadline:
        MOX_LOG(LogLevelNetwork,
                L"Request '%S %S': not complete after %d ms, longer than its body may take at %d bytes per second; "
                L"closing the connection",
                m_method, m_requestUri, std::chrono::duration_cast<milliseconds>(now - m_pace.Start()).count(),
                floor.Rate());
        break;
    case CRequestPace::EVerdict::UnderFloor:
        MOX_LOG(LogLevelNetwork,
                L"Request '%S %S': %d bytes moved in %d ms, under the floor of %d bytes per second; closing the "
                L"connection",
                m_method, m_requestUri, floor.WindowBytes(),
                std::chrono::duration_cast<milliseconds>(now - floor.WindowStart()).count(), floor.Rate());
        break;
    case CRequestPace::EVerdict::Running:
        break;
    }
}

void CHttpClient::finish(Outcome outcome, uint32_t error)
{
    std::unique_ptr<CHttpResponse> response;
    CompletionHandler handler;
    void* context = nullptr;
    IMoxNetworkStream* stream = nullptr;
    {
        CScopedLock lock(m_lock);
        // Dropping the timer here means no later wait acts on this finished request.
        m_timer.reset();
        // Recorded for every outcome. After a failure the parser is reset, so the next request on
        // this stream finds nothing to drop.
        m_answeredOn = m_stream;
        if (outcome == Outcome::Complete)
        {
            // The bytes after the response stay for the next request on this connection, unless
            // the server ends it with this answer.
            response = m_parser.TakeMessage();
            if (response->EndsConnection())
                dropReceivedBytes("the server ends the connection with that answer");
        }
        else
        {
            m_parser.Reset();
            // True only for a plain failure before any byte of the answer arrived. Timeouts and
            // refusals never set it.
            m_closedBeforeAnswer = outcome == Outcome::Failed && !m_answerBegan && error != ErrorTimedOut;
        }
        handler = std::move(m_handler);
        context = std::exchange(m_context, nullptr);
        stream = std::exchange(m_stream, nullptr);
        m_timedOut = false;
    }
    // Closed outside the lock, because the stream's closed handlers may call back in.
    if (outcome == Outcome::Refused)
        stream->Close();
    // The handler gets 0 and the response only for a complete answer, and the error with a null
    // response otherwise. The response is destroyed as soon as the handler returns.
    handler(outcome == Outcome::Complete ? 0u : error, response.get(), context);
}

// Holds the lock for the whole exchange and uses no timer or pace: only the body limit bounds it.
bool CHttpClient::SendRequest(const CHttpRequest& request, IMoxNetworkStream* stream,
                              std::unique_ptr<CHttpResponse>& response, std::size_t bodyLimit)
{
    CScopedLock lock(m_lock);
    // The parser belongs to the request in flight, if any.
    if (m_stream != nullptr || stream == nullptr)
        return false;
    try
    {
        MOX_LOG(LogLevelTrace, L"Sending request '%S %S', content length %d", request.GetMethod(),
                request.GetRequestUri(), request.GetContent().size());
        std::string text;
        if (!request.Serialize(text) || text.size() > static_cast<std::size_t>(INT_MAX))
            return false;
        // Logged with the request they came after.
        dropReceivedBytes(stream != m_answeredOn ? "the next request goes on another connection"
                                                 : "they came before the next request");
        m_method = request.GetMethod();
        m_requestUri = request.GetRequestUri();
        m_requestText = std::move(text);
        if (!m_receiveBuffer)
            m_receiveBuffer.reset(new char[ReceiveBlockSize]);
        // A failed write returns with the request text set but no answer pending. The next request
        // replaces that text.
        if (!stream->Write(m_requestText.data(), static_cast<int>(m_requestText.size())))
            return false;
        m_parser.SetBodyLimit(bodyLimit);
        m_parser.SetUpgradeAsked(request.HasHeader("Upgrade"));
        // Parses before the first read, so bytes kept from the last answer on this stream may
        // complete the answer without any read.
        while (!m_parser.Parse(true))
        {
            logInterimAnswers();
            if (m_parser.HasFailed())
            {
                MOX_LOG(LogLevelNetwork, L"Response to '%S %S' refused: %S", request.GetMethod(),
                        request.GetRequestUri(), m_parser.GetFailure());
                m_parser.Reset();
                return false;
            }
            const int bytes = stream->Read(m_receiveBuffer.get(), ReceiveBlockSize);
            // Zero or fewer bytes means the stream closed or failed, which ends only a body that
            // runs to the close.
            if (bytes <= 0)
            {
                if (m_parser.FinishAtClose())
                    break;
                m_parser.Reset();
                return false;
            }
            m_parser.Receive(m_receiveBuffer.get(), static_cast<std::size_t>(bytes));
        }
        logInterimAnswers();
        response = m_parser.TakeMessage();
        // The bytes after this answer stay for the next request on the same stream.
        m_answeredOn = stream;
        if (response->EndsConnection())
            dropReceivedBytes("the server ends the connection with that answer");
        return true;
    }
    catch (const std::exception&)
    {
        m_parser.Reset();
        return false;
    }
}

void CHttpClient::EndConnection()
{
    CScopedLock lock(m_lock);
    // While a request is in flight, the parser belongs to it and is left alone.
    if (m_stream == nullptr)
        dropReceivedBytes("its connection has ended");
}

bool CHttpClient::ClosedBeforeAnswer()
{
    CScopedLock lock(m_lock);
    return m_closedBeforeAnswer;
}

std::string CHttpClient::TakeReceivedBytes()
{
    CScopedLock lock(m_lock);
    // While a request is in flight, nothing is handed over. Otherwise the kept bytes are moved out
    // and the parser starts fresh.
    if (m_stream != nullptr)
        return {};
    std::string bytes = std::move(m_parser.GetBuffer());
    m_parser.Reset();
    return bytes;
}

} // namespace MoxHttpd
