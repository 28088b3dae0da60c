#pragma once
// The fixture of the WIXO client's tests against the stand-in display server.

#include "WixoStandIn.h"

#include "MoxLogManager/LogMessage.h"
#include "MoxLogManager/LogTestSupport.h"
#include "MoxWIXO/Display/Resources/WixoFontManager.h"
#include "common/StringUtils.h"
#include "platform/FontTestSupport.h"
#include "platform/Sanitizers.h"

#include <gtest/gtest.h>

#include <cwchar>

namespace WixoTest
{

// A fresh folder under the test's temporary directory.
inline std::string MakeFolder(const std::string& name)
{
    std::string path = testing::TempDir() + name + "_XXXXXX";
    if (mkdtemp(path.data()) == nullptr)
        ADD_FAILURE() << "mkdtemp " << path;
    return path;
}

// One client on its own I/O thread against one stand-in, with the process-wide image cache and a
// font manager over a fresh folder (fonts pinned to the tests' configuration); torn down in the
// safe order: Stop, then the loop, then the client and the stores.
class CClientFixture : public testing::Test
{
protected:
    CClientFixture()
    {
        Platform::FontTests::PinTestFonts();
        MoxWixo::CWixoImageCache::CreateInstance();
        MoxWixo::CWixoFontManager::CreateInstance(Utf8ToWide(fontFolder + "/"));
    }
    void TearDown() override
    {
        if (client)
            client->Stop();
        loop.Stop();
        client.reset();
        MoxWixo::CWixoFontManager::DestroyInstance();
        MoxWixo::CWixoImageCache::DestroyInstance();
    }

    // The stand-in with a folder of content; its arguments follow the defaults.
    void StartServer(std::vector<std::string> arguments, bool secondary = false)
    {
        arguments.insert(arguments.begin(), {"--listen", "127.0.0.1", "--root", root});
        if (secondary)
            arguments.insert(arguments.begin(), {"--listen", "127.0.0.2"});
        server = std::make_unique<CStandIn>(arguments);
        ASSERT_NE(server->Port(), 0);
    }

    MoxWixo::CWixoClientInfo Info()
    {
        MoxWixo::CWixoClientInfo info;
        info.StationID = 7;
        info.SoftwareName = L"MOX Display Client";
        info.SoftwareVersion = "2023.2.1.0";
        info.ProtocolName = "WIXO/1.1";
        info.ClientID = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
        return info;
    }

    bool StartClient(std::vector<const char*> addresses = {"127.0.0.1"}, MoxWixo::CWixoClientInfo info = {})
    {
        if (info.ProtocolName.empty())
            info = Info();
        std::vector<MoxSockAddr> servers;
        for (const char* address : addresses)
            servers.push_back(server->Address(address));
        client = std::make_unique<MoxWixo::CWixoClient>(loop.Service());
        return client->Start(info, servers, &handler);
    }

    // Waits (bounded) until the client has connected `count` times and the stand-in has logged as
    // many opened WebSocket connections (it logs them after the client may already know).
    bool Connected(std::size_t count = 1, std::chrono::milliseconds limit = 30s)
    {
        if (!handler.WaitFor("connected", count, limit))
            return false;
        std::size_t from = 0;
        for (std::size_t i = 0; i < count; ++i)
        {
            const int open = server->WaitEvent("ws-open", from, limit);
            if (open < 0)
                return false;
            from = static_cast<std::size_t>(open) + 1;
        }
        return true;
    }

    // Seconds between two server events.
    double Between(int first, int second)
    {
        return server->At(second)["t"].asDouble() - server->At(first)["t"].asDouble();
    }

    // The lines the log has recorded that contain text, counted once every line logged before
    // this call has been recorded (the log writes them on a thread of its own, in order): a
    // marker is logged and waited for.
    static std::size_t LoggedLines(CLogRecorder& log, const std::wstring& text)
    {
        static int markers = 0;
        const std::wstring marker = L"test marker " + std::to_wstring(++markers);
        MOX_LOG(LogLevelGeneral, L"%s", marker);
        EXPECT_TRUE(log.WaitFor(marker)) << "the log did not record its marker";
        std::size_t lines = 0;
        for (const std::wstring& message : log.Messages())
            lines += message.find(text) != std::wstring::npos;
        return lines;
    }
    // How many Stops have given up waiting for their connection's end: each logs it.
    static std::size_t StopsGivenUp(CLogRecorder& log) { return LoggedLines(log, kStopGivenUp); }

    // Stops the client, which must return once its connection has wound down, or at once with
    // nothing to close, never because its wait for that end ran out (5 s): judged by the line the
    // client logs when that wait runs out, which no load brings about, and in the plain build also
    // by the time Stop took, under `within`, a figure that the sanitizers' slower code on a busy
    // machine would move.
    void StopPromptly(CLogRecorder& log, const std::string& what,
                      std::chrono::milliseconds within = std::chrono::milliseconds(MoxWixo::CWixoClient::kStopWaitMs))
    {
        const std::size_t givenUp = StopsGivenUp(log);
#if !MOX_ADDRESS_SANITIZER && !MOX_THREAD_SANITIZER
        const auto before = Clock::now();
        client->Stop();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before);
        EXPECT_LT(took, within) << what << ": Stop took " << took.count() << " ms";
#else
        static_cast<void>(within);
        client->Stop();
#endif
        EXPECT_EQ(StopsGivenUp(log), givenUp) << what << ": Stop's wait for the connection's end ran out";
    }

    // What the client logs when Stop's wait for the connection's end runs out.
    static constexpr const wchar_t* kStopGivenUp = L"did not wind down within";
    // What it logs as it arms the wait before its next attempt.
    static constexpr const wchar_t* kNextAttempt = L"Next attempt in ";

    // The waits before the next attempts that the client logged, in milliseconds, in order.
    static std::vector<long long> NextAttemptWaits(CLogRecorder& log)
    {
        LoggedLines(log, kNextAttempt);
        std::vector<long long> waits;
        for (const std::wstring& message : log.Messages())
            if (const std::size_t at = message.find(kNextAttempt); at != std::wstring::npos)
                waits.push_back(std::stoll(message.substr(at + std::wcslen(kNextAttempt))));
        return waits;
    }

    std::string root = MakeFolder("wixo_root");
    std::string fontFolder = MakeFolder("wixo_fonts");
    CLoopThread loop;
    std::unique_ptr<CStandIn> server;
    CRecordingHandler handler;
    std::unique_ptr<MoxWixo::CWixoClient> client;
};

} // namespace WixoTest
