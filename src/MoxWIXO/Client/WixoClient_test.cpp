/*
 * Tests that a new client starts with the default update period, that Start refuses an empty
 * server list and leaves the client Stopped, that Send fails before any connection, and which font
 * names the name check accepts.
 */
#include "MoxWIXO/Client/WixoClient.h"
#include "MoxWIXO/Client/WixoClientStores.h"

#include "net/IoService.h"

#include <gtest/gtest.h>

namespace
{

using namespace MoxWixo;

TEST(WixoClient, UpdatePeriodIsFiveMinutesUntilAManifestSetsAnother)
{
    EXPECT_EQ(CWixoClient::GetUpdatePeriodSeconds(), 300);
}

TEST(WixoClient, StartNeedsServersAndNothingIsSentBeforeAConnection)
{
    std::unique_ptr<IIoService> service = CreateIoService(0);
    CWixoClient client(service.get());
    // Default client info, no servers and no handler: Start returns false.
    EXPECT_FALSE(client.Start(CWixoClientInfo(), {}, nullptr));
    EXPECT_EQ(client.GetState(), CWixoClient::EState::Stopped);
    EXPECT_FALSE(client.Send(CWixoClient::MessagePing, std::string()));
    // Stop is called twice on a client that never started; each call must return without failing.
    client.Stop();
    client.Stop();
    service->Stop();
}

TEST(WixoClient, FontNamesMustBeOneFileName)
{
    // "/a.." and "/a." pass, because only a name that is exactly "." or "..", or that starts with
    // a dot, is refused.
    for (const char* good : {"/a.ttf", "/Fancy Bold.otf", "/\xc3\xa9t\xc3\xa9.ttf", "/a..", "/a."})
        EXPECT_TRUE(ClientStores::IsSafeFontName(good)) << good;
    const std::string tooLong = "/" + std::string(256, 'a');
    for (const std::string& bad :
         {std::string("a.ttf"), std::string("/"), std::string("/."), std::string("/.."), std::string("/a/b.ttf"),
          std::string("/a\\b.ttf"), std::string("/a\nb"), std::string("/a\0b", 4), std::string("/\xff.ttf"), tooLong,
          // hidden files, which the font folder's listing leaves out
          std::string("/..a"), std::string("/.hidden")})
        EXPECT_FALSE(ClientStores::IsSafeFontName(bad)) << bad;
    // 255 bytes after the slash are accepted, while 256 (tooLong above) are refused.
    EXPECT_TRUE(ClientStores::IsSafeFontName("/" + std::string(255, 'a')));
}

} // namespace
