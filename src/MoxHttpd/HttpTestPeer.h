#pragma once
// Support for the HTTP tests: response bytes made by the h11 peer (tools/http_test_peer.py),
// run with Debian's interpreter. Only *_test.cpp files include it.

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>

namespace MoxHttpdTest {

inline std::string PeerScript()
{
    return std::string(MOX_SOURCE_DIR) + "/tools/http_test_peer.py";
}

inline std::string FromHex(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Every scenario the peer knows, by name, as the bytes h11 writes for it.
inline const std::map<std::string, std::string>& PeerResponses()
{
    static const std::map<std::string, std::string> responses = [] {
        std::map<std::string, std::string> table;
        const std::string command = "/usr/bin/python3 " + PeerScript() + " emit";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            throw std::runtime_error("cannot run " + command);
        std::string text;
        char block[65536];
        std::size_t n;
        while ((n = fread(block, 1, sizeof block, pipe)) > 0)
            text.append(block, n);
        if (pclose(pipe) != 0)
            throw std::runtime_error(command + " failed");
        std::size_t pos = 0;
        while (pos < text.size())
        {
            const std::size_t end = text.find('\n', pos);
            const std::string line = text.substr(pos, end - pos);
            pos = end == std::string::npos ? text.size() : end + 1;
            const std::size_t blank = line.find(' ');
            if (blank != std::string::npos)
                table[line.substr(0, blank)] = FromHex(line.substr(blank + 1));
        }
        return table;
    }();
    return responses;
}

// The 10 KiB body of the peer's image scenarios: bytes 0..255 forty times.
inline std::string PeerImage()
{
    std::string image;
    for (int r = 0; r < 40; ++r)
        for (int b = 0; b < 256; ++b)
            image.push_back(static_cast<char>(b));
    return image;
}

} // namespace MoxHttpdTest
