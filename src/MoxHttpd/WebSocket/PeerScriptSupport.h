#pragma once
// Support for tests that run a Python peer script once (tests/peers/*.py): its input from a
// temporary file, its whole output returned. Only test files include it; they define
// MOX_SOURCE_DIR.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

inline std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes)
    {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

// Runs "/usr/bin/python3 tests/peers/<script> <arguments>" with input on its standard input;
// what it wrote to its standard output. A peer that fails, or runs past 120 s (timeout(1) then
// ends it with status 124), fails the test.
inline std::string RunPeerScript(const std::string& script, const std::string& arguments, const std::string& input)
{
    std::string inputPath = testing::TempDir() + "peer_input_XXXXXX";
    const int fd = mkstemp(inputPath.data());
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fd);
    const std::string commandLine = "/usr/bin/timeout -k 5 120 "
                                    "/usr/bin/python3 '" MOX_SOURCE_DIR "/tests/peers/" +
                                    script + "' " + arguments + " < '" + inputPath + "'";
    std::string out;
    FILE* peer = popen(commandLine.c_str(), "r");
    EXPECT_NE(peer, nullptr);
    if (peer)
    {
        char buffer[65536];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, peer)) > 0;)
            out.append(buffer, n);
        EXPECT_EQ(pclose(peer), 0) << commandLine;
    }
    unlink(inputPath.c_str());
    return out;
}
