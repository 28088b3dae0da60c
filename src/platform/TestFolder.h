// A fresh folder under /tmp for one test, removed with everything in it at the end, and the whole
// of a file read. Header only, for tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace MoxPlatform::Testing
{

class TestFolder
{
public:
    TestFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "mox-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create a test folder");
        m_path = pattern;
    }
    ~TestFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

    std::filesystem::path Write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        const std::filesystem::path path = m_path / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

private:
    std::filesystem::path m_path;
};

// The whole of a file, read a block at a time: what could be read where a read fails (a /proc
// entry of a process that has just ended), nothing where it cannot be opened. Read through a
// stream's iterator, a call or more a byte, a picture of tens of megabytes took seconds under the
// sanitizers.
template <typename Container = std::vector<uint8_t>>
Container ReadWholeFile(const std::filesystem::path& path)
{
    Container bytes;
    std::ifstream in(path, std::ios::binary);
    // The size the file has now and a byte more, to meet its end in the same read; a file that
    // grows meanwhile, or tells no size (/proc), is read on in growing blocks.
    std::error_code unknown;
    const std::uintmax_t known = std::filesystem::file_size(path, unknown);
    std::size_t size = 0;
    for (std::size_t block = std::max(unknown ? 0 : std::size_t(known) + 1, std::size_t(1) << 16); in;
         block = std::max(block, size))
    {
        bytes.resize(size + block);
        in.read(reinterpret_cast<char*>(bytes.data()) + size, static_cast<std::streamsize>(block));
        size += static_cast<std::size_t>(in.gcount());
    }
    bytes.resize(size);
    return bytes;
}

} // namespace MoxPlatform::Testing
