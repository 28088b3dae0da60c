/*
 * Tests the network file's reader and writer against real files in a temporary data folder. Each
 * test writes a document built from NetworkDocument and Server into Data/TessaweaveNetwork.xml,
 * loads it into a fresh record and compares Describe's one-line summary with what is expected. The
 * round-trip tests save the record again and check the saved file through ReadWithPython's
 * listing, then load it back. Together they cover the file encodings, missing or malformed values,
 * which server of a role is found, how the address element's name is kept, and roles that have no
 * product name.
 */
#include "MoxDisplayClient/XmlTessaweaveNetwork.h"

#include "MoxDisplayClient/XmlFileTestSupport.h"
#include "platform/TestFolder.h"

#include <gtest/gtest.h>

#include <climits>

namespace
{

using namespace MoxDisplayClientTesting;

// Wraps the DetailData content in the header and root element the file uses. The prolog says
// utf-16, so the tests write these documents through Utf16Bytes.
std::wstring NetworkDocument(const std::wstring& detailData)
{
    return L"<?xml version=\"1.0\" encoding=\"utf-16\" ?>\r\n<TessaweaveNetwork.xml>\r\n"
           L"  <Header><FileVersion>1.0</FileVersion></Header>\r\n  <DetailData>" +
           detailData + L"</DetailData>\r\n</TessaweaveNetwork.xml>\r\n";
}

// A server entry always holds both elements: an empty product or address gives an empty element,
// never a missing one.
std::wstring Server(const std::wstring& product, const std::wstring& address)
{
    return L"<NetworkConfiguration><Product>" + product + L"</Product><IPAddress>" + address +
           L"</IPAddress></NetworkConfiguration>";
}

const std::wstring kStation = NetworkDocument(
    L"<StationId>7</StationId><IPAddress>10.0.0.20</IPAddress><BasePort>8080</BasePort><NetworkConfigurations>" +
    Server(L"PrimaryKitchen", L"10.0.0.1") + Server(L"SecondaryKitchen", L"10.0.0.2") + L"</NetworkConfigurations>");

// The record as one line: station, address, port, then each server's role and address.
std::string Describe(const CXmlTessaweaveNetwork& network)
{
    // The fields are joined by single spaces, so an empty address shows as two spaces in a row. A
    // default record therefore reads "0  0".
    std::string text = std::to_string(network.GetStationId()) + " " + WideToUtf8(network.GetIpAddress()) + " " +
                       std::to_string(network.GetBasePort());
    const CNetworkConfigurationList& list = network.GetConfigurations();
    for (std::size_t i = 0; i < list.GetCount(); ++i)
    {
        const CNetworkConfiguration* entry = list.GetAt(static_cast<std::ptrdiff_t>(i));
        text += ' ' + std::to_string(entry->Role) + "@" + WideToUtf8(entry->IpAddress);
    }
    return text;
}

class NetworkFile : public testing::Test
{
protected:
    // Creates Data/ up front so that WriteShape and WriteBytes have a folder to write the file
    // into.
    NetworkFile() { fs::create_directories(m_root.Path() / "Data"); }
    fs::path Path() const { return m_root.Path() / "Data" / "TessaweaveNetwork.xml"; }
    // LoadFile and SaveFile take wide paths, so the UTF-8 form of the path is widened.
    std::wstring WidePath() const { return Utf8ToWide(Path().string()); }

    MoxPlatform::Testing::TestFolder m_root;
};

TEST_F(NetworkFile, LoadsEveryEncodingTheFilesComeInAndRefusesTheRestSilently)
{
    // Each case in kFileShapes states whether its shape loads. The same station content is used
    // for every shape, so only the encoding differs between cases.
    for (const FileShapeCase& c : kFileShapes)
    {
        SCOPED_TRACE(c.what);
        WriteShape(Path(), c.shape, kStation);
        CXmlTessaweaveNetwork network;
        bool loaded = false;
        // The load must log nothing, whether the file is accepted or refused.
        EXPECT_TRUE(LogLinesOf([&] { loaded = network.LoadFile(WidePath()); }).empty());
        EXPECT_EQ(loaded, c.loads);
        // A refused file leaves the record at its defaults: station 0, no address, port 0, no
        // servers.
        EXPECT_EQ(Describe(network), c.loads ? "7 10.0.0.20 8080 1@10.0.0.1 2@10.0.0.2" : "0  0");
    }
    CXmlTessaweaveNetwork network;
    // An empty path fails without touching the disk.
    EXPECT_FALSE(network.LoadFile(L""));
}

TEST_F(NetworkFile, ReadsWhatIsThereAndKeepsTheDefaultsForTheRest)
{
    const struct
    {
        const char* what;
        std::wstring document;
        std::string described;
        // The value HasIpAddressForm must report after the load.
        bool ipAddressForm;
    } cases[] = {
        {"only the root element", L"<TessaweaveNetwork.xml/>", "0  0", false},
        {"another root element", L"<Network><DetailData><StationId>5</StationId></DetailData></Network>", "0  0",
         false},
        {"an empty DetailData", NetworkDocument(L""), "0  0", false},
        {"IpAddress when IPAddress is absent", NetworkDocument(L"<IpAddress>10.1.1.1</IpAddress>"), "0 10.1.1.1 0",
         true},
        {"IPAddress wins over IpAddress",
         NetworkDocument(L"<IpAddress>10.1.1.1</IpAddress><IPAddress>10.2.2.2</IPAddress>"), "0 10.2.2.2 0", false},
        {"an empty IPAddress", NetworkDocument(L"<IPAddress/>"), "0  0", false},
        {"numbers read up to the first other character",
         NetworkDocument(L"<StationId>12abc</StationId><BasePort> -5</BasePort>"), "12  -5", false},
        {"a number without digits reads 0", NetworkDocument(L"<StationId>abc</StationId><BasePort>x1</BasePort>"),
         "0  0", false},
        {"numbers past 32 bits are held at the limits",
         NetworkDocument(L"<StationId>99999999999</StationId><BasePort>-99999999999</BasePort>"),
         std::to_string(INT_MAX) + "  " + std::to_string(INT_MIN), false},
        {"a port out of the port range is kept as written", NetworkDocument(L"<BasePort>70000</BasePort>"), "0  70000",
         false},
        {"product names without regard to case",
         NetworkDocument(L"<NetworkConfigurations>" + Server(L"primarykitchen", L"a") +
                         Server(L"SECONDARYKITCHEN", L"b") + L"</NetworkConfigurations>"),
         "0  0 1@a 2@b", false},
        {"unknown, empty and missing products stay with role 0",
         NetworkDocument(L"<NetworkConfigurations>" + Server(L"Printer", L"a") + Server(L"", L"b") +
                         L"<NetworkConfiguration><IPAddress>c</IPAddress></NetworkConfiguration>" +
                         L"<NetworkConfiguration><Product>PrimaryKitchen</Product></NetworkConfiguration>" +
                         L"<Other/></NetworkConfigurations>"),
         "0  0 0@a 0@b 0@c 1@", false},
        {"an empty list", NetworkDocument(L"<NetworkConfigurations/>"), "0  0", false},
    };
    // Every case loads successfully, even one with no values or a different root element. Only the
    // values read differ between cases.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        WriteBytes(Path(), Utf16Bytes(c.document, true));
        CXmlTessaweaveNetwork network;
        EXPECT_TRUE(network.LoadFile(WidePath()));
        EXPECT_EQ(Describe(network), c.described);
        EXPECT_EQ(network.HasIpAddressForm(), c.ipAddressForm);
    }

    // An empty number keeps the value held.
    WriteBytes(Path(), Utf16Bytes(NetworkDocument(L"<StationId/><BasePort></BasePort>"), true));
    // The record starts from station 3, port 4 and address "x". The empty StationId and BasePort
    // elements leave 3 and 4 unchanged, and the missing IPAddress leaves "x", giving "3 x 4".
    CXmlTessaweaveNetwork network(3, 4, L"x", nullptr);
    EXPECT_TRUE(network.LoadFile(WidePath()));
    EXPECT_EQ(Describe(network), "3 x 4");
}

TEST_F(NetworkFile, TheFirstServerOfARoleIsTheOneFound)
{
    // Servers are listed in the order s, p1, p2, o. Find must return p1, the first PrimaryKitchen
    // entry, and not p2.
    WriteBytes(Path(), Utf16Bytes(NetworkDocument(L"<NetworkConfigurations>" + Server(L"SecondaryKitchen", L"s") +
                                                  Server(L"PrimaryKitchen", L"p1") + Server(L"PrimaryKitchen", L"p2") +
                                                  Server(L"Other", L"o") + L"</NetworkConfigurations>"),
                                  false));
    CXmlTessaweaveNetwork network;
    ASSERT_TRUE(network.LoadFile(WidePath()));
    const CNetworkConfigurationList& list = network.GetConfigurations();
    ASSERT_NE(list.Find(NetworkProduct_PrimaryKitchen), nullptr);
    EXPECT_EQ(list.Find(NetworkProduct_PrimaryKitchen)->IpAddress, L"p1");
    EXPECT_EQ(list.Find(NetworkProduct_SecondaryKitchen)->IpAddress, L"s");
    EXPECT_EQ(list.Find(NetworkProduct_None), nullptr); // role 0 is never found
    // "Other" is loaded with role 0, so no entry has role 3.
    EXPECT_EQ(list.Find(3), nullptr);
}

TEST_F(NetworkFile, WrittenFilesReadBackTheSame)
{
    WriteBytes(Path(), Utf16Bytes(kStation, true));
    CXmlTessaweaveNetwork loaded;
    ASSERT_TRUE(loaded.LoadFile(WidePath()));
    const fs::path written = m_root.Path() / "written.xml";
    ASSERT_TRUE(loaded.SaveFile(Utf8ToWide(written.string())));
    // The saved file is listed by an independent reader. The listing shows the Header and
    // FileVersion 1.0 written even though the loader ignores them, and the servers kept in their
    // loaded order.
    EXPECT_EQ(ReadWithPython(written),
              "mark\n"
              "<?xml version=\"1.0\" encoding=\"utf-16\" ?>\n"
              "#comment=Velmora\n"
              "/TessaweaveNetwork.xml=\n"
              "/TessaweaveNetwork.xml/Header=\n"
              "/TessaweaveNetwork.xml/Header/FileVersion=1.0\n"
              "/TessaweaveNetwork.xml/DetailData=\n"
              "/TessaweaveNetwork.xml/DetailData/StationId=7\n"
              "/TessaweaveNetwork.xml/DetailData/IPAddress=10.0.0.20\n"
              "/TessaweaveNetwork.xml/DetailData/BasePort=8080\n"
              "/TessaweaveNetwork.xml/DetailData/NetworkConfigurations=\n"
              "/TessaweaveNetwork.xml/DetailData/NetworkConfigurations/NetworkConfiguration=\n"
              "/TessaweaveNetwork.xml/DetailData/NetworkConfigurations/NetworkConfiguration/Product=PrimaryKitchen\n"
              "/TessaweaveNetwork.xml/DetailData/NetworkConfigurations/NetworkConfiguration/IPAddress=10.0.0.1\n"
              "/TessaweaveNetwork.xml/DetailData/NetworkConfigurations/NetworkConfiguration=\n"
              "/TessaweaveNetwork.xml/DetailData/NetworkConfigurations/NetworkConfiguration/Product=SecondaryKitchen\n"
              "/TessaweaveNetwork.xml/DetailData/NetworkConfigurations/NetworkConfiguration/IPAddress=10.0.0.2\n");
    CXmlTessaweaveNetwork reread;
    ASSERT_TRUE(reread.LoadFile(Utf8ToWide(written.string())));
    EXPECT_EQ(Describe(reread), Describe(loaded));
    // Compares the two records' server lists through the list's own equality operator, which takes
    // a pointer to the other list.
    EXPECT_TRUE(reread.GetConfigurations() == &loaded.GetConfigurations());
}

TEST_F(NetworkFile, TheAddressKeepsItsElementNameButACopyWritesIPAddress)
{
    // The file holds only the IpAddress spelling, so the loaded record remembers that form.
    WriteBytes(Path(), Utf16Bytes(NetworkDocument(L"<IpAddress>10.1.1.1</IpAddress>"), true));
    CXmlTessaweaveNetwork loaded;
    ASSERT_TRUE(loaded.LoadFile(WidePath()));
    const fs::path written = m_root.Path() / "written.xml";
    ASSERT_TRUE(loaded.SaveFile(Utf8ToWide(written.string())));
    std::string read = ReadWithPython(written);
    // Saving the loaded record writes the address back under the name it was read from.
    EXPECT_NE(read.find("/DetailData/IpAddress=10.1.1.1\n"), std::string::npos) << read;
    // Without configurations no list element is written.
    EXPECT_EQ(read.find("NetworkConfigurations"), std::string::npos) << read;

    // The copy constructor takes a pointer and does not carry over the form flag, so the copy
    // writes IPAddress.
    const CXmlTessaweaveNetwork copy(&loaded);
    EXPECT_FALSE(copy.HasIpAddressForm());
    ASSERT_TRUE(copy.SaveFile(Utf8ToWide(written.string())));
    read = ReadWithPython(written);
    EXPECT_NE(read.find("/DetailData/IPAddress=10.1.1.1\n"), std::string::npos) << read;

    // A null source gives the default record.
    const CXmlTessaweaveNetwork none(nullptr);
    EXPECT_EQ(Describe(none), "0  0");
}

TEST_F(NetworkFile, ARoleWithoutANameIsWrittenWithAnEmptyProduct)
{
    CNetworkConfigurationList list;
    // Role 0 and role 5 both have no product name, so both are saved with an empty Product
    // element.
    list.Add(new CNetworkConfiguration(NetworkProduct_None, L"10.9.9.9"));
    list.Add(new CNetworkConfiguration(5, L"10.5.5.5"));
    const CXmlTessaweaveNetwork network(1, 2, L"10.0.0.3", &list);
    ASSERT_TRUE(network.SaveFile(WidePath()));
    const std::string read = ReadWithPython(Path());
    EXPECT_NE(read.find("/NetworkConfiguration/Product=\n/TessaweaveNetwork.xml/DetailData/NetworkConfigurations/"
                        "NetworkConfiguration/IPAddress=10.9.9.9\n"),
              std::string::npos)
        << read;
    CXmlTessaweaveNetwork reread;
    ASSERT_TRUE(reread.LoadFile(WidePath()));
    // Neither nameless role survives the round trip: on reading back, both entries come back with
    // role 0.
    EXPECT_EQ(Describe(reread), "1 10.0.0.3 2 0@10.9.9.9 0@10.5.5.5");
}

} // namespace
