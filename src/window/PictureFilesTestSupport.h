#pragma once
// Whole picture files of every format the station reads, written once per test program by encoders
// independent of ours (tests/peers/picture_end_peer.py: Pillow, libjpeg-turbo's cjpeg, libtiff's
// tiffcp), each with the facts another reader found in it (libjpeg's trace of a JPEG's markers,
// tiffinfo's account of a TIFF's directories). Only tests include it; they define MOX_SOURCE_DIR.

#include <gtest/gtest.h>

#include "platform/TestFolder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace PictureFilesTest
{

struct CPictureFile
{
    std::string name;
    std::string bytes;
    std::map<std::string, long> facts;

    const std::uint8_t* Data() const { return reinterpret_cast<const std::uint8_t*>(bytes.data()); }
    // The fact, or `otherwise` when the peer gave none.
    long Fact(const std::string& key, long otherwise = -1) const
    {
        const auto found = facts.find(key);
        return found != facts.end() ? found->second : otherwise;
    }
};

inline std::vector<CPictureFile> WritePictureFiles()
{
    std::vector<CPictureFile> files;
    std::string folder = testing::TempDir() + "picture_files_XXXXXX";
    if (mkdtemp(folder.data()) == nullptr)
    {
        ADD_FAILURE() << "mkdtemp " << folder;
        return files;
    }
    const std::string command = "/usr/bin/timeout -k 5 120 /usr/bin/python3 '" MOX_SOURCE_DIR
                                "/tests/peers/picture_end_peer.py' write '" +
                                folder + "'";
    FILE* peer = popen(command.c_str(), "r");
    if (peer == nullptr)
    {
        ADD_FAILURE() << "cannot run " << command;
        return files;
    }
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, peer)) > 0;)
        text.append(buffer, n);
    EXPECT_EQ(pclose(peer), 0) << text;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
    {
        std::istringstream words(line);
        CPictureFile file;
        words >> file.name;
        for (std::string fact; words >> fact;)
        {
            const std::size_t equals = fact.find('=');
            file.facts[fact.substr(0, equals)] = std::atol(fact.c_str() + equals + 1);
        }
        file.bytes = MoxPlatform::Testing::ReadWholeFile<std::string>(folder + "/" + file.name);
        EXPECT_FALSE(file.bytes.empty()) << file.name;
        files.push_back(std::move(file));
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return files;
}

// Written at the first call, kept for the test program's run.
inline const std::vector<CPictureFile>& PictureFiles()
{
    static const std::vector<CPictureFile> files = WritePictureFiles();
    return files;
}

// The file of that name; an empty one (and a failure) when the peer wrote none.
inline const CPictureFile& PictureFile(const std::string& name)
{
    for (const CPictureFile& file : PictureFiles())
        if (file.name == name)
            return file;
    ADD_FAILURE() << "no picture file " << name;
    static const CPictureFile none;
    return none;
}

} // namespace PictureFilesTest
