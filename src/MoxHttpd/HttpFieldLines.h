#pragma once
// The field lines of a message head as RFC 9112 §5 has a recipient read them, for responses and
// requests alike:
//   - a line ends at LF, a CR before it dropped (§2.2: servers and proxies write bare LFs);
//   - the name ends at the first colon; optional whitespace on either side of the value is trimmed
//     (§5.1, RFC 9110 §5.5), so "Name:value" and "Name:   value  " read as "Name: value";
//   - a line that begins with a blank or a tab continues the field line before it, joined to its
//     value by one blank (obs-fold, §5.2);
//   - a line without a colon, one whose name is not a token (RFC 9110 §5.1), and a continuation
//     with no field line before it (§2.2) are passed over.
// Whitespace between the name and the colon is taken off the name and reported: a recipient of
// a response reads the field as a proxy forwards it (§5.1), a server refuses the request.
//
// Threads: none of its own; one reader is used by one thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace MoxHttpd
{

class CFieldLines
{
public:
    // `text` is the head after its start line, up to (not including) the empty line that ends it;
    // it must outlive the reader.
    explicit CFieldLines(std::string_view text) : m_text(text) {}

    // The next field: true with its name and value (valid until the next call), false at the end.
    bool Next(std::string_view& name, std::string_view& value);
    // Whether the field Next gave last had whitespace between its name and the colon.
    bool HadSpaceBeforeColon() const { return m_spaceBeforeColon; }

private:
    // The line from m_pos, without its line end; m_pos moves past it.
    std::string_view nextLine();
    bool startsContinuation() const;

    std::string_view m_text;
    std::size_t m_pos = 0;
    std::string m_folded; // the value of a field whose lines were folded
    bool m_spaceBeforeColon = false;
};

// RFC 9110 §5.6.2: tchar = "!" / "#" / "$" / "%" / "&" / "'" / "*" / "+" / "-" / "." / "^" / "_" /
// "`" / "|" / "~" / DIGIT / ALPHA; token = 1*tchar.
bool IsHttpTokenChar(char c);
bool IsHttpToken(std::string_view text);

} // namespace MoxHttpd
