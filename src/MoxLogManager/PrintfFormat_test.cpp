/*
 * Tests CheckFormatFor, which checks a wide printf-style format against the types of the arguments
 * given as template parameters and returns an EFormatError. Two static_asserts run the check at
 * compile time. Two table-driven tests then cover the run-time side: one requires
 * EFormatError::None for formats that fit their arguments, and the other requires the named error
 * for each faulty one. Every case carries a label that is streamed into the failure message.
 */
#include "MoxLogManager/PrintfFormat.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace
{

using MoxPrintf::CheckFormatFor;
using MoxPrintf::EFormatError;

// The checks run while compiling, where the log call uses them.
static_assert(CheckFormatFor<int, const wchar_t*>(L"%d %ls") == EFormatError::None);
// Two %d directives are given only one int, so the second directive finds no argument.
static_assert(CheckFormatFor<int>(L"%d and %d") == EFormatError::TooFewArguments);

// Each directive takes its arguments in order: "%.*s" takes an int precision and then the text,
// and "%*.*f" takes an int width, an int precision and then the double.
TEST(PrintfFormatTest, FormatsThatFitTheirArguments)
{
    const struct
    {
        // Computed once, when the array is initialised.
        EFormatError result;
        // Printed with a failing expectation so the case can be identified.
        const char* what;
    } cases[] = {
        {CheckFormatFor<>(L"no directives, 100%%"), "no arguments"},
        {CheckFormatFor<int, unsigned, unsigned short, char, bool>(L"%d %u %hu %c %i"), "32-bit and promoted"},
        {CheckFormatFor<long, unsigned long, long long, std::size_t, std::int64_t>(L"%ld %lu %lld %zu %jd"), "64-bit"},
        {CheckFormatFor<std::uint32_t, std::uint32_t>(L"%#x %08X"), "flags and width"},
        {CheckFormatFor<int, const char*>(L"%.*s"), "precision from an argument"},
        {CheckFormatFor<int, int, double>(L"%*.*f"), "width and precision from arguments"},
        {CheckFormatFor<const char*, char*, const wchar_t*, wchar_t*>(L"%s %s %ls %ls"), "texts"},
        {CheckFormatFor<wchar_t>(L"%lc"), "a wide character"},
        {CheckFormatFor<float, double, long double>(L"%f %g %Le"), "floating point"},
        {CheckFormatFor<const void*, const char*, std::nullptr_t>(L"%p %p %p"), "pointers"},
        {CheckFormatFor<int>(L"%-+ #0'5d"), "every flag"},
    };
    // EXPECT_EQ does not stop the test, so every failing case is reported, not only the first.
    for (const auto& c : cases)
        EXPECT_EQ(c.result, EFormatError::None) << c.what;
}

// For "%*s", the width consumes the first argument. A lone int leaves %s with nothing, which gives
// TooFewArguments. A lone const char* is the wrong type for the width, which gives
// WrongArgumentType.
TEST(PrintfFormatTest, FaultsAreNamed)
{
    const struct
    {
        EFormatError result;
        EFormatError expected;
        const char* what;
    } cases[] = {
        {CheckFormatFor<int>(L"%d %d"), EFormatError::TooFewArguments, "one argument short"},
        {CheckFormatFor<int>(L"%*s"), EFormatError::TooFewArguments, "the width takes one"},
        {CheckFormatFor<const char*>(L"%*s"), EFormatError::WrongArgumentType, "the width takes an int"},
        {CheckFormatFor<int, int>(L"%d"), EFormatError::TooManyArguments, "one argument over"},
        {CheckFormatFor<>(L"50%"), EFormatError::IncompleteDirective, "a lone percent sign"},
        {CheckFormatFor<long>(L"%l"), EFormatError::IncompleteDirective, "a length without conversion"},
        {CheckFormatFor<int>(L"%k"), EFormatError::UnknownConversion, "no such conversion"},
        {CheckFormatFor<int>(L"%Ld"), EFormatError::UnknownConversion, "L is for long double"},
        {CheckFormatFor<const char*>(L"%hs"), EFormatError::UnknownConversion, "h on text"},
        {CheckFormatFor<const wchar_t*>(L"%s"), EFormatError::WrongArgumentType, "wide text for %s"},
        {CheckFormatFor<const char*>(L"%ls"), EFormatError::WrongArgumentType, "narrow text for %ls"},
        {CheckFormatFor<std::wstring>(L"%ls"), EFormatError::WrongArgumentType, "a string object"},
        {CheckFormatFor<long>(L"%d"), EFormatError::WrongArgumentType, "64 bits for %d"},
        {CheckFormatFor<int>(L"%ld"), EFormatError::WrongArgumentType, "32 bits for %ld"},
        {CheckFormatFor<double>(L"%d"), EFormatError::WrongArgumentType, "a double for %d"},
        {CheckFormatFor<int>(L"%f"), EFormatError::WrongArgumentType, "an int for %f"},
        {CheckFormatFor<double>(L"%Lf"), EFormatError::WrongArgumentType, "a double for %Lf"},
        {CheckFormatFor<int>(L"%p"), EFormatError::WrongArgumentType, "an int for %p"},
        {CheckFormatFor<int*>(L"%n"), EFormatError::WritesThroughArgument, "%n"},
        {CheckFormatFor<int>(L"%1$d"), EFormatError::PositionalArgument, "positional"},
        {CheckFormatFor<const char*>(L"%S"), EFormatError::WindowsTextDirective, "%S"},
        {CheckFormatFor<int>(L"%C"), EFormatError::WindowsTextDirective, "%C"},
        {CheckFormatFor<>(nullptr), EFormatError::IncompleteDirective, "no format"},
    };
    // Compares each result with its own expected error and labels any mismatch.
    for (const auto& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.what;
}

} // namespace
