#pragma once
// Support for the tests and benchmarks that run the WIXO client against the project's stand-in
// display server (tools/wixo_display_server.py): the server as a child process whose JSON event
// lines are collected by a reader thread and whose standard input takes control lines, a handler
// that records the client's events, and PNG files for the image folder. Only tests and benchmarks
// include it; they define MOX_SOURCE_DIR and MOX_PYTHON_MODULES.

#include "MoxWIXO/Client/WixoClient.h"
#include "MoxWIXO/Display/Resources/WixoImageCache.h"
#include "net/NetTestSupport.h"

#include <json/reader.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace WixoTest
{

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline std::string FromHex(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline std::string ToHex(const std::string& bytes)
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

// Seconds of CLOCK_MONOTONIC, the clock of the server's "t".
inline double Now()
{
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// A PNG of width × height pixels; seeded noise, so deflate cannot shrink it much.
inline std::string MakePng(int width, int height, unsigned seed = 1)
{
    auto chunk = [](const std::string& type, const std::string& data) {
        std::string out;
        for (int shift : {24, 16, 8, 0})
            out.push_back(static_cast<char>((data.size() >> shift) & 0xFF));
        out += type + data;
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), static_cast<uInt>(type.size()));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
        for (int shift : {24, 16, 8, 0})
            out.push_back(static_cast<char>((crc >> shift) & 0xFF));
        return out;
    };
    auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    std::string raw;
    std::uint32_t state = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y)
    {
        raw.push_back('\0');
        for (int x = 0; x < width * 4; ++x)
        {
            state = state * 1664525u + 1013904223u;
            raw.push_back(static_cast<char>(state >> 24));
        }
    }
    std::string packed(compressBound(static_cast<uLong>(raw.size())), '\0');
    uLongf packedSize = static_cast<uLongf>(packed.size());
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    packed.resize(packedSize);
    const std::string header = be32(static_cast<std::uint32_t>(width)) + be32(static_cast<std::uint32_t>(height)) +
                               std::string("\x08\x06\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", packed) + chunk("IEND", "");
}

// A PNG of width × height 8-bit RGB or RGBA pixels deflated at the level, made a row at a time:
// fill(y, pixels) writes row y into the row it is given (which keeps what the row before left
// there), so that the largest pictures a server may send are made without holding their pixels.
inline std::string MakePngByRows(int width, int height, bool alpha, int level,
                                 const std::function<void(int y, char* pixels)>& fill)
{
    auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    auto chunk = [&](const std::string& type, const std::string& data) {
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), static_cast<uInt>(type.size()));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
        return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(static_cast<std::uint32_t>(crc));
    };
    std::string row(1 + std::size_t(width) * (alpha ? 4 : 3), '\0');
    z_stream stream{};
    deflateInit(&stream, level);
    std::string packed;
    std::vector<unsigned char> out(1 << 16);
    for (int y = 0; y <= height; ++y)
    {
        const bool last = y == height;
        if (!last)
            fill(y, &row[1]);
        stream.next_in = last ? nullptr : reinterpret_cast<Bytef*>(row.data());
        stream.avail_in = last ? 0 : static_cast<uInt>(row.size());
        do
        {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            packed.append(reinterpret_cast<const char*>(out.data()), out.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    const std::string header = be32(static_cast<std::uint32_t>(width)) + be32(static_cast<std::uint32_t>(height)) +
                               std::string{8, static_cast<char>(alpha ? 6 : 2), 0, 0, 0};
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", packed) + chunk("IEND", "");
}

// A PNG of one colour (0xRRGGBB, opaque RGBA), deflated fast.
inline std::string MakeFlatPng(int width, int height, std::uint32_t rgb)
{
    return MakePngByRows(width, height, true, Z_BEST_SPEED, [&](int y, char* row) {
        for (int x = 0; y == 0 && x < width; ++x)
        {
            char* pixel = row + std::size_t(x) * 4;
            pixel[0] = static_cast<char>(rgb >> 16);
            pixel[1] = static_cast<char>(rgb >> 8);
            pixel[2] = static_cast<char>(rgb);
            pixel[3] = static_cast<char>(0xFF);
        }
    });
}

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// The stand-in server for one test.
class CStandIn
{
public:
    explicit CStandIn(std::vector<std::string> arguments)
    {
        arguments.push_back("--python-modules");
        arguments.push_back(MOX_PYTHON_MODULES);
        int toChild[2];
        int fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            return;
        m_pid = SpawnPython(std::string(MOX_SOURCE_DIR) + "/tools/wixo_display_server.py", arguments, toChild[0],
                            fromChild[1]);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        m_stdin = toChild[1];
        m_stdout = fromChild[0];
        // A server that does not say where it listens within 60 s leaves Port() 0, which tests check.
        const std::string line = ReadLineWithin(m_stdout);
        if (line.rfind("listening ", 0) == 0)
            m_port = static_cast<std::uint16_t>(std::stoi(line.substr(10)));
        m_reader = std::thread([this] { read(); });
    }
    ~CStandIn()
    {
        Control("quit");
        if (m_stdin >= 0)
            ::close(m_stdin);
        if (m_pid > 0)
        {
            for (int i = 0; i < 500 && ::waitpid(m_pid, nullptr, WNOHANG) != m_pid; ++i)
                std::this_thread::sleep_for(10ms);
            if (::kill(m_pid, 0) == 0)
            {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
            }
        }
        if (m_reader.joinable())
            m_reader.join();
        ::close(m_stdout);
    }

    std::uint16_t Port() const { return m_port; }
    pid_t Pid() const { return m_pid; }
    MoxSockAddr Address(const char* ip) const
    {
        MoxSockAddr address{std::wstring(ip, ip + std::char_traits<char>::length(ip))};
        (void)address.SetPort(m_port); // the stand-in listens on IPv4 loopback addresses, which have ports
        return address;
    }

    void Control(const std::string& line)
    {
        const std::string text = line + "\n";
        if (m_stdin >= 0)
            static_cast<void>(::write(m_stdin, text.data(), text.size()));
    }

    std::vector<Json::Value> Events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    // Waits (bounded) for the first event at or after index `from` that matches; its index, or -1.
    int WaitFor(const std::function<bool(const Json::Value&)>& match, std::size_t from = 0,
                std::chrono::milliseconds limit = 30s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        int found = -1;
        m_changed.wait_for(lock, limit, [&] {
            for (std::size_t i = from; i < m_events.size(); ++i)
                if (match(m_events[i]))
                {
                    found = static_cast<int>(i);
                    return true;
                }
            return false;
        });
        return found;
    }
    int WaitEvent(const std::string& name, std::size_t from = 0, std::chrono::milliseconds limit = 30s)
    {
        return WaitFor([&](const Json::Value& e) { return e["e"].asString() == name; }, from, limit);
    }
    // The requests received, in order, from index `from` on.
    std::vector<Json::Value> Requests(std::size_t from = 0)
    {
        std::vector<Json::Value> requests;
        const std::vector<Json::Value> events = Events();
        for (std::size_t i = from; i < events.size(); ++i)
            if (events[i]["e"].asString() == "request")
                requests.push_back(events[i]);
        return requests;
    }
    Json::Value At(int index)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return index >= 0 && static_cast<std::size_t>(index) < m_events.size() ? m_events[index] : Json::Value();
    }

private:
    void read()
    {
        std::string pending;
        char buffer[65536];
        for (ssize_t n; (n = ::read(m_stdout, buffer, sizeof buffer)) > 0;)
        {
            pending.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;)
            {
                Json::Value event;
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
                if (!reader->parse(line.data(), line.data() + line.size(), &event, nullptr))
                    event["e"] = "unparsed " + line;
                std::lock_guard<std::mutex> lock(m_mutex);
                m_events.push_back(std::move(event));
                m_changed.notify_all();
            }
        }
    }

    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    std::uint16_t m_port = 0;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Json::Value> m_events;
};

// Records the client's handler calls as texts with the time of each.
class CRecordingHandler : public MoxWixo::IWixoClientHandler
{
public:
    struct CEntry
    {
        std::string text;
        double time;
    };

    void OnManifestReceived(MoxWixo::CWixoClient*, const MoxWixo::CWixoClientManifest& manifest) override
    {
        add("manifest " + std::to_string(manifest.Images.size()) + " " + std::to_string(manifest.Fonts.size()));
    }
    void OnConnected(MoxWixo::CWixoClient*) override { add("connected"); }
    void OnDisconnected(MoxWixo::CWixoClient*) override { add("disconnected"); }
    void OnFatalError(MoxWixo::CWixoClient*, const std::string& body) override { add("fatal " + body); }
    void OnMessageReceived(MoxWixo::CWixoClient*, int kind, const std::string& data) override
    {
        add("message " + std::to_string(kind) + " " + ToHex(data));
    }
    bool OnClientInstallRecived(MoxWixo::CWixoClient* client, const std::string& installation) override
    {
        add("install " + installation);
        return acceptInstall ? acceptInstall(client) : false;
    }

    std::vector<CEntry> Entries()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    std::vector<std::string> Texts()
    {
        std::vector<std::string> texts;
        for (const CEntry& e : Entries())
            texts.push_back(e.text);
        return texts;
    }
    // Waits (bounded) until `count` entries begin with prefix.
    bool WaitFor(const std::string& prefix, std::size_t count = 1, std::chrono::milliseconds limit = 30s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return countLocked(prefix) >= count; });
    }
    std::size_t Count(const std::string& prefix)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return countLocked(prefix);
    }

    std::function<bool(MoxWixo::CWixoClient*)> acceptInstall;
    // Called with each record as the call begins, before it is recorded (set it before the client
    // starts): a test may hold the handler's call here.
    std::function<void(const std::string&)> onCall;

private:
    std::size_t countLocked(const std::string& prefix) const
    {
        std::size_t n = 0;
        for (const CEntry& e : m_entries)
            n += e.text.rfind(prefix, 0) == 0;
        return n;
    }
    void add(std::string text)
    {
        if (onCall)
            onCall(text);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back({std::move(text), Now()});
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<CEntry> m_entries;
};

} // namespace WixoTest
