#pragma once

// The encoding a byte-order mark announces. The numbers are stored and compared by the XML
// loader as well as by DetectByteOrderMark, so they are fixed: 2 and 5 are never produced.
enum class TextEncoding : int
{
    None = 0,
    Utf8 = 1,
    Utf16LittleEndian = 3,
    Utf16BigEndian = 4,
    Utf32LittleEndian = 6,
    Utf32BigEndian = 7,
};
