/*
 * Holds the process-wide roots that redirect system-file reads, plus the readers built on them.
 * The roots live in a function-local static, seeded once from DefaultSystemFileRoots and guarded
 * by a separate mutex. GetSystemFileRoots returns a copy taken under the lock and
 * SetSystemFileRoots replaces the whole struct, so SystemPath sees either the old roots or the new
 * ones. ReadFileLimited reads a file in chunks up to a size cap, and ReadSystemAttribute trims one
 * trailing newline from such a read. ReadAssignment parses shell-style KEY=value text that has
 * already been read into memory.
 */
#include "sysinfo/SystemFiles.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace
{
std::mutex& rootsLock()
{
    // A function-local static is constructed on first use, so callers in other translation units
    // can lock it during their own static initialisation.
    static std::mutex lock;
    return lock;
}

SystemFileRoots& currentRoots()
{
    // Initialised once, on the first call, from the defaults; after that only SetSystemFileRoots
    // changes it, so FileSystemRoot and LibraryFolder start empty.
    static SystemFileRoots roots = DefaultSystemFileRoots();
    return roots;
}
} // namespace

SystemFileRoots DefaultSystemFileRoots()
{
    SystemFileRoots roots;
    // An empty variable counts as unset and falls through to the default location.
    if (const char* registry = std::getenv("MOX_REGISTRY_ROOT"); registry && *registry)
    {
        roots.RegistryRoot = registry;
    }
    else
    {
        const char* data = std::getenv("PROGRAMDATA");
        // With PROGRAMDATA unset or empty the base is /var/lib, and the fixed registry subfolder
        // path is appended to it.
        roots.RegistryRoot = std::string(data && *data ? data : "/var/lib") + "/Velmora/Tessaweave/Registry";
    }
    return roots;
}

SystemFileRoots GetSystemFileRoots()
{
    std::lock_guard<std::mutex> guard(rootsLock());
    // The lock is held while the struct is copied out, so a concurrent SetSystemFileRoots can
    // never hand back a half-written value.
    return currentRoots();
}

void SetSystemFileRoots(const SystemFileRoots& roots)
{
    std::lock_guard<std::mutex> guard(rootsLock());
    currentRoots() = roots;
}

std::string SystemPath(const std::string& absolutePath)
{
    // Plain concatenation with no separator, so absolutePath must begin with '/': root "/tmp/x"
    // plus "/sys/class/net" gives "/tmp/x/sys/class/net", and an empty root leaves the path
    // unchanged.
    return GetSystemFileRoots().FileSystemRoot + absolutePath;
}

std::optional<std::string> ReadFileLimited(const std::string& path, std::size_t maxBytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        return std::nullopt;
    }
    // /sys and /proc report sizes that mean nothing, so read until the end, one byte past the limit.
    std::string text;
    char chunk[4096];
    // The final partial chunk sets failbit but still reports gcount() > 0, so its tail is
    // appended; the loop stops only when a read yields no bytes.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
    {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        // With maxBytes 4096, a 4096-byte file passes and the next read adds nothing; a 4097-byte
        // file reaches 4097 on the second chunk and is rejected.
        if (text.size() > maxBytes)
        {
            return std::nullopt;
        }
    }
    // eof and failbit are expected once the end is reached; only badbit marks a real read error.
    if (in.bad())
    {
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> ReadSystemAttribute(const std::string& path)
{
    auto text = ReadFileLimited(path, 4096);
    // Only one '\n' is removed, so a '\r' or a second newline stays. An empty file gives an empty
    // string, not nullopt.
    if (text && !text->empty() && text->back() == '\n')
    {
        text->pop_back();
    }
    return text;
}

std::optional<std::string> ReadAssignment(const std::string& fileText, const std::string& key)
{
    std::istringstream lines(fileText);
    std::string line;
    std::optional<std::string> found;
    while (std::getline(lines, line))
    {
        // Leading spaces and tabs are skipped; blank lines and '#' comment lines are ignored.
        std::size_t start = line.find_first_not_of(" \t");
        // The key must be followed directly by '=', so "NAMEX=..." and "NAME =..." do not match
        // "NAME".
        if (start == std::string::npos || line[start] == '#' || line.compare(start, key.size(), key) != 0 ||
            line.size() <= start + key.size() || line[start + key.size()] != '=')
        {
            continue;
        }
        std::string raw = line.substr(start + key.size() + 1);
        // Trailing CR, space and tab are trimmed before unquoting, so files with CRLF line ends
        // parse the same as LF files.
        while (!raw.empty() && (raw.back() == '\r' || raw.back() == ' ' || raw.back() == '\t'))
        {
            raw.pop_back();
        }
        std::string value;
        char quote = 0;
        // A small quote state machine: raw "Kiosk \"OS\"" opens a double quote, copies the
        // characters, takes each backslash-escaped quote literally and closes the quote at the
        // end, giving Kiosk "OS". Inside single quotes a backslash is literal, a trailing lone
        // backslash is kept, and an unclosed quote keeps the rest of the line.
        for (std::size_t i = 0; i < raw.size(); ++i)
        {
            char c = raw[i];
            if (quote == 0 && (c == '"' || c == '\''))
            {
                quote = c;
            }
            else if (quote != 0 && c == quote)
            {
                quote = 0;
            }
            else if (c == '\\' && quote != '\'' && i + 1 < raw.size())
            {
                value += raw[++i];
            }
            else
            {
                value += c;
            }
        }
        found = value; // the last assignment wins, as when the file is sourced
    }
    // nullopt when the key never appears; "KEY=" yields an empty string.
    return found;
}
