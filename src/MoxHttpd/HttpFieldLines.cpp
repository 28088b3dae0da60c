/*
 * Reads the field lines of a message head one field at a time. nextLine cuts the text at each LF
 * and drops a trailing CR. startsContinuation looks ahead for a line opening with a blank or tab.
 * Next combines the two to skip unusable lines, trim name and value, and join obs-folded
 * continuations into m_folded. The only moving state is the cursor m_pos, which moves forward
 * only. A returned value points into the source text or into m_folded, so a folded value is
 * overwritten by the next folded field.
 */
#include "MoxHttpd/HttpFieldLines.h"

#include <algorithm>

namespace MoxHttpd
{
namespace
{

// RFC 9110 §5.6.3: OWS = *( SP / HTAB ).
bool isBlankOrTab(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimBlanksAndTabs(std::string_view text)
{
    while (!text.empty() && isBlankOrTab(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlankOrTab(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

bool IsHttpTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c)
    {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

bool IsHttpToken(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), IsHttpTokenChar);
}

std::string_view CFieldLines::nextLine()
{
    // find returns npos when no LF remains, and min turns that into the text's size, so the last
    // line runs to the end and m_pos stays at size rather than passing it.
    const std::size_t end = std::min(m_text.find('\n', m_pos), m_text.size());
    std::string_view line = m_text.substr(m_pos, end - m_pos);
    m_pos = end < m_text.size() ? end + 1 : end;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

bool CFieldLines::startsContinuation() const
{
    return m_pos < m_text.size() && isBlankOrTab(m_text[m_pos]);
}

bool CFieldLines::Next(std::string_view& name, std::string_view& value)
{
    while (m_pos < m_text.size())
    {
        const std::string_view line = nextLine();
        const std::size_t colon = line.find(':');
        // A continuation here has no field line before it that was read (RFC 9112 §2.2), or
        // continues a line passed over: either way it is passed over too.
        if (line.empty() || isBlankOrTab(line.front()) || colon == std::string_view::npos)
            continue;
        std::string_view fieldName = line.substr(0, colon);
        const std::size_t nameEnd = fieldName.find_last_not_of(" \t");
        // An all-blank name gives npos, and npos + 1 wraps to 0, so the flag is set whenever the
        // name had any trailing blank or tab, and cleared for an empty name.
        m_spaceBeforeColon = nameEnd + 1 != fieldName.size();
        fieldName = fieldName.substr(0, nameEnd == std::string_view::npos ? 0 : nameEnd + 1);
        if (!IsHttpToken(fieldName))
        {
            while (startsContinuation())
                (void)nextLine(); // the rest of a line passed over
            continue;
        }
        value = trimBlanksAndTabs(line.substr(colon + 1));
        if (startsContinuation())
        {
            // RFC 9112 §5.2: each obs-fold is replaced by one blank before the value is read.
            m_folded.assign(value);
            while (startsContinuation())
            {
                const std::string_view more = trimBlanksAndTabs(nextLine());
                // A continuation of only blanks adds nothing and no separator, so lines "A: x", "
                // ", " y" give the value "x y".
                if (more.empty())
                    continue;
                if (!m_folded.empty())
                    m_folded += ' ';
                m_folded.append(more);
            }
            value = m_folded;
        }
        name = fieldName;
        return true;
    }
    return false;
}

} // namespace MoxHttpd
