/*
 * Checks that server text shown in the log has its control characters escaped and its bad UTF-8
 * replaced, and that it is cut at the character limit and followed by "...".
 */
#include "MoxWIXO/Client/WixoServerText.h"

#include <gtest/gtest.h>

namespace
{

using namespace MoxWixo;

TEST(WixoServerText, ControlCharactersBecomeVisibleEscapes)
{
    const std::pair<std::string, std::wstring> cases[] = {
        {"plain text", L"plain text"},
        {"line\r\nforged,entry\tx", L"line\\r\\nforged,entry\\tx"},
        {"\x1b[31mred\x7f", L"\\x1b[31mred\\x7f"},
        {"\xe2\x80\xa8sep\xc2\x85", L"\\u2028sep\\x85"},
        {"bad \xff utf-8", L"bad \ufffd utf-8"},
        {"", L""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(ServerTextForLog(in), out);
}

TEST(WixoServerText, LongTextsAreCutAtTheCharacterLimit)
{
    // Text of exactly the limit is not cut; one more character adds "...".
    EXPECT_EQ(ServerTextForLog(std::string(kMaxServerTextChars, 'a')), std::wstring(kMaxServerTextChars, L'a'));
    EXPECT_EQ(ServerTextForLog(std::string(kMaxServerTextChars + 1, 'a')),
              std::wstring(kMaxServerTextChars, L'a') + L"...");
    // Characters, not bytes: 1024 three-byte characters stay whole.
    std::string euros;
    for (std::size_t i = 0; i < kMaxServerTextChars; ++i)
        euros += "\xe2\x82\xac";
    EXPECT_EQ(ServerTextForLog(euros), std::wstring(kMaxServerTextChars, L'\u20ac'));
    // 1025 euro signs: 1024 are kept, followed by the three dots.
    EXPECT_EQ(ServerTextForLog(euros + "x").size(), kMaxServerTextChars + 3);
    // Ten megabytes of newlines: only a prefix is decoded, the 1024 kept newlines become two
    // characters each, and the dots follow, giving 2051.
    EXPECT_EQ(ServerTextForLog(std::string(10 * 1024 * 1024, '\n')).size(), 2 * kMaxServerTextChars + 3);
}

} // namespace
