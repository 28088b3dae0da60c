/*
 * Tests the printf-style log call end to end against a recorder: the queued text, its call site,
 * the cut and conversion-failure texts, and the gate's early exits. It also tests FormatMessageV.
 */
#include "MoxLogManager/LogFormattedMessage.h"

#include "MoxLogManager/LogTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <string>

namespace
{

// The error prefix followed by the C library's description of EILSEQ, the cause the conversion
// failures below report.
const std::wstring kNotConvertible = L"error formatting message: Invalid or incomplete multibyte or wide character";

TEST(LogFormattedMessageTest, QueuesTheFormattedTextWithItsCallSite)
{
    CLogRecorder recorder;
    const std::wstring host = L"kitchen-1";
    // %#x of 0x2745 gives 0x2745 and %.2f of 1.5 gives 1.50; the narrow %s argument is ASCII, so
    // it converts.
    MOX_LOG_FORMATTED(LogLevelCritical, L"%ls:%u refused, error=%#x (%s, %ld ms, %.2f)", host.c_str(), 8080u, 0x2745u,
                      "retrying", 6000L, 1.5);
    ASSERT_TRUE(recorder.WaitFor(L"refused")) << "the entry was not written";
    EXPECT_EQ(recorder.Messages().back(), L"kitchen-1:8080 refused, error=0x2745 (retrying, 6000 ms, 1.50)");
    const std::wstring file = recorder.FileText();
    // FormatEntry writes the source file without its directories, right after the level name.
    EXPECT_NE(file.find(L",Critical,LogFormattedMessage_test.cpp,"), std::wstring::npos) << file;
    // The function field holds the gtest-generated test body, whose class name contains the test
    // name.
    EXPECT_NE(file.find(L"QueuesTheFormattedTextWithItsCallSite"), std::wstring::npos) << file;
}

TEST(LogFormattedMessageTest, TextIsCutAfter1023CharactersAndBadTextIsNamed)
{
    CLogRecorder recorder;
    const std::wstring exact(kFormattedMessageLimit, L'x');
    const std::wstring longer(5000, L'y');
    MOX_LOG_FORMATTED(LogLevelGeneral, L"%ls", exact.c_str());
    MOX_LOG_FORMATTED(LogLevelGeneral, L"%ls", longer.c_str());
    // Narrow text converts as the locale says; the client's "C" locale converts ASCII only.
    MOX_LOG_FORMATTED(LogLevelGeneral, L"caf%s", "\xC3\xA9");
    MOX_LOG_FORMATTED(LogLevelGeneral, L"last");
    ASSERT_TRUE(recorder.WaitFor(L"last")) << "the last entry was not written";
    const std::vector<std::wstring> messages = recorder.Messages();
    // The cut text is queued as a normal entry, not as an error, so each of the four calls yields
    // one message.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], exact);
    EXPECT_EQ(messages[1], longer.substr(0, kFormattedMessageLimit));
    EXPECT_EQ(messages[2], kNotConvertible);
}

TEST(LogFormattedMessageTest, MaskedLevelOrNoManagerDoesNothing)
{
    int evaluated = 0;
    // No manager yet and the mask is 0, so the macro never evaluates its arguments.
    MOX_LOG_FORMATTED(LogLevelCritical, L"%d", ++evaluated);
    // Called directly, the arguments are evaluated, but the unchecked call stops at the gate.
    LogFormattedMessage(__FILE__, __LINE__, MOX_FUNCTION_NAME, LogLevelCritical, L"no manager %d", 1);
    EXPECT_EQ(evaluated, 0);
    EXPECT_EQ(CLogCallGate::GetCallsInFlight(), 0);

    CLogRecorder recorder;
    CLogManager::SetLogLevel(LogLevelCritical);
    MOX_LOG_FORMATTED(LogLevelNetwork, L"%d", ++evaluated);
    LogFormattedMessage(__FILE__, __LINE__, MOX_FUNCTION_NAME, LogLevelNetwork, L"masked %d", 2);
    // A level with several bits is written when any of them is enabled.
    LogFormattedMessage(__FILE__, __LINE__, MOX_FUNCTION_NAME, LogLevelNetwork | LogLevelCritical, L"shown %d", 3);
    ASSERT_TRUE(recorder.WaitFor(L"shown 3")) << "the enabled entry was not written";
    EXPECT_EQ(evaluated, 0);
    // Only the entry with an enabled bit was queued.
    EXPECT_EQ(recorder.Messages(), std::vector<std::wstring>{L"shown 3"});
    EXPECT_EQ(CLogCallGate::GetCallsInFlight(), 0);
}

std::wstring Format(const wchar_t* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::wstring text = FormatMessageV(format, arguments);
    va_end(arguments);
    return text;
}

TEST(LogFormattedMessageTest, FormatMessageVGivesTheWholeTextOrNothing)
{
    const std::wstring longer(5000, L'z');
    // %05d pads 42 to 00042 and %x of 255 gives ff.
    EXPECT_EQ(Format(L"%ls|%05d|%x", L"ab", 42, 255u), L"ab|00042|ff");
    // Unlike the log call, FormatMessageV has no 1023-character limit.
    EXPECT_EQ(Format(L"%ls", longer.c_str()), longer);
    EXPECT_EQ(Format(L""), L"");
    errno = 0;
    // A non-ASCII byte cannot convert in the C locale: the result is empty and errno gives the
    // cause.
    EXPECT_EQ(Format(L"caf%s", "\xE9"), L"");
    EXPECT_EQ(errno, EILSEQ);
    errno = 0;
    EXPECT_EQ(FormatMessageV(nullptr, nullptr), L"");
    EXPECT_EQ(errno, EINVAL);
}

} // namespace
