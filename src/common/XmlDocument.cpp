#include "common/XmlDocument.h"

#include "common/FileIdentity.h"
#include "common/FileReplacement.h"
#include "common/FileReport.h"
#include "common/StringUtils.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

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
        if (n == 0)
            errno = EIO;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The file a save replaces, opened for writing: its owner, group, mode and extended attributes
// are read through this descriptor. The rename below needs only the folder's permission, so
// without this test a save would replace a file the process may not write itself: a read-only
// settings or identity file, or a file of another owner. A file that exists is replaced only when
// the process could open it for writing and someone may write it at all: a file without any
// write permission bit was made read-only on purpose, and stays so even when root runs us
// (EACCES). Nor is anything but a regular file replaced by one (EINVAL): a device or a socket
// where the settings should be is the station's own choice. -1 with errno ENOENT when there is
// no file yet.
int OpenReplaced(const std::string& file)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st
    {};
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    else if ((st.st_mode & 0222) == 0)
        error = EACCES;
    if (error == 0)
        return fd;
    ::close(fd);
    errno = error;
    return -1;
}

// The NUL-separated names of a file's extended attributes, or of one of them its value: the call
// made once to learn the size and once for the bytes (again if it grew meanwhile). nullopt (errno
// set) when they cannot be read; an attribute of no bytes is an empty value.
template <typename Call>
std::optional<std::vector<char>> ReadAttributeBytes(Call call)
{
    std::vector<char> bytes;
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const ssize_t size = call(nullptr, 0);
        if (size < 0)
            return std::nullopt;
        if (size == 0)
            return std::vector<char>();
        bytes.resize(static_cast<size_t>(size));
        const ssize_t read = call(bytes.data(), bytes.size());
        if (read >= 0)
        {
            bytes.resize(static_cast<size_t>(read));
            return bytes;
        }
        if (errno != ERANGE)
            return std::nullopt;
    }
    return std::nullopt;
}

// The access ACL, as the kernel keeps it: an extended attribute.
constexpr const char* kAccessAclAttribute = "system.posix_acl_access";
constexpr const char* kSelinuxLabelAttribute = "security.selinux";

// The attributes that describe the file rather than its contents: the owner's own (user.*), who
// may read it (the access ACL) and its SELinux label. Nothing else goes across: a trusted.*
// attribute is some privileged program's own note on that file, and an integrity signature
// (security.ima, security.evm) or file capabilities (security.capability) are bound to the old
// contents; on new contents they would be wrong. Our own mark on a temporary stays ours.
bool IsKeptAttribute(const char* name)
{
    return (std::strncmp(name, "user.", 5) == 0 && std::strcmp(name, kFileMarkAttribute) != 0) ||
           std::strcmp(name, kAccessAclAttribute) == 0 || std::strcmp(name, kSelinuxLabelAttribute) == 0;
}

// An attribute of the file that the save could not carry onto its new contents: the file loses it,
// which its owner must hear of.
void ReportAttributeNotKept(const std::string& file, const std::string& name, int error)
{
    ReportFileProblem(L"Failed to keep the attribute '" + Utf8ToWide(name) + L"' of '" + Utf8ToWide(file) +
                      L"' in its save: " + Utf8ToWide(std::strerror(error)));
}

// Gives the new file the old one's user attributes, access ACL and SELinux label
// (IsKeptAttribute), each where the process may set it: a file system may take none, and a
// policy may refuse a label; each one not kept is reported. An access ACL the new file took from
// its folder's default ACL goes first: the old file's own permissions (and its own ACL, if it had
// one) are what stays, and the inherited ACL would take the room of the owner's attributes (ext4
// keeps a file's attributes in its inode and one block).
void KeepExtendedAttributes(int fd, int old, const std::string& file)
{
    (void)::fremovexattr(fd, kAccessAclAttribute);
    const std::optional<std::vector<char>> names =
        ReadAttributeBytes([old](char* list, size_t size) { return ::flistxattr(old, list, size); });
    if (!names && errno != ENOTSUP)
        ReportAttributeNotKept(file, "*", errno);
    for (size_t at = 0; names && at < names->size(); at += std::strlen(names->data() + at) + 1)
    {
        const char* name = names->data() + at;
        if (*name == '\0' || !IsKeptAttribute(name))
            continue;
        const std::optional<std::vector<char>> value =
            ReadAttributeBytes([old, name](char* bytes, size_t size) { return ::fgetxattr(old, name, bytes, size); });
        if (!value && errno == ENODATA)
            continue; // removed since it was listed
        if (!value || ::fsetxattr(fd, name, value->data(), value->size(), 0) != 0)
            ReportAttributeNotKept(file, name, errno);
    }
}

// What the replaced file had besides its contents, given to the new file before anything of ours
// is set on it, so that the owner's attributes have the room first: its extended attributes (its
// ACL among them), and its owner and group where the process may give them (root may; an ordinary
// user may give a group it belongs to): a file that a station's owner manages stays theirs when the
// client saves it, also when the client runs as root. The owner is set first (a change of owner
// clears set-id bits and a file's capabilities).
void KeepOwnerAndAttributes(int fd, int old, const std::string& file)
{
    struct stat was
    {};
    if (old < 0 || ::fstat(old, &was) != 0)
        return;
    struct stat made
    {};
    if (::fstat(fd, &made) == 0 && (made.st_uid != was.st_uid || made.st_gid != was.st_gid) &&
        ::fchown(fd, was.st_uid, was.st_gid) != 0)
        ::fchown(fd, static_cast<uid_t>(-1), was.st_gid); // not permitted: the group alone, if it may
    KeepExtendedAttributes(fd, old, file);
}

// The replaced file's permissions, set last, which also gives an ACL its mask as the old file had
// it; a new file is readable by all, writable by us. False when the mode cannot be set.
bool KeepMode(int fd, int old)
{
    struct stat was
    {};
    if (old < 0 || ::fstat(old, &was) != 0)
        return ::fchmod(fd, 0644) == 0;
    return ::fchmod(fd, was.st_mode & 07777) == 0;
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
    {
        errno = ENOENT;
        return false;
    }
    const std::optional<std::string> target = FinalLinkTarget(WideToUtf8(std::wstring_view(path)));
    if (!target)
        return false;
    const std::string& file = *target;
    const int old = OpenReplaced(file);
    if (old < 0 && errno != ENOENT)
        return false;
    const std::string printed = PrintXmlDocument(document);
    const std::string bytes =
        omitByteOrderMark ? printed : std::string("\xFF\xFE") + WideToUtf16Le(Utf8ToWide(printed));

    int error = 0;
    {
        // Removed again, unless renamed, when it goes.
        CLockedTemporary temporary = CreateLockedTemporary(file, kXmlTemporaryInfix, [old, &file](int fd) {
            KeepOwnerAndAttributes(fd, old, file);
            return true;
        });
        if (!temporary.IsOpen())
            error = errno;
        const int fd = temporary.Descriptor();
        if (error == 0 && (!KeepMode(fd, old) || !WriteWhole(fd, bytes) || ::fsync(fd) != 0))
            error = errno;
        if (!temporary.Close() && error == 0)
            error = errno;
        if (error == 0 && !temporary.RenameOver(file))
            error = errno;
    }
    if (old >= 0)
        ::close(old);
    if (error != 0)
    {
        errno = error;
        return false;
    }
    // The rename itself was made durable by RenameOver (its folder synced). The file is replaced
    // either way: a failed sync only leaves the rename to the file system's own flush, which is no
    // reason to report the save failed.
    return true;
}

bool SaveXmlFile(const TiXmlDocument& document, bool flush)
{
    const std::wstring path = Utf8ToWide(document.ValueStr());
    return SaveXmlFile(document, path.c_str(), flush, false);
}

std::wstring DescribeSaveFailure(int error)
{
    if (error == EINVAL)
        return L"not a regular file";
    return Utf8ToWide(std::strerror(error));
}

void RemoveAbandonedXmlSaves(const std::wstring& path)
{
    if (const std::optional<std::string> target = FinalLinkTarget(WideToUtf8(path)))
        RemoveAbandonedTemporaries(*target, kXmlTemporaryInfix);
}
