/*
 * Checks ParseHeaderTokens against a table of values, each with its expected result and the tokens
 * it should append. Also checks that formatting writes parameters in key order and parses back to
 * the same list. Each parse starts from a vector holding one default token, so the test also shows
 * the parser appends rather than replaces.
 */
#include "MoxHttpd/HttpHeaderToken.h"

#include <gtest/gtest.h>

using namespace MoxHttpd;

namespace
{

using Params = std::map<std::string, std::string>;

struct ParseCase
{
    const char* value;
    bool ok;
    // Expected tokens without the placeholder; on failure, these are the ones parsed before the
    // failing point.
    std::vector<std::pair<std::string, Params>> tokens; // what ends up appended
};

} // namespace

TEST(HttpHeaderToken, ParsesTokenLists)
{
    // The cases cover blanks around every separator, escaped quotes, a backslash kept before a
    // non-quote, folded white space, and failures that keep or lose the partial token. "a b" keeps
    // a, while "a;" loses it, because a token is pushed only after its parameters parse.
    const ParseCase cases[] = {
        {"", true, {}},
        {"   \t ", true, {}},
        {"permessage-deflate", true, {{"permessage-deflate", {}}}},
        {"permessage-deflate; client_max_window_bits",
         true,
         {{"permessage-deflate", {{"client_max_window_bits", ""}}}}},
        {"permessage-deflate; server_max_window_bits=10, x-other",
         true,
         {{"permessage-deflate", {{"server_max_window_bits", "10"}}}, {"x-other", {}}}},
        {"a ; p = 1 ; q=\"x \\\"y\\\" z\";p=2 ,b", true, {{"a", {{"p", "2"}, {"q", "x \"y\" z"}}}, {"b", {}}}},
        {"a;q=\"back\\slash\"", true, {{"a", {{"q", "back\\slash"}}}}},
        {"a;q=\"\"", true, {{"a", {{"q", ""}}}}},
        {"a,\r\n b", true, {{"a", {}}, {"b", {}}}}, // a folded line is white space
        {"a, b,", false, {{"a", {}}, {"b", {}}}},   // trailing comma
        {"a;=1", false, {}},                        // parameter without a name
        {"a b", false, {{"a", {}}}},                // a second word
        {"a;", false, {}},
        {"a;p=", false, {}},
        {"a;p=\"open", false, {}},
        {",a", false, {}},
        {"a\r\nb", false, {{"a", {}}}},        // CR LF not followed by a blank ends the list
        {"caf\xc3\xa9", false, {{"caf", {}}}}, // bytes past ASCII end a token
    };
    for (const ParseCase& c : cases)
    {
        SCOPED_TRACE(c.value);
        std::vector<CHttpHeaderToken> tokens(1); // the list is appended to, not replaced
        EXPECT_EQ(c.ok, ParseHeaderTokens(c.value, tokens));
        // The +1 is the placeholder at index 0, so expected token i is compared with tokens[i +
        // 1].
        ASSERT_EQ(c.tokens.size() + 1, tokens.size());
        for (std::size_t i = 0; i < c.tokens.size(); ++i)
        {
            EXPECT_EQ(c.tokens[i].first, tokens[i + 1].name);
            EXPECT_EQ(c.tokens[i].second, tokens[i + 1].parameters);
        }
    }
}

TEST(HttpHeaderToken, FormatsInParameterOrderAndReadsBack)
{
    // Parameters given in one order come out in key order, because the map sorts them.
    CHttpHeaderToken offer{"permessage-deflate", {{"server_no_context_takeover", ""}, {"client_max_window_bits", ""}}};
    EXPECT_EQ("permessage-deflate; client_max_window_bits; server_no_context_takeover", FormatHeaderToken(offer));
    const std::vector<CHttpHeaderToken> list{offer, {"x-other", {{"level", "9"}}}, {"plain", {}}};
    const std::string text = FormatHeaderTokens(list);
    EXPECT_EQ("permessage-deflate; client_max_window_bits; server_no_context_takeover, x-other; level=9, plain", text);
    std::vector<CHttpHeaderToken> back;
    ASSERT_TRUE(ParseHeaderTokens(text, back));
    ASSERT_EQ(3u, back.size());
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(list[i].name, back[i].name);
        EXPECT_EQ(list[i].parameters, back[i].parameters);
    }
    EXPECT_EQ("", FormatHeaderTokens({}));
}
