/*
 * Converts between four unsigned parts and dotted text, and orders versions. The text constructor
 * shares one cursor with ReadPart: each call consumes one field and stops on the first non-digit,
 * which must then be '.' for the next field to be read.
 */
#include "common/Version.h"

#include <cwctype>
#include <limits>
#include <tuple>

namespace
{

// One field as scanf's "%u" reads it: white space skipped, an optional '+', at least one digit.
// The parts are unsigned, so a '-' ends the text; a number above 32 bits is held at the maximum.
bool ReadPart(const std::wstring& text, size_t& at, uint32_t& value)
{
    while (at < text.size() && std::iswspace(static_cast<wint_t>(text[at])))
        ++at;
    if (at < text.size() && text[at] == L'+')
        ++at;
    if (at >= text.size() || text[at] < L'0' || text[at] > L'9')
        return false;
    uint64_t v = 0;
    for (; at < text.size() && text[at] >= L'0' && text[at] <= L'9'; ++at)
    {
        v = v * 10 + static_cast<uint64_t>(text[at] - L'0');
        // Holding v at one past the 32-bit maximum keeps v*10+digit within 64 bits on later digits
        // while still marking the field as too large; the final assignment then clamps it to
        // 4294967295.
        if (v > std::numeric_limits<uint32_t>::max())
            v = std::numeric_limits<uint32_t>::max() + uint64_t{1};
    }
    value = v > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(v);
    return true;
}

} // namespace

CVersion::CVersion(uint32_t major, uint32_t minor, uint32_t build, uint32_t revision)
    : m_major(major), m_minor(minor), m_build(build), m_revision(revision)
{}

CVersion::CVersion(const std::wstring& text)
{
    uint32_t parts[4] = {0, 0, 0, 0};
    size_t at = 0;
    int converted = 0;
    while (converted < 4)
    {
        if (converted > 0)
        {
            // The dot must follow the digits directly, so "1 .2.3" stops after one field and the
            // version stays 0.0.0.0.
            if (at >= text.size() || text[at] != L'.')
                break;
            ++at;
        }
        if (!ReadPart(text, at, parts[converted]))
            break;
        ++converted;
    }
    // "1.2.3x" stops at 'x' with three fields read; parts[3] keeps its initial 0, giving 1.2.3.0.
    if (converted >= 3)
    {
        m_major = parts[0];
        m_minor = parts[1];
        m_build = parts[2];
        m_revision = parts[3];
    }
}

std::wstring CVersion::ToString() const
{
    return std::to_wstring(m_major) + L'.' + std::to_wstring(m_minor) + L'.' + std::to_wstring(m_build) + L'.' +
           std::to_wstring(m_revision);
}

bool CVersion::operator<(const CVersion& other) const
{
    return std::tie(m_major, m_minor, m_build, m_revision) <
           std::tie(other.m_major, other.m_minor, other.m_build, other.m_revision);
}
