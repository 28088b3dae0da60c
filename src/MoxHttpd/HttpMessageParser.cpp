#include "MoxHttpd/HttpMessageParser.h"

#include "MoxHttpd/HttpFieldLines.h"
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

std::size_t findLineFeed(const std::string& buffer, std::size_t from)
{
    if (from >= buffer.size())
        return std::string::npos;
    const void* hit = std::memchr(buffer.data() + from, '\n', buffer.size() - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - buffer.data()) : std::string::npos;
}

// RFC 9112 §2.2: a line ends at LF, with or without a CR before it, so the empty line that ends a
// head is LF LF or LF CR LF. Just past it, searching from `from`; npos while it has not come.
std::size_t findEndOfHead(const std::string& buffer, std::size_t from)
{
    for (std::size_t lf = findLineFeed(buffer, from); lf != std::string::npos; lf = findLineFeed(buffer, lf + 1))
    {
        if (lf + 1 < buffer.size() && buffer[lf + 1] == '\n')
            return lf + 2;
        if (lf + 2 < buffer.size() && buffer[lf + 1] == '\r' && buffer[lf + 2] == '\n')
            return lf + 3;
    }
    return std::string::npos;
}

// The length of the empty line at `at` (LF, or CR LF), 0 when there is none; npos when only a CR
// has come, which may yet be one.
std::size_t emptyLineAt(const std::string& buffer, std::size_t at)
{
    if (buffer[at] == '\n')
        return 1;
    if (buffer[at] != '\r')
        return 0;
    if (at + 1 == buffer.size())
        return std::string::npos;
    return buffer[at + 1] == '\n' ? 2 : 0;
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
    m_headBytes = 0;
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
    m_headBytes = 0;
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

std::uint64_t HttpMessageParser::GetProgress() const
{
    return m_headBytes + (m_state == State::Head ? m_buffer.size() : 0) + m_bodyLength;
}

bool HttpMessageParser::headTooLong()
{
    return fail("message head longer than " + std::to_string(kMaxHeadLength) + " bytes");
}

bool HttpMessageParser::parseHead(std::size_t& consumed)
{
    while (true)
    {
        // RFC 9112 §2.2: empty lines before the start line (a server's stray line end after its last
        // answer) are passed over.
        while (consumed < m_buffer.size())
        {
            const std::size_t empty = emptyLineAt(m_buffer, consumed);
            if (empty == 0 || empty == std::string::npos)
                break;
            consumed += empty;
            m_headBytes += empty;
            m_scanFrom = 0;
        }
        if (m_headBytes > kMaxHeadLength)
            return headTooLong();

        // Resume where the last search stopped (less what could be the start of a split LF CR LF),
        // so a head arriving in many small pieces is scanned once.
        const std::size_t start = consumed;
        const std::size_t end = findEndOfHead(m_buffer, start + (m_scanFrom > 2 ? m_scanFrom - 2 : 0));
        if (end == std::string::npos)
        {
            if (m_headBytes + (m_buffer.size() - start) > kMaxHeadLength)
                return headTooLong();
            m_scanFrom = m_buffer.size() - start;
            return false;
        }
        const std::size_t headLength = end - start;
        if (m_headBytes + headLength > kMaxHeadLength)
            return headTooLong();
        m_scanFrom = 0;

        const std::size_t lineEnd = findLineFeed(m_buffer, start);
        std::string_view startLine(m_buffer.data() + start, lineEnd - start);
        if (!startLine.empty() && startLine.back() == '\r')
            startLine.remove_suffix(1);
        if (!ParseStartLine(std::string(startLine)))
            return fail("unparsable start line");
        std::string contentLength;
        bool hasContentLength = false;
        if (!readFields(std::string_view(m_buffer.data() + lineEnd + 1, end - lineEnd - 1), contentLength,
                        hasContentLength))
            return false;
        std::string reason;
        const EHead kind = judgeHead(reason);
        if (kind == EHead::Refused)
            return fail(reason);
        consumed = end;
        m_headBytes += headLength;
        if (kind == EHead::Interim)
        {
            // RFC 9110 §15.2: the message is the one after it.
            DiscardMessage();
            continue;
        }
        const CHttpObject* message = GetMessage();
        return chooseFraming(contentLength, hasContentLength, message->GetHeader("Transfer-Encoding"));
    }
}

bool HttpMessageParser::readFields(std::string_view fields, std::string& contentLength, bool& hasContentLength)
{
    CHttpObject* message = GetMessage();
    CFieldLines lines(fields);
    std::string_view name;
    std::string_view value;
    while (lines.Next(name, value))
    {
        if (lines.HadSpaceBeforeColon() && refusesSpaceBeforeColon())
            return fail("white space between a field name and its colon");
        if (EqualsNoCase(name, "Content-Length"))
        {
            // RFC 9112 §6.3: differing lengths mean the framing cannot be trusted.
            if (hasContentLength && value != contentLength)
                return fail("two different Content-Length values");
            contentLength = value;
            hasContentLength = true;
        }
        message->AddHeader(std::string(name), value);
    }
    return true;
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
            // Trailer fields are read past and dropped; the empty line ends the message. They are
            // field lines: a line ends at LF, with or without a CR before it (RFC 9112 §2.2).
            const std::size_t lineEnd = findLineFeed(m_buffer, consumed + m_scanFrom);
            if (lineEnd == std::string::npos)
            {
                if (m_trailerBytes + available > kMaxHeadLength)
                    return fail("trailer section too long");
                m_scanFrom = available;
                return false;
            }
            m_scanFrom = 0;
            m_trailerBytes += lineEnd + 1 - consumed;
            if (m_trailerBytes > kMaxHeadLength)
                return fail("trailer section too long");
            const bool empty = lineEnd == consumed || (lineEnd == consumed + 1 && m_buffer[consumed] == '\r');
            consumed = lineEnd + 1;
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
