#pragma once
// Support for the HTTP tests: response bytes made by the h11 peer (tools/http_test_peer.py),
// run with Debian's interpreter, the peer serving them over loopback TCP, and connected streams.
// Only *_test.cpp files include it.

#include "net/MoxSockAddr.h"
#include "net/MoxSocket.h"
#include "net/MoxTcpStream.h"
#include "net/NetTestSupport.h"

#include <netinet/in.h>

#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace MoxHttpdTest
{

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
        const std::string command = "/usr/bin/timeout -k 5 120 /usr/bin/python3 " + PeerScript() + " emit";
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

// The h11 peer in its serve mode, answering GET /scenario/<name> with that scenario's bytes and
// /echo with what it received; it ends when the test is done with it.
class CHttpPeer
{
public:
    CHttpPeer() : m_process(PeerScript(), {"serve"}) {}
    uint16_t Port() const { return m_process.Port(); }

private:
    CPeerProcess m_process;
};

// A TCP stream connected to 127.0.0.1:port through the loop's service; null when that fails.
inline std::unique_ptr<CMoxTcpStream> ConnectLoopback(IIoService* service, uint16_t port)
{
    MoxSockAddr address(std::wstring(L"127.0.0.1"));
    if (!address.SetPort(port))
        return nullptr;
    auto socket = std::make_unique<CMoxTcpSocket>();
    if (!socket->CreateSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP, 0, 32768, 32768) || !socket->AttachIoService(service))
        return nullptr;
    auto connected = std::make_shared<std::promise<uint32_t>>();
    std::future<uint32_t> result = connected->get_future();
    if (!socket->AsyncConnect(
            address, CMoxSocket::ConnectHandler([connected](uint32_t error, void*) { connected->set_value(error); }),
            nullptr))
        return nullptr;
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready || result.get() != 0)
        return nullptr;
    return CMoxTcpStream::Create(std::move(socket));
}

} // namespace MoxHttpdTest
