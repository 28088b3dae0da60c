#include "common/XmlDocument.h"

#include "common/FileReplacement.h"
#include "common/StringUtils.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// A save's temporary is the file's name, this and six letters or digits.
const std::string kXmlTemporaryInfix(".save-");

// Upper bound of the element nesting of UTF-8 XML text, counted without parsing: start tags
// that are not self-closing open a level, end tags close one; comments, CDATA sections,
// processing instructions and declarations are skipped, quoted attribute values are passed over.
// Malformed text may count too high, never too low; TinyXML reports what is wrong with it.
int MaxNestingDepth(const std::string& text)
{
    int depth = 0;
    int deepest = 0;
    size_t at = 0;
    auto skipPast = [&](const char* end) {
        const size_t found = text.find(end, at);
        at = found == std::string::npos ? text.size() : found + std::strlen(end);
    };
    while ((at = text.find('<', at)) != std::string::npos)
    {
        if (text.compare(at, 4, "<!--") == 0)
        {
            at += 4;
            skipPast("-->");
        }
        else if (text.compare(at, 9, "<![CDATA[") == 0)
        {
            at += 9;
            skipPast("]]>");
        }
        else if (text.compare(at, 2, "<?") == 0 || text.compare(at, 2, "<!") == 0)
        {
            ++at;
            skipPast(">");
        }
        else if (text.compare(at, 2, "</") == 0)
        {
            --depth;
            ++at;
            skipPast(">");
        }
        else
        {
            char quote = 0;
            bool selfClosing = false;
            for (++at; at < text.size(); ++at)
            {
                const char c = text[at];
                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                {
                    quote = c;
                }
                else if (c == '>')
                {
                    selfClosing = text[at - 1] == '/';
                    ++at;
                    break;
                }
            }
            if (!selfClosing && ++depth > deepest)
                deepest = depth;
        }
    }
    return deepest;
}

bool ParseUtf8Text(TiXmlDocument& document, const std::string& text)
{
    if (MaxNestingDepth(text) > kXmlMaxDepth)
    {
        document.SetError(TiXmlBase::TIXML_ERROR, nullptr, nullptr, TIXML_ENCODING_UTF8);
        return false;
    }
    // The encoding is given, so TinyXML keeps characters above 127 (character references among
    // them) as UTF-8 instead of guessing a legacy encoding.
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    return !document.Error();
}

// The text of XML bytes whose encoding is known, as UTF-8 with invalid sequences replaced.
std::string TextAsUtf8(const char* bytes, size_t length, TextEncoding encoding, bool hasMark)
{
    if (encoding == TextEncoding::Utf8)
    {
        const size_t skip = hasMark ? 3 : 0;
        return WideToUtf8(Utf8ToWide(bytes + skip, static_cast<std::ptrdiff_t>(length - skip)));
    }
    const size_t skip = hasMark ? 2 : 0;
    const size_t units = (length - skip) / 2;
    return WideToUtf8(Utf16LeToWide(bytes + skip, static_cast<std::ptrdiff_t>(2 * units)));
}

void RecordOpenFailure(TiXmlDocument& document)
{
    if (!document.Error())
        document.SetError(TiXmlBase::TIXML_ERROR_OPENING_FILE, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
}

bool ReadWhole(int fd, std::string& bytes, size_t size)
{
    bytes.resize(size);
    size_t done = 0;
    while (done < size)
    {
        const ssize_t n = ::read(fd, bytes.data() + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break; // the file shrank meanwhile: keep what was there
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    return true;
}

bool WriteWhole(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Whether a save may put a new file at the path. The rename below needs only the folder's
// permission, so without this test it would replace a file the process may not write itself: a
// read-only settings or identity file, or a file of another owner. A file that exists is replaced
// only when the process could open it for writing and someone may write it at all: a file without
// any write permission bit was made read-only on purpose, and stays so even when root runs us.
bool MayReplace(const std::string& file)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT;
    struct stat st
    {};
    const bool writable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) != 0;
    ::close(fd);
    return writable;
}

// The replaced file's permissions, and its owner and group where the process may give them (root
// may; an ordinary user may give a group it belongs to): a file that a station's owner manages
// stays theirs when the client saves it, also when the client runs as root. A new file is
// readable by all, writable by us. The owner is set before the mode, which a change of owner
// would clear of its set-id bits. False only when the mode cannot be set.
bool KeepOwnerAndMode(int fd, const std::string& file)
{
    struct stat old
    {};
    if (::stat(file.c_str(), &old) != 0)
        return ::fchmod(fd, 0644) == 0;
    struct stat made
    {};
    if (::fstat(fd, &made) == 0 && (made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0)
        ::fchown(fd, static_cast<uid_t>(-1), old.st_gid); // not permitted: the group alone, if it may
    return ::fchmod(fd, old.st_mode & 07777) == 0;
}

} // namespace

// GCC 12 optimising reports the std::string assignment inlined from TiXmlPrinter::SetLineBreak as
// reading an uninitialised byte of the printer's line break; it is a known false positive of that
// compiler on std::string's assignment (the string is constructed by the printer's constructor),
// silenced for this function only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
std::string PrintXmlDocument(const TiXmlDocument& document)
{
    TiXmlPrinter printer;
    printer.SetIndent("  ");
    printer.SetLineBreak("\r\n");
    document.Accept(&printer);
    return printer.Str();
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TextEncoding DetectXmlEncoding(const char* bytes, size_t length, bool& hasMark)
{
    const TextEncoding mark = DetectByteOrderMark(bytes, length);
    hasMark = mark != TextEncoding::None;
    if (hasMark)
        return mark;
    if (length < 4)
        return TextEncoding::None;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    if (b[0] == 0x3C && b[1] == 0 && b[2] == 0 && b[3] == 0)
        return TextEncoding::Utf32LittleEndian;
    if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0x3C)
        return TextEncoding::Utf32BigEndian;
    if (b[0] == 0x3C && b[1] == 0)
        return TextEncoding::Utf16LittleEndian;
    if (b[0] == 0 && b[1] == 0x3C)
        return TextEncoding::Utf16BigEndian;
    if (b[0] == 0x3C)
        return TextEncoding::Utf8;
    return TextEncoding::None;
}

bool ParseXmlBytes(TiXmlDocument& document, const char* bytes, size_t length)
{
    if (bytes == nullptr || length > kXmlMaxFileSize)
        return false;
    bool hasMark = false;
    const TextEncoding encoding = DetectXmlEncoding(bytes, length, hasMark);
    if (encoding != TextEncoding::Utf8 && encoding != TextEncoding::Utf16LittleEndian)
        return false;
    return ParseUtf8Text(document, TextAsUtf8(bytes, length, encoding, hasMark));
}

bool LoadXmlFile(TiXmlDocument& document, const wchar_t* path)
{
    document.Clear();
    if (path == nullptr)
    {
        RecordOpenFailure(document);
        return false;
    }
    const std::string file = WideToUtf8(std::wstring_view(path));
    document.SetValue(file);
    // Reading needs nothing more: a file the process may read but not write (a read-only file, or
    // root's configuration) loads. O_NONBLOCK keeps a FIFO at the path from blocking the open; it
    // is refused below, as everything but a regular file is.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat st
    {};
    std::string bytes;
    const bool read = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
                      static_cast<uint64_t>(st.st_size) <= kXmlMaxFileSize &&
                      ReadWhole(fd, bytes, static_cast<size_t>(st.st_size)) && !bytes.empty();
    if (fd >= 0)
        ::close(fd);
    if (!read)
    {
        RecordOpenFailure(document);
        return false;
    }
    bool hasMark = false;
    TextEncoding encoding = DetectXmlEncoding(bytes.data(), bytes.size(), hasMark);
    if (encoding != TextEncoding::Utf8)
    {
        // Everything else is read as UTF-16LE, the files' own encoding.
        hasMark = encoding == TextEncoding::Utf16LittleEndian && hasMark;
        encoding = TextEncoding::Utf16LittleEndian;
    }
    std::string text = TextAsUtf8(bytes.data(), bytes.size(), encoding, hasMark);
    // The text ends at its first NUL character.
    text.resize(std::strlen(text.c_str()));
    return ParseUtf8Text(document, text);
}

bool LoadXmlFile(TiXmlDocument& document)
{
    const std::wstring path = Utf8ToWide(document.ValueStr());
    return LoadXmlFile(document, path.c_str());
}

bool SaveXmlFile(const TiXmlDocument& document, const wchar_t* path, bool /*flush*/, bool omitByteOrderMark)
{
    if (path == nullptr || *path == L'\0')
        return false;
    const std::optional<std::string> target = FinalLinkTarget(WideToUtf8(std::wstring_view(path)));
    if (!target)
        return false;
    const std::string& file = *target;
    if (!MayReplace(file))
        return false;
    const std::string printed = PrintXmlDocument(document);
    const std::string bytes =
        omitByteOrderMark ? printed : std::string("\xFF\xFE") + WideToUtf16Le(Utf8ToWide(printed));

    {
        // Removed again, unless renamed, when it goes.
        CLockedTemporary temporary = CreateLockedTemporary(file, kXmlTemporaryInfix);
        if (!temporary.IsOpen())
            return false;
        const int fd = temporary.Descriptor();
        bool ok = KeepOwnerAndMode(fd, file) && WriteWhole(fd, bytes) && ::fsync(fd) == 0;
        ok = temporary.Close() && ok;
        if (!ok || !temporary.RenameOver(file))
            return false;
    }
    // Make the rename itself durable. The file is replaced either way: a failed sync only leaves
    // the rename to the file system's own flush, which is no reason to report the save failed.
    (void)SyncFolderOf(file);
    return true;
}

bool SaveXmlFile(const TiXmlDocument& document, bool flush)
{
    const std::wstring path = Utf8ToWide(document.ValueStr());
    return SaveXmlFile(document, path.c_str(), flush, false);
}

void RemoveAbandonedXmlSaves(const std::wstring& path)
{
    if (const std::optional<std::string> target = FinalLinkTarget(WideToUtf8(path)))
        RemoveAbandonedTemporaries(*target, kXmlTemporaryInfix);
}
