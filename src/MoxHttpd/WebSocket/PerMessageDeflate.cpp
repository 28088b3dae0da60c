#include "MoxHttpd/WebSocket/PerMessageDeflate.h"

#include "MoxLogManager/LogMessage.h"

#include <zlib.h>

#include <algorithm>

namespace MoxHttpd::WebSocket
{
namespace
{

// RFC 7692 §7: the permessage-deflate extension and its parameters.
constexpr std::string_view kPerMessageDeflate{"permessage-deflate"};
constexpr std::string_view kClientMaxWindowBits{"client_max_window_bits"};
constexpr std::string_view kClientNoContextTakeover{"client_no_context_takeover"};
constexpr std::string_view kServerMaxWindowBits{"server_max_window_bits"};
constexpr std::string_view kServerNoContextTakeover{"server_no_context_takeover"};

// Output steps of compression and inflation.
constexpr std::size_t kChunk = 16384;
constexpr std::size_t kSmallChunk = 1024;

// RFC 7692 §7.2.1: every sync or full flush ends in an empty stored block, 00 00 FF FF, which the
// sender removes and the receiver puts back (§7.2.2).
constexpr char kFlushTail[4] = {'\x00', '\x00', '\xFF', '\xFF'};

std::string windowBitsText(std::uint32_t bits)
{
    return bits == 0 ? std::string() : std::to_string(bits);
}

// RFC 7692 §7.1.2: the value of a window-bits parameter in a response is 1*DIGIT from 8 to 15.
bool readWindowBits(const std::string& name, const std::string& value, std::uint32_t& bits)
{
    if (value.empty())
    {
        MOX_LOG(LogLevelCritical, L"%s needs a value from %u to %u in a response", name, kMinWindowBits,
                kMaxWindowBits);
        return false;
    }
    if (value.size() > 2 || value.find_first_not_of("0123456789") != std::string::npos)
    {
        MOX_LOG(LogLevelCritical, L"Invalid %s value %S", name, value);
        return false;
    }
    bits = static_cast<std::uint32_t>(std::stoul(value));
    if (bits < kMinWindowBits || bits > kMaxWindowBits)
    {
        MOX_LOG(LogLevelCritical, L"%s value %u is not in range [%u, %u]", name, bits, kMinWindowBits, kMaxWindowBits);
        return false;
    }
    return true;
}

int windowBitsOrDefault(bool present, std::uint32_t bits)
{
    return present && bits >= kMinWindowBits && bits <= kMaxWindowBits ? static_cast<int>(bits)
                                                                       : static_cast<int>(kMaxWindowBits);
}

} // namespace

CHttpHeaderToken CPerMessageDeflateOptions::ToParameter() const
{
    CHttpHeaderToken token;
    token.name = kPerMessageDeflate;
    if (clientNoContextTakeover)
        token.parameters[std::string(kClientNoContextTakeover)];
    if (clientMaxWindowBitsPresent)
        token.parameters[std::string(kClientMaxWindowBits)] = windowBitsText(clientMaxWindowBits);
    if (serverNoContextTakeover)
        token.parameters[std::string(kServerNoContextTakeover)];
    if (serverMaxWindowBitsPresent)
        token.parameters[std::string(kServerMaxWindowBits)] = windowBitsText(serverMaxWindowBits);
    return token;
}

bool CPerMessageDeflateOptions::FromParameter(const CHttpHeaderToken& token, CPerMessageDeflateOptions& options)
{
    options.Clear();
    if (token.name != kPerMessageDeflate)
    {
        MOX_LOG(LogLevelCritical, L"Extension %s was not offered", token.name);
        return false;
    }
    bool accepted = true;
    for (const auto& [name, value] : token.parameters)
    {
        if (name == kClientNoContextTakeover || name == kServerNoContextTakeover)
        {
            if (!value.empty())
            {
                MOX_LOG(LogLevelCritical, L"%s takes no value, got %S", name, value);
                accepted = false;
            }
            (name == kClientNoContextTakeover ? options.clientNoContextTakeover : options.serverNoContextTakeover) =
                true;
        }
        else if (name == kClientMaxWindowBits)
        {
            options.clientMaxWindowBitsPresent = true;
            accepted = readWindowBits(name, value, options.clientMaxWindowBits) && accepted;
        }
        else if (name == kServerMaxWindowBits)
        {
            options.serverMaxWindowBitsPresent = true;
            accepted = readWindowBits(name, value, options.serverMaxWindowBits) && accepted;
        }
        else
        {
            // RFC 7692 §7: a parameter not defined for a response fails the connection.
            MOX_LOG(LogLevelCritical, L"Unknown permessage-deflate parameter %s", name);
            accepted = false;
        }
    }
    return accepted;
}

CPerMessageDeflateOptions CPerMessageDeflateOptions::ClientOffer()
{
    CPerMessageDeflateOptions offer;
    offer.clientMaxWindowBitsPresent = true;
    return offer;
}

CPerMessageDeflate::CPerMessageDeflate(const CPerMessageDeflateOptions& options, bool serverRole,
                                       std::uint32_t threshold, std::size_t maxMessageSize)
    : m_options(options),
      m_noContextTakeover(serverRole ? options.serverNoContextTakeover : options.clientNoContextTakeover),
      m_peerContextTakeover(!(serverRole ? options.clientNoContextTakeover : options.serverNoContextTakeover)),
      m_outgoingWindowBits(serverRole
                               ? windowBitsOrDefault(options.serverMaxWindowBitsPresent, options.serverMaxWindowBits)
                               : windowBitsOrDefault(options.clientMaxWindowBitsPresent, options.clientMaxWindowBits)),
      m_incomingWindowBits(serverRole
                               ? windowBitsOrDefault(options.clientMaxWindowBitsPresent, options.clientMaxWindowBits)
                               : windowBitsOrDefault(options.serverMaxWindowBitsPresent, options.serverMaxWindowBits)),
      m_threshold(threshold), m_maxMessageSize(maxMessageSize)
{
    // zlib refuses a raw deflate window of 8 bits; such a connection sends uncompressed, which
    // RFC 7692 §6 allows for any message.
    if (!m_deflate.Open(Z_DEFAULT_COMPRESSION, -m_outgoingWindowBits, 8))
        MOX_LOG(LogLevelCritical, L"Failed to open deflate stream");
    if (!m_inflate.Open(-m_incomingWindowBits))
        MOX_LOG(LogLevelCritical, L"Failed to open inflate stream");
}

CPerMessageDeflate::~CPerMessageDeflate()
{
    m_inflate.Close();
    m_deflate.Close();
}

bool CPerMessageDeflate::Compress(const std::string& input, std::string& output)
{
    if (!m_deflate.IsOpen() || input.empty() || input.size() < m_threshold)
        return false;
    const std::size_t start = output.size();
    const bool done = m_deflate.Process(input.data(), input.size(), output,
                                        m_noContextTakeover ? Z_FULL_FLUSH : Z_SYNC_FLUSH, kChunk);
    if (!done || output.size() - start < sizeof kFlushTail ||
        output.compare(output.size() - sizeof kFlushTail, sizeof kFlushTail, kFlushTail, sizeof kFlushTail) != 0)
    {
        if (!done)
            MOX_LOG(LogLevelCritical, L"Failed to compress");
        output.resize(start);
        // The window may hold bytes the peer will never see; a later message must not refer
        // back to them, so the message goes out plain and compression starts afresh.
        m_deflate.Reset();
        return false;
    }
    output.resize(output.size() - sizeof kFlushTail);
    return true;
}

bool CPerMessageDeflate::Decompress(const char* input, std::size_t length, std::string& output)
{
    m_messageTooBig = false;
    if (!m_inflate.IsOpen())
        return false;
    const std::size_t start = output.size();
    // Output grows in steps that are zero-filled first: a small message gets small steps.
    const std::size_t step = std::clamp<std::size_t>(length * 4, kSmallChunk, kChunk);
    bool done = length == 0 || m_inflate.Process(input, length, output, step, m_maxMessageSize);
    if (done && !m_inflate.IsStreamEnd())
        done = m_inflate.Process(kFlushTail, sizeof kFlushTail, output, kSmallChunk,
                                 m_maxMessageSize - (output.size() - start));
    if (!done)
    {
        m_messageTooBig = m_inflate.HasExceededLimit();
        if (m_messageTooBig)
            MOX_LOG(LogLevelCritical, L"Decompressed message exceeds %u bytes", m_maxMessageSize);
        else
            MOX_LOG(LogLevelCritical, L"Failed to decompress");
        output.resize(start);
        return false;
    }
    if (m_inflate.IsStreamEnd())
        restartInflate();
    return true;
}

// RFC 7692 §7.2.3.3: a sender may end a message with a final (BFINAL) block. Whatever follows it
// in the payload is not part of the stream, and the next message starts a new one, which under
// context takeover still refers back into the window of the messages before.
void CPerMessageDeflate::restartInflate()
{
    std::string window;
    const bool keepWindow = m_peerContextTakeover && m_inflate.GetDictionary(window);
    if (!m_inflate.Reset() || (keepWindow && !m_inflate.SetDictionary(window.data(), window.size())))
    {
        MOX_LOG(LogLevelCritical, L"Failed to restart inflate stream");
        m_inflate.Close();
    }
}

} // namespace MoxHttpd::WebSocket
