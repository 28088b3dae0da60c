#include "MoxHttpd/HttpUtils.h"

#include "MoxLogManager/LogTestSupport.h"

#include <gtest/gtest.h>

namespace
{

struct DecodeCase
{
    const char* text;
    std::string decoded;
    int failsAt; // the position of the '%' that is logged, or -1
};

TEST(UrlDecode, DecodesTwoDigitEscapesAndRefusesAnythingShorter)
{
    const DecodeCase cases[] = {
        {"a%20b", "a b", -1},
        {"a+b", "a+b", -1}, // '+' is a blank only in forms, not in a URI
        {"%41%62%7e", "Ab~", -1},
        {"%C3%BC", "\xC3\xBC", -1},
        {"%00", std::string(1, '\0'), -1},
        {"", "", -1},
        {"100%", "", 3},
        {"%4G", "", 0}, // one digit: refused, not read as 0x04 with the 'G' swallowed
        {"ab%4", "", 2},
        {"%", "", 0},
        {"x%zz", "", 1},
    };
    CLogRecorder log;
    for (const DecodeCase& c : cases)
        EXPECT_EQ(MoxHttpd::UrlDecode(c.text), c.decoded) << c.text;
    const std::wstring text = log.FileText();
    for (const DecodeCase& c : cases)
    {
        if (c.failsAt < 0)
            continue;
        const std::wstring line =
            L"Failed to decode URL '" + Utf8ToWide(c.text) + L"' at character " + std::to_wstring(c.failsAt);
        EXPECT_NE(text.find(L",Critical,"), std::wstring::npos);
        EXPECT_NE(text.find(line), std::wstring::npos) << c.text;
    }
}

} // namespace
