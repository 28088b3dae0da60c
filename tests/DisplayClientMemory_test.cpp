// What a server can make the whole display client hold, measured as the station's own process holds
// it (its resident set, read from /proc): nine pictures of the largest size a picture may have,
// six named by the manifest and three sent by load-image commands, all shown at once, keep the
// client within its budget of decoded pictures beside what it held before, and every picture shows
// its own pixels.
#include "DisplayClientFixture.h"

#include "MoxWIXO/Display/Resources/WixoImageCache.h"
#include "MoxWIXO/WixoCommands.h"
#include "platform/ResidentSetTestSupport.h"

#include <zlib.h>

#include <cstdio>

namespace DisplayClientTest
{
namespace
{

using MoxWixo::Protobuf::BackgroundSettings;
using MoxWixo::Protobuf::Command;
using MoxWixo::Protobuf::LayoutElement;

constexpr std::size_t kMiB = std::size_t(1) << 20;
constexpr int kPictureWidth = 16384, kPictureHeight = 4096;

// A PNG file of one colour (0xRRGGBB), with an alpha channel or without, written a row at a time.
std::string OneColourPng(std::uint32_t rgb, bool alpha)
{
    auto be32 = [](std::uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    auto chunk = [&](const std::string& type, const std::string& data) {
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), uInt(type.size()));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()));
        return be32(std::uint32_t(data.size())) + type + data + be32(std::uint32_t(crc));
    };
    const int channels = alpha ? 4 : 3;
    std::string row(1 + std::size_t(kPictureWidth) * channels, '\0');
    for (int x = 0; x < kPictureWidth; ++x)
    {
        char* pixel = &row[1 + std::size_t(x) * channels];
        pixel[0] = char(rgb >> 16);
        pixel[1] = char(rgb >> 8);
        pixel[2] = char(rgb);
        if (alpha)
            pixel[3] = char(0xFF);
    }
    z_stream stream{};
    deflateInit(&stream, 9);
    std::string packed;
    std::vector<unsigned char> out(1 << 16);
    for (int y = 0; y <= kPictureHeight; ++y)
    {
        const bool last = y == kPictureHeight;
        stream.next_in = last ? nullptr : reinterpret_cast<Bytef*>(row.data());
        stream.avail_in = last ? 0 : uInt(row.size());
        do
        {
            stream.next_out = out.data();
            stream.avail_out = uInt(out.size());
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            packed.append(reinterpret_cast<const char*>(out.data()), out.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    const std::string header =
        be32(kPictureWidth) + be32(kPictureHeight) + std::string{8, char(alpha ? 6 : 2), 0, 0, 0};
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", packed) + chunk("IEND", "");
}

class DisplayClientMemory : public DisplayClient
{
protected:
    void SetUp() override
    {
        DisplayClient::SetUp();
        // Freed memory must leave the process, not wait in the sanitizer's quarantine.
        const char* asan = std::getenv("ASAN_OPTIONS");
        m_environment.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                                "quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
    }
    void Send(const Command& command)
    {
        m_server->Control("send " + WixoTest::ToHex(MoxWixo::SerializeCommand(command)));
    }

    const fs::path m_serverRoot = m_folder.Path() / "server";
};

struct Shown
{
    std::string name;
    std::uint32_t rgb;
    bool alpha;
};

TEST_F(DisplayClientMemory, NineLargestPicturesShownAtOnceStayWithinTheBudget)
{
    // Six in the manifest, three sent by load-image commands; with alpha and without.
    std::vector<Shown> pictures;
    for (int i = 0; i < 9; ++i)
        pictures.push_back({"/p" + std::to_string(i) + ".png", 0x204060u + std::uint32_t(i) * 0x181008u, i % 3 != 2});
    fs::create_directories(m_serverRoot / "Images");
    fs::create_directories(m_serverRoot / "Fonts");

    // Started with no pictures to measure what the station holds without them.
    m_server = std::make_unique<CStandIn>(std::vector<std::string>{
        "--listen", "127.0.0.1", "--root", m_serverRoot.string(), "--set", "update-interval=600"});
    ASSERT_NE(m_server->Port(), 0);
    WriteStationOfServer();
    WriteSettingsFile("Critical|General|Network", "<Mode>Full</Mode>");
    const pid_t client = StartClient();
    ASSERT_TRUE(WaitForMainWindow());
    ASSERT_GE(m_server->WaitEvent("ws-open", 0, 60s), 0);
    std::this_thread::sleep_for(1s); // the station page is painted
    const std::size_t before = Platform::Test::ResidentBytes("VmRSS", client);
    const bool peakReset = Platform::Test::ResetPeakResident(client);

    // The server comes back with six pictures in its manifest: the station fetches them all.
    for (int i = 0; i < 6; ++i)
        WixoTest::WriteFile((m_serverRoot / "Images" / pictures[std::size_t(i)].name.substr(1)).string(),
                            OneColourPng(pictures[std::size_t(i)].rgb, pictures[std::size_t(i)].alpha));
    const std::size_t from = m_server->Events().size();
    m_server->Control("close 1000");
    const int reopened = m_server->WaitEvent("ws-open", from, 120s);
    ASSERT_GE(reopened, 0) << "the station did not come back";
    EXPECT_EQ(m_server->Requests(from).size(), 8u); // the POST, six pictures, the upgrade

    auto batch = std::make_unique<Command>();
    batch->set_type(Command::BATCH);
    for (int i = 6; i < 9; ++i)
    {
        auto* load = MoxWixo::AddCommand<MoxWixo::Protobuf::LoadImageCommand>(*batch->mutable_batch());
        load->set_name(pictures[std::size_t(i)].name);
        load->set_data(OneColourPng(pictures[std::size_t(i)].rgb, pictures[std::size_t(i)].alpha));
    }
    auto* window = MoxWixo::AddCommand<MoxWixo::Protobuf::CreateWindowCommand>(*batch->mutable_batch());
    window->set_width(1024);
    window->set_height(768);
    window->add_tabs()->set_id(1);
    window->mutable_tab_control_settings()->set_tab_height(0);
    auto* compositor = MoxWixo::AddCommand<MoxWixo::Protobuf::CreateCompositorCommand>(*batch->mutable_batch());
    compositor->set_tab_id(1);
    compositor->set_compositor_id(1);
    compositor->set_width(1024);
    compositor->set_height(768);
    LayoutElement* root = compositor->mutable_root_element();
    root->set_type(LayoutElement::BOX);
    root->set_layout_mode(LayoutElement::FIXED);
    root->set_width(1024);
    root->set_height(768);
    root->mutable_background()->set_style(BackgroundSettings::SOLID);
    root->mutable_background()->add_colors(0x00101010);
    for (int i = 0; i < 9; ++i)
    {
        LayoutElement* image = root->add_children();
        image->set_type(LayoutElement::IMAGE);
        image->set_id(10 + i);
        image->set_layout_mode(LayoutElement::FIXED);
        image->set_x(10 + (i % 3) * 340);
        image->set_y(10 + (i / 3) * 250);
        image->set_width(320);
        image->set_height(230);
        image->mutable_image()->set_style(BackgroundSettings::IMAGE);
        image->mutable_image()->set_image_name(pictures[std::size_t(i)].name);
        image->mutable_image()->set_image_display_style(BackgroundSettings::STRETCH);
    }
    Send(*batch);

    // Every picture shows its own colour over the middle of its box.
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(WaitForPixel(170 + (i % 3) * 340, 125 + (i / 3) * 250, pictures[std::size_t(i)].rgb, 180s))
            << "picture " << i << " shows " << std::hex << Pixel(170 + (i % 3) * 340, 125 + (i / 3) * 250);
    EXPECT_EQ(CountInRow(20, 10, 330, pictures[0].rgb), 320);
    EXPECT_EQ(CountInRow(520, 690, 1010, pictures[8].rgb), 320);

    const std::size_t peak = Platform::Test::ResidentBytes("VmHWM", client),
                      now = Platform::Test::ResidentBytes("VmRSS", client);
    std::printf("resident before %zu MiB, peak %zu MiB, now %zu MiB (growth at the peak %zu MiB)\n", before / kMiB,
                peak / kMiB, now / kMiB, (peak > before ? peak - before : 0) / kMiB);
    ASSERT_TRUE(peakReset && before != 0 && peak != 0) << "the resident set cannot be read";
    // The budget, the decoder's working memory beside the picture it makes, and the rest of the
    // process's growth (the pictures' files, the new window's buffers).
    const std::size_t allowance = MoxWixo::CWixoImageCache::kDefaultDecodedBudget + 96 * kMiB;
    EXPECT_LE(peak - before, allowance) << "grew by " << (peak - before) / kMiB << " MiB";
    EXPECT_LE(now - std::min(now, before), allowance);
}

} // namespace
} // namespace DisplayClientTest
