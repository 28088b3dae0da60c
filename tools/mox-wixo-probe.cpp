// mox-wixo-probe: the WIXO client without a window, for tests and for diagnosing a station.
//
//   mox-wixo-probe --root DIR --station N --port P --primary ADDR [--secondary ADDR]
//                  [--bind ADDR] [--client-id GUID] [--machine-id GUID]
//
// It runs the client with an image cache and a font manager over DIR/Fonts/, logs every level into
// DIR/Log/MoxDisplayClient.log and reports this machine in its client information (random GUIDs
// where none are given). Standard output: one line per event of the client:
//   manifest images=N fonts=N install=PATH websocket=PATH interval=S
//   connected | disconnected | fatal BODY | install BYTES
//   message KIND BYTES HEX (the first 4096 bytes)
// and "sent key ok|failed" for each key sent. Standard input: "key VK SCAN" sends a keyboard event
// command (target ids -1), "stop" ends. The probe ends after closing with 1000 on "Shutdown",
// "stop", SIGTERM or SIGINT and exits 0; 1 when the client cannot start, 2 for bad arguments.

#include "MoxLogManager/LogManager.h"
#include "MoxLogManager/LogMessage.h"
#include "MoxWIXO/Client/WixoClient.h"
#include "MoxWIXO/Client/WixoServerText.h"
#include "MoxWIXO/Display/Resources/WixoFontManager.h"
#include "MoxWIXO/Display/Resources/WixoImageCache.h"
#include "MoxWIXO/WixoCommands.h"
#include "common/FileUtils.h"
#include "common/StringUtils.h"
#include "net/IoService.h"
#include "net/NetworkLog.h"
#include "sysinfo/MachineInformation.h"

#include "MoxVersion.h"

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace MoxWixo;

namespace
{

std::mutex g_outputMutex;

void PrintLine(const std::string& line)
{
    std::lock_guard<std::mutex> lock(g_outputMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string Hex(const std::string& bytes, std::size_t limit)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i)
    {
        hex.push_back(digits[static_cast<unsigned char>(bytes[i]) >> 4]);
        hex.push_back(digits[static_cast<unsigned char>(bytes[i]) & 15]);
    }
    return hex;
}

// A version 4 GUID in the client's text form: lower-case hexadecimal, 8-4-4-4-12.
std::string NewGuidText()
{
    std::random_device random;
    unsigned char bytes[16];
    for (unsigned char& b : bytes)
        b = static_cast<unsigned char>(random());
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    std::string text = Hex(std::string(reinterpret_cast<char*>(bytes), 16), 16);
    for (std::size_t at : {8, 13, 18, 23})
        text.insert(at, 1, '-');
    return text;
}

bool IsGuidText(const std::string& text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

void LogNetworkMessage(std::wstring text)
{
    MOX_LOG(LogLevelNetwork, L"%s", text);
}

class CProbeHandler : public IWixoClientHandler
{
public:
    explicit CProbeHandler(int endEvent) : m_endEvent(endEvent) {}

    void OnManifestReceived(CWixoClient*, const CWixoClientManifest& manifest) override
    {
        std::ostringstream line;
        line << "manifest images=" << manifest.Images.size() << " fonts=" << manifest.Fonts.size()
             << " install=" << WideToUtf8(ServerTextForLog(manifest.ClientInstall))
             << " websocket=" << WideToUtf8(ServerTextForLog(manifest.WebSocketUri))
             << " interval=" << manifest.ClientInfoUpdateIntervalSeconds;
        PrintLine(line.str());
    }
    void OnConnected(CWixoClient*) override { PrintLine("connected"); }
    void OnDisconnected(CWixoClient*) override { PrintLine("disconnected"); }
    void OnFatalError(CWixoClient*, const std::string& body) override
    {
        PrintLine("fatal " + WideToUtf8(ServerTextForLog(body)));
    }
    void OnMessageReceived(CWixoClient*, int kind, const std::string& data) override
    {
        PrintLine("message " + std::to_string(kind) + " " + std::to_string(data.size()) + " " + Hex(data, 4096));
        if (kind == CWixoClient::MessageShutdown)
        {
            const std::uint64_t one = 1;
            static_cast<void>(write(m_endEvent, &one, sizeof one));
        }
    }
    bool OnClientInstallRecived(CWixoClient*, const std::string& installation) override
    {
        // A probe installs nothing: the client goes on with the images and fonts.
        PrintLine("install " + std::to_string(installation.size()));
        return false;
    }

private:
    int m_endEvent;
};

struct COptions
{
    std::string root;
    int station = 0;
    int port = 0;
    std::string primary;
    std::string secondary;
    std::string bind;
    std::string clientId;
    std::string machineId;
};

bool IsIPv4(const std::string& text)
{
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool ParseNumber(const std::string& text, long low, long high, int& out)
{
    if (text.empty() || text.size() > 10 || text.find_first_not_of("-0123456789") != std::string::npos)
        return false;
    try
    {
        const long value = std::stol(text);
        if (value < low || value > high)
            return false;
        out = static_cast<int>(value);
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool ParseOptions(int argc, char** argv, COptions& options)
{
    std::map<std::string, std::string*> texts = {
        {"--root", &options.root}, {"--primary", &options.primary},    {"--secondary", &options.secondary},
        {"--bind", &options.bind}, {"--client-id", &options.clientId}, {"--machine-id", &options.machineId},
    };
    std::string station, port;
    texts["--station"] = &station;
    texts["--port"] = &port;
    for (int i = 1; i < argc; ++i)
    {
        const auto option = texts.find(argv[i]);
        if (option == texts.end() || i + 1 >= argc)
            return false;
        *option->second = argv[++i];
    }
    return !options.root.empty() && ParseNumber(station, INT32_MIN, INT32_MAX, options.station) &&
           ParseNumber(port, 1, 65535, options.port) && IsIPv4(options.primary) &&
           (options.secondary.empty() || IsIPv4(options.secondary)) && (options.bind.empty() || IsIPv4(options.bind)) &&
           (options.clientId.empty() || IsGuidText(options.clientId)) &&
           (options.machineId.empty() || IsGuidText(options.machineId));
}

// What the application reports, from this machine's record.
CWixoClientInfo MakeClientInfo(const COptions& options)
{
    CWixoClientInfo info;
    info.StationID = options.station;
    info.IpAddress = Utf8ToWide(options.bind);
    info.SoftwareName = Utf8ToWide(MOX_PRODUCT_DISPLAY_NAME);
    info.SoftwareVersion = MOX_VERSION_TEXT;
    info.ProtocolName = CWixoClient::kSubProtocol;
    info.Timestamp = CDateTimeOffset::Now();
    info.ApplicationStartTime = info.Timestamp;
    info.ClientID = options.clientId.empty() ? NewGuidText() : options.clientId;
    info.MachineID = options.machineId.empty() ? NewGuidText() : options.machineId;
    info.ApplicationInstanceID = NewGuidText();
    if (CMachineInformation* machine = CMachineInformation::GetInstance())
    {
        info.IsMoxDevice = machine->IsMakerHardware;
        info.DeviceType = GetPlatformName(machine->PlatformCode);
        info.MachineName = machine->ComputerName ? WideToUtf8(machine->ComputerName) : std::string();
        info.MachineManufacturer = WideToUtf8(machine->Identity.Manufacturer);
        info.MachineModel = WideToUtf8(machine->Identity.Model);
        info.OperatingSystemName = machine->GetOSName();
        info.OperatingSystemVersion = machine->GetOSVersionText();
        info.OperatingSystemArchitecture = machine->GetOSArchitecture();
        info.HardDiskSpaceMB = static_cast<double>(machine->GetDiskSpaceMB());
        info.HardDiskFreeSpaceMB = static_cast<double>(machine->GetDiskFreeSpaceMB());
        info.PhysicalMemoryMB = static_cast<double>(machine->GetPhysicalMemoryMB());
        info.PhysicalMemoryFreeMB = static_cast<double>(machine->GetPhysicalMemoryFreeMB());
    }
    return info;
}

MoxSockAddr ServerAddress(const std::string& text, int port)
{
    MoxSockAddr address(Utf8ToWide(text));
    // A text that is no address (reported) leaves the empty address, which the client refuses.
    (void)address.SetPort(static_cast<std::uint16_t>(port));
    return address;
}

// A keyboard event command as the application sends it: the station's id, no target.
std::string KeyCommand(int station, unsigned keyCode, unsigned scanCode)
{
    Protobuf::Command command;
    Protobuf::KeyboardEventCommand* key = SetCommand<Protobuf::KeyboardEventCommand>(command);
    key->set_station_id(station);
    key->set_tab_id(-1);
    key->set_compositor_id(-1);
    key->set_element_id(-1);
    key->set_web_browser_id(-1);
    Protobuf::KeyboardEventArgs* args = key->mutable_keyboard_event_args();
    args->set_key_code(keyCode);
    args->set_repeat_count(1);
    args->set_scan_code(scanCode);
    return SerializeCommand(command);
}

// Runs one input line; false for "stop".
bool RunInputLine(const std::string& line, CWixoClient& client, int station)
{
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "stop")
        return false;
    if (word == "key")
    {
        unsigned keyCode = 0, scanCode = 0;
        if (!(words >> keyCode >> scanCode))
        {
            PrintLine("error key needs VK and SCAN");
            return true;
        }
        const bool sent = client.Send(CWixoClient::MessageBinary, KeyCommand(station, keyCode, scanCode));
        PrintLine(sent ? "sent key ok" : "sent key failed");
    }
    else if (!word.empty())
    {
        PrintLine("error unknown input " + word);
    }
    return true;
}

// Waits for "stop" on standard input, a SIGTERM or SIGINT, or the end event.
void WaitForEnd(int signalFd, int endEvent, CWixoClient& client, int station)
{
    std::string pending;
    bool inputOpen = true;
    for (;;)
    {
        pollfd fds[3] = {{signalFd, POLLIN, 0}, {endEvent, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(fds, inputOpen ? 3 : 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents != 0 || fds[1].revents != 0)
            return;
        if (fds[2].revents == 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0)
        {
            inputOpen = false; // no more input: run on until a signal or the server ends it
            continue;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;)
        {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!RunInputLine(line, client, station))
                return;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    COptions options;
    if (!ParseOptions(argc, argv, options))
    {
        std::fputs("usage: mox-wixo-probe --root DIR --station N --port P --primary ADDR [--secondary ADDR]\n"
                   "                      [--bind ADDR] [--client-id GUID] [--machine-id GUID]\n",
                   stderr);
        return 2;
    }
    // SIGTERM and SIGINT arrive through a descriptor; every thread started later inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    const int endEvent = eventfd(0, EFD_CLOEXEC);

    const std::wstring root = Utf8ToWide(options.root);
    CLogManager::Initialize(CombinePath(root, L"Log/"), L"MoxDisplayClient.log", LogLevelAll);
    SetNetworkLogCallback(&LogNetworkMessage);
    MOX_LOG(LogLevelCritical, L"---------- mox-wixo-probe %s Starting ----------", MOX_VERSION_TEXT);
    CMachineInformation::CreateInstance(false, false);
    CWixoImageCache::CreateInstance();
    CWixoFontManager::CreateInstance(CombinePath(root, L"Fonts/"));

    int result = 0;
    {
        std::unique_ptr<IIoService> service = CreateIoService(0);
        std::thread ioThread([&service] { service->Run(); });
        CProbeHandler handler(endEvent);
        CWixoClient client(service.get());
        std::vector<MoxSockAddr> servers = {ServerAddress(options.primary, options.port)};
        if (!options.secondary.empty())
            servers.push_back(ServerAddress(options.secondary, options.port));
        if (client.Start(MakeClientInfo(options), servers, &handler))
        {
            WaitForEnd(signalFd, endEvent, client, options.station);
        }
        else
        {
            PrintLine("error the client did not start");
            result = 1;
        }
        client.Stop();
        service->Stop();
        ioThread.join();
    }
    MOX_LOG(LogLevelCritical, L"---------- mox-wixo-probe Shutting Down ----------");
    SetNetworkLogCallback(nullptr);
    CWixoFontManager::DestroyInstance();
    CWixoImageCache::DestroyInstance();
    CMachineInformation::DestroyInstance();
    CLogManager::Shutdown();
    close(signalFd);
    close(endEvent);
    return result;
}
