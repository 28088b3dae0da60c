/*
 * Parses and formats comma-separated lists of tokens, each with ';'-separated parameters.
 * ParseHeaderTokens drives a CTokenReader, which reads tokens and quoted strings and skips blanks,
 * tabs and CR LF folds. readParameters fills each token's map. Parsing stops with false at the
 * first unexpected byte, and earlier tokens stay appended.
 */
#include "MoxHttpd/HttpHeaderToken.h"

#include "MoxHttpd/HttpFieldLines.h"

#include <optional>

namespace MoxHttpd
{
namespace
{

// Holds a reference to the caller's string, which must outlive the reader; Peek has no bounds
// check and is called only after AtEnd returned false.
class CTokenReader
{
public:
    explicit CTokenReader(const std::string& text) : m_text(text) {}

    bool AtEnd() const { return m_pos >= m_text.size(); }
    char Peek() const { return m_text[m_pos]; }
    void Step() { ++m_pos; }

    // Blanks and tabs; a CR LF followed by a blank or tab is an obsolete line fold (RFC 7230 §3.2.4).
    void SkipWhiteSpace()
    {
        while (m_pos < m_text.size())
        {
            const char c = m_text[m_pos];
            if (c == ' ' || c == '\t')
                ++m_pos;
            else if (c == '\r' && m_pos + 2 < m_text.size() && m_text[m_pos + 1] == '\n' &&
                     (m_text[m_pos + 2] == ' ' || m_text[m_pos + 2] == '\t'))
                m_pos += 3;
            else
                break;
        }
    }

    std::string ReadToken()
    {
        const std::size_t start = m_pos;
        while (m_pos < m_text.size() && IsHttpTokenChar(m_text[m_pos]))
            ++m_pos;
        return m_text.substr(start, m_pos - start);
    }

    // A quoted string; a quote preceded by a backslash is taken as a plain quote. Nothing is read
    // (and nullopt returned) unless both quotes are there.
    std::optional<std::string> ReadQuoted()
    {
        if (AtEnd() || m_text[m_pos] != '"')
            return std::nullopt;
        std::string value;
        for (std::size_t i = m_pos + 1; i < m_text.size(); ++i)
        {
            const char c = m_text[i];
            if (c == '"')
            {
                // The backslash was already pushed as the previous character, so it is overwritten
                // by the quote: x\"y reads as x"y, while a backslash before any other character
                // stays.
                if (!value.empty() && m_text[i - 1] == '\\')
                {
                    value.back() = '"';
                    continue;
                }
                m_pos = i + 1;
                return value;
            }
            value.push_back(c);
        }
        return std::nullopt;
    }

private:
    const std::string& m_text;
    std::size_t m_pos = 0;
};

// The parameters after a token's ';'. False when the list reads no parameter or a parameter is
// malformed (a missing name, a '=' without a value).
bool readParameters(CTokenReader& reader, std::map<std::string, std::string>& parameters)
{
    bool first = true;
    while (true)
    {
        reader.SkipWhiteSpace();
        // At the end only a list that read at least one parameter succeeds, so "a;" fails.
        if (reader.AtEnd())
            return !first;
        if (!first)
        {
            // Any byte other than ';' ends this token's parameters and is left for
            // ParseHeaderTokens to check as ',' or end.
            if (reader.Peek() != ';')
                return true;
            reader.Step();
        }
        reader.SkipWhiteSpace();
        std::string name = reader.ReadToken();
        if (name.empty())
            return false;
        reader.SkipWhiteSpace();
        if (reader.AtEnd() || reader.Peek() != '=')
        {
            parameters[std::move(name)].clear();
            first = false;
            continue;
        }
        reader.Step();
        reader.SkipWhiteSpace();
        if (reader.AtEnd())
            return false;
        std::optional<std::string> value = reader.ReadQuoted();
        if (!value)
        {
            // An unquoted value must be a non-empty token, so "p=," fails here.
            value = reader.ReadToken();
            if (value->empty())
                return false;
        }
        // A repeated name keeps the last value: "p = 1 ; ... ;p=2" gives p=2.
        parameters[std::move(name)] = std::move(*value);
        first = false;
    }
}

} // namespace

bool ParseHeaderTokens(const std::string& value, std::vector<CHttpHeaderToken>& tokens)
{
    CTokenReader reader(value);
    while (true)
    {
        reader.SkipWhiteSpace();
        if (reader.AtEnd())
            return true;
        CHttpHeaderToken token;
        token.name = reader.ReadToken();
        if (token.name.empty())
            return false;
        reader.SkipWhiteSpace();
        if (!reader.AtEnd() && reader.Peek() == ';')
        {
            reader.Step();
            if (!readParameters(reader, token.parameters))
                return false;
        }
        tokens.push_back(std::move(token));
        reader.SkipWhiteSpace();
        if (reader.AtEnd())
            return true;
        if (reader.Peek() != ',')
            return false;
        reader.Step();
        // Only a comma at the very end fails; "a, " succeeds, because the next pass skips the
        // blank and reaches the end.
        if (reader.AtEnd())
            return false; // a trailing comma
    }
}

std::string FormatHeaderToken(const CHttpHeaderToken& token)
{
    std::string text = token.name;
    for (const auto& [name, value] : token.parameters)
    {
        text += "; ";
        text += name;
        if (!value.empty())
        {
            text += '=';
            text += value;
        }
    }
    return text;
}

std::string FormatHeaderTokens(const std::vector<CHttpHeaderToken>& tokens)
{
    std::string text;
    bool first = true;
    for (const CHttpHeaderToken& token : tokens)
    {
        if (!first)
            text += ", ";
        first = false;
        text += FormatHeaderToken(token);
    }
    return text;
}

} // namespace MoxHttpd
