#pragma once
// Support for the tests of the client's XML files: the file shapes every reader must survive,
// the independent reader (tests/peers/xml_file_peer.py on Python's UTF-16 decoder and
// xml.etree), and the log lines a call writes. Only test files include it; they define
// MOX_SOURCE_DIR.

#include "MoxLogManager/LogMessage.h"
#include "MoxLogManager/LogTestSupport.h"
#include "common/StringUtils.h"
#include "common/XmlDocument.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace MoxDisplayClientTesting
{

namespace fs = std::filesystem;

inline std::string Utf16Bytes(const std::wstring& text, bool mark)
{
    return (mark ? std::string("\xFF\xFE") : std::string()) + WideToUtf16Le(text);
}

inline void WriteBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What the independent reader sees in a file: "mark" or "no mark", the declaration line, the
// comments before the root, then "/path/of/element=text" for every element, one a line. A file
// it cannot decode or parse fails the test.
inline std::string ReadWithPython(const fs::path& path)
{
    const std::string command = "/usr/bin/timeout -k 5 120 "
                                "/usr/bin/python3 '" MOX_SOURCE_DIR "/tests/peers/xml_file_peer.py' '" +
                                path.string() + "' 2>&1";
    std::string out;
    FILE* peer = ::popen(command.c_str(), "r");
    EXPECT_NE(peer, nullptr);
    if (peer != nullptr)
    {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, peer)) > 0;)
            out.append(buffer, n);
        EXPECT_EQ(::pclose(peer), 0) << out;
    }
    return out;
}

// The forms a file may come in. Every reader loads the valid text in each encoding the files
// may have and refuses the others without harm.
enum class FileShape
{
    Missing,
    Empty,
    Truncated,
    Utf16WithMark,
    Utf16WithoutMark,
    Utf8,
    Garbage,
    Huge
};

struct FileShapeCase
{
    const char* what;
    FileShape shape;
    bool loads;
};

inline const FileShapeCase kFileShapes[] = {
    {"missing", FileShape::Missing, false},
    {"empty", FileShape::Empty, false},
    {"truncated", FileShape::Truncated, false},
    {"UTF-16LE with a byte-order mark", FileShape::Utf16WithMark, true},
    {"UTF-16LE without a byte-order mark", FileShape::Utf16WithoutMark, true},
    {"UTF-8", FileShape::Utf8, true},
    {"binary garbage", FileShape::Garbage, false},
    {"larger than the read bound", FileShape::Huge, false},
};

// Writes the document text in the given shape (nothing for Missing). The huge file is sparse:
// the valid text followed by zeros up to one byte past the bound.
inline void WriteShape(const fs::path& path, FileShape shape, const std::wstring& document)
{
    std::error_code ignored;
    fs::remove(path, ignored);
    switch (shape)
    {
    case FileShape::Missing:
        return;
    case FileShape::Empty:
        WriteBytes(path, "");
        return;
    case FileShape::Truncated:
        WriteBytes(path, Utf16Bytes(document.substr(0, document.size() * 2 / 3), true));
        return;
    case FileShape::Utf16WithMark:
        WriteBytes(path, Utf16Bytes(document, true));
        return;
    case FileShape::Utf16WithoutMark:
        WriteBytes(path, Utf16Bytes(document, false));
        return;
    case FileShape::Utf8:
        WriteBytes(path, WideToUtf8(document));
        return;
    case FileShape::Garbage:
    {
        std::string bytes(4096, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 7919 % 251);
        WriteBytes(path, bytes);
        return;
    }
    case FileShape::Huge:
        WriteBytes(path, Utf16Bytes(document, true));
        fs::resize_file(path, kXmlMaxFileSize + 1);
        return;
    }
}

// Runs action while the process may write no file past limit bytes, as on a full disk: writes
// beyond it fail (EFBIG) instead of raising SIGXFSZ.
inline void WithFileSizeLimit(rlim_t limit, const std::function<void()>& action)
{
    struct rlimit old
    {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = limit;
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    action();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
}

// The messages that action logs, in order: the log manager runs with every level on meanwhile, and
// a closing marker proves that everything logged before it has been written.
inline std::vector<std::wstring> LogLinesOf(const std::function<void()>& action)
{
    static const std::wstring kMarker = L"-- end of the action --";
    CLogRecorder recorder;
    action();
    MOX_LOG(LogLevelCritical, kMarker.c_str());
    EXPECT_TRUE(recorder.WaitFor(kMarker));
    std::vector<std::wstring> lines = recorder.Messages();
    if (!lines.empty() && lines.back() == kMarker)
        lines.pop_back();
    return lines;
}

} // namespace MoxDisplayClientTesting
