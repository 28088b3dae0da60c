// Loading, saving and parsing TinyXML documents for the program's configuration files, which are
// UTF-16LE text with a byte-order mark. TinyXML holds UTF-8; the text is converted at the edges.
//
// Files are bounded (kXmlMaxFileSize) and documents nested no deeper than kXmlMaxDepth, so a
// damaged or hostile file is refused instead of exhausting memory or the parser's stack.
#pragma once

#include "common/TextEncoding.h"

#include <tinyxml.h>

#include <cstddef>
#include <string>

inline constexpr size_t kXmlMaxFileSize = 16 * 1024 * 1024;
inline constexpr int kXmlMaxDepth = 256;

// Clears the document, remembers the path as its value and parses the file: UTF-16LE with or
// without a byte-order mark, or UTF-8 (with its mark or starting with '<'). Reading is all it
// needs: a read-only file loads. A file that cannot be opened, is not a regular file, is empty or
// is larger than the bound records error 2 "Failed to open file" unless an error is recorded
// already; parse errors are TinyXML's. True when the document holds no error afterwards.
bool LoadXmlFile(TiXmlDocument& document, const wchar_t* path);
// The same with the document's remembered path.
bool LoadXmlFile(TiXmlDocument& document);

// Prints the document (two spaces per level, CR LF) as UTF-16LE after the mark FF FE, or, with
// omitByteOrderMark, as UTF-8 without a mark. The old file is replaced only by a complete new
// one: the text goes to a temporary file "<file>.save-XXXXXX" in the same folder, locked by this
// process and noted in the record of the file's temporaries until it is renamed
// (FileReplacement.h), synced and renamed over the file. A path that is a symbolic link is saved
// where its chain of links ends, so the link stays a link (a dangling link gets its file created
// where it points; a loop fails). The replaced file keeps its mode, its user attributes (user.*),
// access ACL and SELinux label, and its owner and group, each where the process may set it; no
// other extended attribute (trusted.*, an integrity signature) is carried onto the new contents.
// The attributes are given to the new file before anything of ours is set on it, and after the
// access ACL it took from its folder's default ACL is gone, so they have its room first; one that
// cannot be kept is reported (FileReport.h).
// A file that exists is replaced only when the process could open it for writing and it has a
// write permission bit: a read-only file, or one the process may not write, is never replaced
// (false, EACCES), even when its folder is writable; nor is anything but a regular file (false,
// EINVAL for a device). False with errno set when any step fails; the old file is then untouched.
// flush is kept for callers: the file is always synced.
[[nodiscard]] bool SaveXmlFile(const TiXmlDocument& document, const wchar_t* path, bool flush, bool omitByteOrderMark);
// The same with the document's remembered path, with the mark.
[[nodiscard]] bool SaveXmlFile(const TiXmlDocument& document, bool flush);
// Why a save failed, from the errno it left, in words for a log line: "not a regular file" for
// EINVAL, else the system's text ("Too many levels of symbolic links", "Permission denied").
std::wstring DescribeSaveFailure(int error);
// Removes the temporaries that saves of the path recorded and left behind when they were killed
// before their rename, beside the file a save would replace; a temporary that a running save
// holds is kept, and no file a save did not make is ever taken (FileReplacement.h).
void RemoveAbandonedXmlSaves(const std::wstring& path);

// The document as printed into files, as UTF-8.
std::string PrintXmlDocument(const TiXmlDocument& document);

// The encoding of XML bytes: a byte-order mark first (hasMark set), then the first bytes of '<'
// in UTF-32, UTF-16 or UTF-8; None when neither tells.
TextEncoding DetectXmlEncoding(const char* bytes, size_t length, bool& hasMark);

// Parses UTF-8 or UTF-16LE bytes (see DetectXmlEncoding) into the document; false for other
// encodings, for more than kXmlMaxFileSize bytes, and when the document records an error.
bool ParseXmlBytes(TiXmlDocument& document, const char* bytes, size_t length);
