#pragma once
// Date and time pictures in the notation of the Windows locale formatting calls (GetDateFormatW,
// GetTimeFormatW): runs of d, M, y, g in date pictures and h, H, m, s, t in time pictures, text in
// single quotes copied as it stands ('' is one quote), anything else copied. Names and
// designators are English. Pictures come from the display server, so the text is bounded.

#include "platform/WinTime.h"

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr std::uint32_t LOCALE_INVARIANT = 0x007F;
inline constexpr std::uint32_t LOCALE_USER_DEFAULT = 0x0400;
inline constexpr std::uint32_t LOCALE_SYSTEM_DEFAULT = 0x0800;

// The longest text a picture may produce; a picture that would produce more gives no text.
inline constexpr std::size_t MaxPictureTextLength = 1024;

// A null picture stands for the English short forms, "M/d/yyyy" and "h:mm:ss tt".
// Both return false, with an empty text, when the result would be longer than the bound.
bool FormatDatePicture(const SYSTEMTIME& time, const wchar_t* picture, std::wstring& text);
bool FormatTimePicture(const SYSTEMTIME& time, const wchar_t* picture, std::wstring& text);
