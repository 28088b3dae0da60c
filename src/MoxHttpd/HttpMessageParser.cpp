#include "MoxHttpd/HttpMessageParser.h"

#include "MoxHttpd/HttpObject.h"
#include "MoxHttpd/HttpUtils.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace MoxHttpd
{
namespace
{

constexpr std::string_view kCrLf{"\r\n"};
constexpr std::string_view kEndOfHead{"\r\n\r\n"};
// The first room made for a body that announced no length.
constexpr std::uint64_t kMinBodyRoom = 4096;

std::string_view trimWhiteSpace(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// RFC 7230 §3.3.2: Content-Length = 1*DIGIT. False when not all digits or too large for 64 bits.
bool parseDecimal(std::string_view text, std::uint64_t& value)
{
    if (text.empty())
        return false;
    value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        const unsigned digit = static_cast<unsigned>(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

std::size_t find(const std::string& buffer, std::string_view what, std::size_t from)
{
    if (from >= buffer.size())
        return std::string::npos;
    const void* hit = memmem(buffer.data() + from, buffer.size() - from, what.data(), what.size());
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - buffer.data()) : std::string::npos;
}

} // namespace

bool HttpMessageParser::fail(std::string reason)
{
    m_state = State::Failed;
    m_failure = std::move(reason);
    return false;
}

void HttpMessageParser::Reset()
{
    m_buffer.clear();
    DiscardMessage();
    m_state = State::Head;
    m_failure.clear();
    m_scanFrom = 0;
    m_remaining = 0;
    m_trailerBytes = 0;
    m_bodyLength = 0;
    m_announced = 0;
    m_reserved = 0;
    m_dropping = false;
}

void HttpMessageParser::startNextMessage()
{
    if (m_state != State::Failed)
        m_state = State::Head;
    m_scanFrom = 0;
    m_remaining = 0;
    m_trailerBytes = 0;
    m_bodyLength = 0;
    m_announced = 0;
    m_reserved = 0;
    m_dropping = false;
}

void HttpMessageParser::complete()
{
    m_state = State::Complete;
    if (m_dropping)
        GetMessage()->SetContentDropped(m_bodyLength);
}

void HttpMessageParser::Receive(const char* data, std::size_t length)
{
    if (m_state == State::Failed)
        return;
    try
    {
        // Nothing buffered before them: these bytes continue the body and need not be copied
        // into the buffer first.
        if (m_buffer.empty() && (m_state == State::Body || m_state == State::ChunkData || m_state == State::ToClose))
        {
            const std::size_t take = m_state == State::ToClose
                                         ? length
                                         : static_cast<std::size_t>(std::min<std::uint64_t>(length, m_remaining));
            if (take != 0 && !appendBody(data, take))
                return;
            data += take;
            length -= take;
            if (m_state != State::ToClose)
            {
                m_remaining -= take;
                if (m_remaining == 0)
                {
                    if (m_state == State::Body)
                        complete();
                    else
                        m_state = State::ChunkDataEnd;
                }
            }
        }
        m_buffer.append(data, length);
    }
    catch (const std::exception&)
    {
        fail("out of memory while receiving the body");
    }
}

bool HttpMessageParser::Parse(bool withBody)
{
    if (m_state == State::Failed)
        return false;
    if (m_state == State::Complete && GetMessage() == nullptr)
        startNextMessage();
    std::size_t consumed = 0;
    bool done = false;
    try
    {
        if (m_state == State::Head)
        {
            if (!parseHead(consumed))
            {
                m_buffer.erase(0, consumed);
                return false;
            }
            if (!withBody)
            {
                m_buffer.erase(0, consumed);
                return true;
            }
        }
        done = parseBody(consumed);
    }
    catch (const std::exception&)
    {
        // Out of memory while growing a body the limits allowed: the message is lost either way.
        done = fail("out of memory while receiving the body");
    }
    m_buffer.erase(0, std::min(consumed, m_buffer.size()));
    return done;
}

bool HttpMessageParser::FinishAtClose()
{
    if (m_state != State::ToClose)
        return false;
    complete();
    GetMessage()->SetContentEndedByClose();
    return true;
}

bool HttpMessageParser::parseHead(std::size_t& consumed)
{
    // Resume where the last search stopped (less what could be the start of a split CR LF CR LF),
    // so a head arriving in many small pieces is scanned once.
    const std::size_t from = m_scanFrom > 3 ? m_scanFrom - 3 : 0;
    const std::size_t end = find(m_buffer, kEndOfHead, from);
    if (end == std::string::npos)
    {
        if (m_buffer.size() > kMaxHeadLength)
            return fail("message head longer than " + std::to_string(kMaxHeadLength) + " bytes");
        m_scanFrom = m_buffer.size();
        return false;
    }
    const std::size_t headLength = end + kEndOfHead.size();
    if (headLength > kMaxHeadLength)
        return fail("message head longer than " + std::to_string(kMaxHeadLength) + " bytes");
    m_scanFrom = 0;

    const std::size_t lineEnd = m_buffer.find(kCrLf);
    if (!ParseStartLine(m_buffer.substr(0, lineEnd)))
        return fail("unparsable start line");
    CHttpObject* message = GetMessage();

    // Header lines end at CR LF only; name and value are split at the first ": " (the form the
    // display servers send); lines without one are skipped.
    const std::string_view head(m_buffer.data(), end + kCrLf.size());
    std::string_view contentLength;
    bool hasContentLength = false;
    std::string transferEncoding;
    std::size_t pos = lineEnd + kCrLf.size();
    while (pos < head.size())
    {
        const std::size_t next = head.find(kCrLf, pos);
        const std::string_view line = head.substr(pos, next - pos);
        pos = next + kCrLf.size();
        const std::size_t colon = line.find(": ");
        if (colon == std::string_view::npos)
            continue;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = line.substr(colon + 2);
        if (EqualsNoCase(name, "Content-Length"))
        {
            // RFC 7230 §3.3.2: differing lengths mean the framing cannot be trusted.
            const std::string_view trimmed = trimWhiteSpace(value);
            if (hasContentLength && trimmed != contentLength)
                return fail("two different Content-Length values");
            contentLength = trimmed;
            hasContentLength = true;
        }
        else if (EqualsNoCase(name, "Transfer-Encoding"))
        {
            // RFC 7230 §3.2.2: repeated list headers combine in order.
            if (!transferEncoding.empty())
                transferEncoding += ',';
            transferEncoding.append(value);
        }
        message->SetHeader(std::string(name), std::string(value));
    }
    consumed = headLength;
    return chooseFraming(contentLength, hasContentLength, transferEncoding);
}

bool HttpMessageParser::chooseFraming(std::string_view contentLength, bool hasContentLength,
                                      std::string_view transferEncoding)
{
    m_bodyLength = 0;
    // RFC 7230 §3.3.3 rule 1: 1xx, 204 and 304 responses end at the empty line.
    if (hasNoBody())
    {
        m_state = State::Complete;
        return true;
    }
    // Rule 3: a transfer coding overrides any length. Only "chunked" alone is read; any other
    // coding would leave bytes in the stream that the next message would be read from.
    if (!transferEncoding.empty())
    {
        if (!EqualsNoCase(trimWhiteSpace(transferEncoding), "chunked"))
            return fail("unsupported Transfer-Encoding '" + std::string(transferEncoding) + "'");
        m_state = State::ChunkSize;
        return true;
    }
    if (hasContentLength)
    {
        std::uint64_t length = 0;
        if (!parseDecimal(contentLength, length))
            return fail("invalid Content-Length '" + std::string(contentLength) + "'");
        if (length > m_bodyLimit && !overLimit("Content-Length " + std::to_string(length) + " over the limit of " +
                                               std::to_string(m_bodyLimit) + " bytes"))
            return false;
        if (length == 0)
        {
            m_state = State::Complete;
            return true;
        }
        m_announced = length;
        if (!m_dropping)
        {
            // The length is only announced: reserve a bounded part of it.
            m_reserved = static_cast<std::size_t>(std::min<std::uint64_t>(length, kMaxBodyReserve));
            GetMessage()->ReserveContent(m_reserved);
        }
        m_remaining = length;
        m_state = State::Body;
        return true;
    }
    m_state = bodyEndsAtClose() ? State::ToClose : State::Complete;
    return true;
}

bool HttpMessageParser::overLimit(std::string reason)
{
    if (m_overLimit == EBodyOverLimit::Fail)
        return fail(std::move(reason));
    if (!m_dropping)
    {
        // What was kept goes now; the rest is counted as it arrives and never stored.
        m_dropping = true;
        GetMessage()->SetContentDropped(0);
    }
    return true;
}

bool HttpMessageParser::appendBody(const char* data, std::size_t length)
{
    // While keeping, the length so far is within the limit, so the difference cannot wrap.
    if (!m_dropping && length > m_bodyLimit - m_bodyLength &&
        !overLimit("body over the limit of " + std::to_string(m_bodyLimit) + " bytes"))
        return false;
    m_bodyLength += length;
    if (m_dropping)
        return true;
    CHttpObject* message = GetMessage();
    if (m_bodyLength > m_reserved)
    {
        // A body that outgrows its first room gets the whole announced length at once (within
        // the limit): it is not copied again as it grows, and room not yet written holds no
        // memory. A body of unknown length gets room doubling in powers of two up to the limit,
        // so the old block and the part of the new one copied into stay within the limit.
        std::uint64_t room = m_announced;
        if (room == 0)
        {
            room = std::max<std::uint64_t>(kMinBodyRoom, std::uint64_t(m_reserved) * 2);
            while (room < m_bodyLength)
                room *= 2;
            room = std::min<std::uint64_t>(room, m_bodyLimit);
        }
        m_reserved = static_cast<std::size_t>(room);
        message->ReserveContent(m_reserved);
    }
    message->AppendContent(data, length, false);
    return true;
}

bool HttpMessageParser::parseBody(std::size_t& consumed)
{
    while (true)
    {
        const std::size_t available = m_buffer.size() - consumed;
        switch (m_state)
        {
        case State::Complete:
            return true;
        case State::Failed:
            return false;
        case State::Body:
        case State::ChunkData:
        {
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(available, m_remaining));
            if (take != 0 && !appendBody(m_buffer.data() + consumed, take))
                return false;
            consumed += take;
            m_remaining -= take;
            if (m_remaining != 0)
                return false;
            if (m_state == State::Body)
                complete();
            else
                m_state = State::ChunkDataEnd;
            break;
        }
        case State::ToClose:
            if (!appendBody(m_buffer.data() + consumed, available))
                return false;
            consumed += available;
            return false;
        case State::ChunkDataEnd:
            if (available < kCrLf.size())
                return false;
            if (m_buffer.compare(consumed, kCrLf.size(), kCrLf) != 0)
                return fail("chunk data not followed by CR LF");
            consumed += kCrLf.size();
            m_state = State::ChunkSize;
            break;
        case State::ChunkSize:
        {
            // RFC 7230 §4.1: chunk-size [ chunk-ext ] CRLF; extensions are ignored.
            const std::size_t lineEnd = find(m_buffer, kCrLf, consumed + m_scanFrom);
            if (lineEnd == std::string::npos)
            {
                if (available > kMaxHeadLength)
                    return fail("chunk-size line too long");
                // The line stays at the front of the buffer; resume short of a split CR LF.
                m_scanFrom = available > 0 ? available - 1 : 0;
                return false;
            }
            m_scanFrom = 0;
            if (lineEnd - consumed > kMaxHeadLength)
                return fail("chunk-size line too long");
            std::size_t pos = consumed;
            std::uint64_t size = 0;
            // One more digit must not wrap the size: past the limit, or past 64 bits while
            // a body over the limit is dropped.
            const std::uint64_t bound =
                m_overLimit == EBodyOverLimit::Drop ? (UINT64_MAX >> 4) : std::uint64_t(m_bodyLimit >> 4);
            while (pos < lineEnd && HexDigitValue(m_buffer[pos]) >= 0)
            {
                if (size > bound)
                    return fail("chunk size over the body limit");
                size = size * 16 + static_cast<unsigned>(HexDigitValue(m_buffer[pos]));
                ++pos;
            }
            if (pos == consumed)
                return fail("chunk-size line without a size");
            const std::string_view rest = trimWhiteSpace(std::string_view(m_buffer).substr(pos, lineEnd - pos));
            if (!rest.empty() && rest.front() != ';')
                return fail("malformed chunk-size line");
            if (!m_dropping && size > m_bodyLimit - m_bodyLength &&
                !overLimit("body over the limit of " + std::to_string(m_bodyLimit) + " bytes"))
                return false;
            consumed = lineEnd + kCrLf.size();
            m_remaining = size;
            m_state = size == 0 ? State::Trailer : State::ChunkData;
            break;
        }
        case State::Trailer:
        {
            // Trailer fields are read past and dropped; the empty line ends the message.
            const std::size_t lineEnd = find(m_buffer, kCrLf, consumed + m_scanFrom);
            if (lineEnd == std::string::npos)
            {
                if (m_trailerBytes + available > kMaxHeadLength)
                    return fail("trailer section too long");
                m_scanFrom = available > 0 ? available - 1 : 0;
                return false;
            }
            m_scanFrom = 0;
            m_trailerBytes += lineEnd + kCrLf.size() - consumed;
            if (m_trailerBytes > kMaxHeadLength)
                return fail("trailer section too long");
            const bool empty = lineEnd == consumed;
            consumed = lineEnd + kCrLf.size();
            if (empty)
                complete();
            break;
        }
        case State::Head:
            return false;
        }
    }
}

} // namespace MoxHttpd
