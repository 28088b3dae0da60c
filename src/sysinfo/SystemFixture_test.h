#pragma once
// A fixture machine for the tests: a temporary folder holding sys/, proc/, etc/, run/ trees
// and a registry store, made the system's roots while the fixture lives.
#include "sysinfo/SystemFiles.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

class SystemFixture
{
public:
    SystemFixture() : m_saved(GetSystemFileRoots())
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "mox-sysinfo-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        m_root = mkdtemp(name.data());
        SystemFileRoots roots;
        roots.FileSystemRoot = m_root.string();
        roots.RegistryRoot = (m_root / "registry").string();
        roots.LibraryFolder = (m_root / "lib").string();
        std::filesystem::create_directories(roots.LibraryFolder);
        SetSystemFileRoots(roots);
    }

    ~SystemFixture()
    {
        SetSystemFileRoots(m_saved);
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    SystemFixture(const SystemFixture&) = delete;
    SystemFixture& operator=(const SystemFixture&) = delete;

    const std::filesystem::path& Root() const { return m_root; }
    std::filesystem::path Path(const std::string& relative) const { return m_root / relative; }

    // Writes a file (creating its folders), relative to the root: "sys/class/net/eth0/address".
    void Write(const std::string& relative, const std::string& content) const
    {
        auto path = Path(relative);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        ASSERT_TRUE(out.good()) << path;
    }

    void Write(const std::string& relative, const std::vector<unsigned char>& bytes) const
    {
        Write(relative, std::string(bytes.begin(), bytes.end()));
    }

    // A symbolic link at `relative` pointing to `target` (as given: relative or absolute).
    void Link(const std::string& relative, const std::string& target) const
    {
        auto path = Path(relative);
        std::filesystem::create_directories(path.parent_path());
        std::filesystem::create_symlink(target, path);
    }

private:
    SystemFileRoots m_saved;
    std::filesystem::path m_root;
};
