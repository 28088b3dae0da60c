#pragma once

// Text conversion and small string helpers.
//
// Wide text is std::wstring, UTF-32 on this platform. Every wide string these functions return
// holds Unicode scalar values only: never a surrogate, never a value above U+10FFFF. Whatever
// cannot be converted is replaced by U+FFFD, following the "maximal subpart" practice of the
// Unicode Standard (§3.9, U+FFFD substitution): each maximal prefix of a well-formed sequence,
// or each byte that starts none, becomes one U+FFFD.
//
// Lengths are signed so that a length computed as a negative number gives an empty result
// instead of a huge read; destination sizes are size_t. All functions are stateless and may be
// called from any thread; none throws except std::bad_alloc.

#include "common/TextEncoding.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// UTF-32 wide text -> UTF-8. Embedded NULs are converted like any other character.
std::string WideToUtf8(const wchar_t* text, std::ptrdiff_t length);
std::string WideToUtf8(std::wstring_view text);

// UTF-8 -> wide text; invalid sequences become U+FFFD (maximal subparts).
std::wstring Utf8ToWide(const char* bytes, std::ptrdiff_t length);
std::wstring Utf8ToWide(std::string_view bytes);

// UTF-8 up to its terminating NUL -> wide text; a null pointer gives the empty string.
std::wstring Utf8ToUtf16(const char* text);

// Well-formed UTF-8 as RFC 3629 §4 defines it (no overlongs, no surrogates, nothing past
// U+10FFFF, no truncated sequence). An empty input is valid, a negative length is not.
bool IsValidUtf8(const char* bytes, std::ptrdiff_t length);
bool IsValidUtf8(std::string_view bytes);

// Wide text <-> the bytes of UTF-16LE (the encoding of the log and XML files). No byte-order
// mark is written or stripped here. Lone surrogates and an odd last byte become U+FFFD.
std::string WideToUtf16Le(std::wstring_view text);
std::wstring Utf16LeToWide(const char* bytes, std::ptrdiff_t length);
std::wstring Utf16LeToWide(std::string_view bytes);

// Removes U+0020 (only that: tabs stay) from both ends; returns whether the length changed.
bool TrimSpaces(std::string& text);
bool TrimSpaces(std::wstring& text);

// Appends the parts of text between delimiters to parts (which is not cleared). A text ending
// with the delimiter gets one more, empty, part unless removeEmpty is set: "a,b," gives "a", "b"
// and "". An empty text appends nothing.
void SplitString(const std::wstring& text, wchar_t delimiter, std::vector<std::wstring>& parts, bool removeEmpty);
void SplitString(const std::string& text, char delimiter, std::vector<std::string>& parts, bool removeEmpty);

std::string IntToString(const int& value);

// Sets the C library's locale, every category, to the one the system's settings name: on Linux
// the environment's LC_ALL, LC_* and LANG, which play the part of Windows' ANSI code page. The
// new locale's name, or null when the environment names a locale that is not installed (the
// locale then stays as it was). The client itself never calls it and runs in the "C" locale.
const char* SetLocaleFromCodePage();

// Fixed notation with precision digits after the point, precision clamped to 0..10; always
// the "C" conventions ('.' as the point, no grouping).
std::string DoubleToString(int precision, double value);
std::wstring DoubleToWString(int precision, double value);

// Bounded copies. The source, with its terminating NUL, must fit the destination's real size;
// when it does not (or a pointer is null, or the size is 0) the result is false and a
// destination of at least one element is left as the empty string.
bool SafeCopyString(wchar_t* destination, std::size_t destinationSize, const wchar_t* source);
bool SafeCopyString(char* destination, std::size_t destinationSize, const char* source);
// As SafeCopyString, copying at most count characters of the source.
bool SafeCopyStringN(wchar_t* destination, std::size_t destinationSize, const wchar_t* source, std::size_t count);
// The first two characters of source (fewer when it is shorter), NUL-terminated.
bool CopyTwoChars(char (&destination)[3], const char* source);

// Conversions through the C library's current locale (LC_CTYPE), at most maximum characters
// (wide) or bytes (narrow) plus the terminator. The result is a new[] array the caller frees
// with delete[]; null for a null text, a maximum below 1 or text the locale cannot convert.
wchar_t* MultiByteToWideAlloc(const char* text, std::ptrdiff_t maximum);
char* WideToMultiByteAlloc(const wchar_t* text, std::ptrdiff_t maximum);

// The encoding whose byte-order mark begins bytes; the four-byte marks are tested first, so
// FF FE 00 00 is UTF-32LE, not UTF-16LE. None for a null pointer or no mark.
TextEncoding DetectByteOrderMark(const char* bytes, std::size_t length);

// Whether text begins with prefix, compared character by character after upper-casing in the
// global locale. An empty prefix is a prefix of everything.
bool StartsWithNoCase(const std::wstring& prefix, const std::wstring& text);

// C0 and C1 controls, DEL and the Unicode line and paragraph separators: characters that would
// break a line of a log, or forge one, in whatever shows it.
bool IsLineBreakingControl(wchar_t c);
// Appends such a character written out: "\r", "\n", "\t", "\xHH" up to U+00FF, "\uHHHH" above.
void AppendControlEscape(std::wstring& text, wchar_t c);

// The value of one hexadecimal digit, either case; -1 for any other character.
int HexDigitValue(wchar_t c);
