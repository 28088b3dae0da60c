/*
 * Defines the named colour constants and text conversion for CColor. ToText and ToUpperText print
 * the three channels as "0x" followed by two hex digits per channel, through Format. FromText
 * reads that form back and accepts short or cut-off input.
 */
#include "window/Color.h"

#include "common/StringUtils.h"

#include <cwchar>

const CColor CColor::Black(0, 0, 0);
const CColor CColor::White(255, 255, 255);
const CColor CColor::Grey(128, 128, 128);
const CColor CColor::Red(255, 0, 0);
const CColor CColor::Green(0, 255, 0);
const CColor CColor::Blue(0, 0, 255);
const CColor CColor::Yellow(255, 255, 0);
const CColor CColor::Magenta(255, 0, 255);
const CColor CColor::Cyan(0, 255, 255);
const CColor CColor::Silver(192, 192, 192);
const CColor CColor::None = CColor::MakeNone();

namespace
{

std::wstring Format(const CColor& color, const wchar_t* format)
{
    wchar_t text[16];
    // 16 wide characters are enough: "0x", six digits and the terminator take 9, since each
    // channel is at most 255.
    std::swprintf(text, 16, format, unsigned(color.GetRed()), unsigned(color.GetGreen()), unsigned(color.GetBlue()));
    return text;
}

} // namespace

CColor CColor::FromText(const std::wstring& text)
{
    // The pattern "0x%2x%2x%2x": each number takes at most two digits and the first character
    // that is not a digit ends the reading.
    std::uint8_t parts[3] = {0, 0, 0};
    // Only a lower-case "0x" prefix is accepted; "0X..." or text with no prefix gives black.
    if (text.size() >= 2 && text[0] == L'0' && text[1] == L'x')
    {
        std::size_t at = 2;
        for (auto& part : parts)
        {
            int value = -1;
            // "0xf0a" reads red as f0 = 240 and green as a single digit a = 10 when the text ends,
            // and blue stays 0, giving (240, 10, 0).
            for (int digits = 0; digits < 2 && at < text.size(); ++digits)
            {
                const int digit = HexDigitValue(text[at]);
                if (digit < 0)
                    break;
                value = (value < 0 ? 0 : value * 16) + digit;
                ++at;
            }
            // A channel with no digit stops the reading, and it and any later channels stay 0;
            // "0xzz" gives black.
            if (value < 0)
                break;
            part = std::uint8_t(value);
        }
    }
    return CColor(parts[0], parts[1], parts[2]);
}

std::wstring CColor::ToText() const
{
    return Format(*this, L"0x%02x%02x%02x");
}

std::wstring CColor::ToUpperText() const
{
    return Format(*this, L"0x%02X%02X%02X");
}
