/*
 * Exercises the handshake helpers directly, without a socket. The key and accept tests check
 * length, padding, freshness and a fixed known pair. The request test compares exact serialized
 * bytes. Table-driven cases then vary one header of an otherwise valid 101 answer, and one
 * extension answer, at a time.
 */
#include "MoxHttpd/WebSocket/WebSocketHandshake.h"

#include "MoxHttpd/HttpRequest.h"
#include "MoxHttpd/HttpResponse.h"
#include "MoxLogManager/LogTestSupport.h"

#include <gtest/gtest.h>

#include <set>

using namespace MoxHttpd;
using namespace MoxHttpd::WebSocket;

namespace
{

CHttpResponse Answer(const std::string& key, std::initializer_list<std::pair<const char*, const char*>> headers)
{
    // A 101 answer that passes AreUpgradeHeadersValid for key on its own. Each case names only the
    // header it changes, and the "without upgrade" cases rely on that header taking the default's
    // place.
    CHttpResponse response(101);
    response.SetHeader("Connection", "Upgrade");
    response.SetHeader("Upgrade", "websocket");
    response.SetHeader("Sec-WebSocket-Accept", ComputeWebSocketAccept(key));
    for (const auto& [name, value] : headers)
        response.SetHeader(name, value);
    return response;
}

} // namespace

TEST(WebSocketHandshake, KeysAreFreshAndTheAcceptValueIsTheRfcs)
{
    std::set<std::string> keys;
    for (int i = 0; i < 8; ++i)
    {
        const std::string key = MakeWebSocketKey();
        // Sixteen bytes encode to 24 characters. Because 16 = 3·5 + 1, the last group carries a
        // single byte, so the final two characters are always "==" padding.
        ASSERT_EQ(24u, key.size());
        EXPECT_EQ("==", key.substr(22));
        keys.insert(key);
    }
    // Eight calls giving eight distinct keys shows the pool is reseeded rather than repeating.
    EXPECT_EQ(8u, keys.size());
    // RFC 6455 §1.3's example.
    EXPECT_EQ("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=", ComputeWebSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="));
}

TEST(WebSocketHandshake, UpgradeRequestIsWrittenByteForByte)
{
    // The expected text lists the headers sorted by name, not in the order MakeUpgradeRequest sets
    // them. Connection comes before Host even though Host is set first.
    const auto request = MakeUpgradeRequest("/wixo", "127.0.0.1:8080", "dGhlIHNhbXBsZSBub25jZQ==", "WIXO/1.1", true);
    EXPECT_EQ("GET /wixo HTTP/1.1\r\n"
              "Connection: upgrade\r\n"
              "Host: 127.0.0.1:8080\r\n"
              "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              "Sec-WebSocket-Protocol: WIXO/1.1\r\n"
              "Sec-WebSocket-Version: 13\r\n"
              "Upgrade: websocket\r\n"
              "\r\n",
              request->Serialize());
    const auto plain = MakeUpgradeRequest("/", "127.0.0.1:80", "k", "", false);
    EXPECT_FALSE(plain->HasHeader("Sec-WebSocket-Protocol"));
    EXPECT_FALSE(plain->HasHeader("Sec-WebSocket-Extensions"));
}

TEST(WebSocketHandshake, AnswerHeadersAreChecked)
{
    const std::string key = MakeWebSocketKey();
    const auto wixo = MakeUpgradeRequest("/", "h", key, "x-first, WIXO/1.1", false);
    const auto none = MakeUpgradeRequest("/", "h", key, "", false);
    std::string wrongAccept = ComputeWebSocketAccept(key);
    // The replacement always differs from the original character, so the answer's accept value is
    // exactly one byte off.
    wrongAccept[3] = wrongAccept[3] == 'A' ? 'B' : 'A';
    struct Case
    {
        const char* what;
        // Held by reference, so wixo and none must outlive the case table, which they do inside
        // this test.
        const CHttpRequest& request;
        CHttpResponse response;
        bool valid;
    };
    // Each request differs only in the protocol offer, and each answer differs from the valid
    // default in one header.
    const Case cases[] = {
        {"protocol of the list", *wixo, Answer(key, {{"Sec-WebSocket-Protocol", "WIXO/1.1"}}), true},
        {"protocol in another case", *wixo, Answer(key, {{"Sec-WebSocket-Protocol", "wixo/1.1"}}), true},
        {"no protocol asked for: not looked at", *none, Answer(key, {{"Sec-WebSocket-Protocol", "other"}}), true},
        {"lower-case connection", *none, Answer(key, {{"Connection", "upgrade"}}), true},
        {"protocol missing", *wixo, Answer(key, {}), false},
        {"protocol not offered", *wixo, Answer(key, {{"Sec-WebSocket-Protocol", "WIXO/1.0"}}), false},
        // RFC 6455 §4.1: "Connection" holds the option among others; repeated field lines are one
        // list (RFC 9110 §5.3), so a list reads as the lines a server repeats.
        {"connection list", *none, Answer(key, {{"Connection", "keep-alive, Upgrade"}}), true},
        {"connection list without upgrade", *none, Answer(key, {{"Connection", "keep-alive, close"}}), false},
        {"connection option within a word", *none, Answer(key, {{"Connection", "upgraded"}}), false},
        {"upgrade repeated", *none, Answer(key, {{"Upgrade", "websocket, WebSocket"}}), true},
        {"upgrade other", *none, Answer(key, {{"Upgrade", "h2c"}}), false},
        {"upgrade among others", *none, Answer(key, {{"Upgrade", "websocket, h2c"}}), false},
        {"upgrade empty", *none, Answer(key, {{"Upgrade", ""}}), false},
        {"protocol repeated", *wixo, Answer(key, {{"Sec-WebSocket-Protocol", "WIXO/1.1, WIXO/1.1"}}), true},
        {"two protocols", *wixo, Answer(key, {{"Sec-WebSocket-Protocol", "WIXO/1.1, x-first"}}), false},
        {"accept one character off", *none, Answer(key, {{"Sec-WebSocket-Accept", wrongAccept.c_str()}}), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.valid, AreUpgradeHeadersValid(c.request, c.response)) << c.what;
}

TEST(WebSocketHandshake, ExtensionAnswersWeCannotHonourFail)
{
    // Records the log lines written during the test, so each rejecting case can check that its
    // reason was logged.
    CLogRecorder log;
    struct Case
    {
        // A null answer and "" cover the two separate true paths: the header absent, and the
        // header present but listing nothing.
        const char* answer; // null: no header
        bool offered;
        bool valid;
        bool deflate;
        const wchar_t* logged;
    };
    const Case cases[] = {
        {nullptr, true, true, false, nullptr},
        {"", true, true, false, nullptr},
        {"permessage-deflate; client_max_window_bits=12", true, true, true, nullptr},
        {"permessage-deflate", false, false, false, L"Extension answer 'permessage-deflate' was not offered"},
        {"x-foo", true, false, false, L"Extension x-foo was not offered"},
        {"permessage-deflate, permessage-deflate", true, false, false, L"was not offered"},
        {"permessage-deflate; client_max_window_bits", true, false, false,
         L"client_max_window_bits needs a value from 8 to 15 in a response"},
        {"permessage-deflate; server_max_window_bits=7", true, false, false,
         L"Extension answer 'permessage-deflate; server_max_window_bits=7' is not acceptable"},
        {"permessage-deflate;", true, false, false, L"cannot be parsed"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.answer ? c.answer : "(none)");
        CHttpResponse response(101);
        if (c.answer != nullptr)
            response.SetHeader("Sec-WebSocket-Extensions", c.answer);
        // Starts as true so every case shows ReadExtensionAnswer resetting it, on the failing
        // paths as well.
        bool deflate = true;
        CPerMessageDeflateOptions options;
        EXPECT_EQ(c.valid, ReadExtensionAnswer(response, c.offered, deflate, options));
        EXPECT_EQ(c.deflate, deflate);
        // Cases that accept log nothing, so only the rejecting ones are checked against the
        // recorder.
        if (c.logged != nullptr)
        {
            EXPECT_TRUE(log.WaitFor(c.logged));
        }
    }
}
