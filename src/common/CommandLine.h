// The command line as a vector of arguments, split by the Windows rules that our options and the
// texts handed to restarts were written for:
//  - arguments are separated by spaces and tabs outside double quotes;
//  - the first argument (the program) ends at the first space or tab, or, when it begins with a
//    quote, at the next quote; backslashes are not special in it;
//  - elsewhere, 2n backslashes before a quote give n backslashes and the quote opens or closes a
//    quoted part, 2n+1 backslashes before a quote give n backslashes and a literal quote, and
//    backslashes before anything else stay as they are;
//  - inside a quoted part, two quotes in a row give one literal quote;
//  - an unclosed quoted part runs to the end of the line.
#pragma once

#include <string>
#include <vector>

// The process's arguments, the program first (read from /proc/self/cmdline, already split).
std::vector<std::wstring> GetCommandLineArguments();

// Splits a whole command line, the program first. A null or empty line gives the running program's
// path alone, as the platform's splitter does.
std::vector<std::wstring> SplitCommandLine(const wchar_t* line);

// Splits an argument text (no program in front), as the parameters of RunProgram are split.
std::vector<std::wstring> SplitArgumentText(const std::wstring& text);

// The process's arguments joined into one line that SplitCommandLine splits back into them.
std::wstring GetCommandLineText();

// One argument quoted (only when needed) so that SplitArgumentText reads it back unchanged.
std::wstring QuoteCommandLineArgument(const std::wstring& argument);
