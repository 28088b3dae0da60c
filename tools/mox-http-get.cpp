// mox-http-get: fetches one URL with the display client's HTTP client over its TCP stream and
// prints the status line, the headers, and the body's length and SHA-256 (and those of the
// inflated body when it came deflated). A probe for checking the client against any server.
//
//   mox-http-get [--timeout=<ms>] http://host[:port][/path][?query]
//
// The time-out bounds the connect and, as the client's idle limit, every wait for a byte of the
// exchange (30 s unless given).
//
// Exit status 0 when a complete response arrived (whatever its status) and, when it came
// deflated, inflated; 1 when none did or a deflated body cannot be inflated (not a complete zlib
// stream, cut short, or past the client's body limit); 2 for a usage error. Every failure is
// explained on stderr.

#include "MoxHttpd/HttpClient.h"
#include "MoxHttpd/HttpLimits.h"
#include "MoxHttpd/HttpRequest.h"
#include "MoxHttpd/HttpResponse.h"
#include "MoxHttpd/HttpUtils.h"
#include "common/StringUtils.h"
#include "net/IoService.h"
#include "net/MoxSockAddr.h"
#include "net/MoxSocket.h"
#include "net/MoxTcpStream.h"
#include "net/MoxWinsock.h"

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

using namespace MoxHttpd;

namespace
{

struct Url
{
    std::string host;
    std::string port = "80";
    std::string authority;
    std::string target; // path and query, percent-decoded (the request encodes them again)
};

int Fail(const std::string& message)
{
    std::cerr << "mox-http-get: " << message << "\n";
    return 1;
}

// RFC 3986 §2.1: %XX to its byte; anything else, a lone '%' included, as it stands.
std::string PercentDecode(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '%' && i + 2 < text.size() && MoxHttpd::HexDigitValue(text[i + 1]) >= 0 &&
            MoxHttpd::HexDigitValue(text[i + 2]) >= 0)
        {
            out.push_back(
                static_cast<char>(MoxHttpd::HexDigitValue(text[i + 1]) * 16 + MoxHttpd::HexDigitValue(text[i + 2])));
            i += 2;
        }
        else
            out.push_back(text[i]);
    }
    return out;
}

// http://host[:port][/path][?query][#fragment]; IPv6 hosts in brackets (RFC 3986 §3.2.2).
bool ParseUrl(const std::string& text, Url& url, std::string& error)
{
    const std::string scheme = "http://";
    if (text.size() < scheme.size() || !EqualsNoCase(text.substr(0, scheme.size()), scheme))
    {
        error = "only http:// URLs are supported: " + text;
        return false;
    }
    std::string rest = text.substr(scheme.size());
    rest = rest.substr(0, rest.find('#'));
    const std::size_t slash = rest.find_first_of("/?");
    url.authority = rest.substr(0, slash);
    std::string target = slash == std::string::npos ? "/" : rest.substr(slash);
    if (target.front() == '?')
        target.insert(0, "/");
    url.target = PercentDecode(target);

    std::string hostPort = url.authority;
    if (hostPort.find('@') != std::string::npos)
    {
        error = "user information in the URL is not supported";
        return false;
    }
    std::size_t portStart = std::string::npos;
    if (!hostPort.empty() && hostPort.front() == '[')
    {
        const std::size_t close = hostPort.find(']');
        if (close == std::string::npos)
        {
            error = "unterminated IPv6 address in " + text;
            return false;
        }
        url.host = hostPort.substr(1, close - 1);
        if (close + 1 < hostPort.size())
        {
            if (hostPort[close + 1] != ':')
            {
                error = "unexpected text after the IPv6 address in " + text;
                return false;
            }
            portStart = close + 2;
        }
    }
    else
    {
        const std::size_t colon = hostPort.find(':');
        url.host = hostPort.substr(0, colon);
        if (colon != std::string::npos)
            portStart = colon + 1;
    }
    if (portStart != std::string::npos)
    {
        url.port = hostPort.substr(portStart);
        char* end = nullptr;
        const long port = std::strtol(url.port.c_str(), &end, 10);
        if (url.port.empty() || *end != '\0' || port < 1 || port > 65535)
        {
            error = "invalid port '" + url.port + "'";
            return false;
        }
    }
    if (url.host.empty())
    {
        error = "no host in " + text;
        return false;
    }
    return true;
}

std::string Sha256Hex(const std::string& data)
{
    std::string hex;
    CryptoPP::SHA256 hash;
    CryptoPP::StringSource source(
        data, true, new CryptoPP::HashFilter(hash, new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex), false)));
    return hex;
}

std::string ErrorText(uint32_t code)
{
    // Completion codes have no Winsock sentence.
    const char* text = nullptr;
    switch (code)
    {
    case MoxNetError::NetnameDeleted:
        text = "connection reset";
        break;
    case MoxNetError::SemTimeout:
        text = "timed out";
        break;
    case MoxNetError::OperationAborted:
        text = "aborted";
        break;
    case MoxNetError::ConnectionRefused:
        text = "connection refused";
        break;
    case MoxNetError::NetworkUnreachable:
        text = "network unreachable";
        break;
    case MoxNetError::HostUnreachable:
        text = "host unreachable";
        break;
    case MoxNetError::ConnectionAborted:
        text = "connection aborted";
        break;
    }
    const std::string sentence = text ? text : WideToUtf8(CMoxWinsock::GetErrorText(code));
    return sentence + " (" + std::to_string(code) + ")";
}

// Connects a socket registered with the service; null with `error` set when that fails in time.
std::unique_ptr<CMoxTcpSocket> Connect(IIoService* service, const Url& url, std::chrono::milliseconds timeout,
                                       std::string& error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int status = ::getaddrinfo(url.host.c_str(), url.port.c_str(), &hints, &found); status != 0)
    {
        error = "cannot resolve " + url.host + ": " + gai_strerror(status);
        return nullptr;
    }
    MoxSockAddr address(*found->ai_addr); // the address alone; the port is set below
    ::freeaddrinfo(found);
    if (!address.SetPort(static_cast<uint16_t>(std::stoi(url.port))))
    {
        error = "cannot connect to " + url.host + ": not an IP address";
        return nullptr;
    }

    auto socket = std::make_unique<CMoxTcpSocket>();
    if (!socket->CreateSocket(address.GetFamily(), SOCK_STREAM, IPPROTO_TCP, 0, 32768, 32768) ||
        !socket->AttachIoService(service))
    {
        error = "cannot create a socket";
        return nullptr;
    }
    auto connected = std::make_shared<std::promise<uint32_t>>();
    std::future<uint32_t> result = connected->get_future();
    if (!socket->AsyncConnect(
            address, CMoxSocket::ConnectHandler([connected](uint32_t code, void*) { connected->set_value(code); }),
            nullptr))
    {
        error = "cannot start connecting to " + url.authority;
        return nullptr;
    }
    if (result.wait_for(timeout) != std::future_status::ready)
    {
        socket->Close(); // ends the connect with 995
        result.wait();
        error = "no connection to " + url.authority + " within " + std::to_string(timeout.count()) + " ms";
        return nullptr;
    }
    if (const uint32_t code = result.get(); code != 0)
    {
        error = "cannot connect to " + url.authority + ": " + ErrorText(code);
        return nullptr;
    }
    return socket;
}

struct Outcome
{
    uint32_t error = 0;
    std::unique_ptr<CHttpResponse> response;
};

int Run(const Url& url, uint32_t timeoutMs)
{
    std::unique_ptr<IIoService> service = CreateIoService(0);
    std::thread loop([&service] { service->Run(); });
    struct StopLoop
    {
        IIoService& service;
        std::thread& loop;
        ~StopLoop()
        {
            service.Stop();
            loop.join();
        }
    } stopLoop{*service, loop};

    std::string error;
    std::unique_ptr<CMoxTcpSocket> socket = Connect(service.get(), url, std::chrono::milliseconds(timeoutMs), error);
    if (!socket)
        return Fail(error);
    std::unique_ptr<CMoxTcpStream> stream = CMoxTcpStream::Create(std::move(socket));

    CHttpRequest request("GET", url.target, "HTTP/1.1");
    request.SetHeader("Host", url.authority); // RFC 7230 §5.4: the authority of the target URI
    request.SetHeader("Accept-Encoding", "deflate");
    request.SetHeader("Connection", "close");

    CHttpClient client;
    client.SetIdleTimeout(timeoutMs);
    std::promise<Outcome> done;
    std::future<Outcome> finished = done.get_future();
    auto handler = [&done](uint32_t code, const CHttpResponse* response, void*) {
        done.set_value({code, response ? std::unique_ptr<CHttpResponse>(response->Clone()) : nullptr});
    };
    if (!client.AsyncSendRequest(request, stream.get(), CHttpClient::CompletionHandler(handler), nullptr,
                                 kInstallationBodyLimit))
        return Fail("cannot send the request to " + url.authority);
    const Outcome outcome = finished.get(); // the client's idle limit bounds the wait
    stream->Close();
    if (outcome.error != 0)
    {
        std::string reason;
        switch (outcome.error)
        {
        case CHttpClient::ErrorPeerClosed:
            reason = "the server closed the connection before the response was complete";
            break;
        case CHttpClient::ErrorInvalidResponse:
            reason = "the response was refused (malformed or past a limit)";
            break;
        case CHttpClient::ErrorTimedOut:
            reason = "no byte moved for " + std::to_string(timeoutMs) + " ms";
            break;
        default:
            reason = ErrorText(outcome.error);
            break;
        }
        return Fail("GET " + url.target + " from " + url.authority + " failed: " + reason);
    }

    const CHttpResponse& response = *outcome.response;
    // The headers as received (sorted by name); the reason phrase is the client's own for the code.
    std::cout << "HTTP/1.1 " << response.GetStatusCode() << " " << GetReasonPhrase(response.GetStatusCode()) << "\n";
    for (const auto& [name, value] : response.GetHeaders())
        std::cout << name << ": " << value << "\n";
    std::cout << "\n";
    const std::string& body = response.GetContent();
    std::cout << "Body: " << body.size() << " bytes, SHA-256 " << Sha256Hex(body) << "\n";
    if (response.IsContentDeflated())
    {
        // Inflated as the client inflates what it downloads: within its default body limit.
        std::string inflated;
        if (!response.InflateContent(inflated, kDefaultBodyLimit))
        {
            std::cout << "Inflated: failed\n";
            std::cout.flush();
            return Fail("the deflated body of " + url.target +
                        " cannot be inflated (not a complete zlib stream, or past " +
                        std::to_string(kDefaultBodyLimit) + " bytes)");
        }
        std::cout << "Inflated: " << inflated.size() << " bytes, SHA-256 " << Sha256Hex(inflated) << "\n";
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* usage = "usage: mox-http-get [--timeout=<ms>] http://host[:port][/path][?query]\n";
    uint32_t timeoutMs = kDefaultIdleTimeoutMs;
    std::string target;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (argument.rfind("--timeout=", 0) == 0)
        {
            char* end = nullptr;
            const unsigned long value = std::strtoul(argument.c_str() + 10, &end, 10);
            if (*end != '\0' || value == 0 || value > 24ul * 3600 * 1000)
            {
                std::cerr << "mox-http-get: invalid time-out '" << argument << "'\n" << usage;
                return 2;
            }
            timeoutMs = static_cast<uint32_t>(value);
        }
        else if (target.empty() && argument.rfind("--", 0) != 0)
            target = argument;
        else
        {
            std::cerr << usage;
            return 2;
        }
    }
    if (target.empty())
    {
        std::cerr << usage;
        return 2;
    }
    Url url;
    std::string error;
    if (!ParseUrl(target, url, error))
    {
        std::cerr << "mox-http-get: " << error << "\n";
        return 2;
    }
    return Run(url, timeoutMs);
}
