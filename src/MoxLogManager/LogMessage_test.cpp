/*
 * Tests the wide log formatting: FormatString renders arguments as boost::format would and widens
 * narrow text byte by byte, FormatLogMessage reports format faults through its return value and
 * output instead of throwing, and a log call made while no log manager runs neither formats its
 * arguments nor leaves the call gate in use.
 */
#include "MoxLogManager/LogMessage.h"

#include <gtest/gtest.h>

#include <boost/format.hpp>

#include <string>

namespace
{

// Conversion letters here only shape the output, as in boost::format: %S takes wide text, %d a
// bool or an unsigned long, and %1% may appear twice.
TEST(LogMessageTest, FormatsLikeBoostFormatWithNarrowTextsAsLatin1)
{
    const char* nullNarrow = nullptr;
    const wchar_t* nullWide = nullptr;
    char mutableNarrow[] = "mutable";
    const unsigned short port = 8080;
    const unsigned long error = 10060;
    // The formatting runs while this array is built, so a call that throws ends the test before
    // any expectation is checked.
    const struct
    {
        std::wstring formatted;
        const wchar_t* expected;
    } cases[] = {
        {FormatString(L"Closing connection since no messages were received in the last %d ms", 6000),
         L"Closing connection since no messages were received in the last 6000 ms"},
        {FormatString(L"GET %S request failed, error=%#x", L"/images/a.png", 0x2745u),
         L"GET /images/a.png request failed, error=0x2745"},
        {FormatString(L"Request failed, %d", error), L"Request failed, 10060"},
        {FormatString(L"port %d of %s", port, "kitchen"), L"port 8080 of kitchen"},
        {FormatString(L"%d|%d|%d", true, false, -7), L"1|0|-7"},
        {FormatString(L"100%% of %s", std::wstring(L"lines")), L"100% of lines"},
        // Every byte is one character of the same number: no locale, no UTF-8 decoding.
        {FormatString(L"%s", "caf\xE9 \xC3\xA9\xFF"), L"caf\u00E9 \u00C3\u00A9\u00FF"},
        {FormatString(L"%s/%s", std::string("a\x80"), std::string_view("b\x9F")), L"a\u0080/b\u009F"},
        {FormatString(L"[%c%c]", 'A', '\xE4'), L"[A\u00E4]"},
        {FormatString(L"%s %s", mutableNarrow, L"\u20AC"), L"mutable \u20AC"},
        {FormatString(L"%s %s", nullNarrow, nullWide), L"(null) (null)"},
        {FormatString(L"no directives"), L"no directives"},
        {FormatString(L"%1% before %2%, %1% again", L"x", 2), L"x before 2, x again"},
        {FormatString(L"%05d|%-4s|%x", 42, "ab", 255), L"00042|ab  |ff"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.formatted, c.expected);
}

TEST(LogMessageTest, FormattingErrorsGiveTheLibrarysText)
{
    const struct
    {
        bool ok;
        std::wstring output;
        std::string expected;
    } cases[] = {
        [] {
            std::wstring out;
            bool ok = FormatLogMessage(L"%d and %d", out, 1);
            return decltype(cases[0]){ok, out, boost::io::too_few_args(1, 2).what()};
        }(),
        [] {
            std::wstring out;
            bool ok = FormatLogMessage(L"%d", out, 1, 2);
            return decltype(cases[0]){ok, out, boost::io::too_many_args(2, 1).what()};
        }(),
        [] {
            std::wstring out;
            bool ok = FormatLogMessage(L"done: 50%", out);
            return decltype(cases[0]){ok, out, boost::io::bad_format_string(0, 0).what()};
        }(),
    };
    for (const auto& c : cases)
    {
        EXPECT_FALSE(c.ok);
        // The library's error text is narrow; the output holds it converted from UTF-8, so the
        // expected text is converted the same way.
        EXPECT_EQ(c.output, Utf8ToWide(c.expected));
    }
    // FormatString lets the library's exception through, unlike FormatLogMessage.
    EXPECT_THROW(FormatString(L"%d and %d", 1), boost::io::too_few_args);

    // Starting from "old" shows that a successful format replaces the output rather than appending
    // to it.
    std::wstring out = L"old";
    EXPECT_TRUE(FormatLogMessage(L"%s=%d", out, "x", 1));
    EXPECT_EQ(out, L"x=1");
}

// Counts how often it was written to a stream.
struct CCountedMessageArgument
{
    int* writes;
};

// Each write is counted, so a count of zero proves the argument was never streamed into a message.
std::wostream& operator<<(std::wostream& stream, const CCountedMessageArgument& argument)
{
    ++*argument.writes;
    return stream << L"counted";
}

TEST(LogMessageTest, WithoutManagerNothingIsFormattedOrCounted)
{
    int writes = 0;
    LogMessage(__FILE__, __LINE__, MOX_FUNCTION_NAME, LogLevelAll, L"%s", CCountedMessageArgument{&writes});
    MOX_LOG(LogLevelCritical, L"%s", CCountedMessageArgument{&writes});
    EXPECT_EQ(writes, 0);
    // Neither call left a gated call in flight or turned a level on.
    EXPECT_EQ(CLogCallGate::GetCallsInFlight(), 0);
    EXPECT_FALSE(CLogCallGate::IsEnabled(LogLevelAll));
}

} // namespace
