#pragma once
// Test support: byte strings written as hexadecimal text ("08 0B 6A 02"), and back.

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace MoxWixo::Testing
{

// Bytes from hex digit pairs; blanks between pairs are ignored.
inline std::string Bytes(std::string_view hex)
{
    auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string out;
    int high = -1;
    for (char c : hex)
    {
        if (c == ' ')
            continue;
        if (high < 0)
        {
            high = digit(c);
        }
        else
        {
            out.push_back(static_cast<char>(high << 4 | digit(c)));
            high = -1;
        }
    }
    return out;
}

// Lower-case hex digit pairs separated by blanks.
inline std::string Hex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        auto b = static_cast<unsigned char>(bytes[i]);
        if (i)
            out.push_back(' ');
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

} // namespace MoxWixo::Testing
