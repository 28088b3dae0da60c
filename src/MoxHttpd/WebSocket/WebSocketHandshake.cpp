/*
 * Generates the client's opening-handshake values and checks the server's 101 answer.
 * MakeWebSocketKey gives the nonce, and MakeUpgradeRequest puts it in the request.
 * AreUpgradeHeadersValid then compares the answer against that same request, recomputing the
 * accept value from the key it carries. ReadExtensionAnswer separately decides whether
 * permessage-deflate is in force and fills its options. Both crypto helpers catch Crypto++
 * exceptions and return an empty string, which the checks treat as failure.
 */
#include "MoxHttpd/WebSocket/WebSocketHandshake.h"

#include "MoxHttpd/HttpRequest.h"
#include "MoxHttpd/HttpResponse.h"
#include "MoxLogManager/LogMessage.h"
#include "common/StringUtils.h"

#include <boost/algorithm/string/predicate.hpp>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/osrng.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <exception>
#include <vector>

namespace MoxHttpd::WebSocket
{
namespace
{

// Encodes through a Crypto++ pipeline into text; the false passed to Base64Encoder turns off line
// breaks, so the key and accept values stay single-line header values.
std::string base64(const CryptoPP::byte* data, std::size_t length)
{
    std::string text;
    CryptoPP::StringSource source(data, length, true,
                                  new CryptoPP::Base64Encoder(new CryptoPP::StringSink(text), false));
    return text;
}

// The elements of a comma-separated field value, each without the blanks around it; empty
// elements left out (RFC 9110 §5.6.1).
std::vector<std::string> listElements(const std::string& value)
{
    // Splits on commas, trims each piece and then drops the empty ones. For example, "keep-alive,
    // , Upgrade" yields exactly "keep-alive" and "Upgrade".
    std::vector<std::string> elements;
    SplitString(value, ',', elements, true);
    for (std::string& element : elements)
        TrimSpaces(element);
    elements.erase(std::remove(elements.begin(), elements.end(), std::string()), elements.end());
    return elements;
}

// Returns a predicate for the std algorithms that compares a whole element with word, ignoring
// case. An element such as "upgraded" therefore never matches "upgrade".
auto isWord(const std::string& word)
{
    return [word](const std::string& element) { return boost::algorithm::iequals(element, word); };
}

} // namespace

std::string MakeWebSocketKey()
{
    try
    {
        CryptoPP::byte key[16];
        // Non-blocking seeding with 32 bytes of seed. Any exception from seeding or generation
        // falls through to the empty return.
        CryptoPP::AutoSeededRandomPool pool(false, 32);
        pool.GenerateBlock(key, sizeof key);
        return base64(key, sizeof key);
    }
    catch (const std::exception&)
    {
        return std::string();
    }
}

std::string ComputeWebSocketAccept(const std::string& key)
{
    try
    {
        // The accept value is computed over the key text exactly as sent, with the GUID appended,
        // with no trimming or decoding of the key.
        const std::string text = key + kWebSocketGuid;
        CryptoPP::byte digest[CryptoPP::SHA1::DIGESTSIZE];
        CryptoPP::SHA1().CalculateDigest(digest, reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size());
        return base64(digest, sizeof digest);
    }
    catch (const std::exception&)
    {
        // An empty result can never be treated as a match: AreUpgradeHeadersValid rejects it
        // before comparing.
        return std::string();
    }
}

std::unique_ptr<CHttpRequest> MakeUpgradeRequest(const std::string& path, const std::string& host,
                                                 const std::string& key, const std::string& subProtocol,
                                                 bool offerDeflate)
{
    auto request = std::make_unique<CHttpRequest>("GET", path, "HTTP/1.1");
    request->SetHeader("Host", host);
    request->SetHeader("Connection", "upgrade");
    request->SetHeader("Upgrade", "websocket");
    request->SetHeader("Sec-WebSocket-Version", "13");
    request->SetHeader("Sec-WebSocket-Key", key);
    // An empty sub-protocol means the header is left out altogether. The answer check keys off the
    // request having the header, so nothing is then asked of the server's protocol.
    if (!subProtocol.empty())
        request->SetHeader("Sec-WebSocket-Protocol", subProtocol);
    if (offerDeflate)
        request->SetHeader("Sec-WebSocket-Extensions", CPerMessageDeflateOptions::ClientOffer().ToParameter());
    return request;
}

bool AreUpgradeHeadersValid(const CHttpRequest& request, const CHttpResponse& response)
{
    // RFC 6455 §4.1: "Connection" holds the option "upgrade" (among others, RFC 9110 §7.6.1), and
    // every protocol "Upgrade" names is "websocket".
    const std::vector<std::string> connection = listElements(response.GetHeader("Connection"));
    const std::vector<std::string> upgrade = listElements(response.GetHeader("Upgrade"));
    // All three list checks must pass. "Connection: keep-alive, Upgrade" passes, because one
    // element equals "upgrade". "Upgrade: websocket, h2c" fails all_of. An empty or absent Upgrade
    // fails on upgrade.empty(), since all_of alone would accept an empty list.
    if (std::none_of(connection.begin(), connection.end(), isWord("upgrade")) || upgrade.empty() ||
        !std::all_of(upgrade.begin(), upgrade.end(), isWord("websocket")))
        return false;
    if (request.HasHeader("Sec-WebSocket-Protocol"))
    {
        // One of the protocols offered; a server that repeats its field line names it each time.
        const std::vector<std::string> offered = listElements(request.GetHeader("Sec-WebSocket-Protocol"));
        const std::vector<std::string> chosen = listElements(response.GetHeader("Sec-WebSocket-Protocol"));
        // Every element must equal the first, ignoring case, and the first must be one of the
        // offered ones. With an offer of "x-first, WIXO/1.1", the answer "WIXO/1.1, WIXO/1.1"
        // passes, while "WIXO/1.1, x-first" fails the all_of.
        if (chosen.empty() || !std::all_of(chosen.begin(), chosen.end(), isWord(chosen.front())) ||
            std::none_of(offered.begin(), offered.end(), isWord(chosen.front())))
            return false;
    }
    const std::string expected = ComputeWebSocketAccept(request.GetHeader("Sec-WebSocket-Key"));
    // The accept comparison is exact and case-sensitive, unlike the list checks.
    return !expected.empty() && response.GetHeader("Sec-WebSocket-Accept") == expected;
}

bool ReadExtensionAnswer(const CHttpResponse& response, bool deflateOffered, bool& deflate,
                         CPerMessageDeflateOptions& options)
{
    // Resets the outputs first, so every false return leaves deflate false and options cleared.
    deflate = false;
    options.Clear();
    if (!response.HasHeader("Sec-WebSocket-Extensions"))
        return true;
    // Read only so the log lines can quote the raw answer.
    const std::string value = response.GetHeader("Sec-WebSocket-Extensions");
    std::vector<CHttpHeaderToken> tokens;
    if (!response.GetHeaderTokens("Sec-WebSocket-Extensions", tokens))
    {
        MOX_LOG(LogLevelNetwork, L"Extension answer '%s' cannot be parsed", value);
        return false;
    }
    // The header is present but names no extension, which is treated like its absence.
    if (tokens.empty())
        return true;
    // RFC 6455 §9.1: the server may only name extensions the client offered; we offer one.
    if (!deflateOffered || tokens.size() > 1)
    {
        MOX_LOG(LogLevelNetwork, L"Extension answer '%s' was not offered", value);
        return false;
    }
    // Parameter rules, such as window-bit ranges, are left to FromParameter.
    if (!CPerMessageDeflateOptions::FromParameter(tokens.front(), options))
    {
        MOX_LOG(LogLevelNetwork, L"Extension answer '%s' is not acceptable", value);
        return false;
    }
    deflate = true;
    return true;
}

} // namespace MoxHttpd::WebSocket
