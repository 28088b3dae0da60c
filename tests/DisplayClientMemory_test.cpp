// What a server can make the whole display client hold, measured as the station's own process holds
// it (its resident set, read from /proc): nine pictures of the largest size a picture may have,
// six named by the manifest and three sent by load-image commands, all shown at once, keep the
// client within its budget of decoded pictures beside what it held before; many pictures whose
// files do not compress keep it within that budget and the budget of their files, the rest of the
// files on disk. Every picture shows its own pixels.
#include "DisplayClientPictures.h"

#include "MoxWIXO/Display/Resources/WixoImageCache.h"
#include "common/SpillFile.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>

namespace DisplayClientTest
{
namespace
{

using MoxWixo::Protobuf::Command;

constexpr std::size_t kMiB = std::size_t(1) << 20;
constexpr int kPictureWidth = 16384, kPictureHeight = 4096;

// A PNG file of the largest size of one colour (0xRRGGBB), with an alpha channel or without.
std::string OneColourPng(std::uint32_t rgb, bool alpha)
{
    return DisplayClientTest::OneColourPng(rgb, alpha, kPictureWidth, kPictureHeight);
}

// A square picture of random pixels, which no compression makes smaller, with a square of one
// colour (0xRRGGBB) a quarter of its side in its middle: an RGB PNG stored without deflating.
// The side is a multiple of 8.
constexpr int kNoiseSide = 2048;
std::string NoisePng(std::uint32_t rgb, unsigned seed, int side = kNoiseSide)
{
    std::mt19937_64 random(seed);
    return WixoTest::MakePngByRows(side, side, false, 0, [&](int y, char* row) {
        for (std::size_t at = 0; at < std::size_t(side) * 3; at += sizeof(std::uint64_t))
        {
            const std::uint64_t bits = random();
            std::memcpy(row + at, &bits, sizeof bits);
        }
        for (int x = side * 3 / 8; y >= side * 3 / 8 && y < side * 5 / 8 && x < side * 5 / 8; ++x)
        {
            row[x * 3] = char(rgb >> 16);
            row[x * 3 + 1] = char(rgb >> 8);
            row[x * 3 + 2] = char(rgb);
        }
    });
}

// The size of the file the client keeps pictures' files in (an open file of the folder, unlinked);
// 0 without one.
std::uintmax_t SpillFileSize(pid_t client, const fs::path& folder)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(client) + "/fd", error))
    {
        const std::string target = fs::read_symlink(entry.path(), error).string();
        struct stat status
        {};
        if (!error && target.rfind(folder.string() + "/", 0) == 0 && target.find(" (deleted)") != std::string::npos &&
            ::stat(entry.path().c_str(), &status) == 0)
            return std::uintmax_t(status.st_size);
    }
    return 0;
}

// What an ordinary user may still write to the file system that holds the folder.
std::uintmax_t FreeSpace(const fs::path& folder)
{
    std::error_code error;
    const fs::space_info space = fs::space(folder, error);
    return error ? 0 : space.available;
}

class DisplayClientMemory : public DisplayClientPictureStation
{
protected:
    void SetUp() override
    {
        DisplayClientPictureStation::SetUp();
        // Freed memory must leave the process, not wait in the sanitizer's quarantine.
        const char* asan = std::getenv("ASAN_OPTIONS");
        m_environment.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                                "quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
    }

    // The client is to run in a mount namespace of its own in which its data folder is read-only
    // (the test itself still writes the station's files there); false when the test may not make
    // one (it needs to run as root).
    bool StartWithReadOnlyDataFolder()
    {
        const fs::path dataFolder = m_root / "Data";
        fs::create_directories(dataFolder);
        const std::string readOnly = "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"";
        const std::string probe = "/usr/bin/unshare --mount /bin/sh -c 'mount --bind -o ro \"$0\" \"$0\" && ! "
                                  "touch \"$0/.probe\"' '" +
                                  dataFolder.string() + "' >/dev/null 2>&1";
        if (std::system(probe.c_str()) != 0)
            return false;
        m_launcher = {"/usr/bin/unshare", "--mount", "/bin/sh", "-c", readOnly, dataFolder.string()};
        return true;
    }
    // Whether the client logged that it cannot keep pictures' files in its data folder.
    bool FoundDataFolderReadOnly()
    {
        const std::string refused =
            "Failed to create a file for pictures' bytes in '" + (m_root / "Data").string() + "/', error=";
        return Eventually([&] {
            const std::vector<std::string> messages = LogMessages();
            return std::any_of(messages.begin(), messages.end(),
                               [&](const std::string& message) { return message.rfind(refused, 0) == 0; });
        });
    }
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
    // Started with no pictures to measure what the station holds without them.
    ASSERT_NO_FATAL_FAILURE(StartWithoutPictures());
    const pid_t client = m_client;
    const std::size_t before = m_before;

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
    std::vector<Box> boxes;
    for (int i = 0; i < 9; ++i)
        boxes.push_back({pictures[std::size_t(i)].name, 10 + (i % 3) * 340, 10 + (i / 3) * 250, 320, 230});
    Send(*ShowPictures(boxes, std::move(batch)));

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
    ASSERT_TRUE(m_peakReset && before != 0 && peak != 0) << "the resident set cannot be read";
    // The budget, the decoder's working memory beside the picture it makes, and the rest of the
    // process's growth (the pictures' files, the new window's buffers).
    const std::size_t allowance = MoxWixo::CWixoImageCache::kDefaultDecodedBudget + 96 * kMiB;
    EXPECT_LE(peak - before, allowance) << "grew by " << (peak - before) / kMiB << " MiB";
    EXPECT_LE(now - std::min(now, before), allowance);
}

// A server lists many large pictures whose files do not compress: the files beyond their budget
// go to an unlinked file in the station's data folder, so the client holds no more than the two
// budgets beside what it held before, and every picture, its file read back from disk where it
// must be decoded again, shows its own pixels.
TEST_F(DisplayClientMemory, ManyLargePictureFilesStayWithinTheirBudgetTheRestOnDisk)
{
    const fs::path dataFolder = m_root / "Data";
    fs::create_directories(dataFolder);
    if (CSpillFile::IsHeldInMemory(dataFolder.string()))
        GTEST_SKIP() << "the test's folder is held in memory, where the client keeps no pictures' files";
    constexpr int kCount = 24;
    // The client writes no file that would leave its disk with less than its reserve: the pictures'
    // files beyond their budget (under 12 MiB each), with room to spare for whatever else writes
    // to the disk meanwhile.
    constexpr std::uintmax_t kRoomNeeded =
        CSpillFile::kFreeSpaceReserve + std::uintmax_t(kCount) * 12 * kMiB + std::uintmax_t(512) * kMiB;
    if (const std::uintmax_t room = FreeSpace(dataFolder); room < kRoomNeeded)
        GTEST_SKIP() << "the test's disk has " << room / kMiB << " MiB free, where the client keeps the pictures' "
                     << "files in memory; " << kRoomNeeded / kMiB << " MiB are needed";
    ASSERT_NO_FATAL_FAILURE(StartWithoutPictures());
    const pid_t client = m_client;
    const std::size_t before = m_before;

    // The server comes back with the pictures in its manifest: 12 MiB files, 16 MiB decoded.
    std::vector<Box> boxes;
    std::uintmax_t files = 0;
    for (int i = 0; i < kCount; ++i)
    {
        const std::string name = "noise" + std::to_string(i) + ".png";
        const std::string png = NoisePng(0x102030u + std::uint32_t(i) * 0x060504u, unsigned(i));
        files += png.size();
        WixoTest::WriteFile((m_serverRoot / "Images" / name).string(), png);
        boxes.push_back({"/" + name, 8 + (i % 6) * 168, 8 + (i / 6) * 188, 160, 180});
    }
    const std::size_t from = m_server->Events().size();
    m_server->Control("close 1000");
    ASSERT_GE(m_server->WaitEvent("ws-open", from, 120s), 0) << "the station did not come back";
    EXPECT_EQ(m_server->Requests(from).size(), std::size_t(kCount) + 2); // the POST, the pictures, the upgrade
    Send(*ShowPictures(boxes));

    for (int i = 0; i < kCount; ++i)
        EXPECT_TRUE(WaitForPixel(boxes[std::size_t(i)].x + 80, boxes[std::size_t(i)].y + 90,
                                 0x102030u + std::uint32_t(i) * 0x060504u, 120s))
            << "picture " << i << " shows " << std::hex
            << Pixel(boxes[std::size_t(i)].x + 80, boxes[std::size_t(i)].y + 90);

    const std::size_t peak = Platform::Test::ResidentBytes("VmHWM", client),
                      now = Platform::Test::ResidentBytes("VmRSS", client);
    const std::uintmax_t spilled = SpillFileSize(client, dataFolder);
    std::printf("%ju MiB of files: resident before %zu MiB, peak %zu MiB, now %zu MiB (growth at the peak %zu MiB); "
                "%ju MiB on disk\n",
                files / kMiB, before / kMiB, peak / kMiB, now / kMiB, (peak > before ? peak - before : 0) / kMiB,
                spilled / kMiB);
    if (spilled < files - MoxWixo::CWixoImageCache::kDefaultEncodedBudget)
    {
        // A disk that other writers filled meanwhile is refused by design; anything else fails,
        // with what the client said of its file.
        bool diskFull = false;
        std::string said;
        for (const std::string& message : LogMessages())
            if (message.find("pictures' bytes") != std::string::npos)
            {
                said += "\n  " + message;
                diskFull = diskFull || (message.rfind("Failed to write pictures' bytes", 0) == 0 &&
                                        message.find("error=0x70;") != std::string::npos);
            }
        if (diskFull)
            GTEST_SKIP() << "the disk filled during the test (" << FreeSpace(dataFolder) / kMiB
                         << " MiB free now): the client kept the pictures' files in memory, as it must";
        ADD_FAILURE() << spilled / kMiB << " MiB of the pictures' files on disk; the client said:" << said;
    }
    ASSERT_TRUE(m_peakReset && before != 0 && peak != 0) << "the resident set cannot be read";
    // The two budgets, and as above the decoder's working memory and the new window's buffers.
    const std::size_t allowance =
        MoxWixo::CWixoImageCache::kDefaultDecodedBudget + MoxWixo::CWixoImageCache::kDefaultEncodedBudget + 96 * kMiB;
    EXPECT_LE(peak - before, allowance) << "grew by " << (peak - before) / kMiB << " MiB";
    EXPECT_LE(now - std::min(now, before), allowance);
}

// Where the station's data folder may not be written (a kiosk's read-only file system), the
// pictures' files cannot go to disk: a server that names new pictures at each manifest (here five
// files of 6.75 MiB that do not compress, twenty times) has the station drop the pictures used least
// recently, logged by name, so that it holds no more than the bound of the files in memory beside
// what it held before; the pictures it shows are never dropped, nor fetched again, and still show.
TEST_F(DisplayClientMemory, NewPicturesAtEveryManifestStayWithinTheFilesTotalWhereTheDiskRefusesThem)
{
    const fs::path dataFolder = m_root / "Data";
    if (!StartWithReadOnlyDataFolder())
        GTEST_SKIP() << "this test may not make a read-only mount for the client (it needs to run as root)";

    const std::vector<Shown> shown = {{"/shown0.png", 0x3080C0, false}, {"/shown1.png", 0xC08030, true}};
    constexpr int kShownWidth = 1200, kShownHeight = 900;
    fs::create_directories(m_serverRoot / "Images");
    for (const Shown& picture : shown)
        WixoTest::WriteFile((m_serverRoot / "Images" / picture.name.substr(1)).string(),
                            DisplayClientTest::OneColourPng(picture.rgb, picture.alpha, kShownWidth, kShownHeight));
    ASSERT_NO_FATAL_FAILURE(StartWithoutPictures());
    EXPECT_TRUE(FoundDataFolderReadOnly()) << "the client did not find its data folder read-only";
    const std::vector<Box> boxes = {{shown[0].name, 40, 40, 400, 300}, {shown[1].name, 500, 40, 400, 300}};
    auto showAndCheck = [&] {
        Send(*ShowPictures(boxes));
        return WaitForPixel(240, 190, shown[0].rgb, 60s) && WaitForPixel(700, 190, shown[1].rgb, 60s);
    };
    ASSERT_TRUE(showAndCheck()) << "the shown pictures do not show";

    constexpr int kManifests = 20, kPerManifest = 5, kSide = 1536;
    std::vector<std::string> previous;
    std::size_t fetched = 0;
    std::uintmax_t sent = 0;
    for (int manifest = 0; manifest < kManifests; ++manifest)
    {
        for (const std::string& name : previous)
            fs::remove(m_serverRoot / "Images" / name);
        previous.clear();
        for (int i = 0; i < kPerManifest; ++i)
        {
            const std::string name = "m" + std::to_string(manifest) + "-" + std::to_string(i) + ".png";
            const std::string png =
                NoisePng(0x102030u + std::uint32_t(i) * 0x0C0804u, unsigned(manifest * 10 + i), kSide);
            sent += png.size();
            WixoTest::WriteFile((m_serverRoot / "Images" / name).string(), png);
            previous.push_back(name);
        }
        const std::size_t from = m_server->Events().size();
        ASSERT_TRUE(Reconnect()) << "the station did not come back after manifest " << manifest;
        // The shown pictures are asked for with their date and not sent again; the new ones come.
        for (const Json::Value& request : m_server->Requests(from))
        {
            const std::string target = request["target"].asString();
            if (target.rfind("/WIXO/Images/shown", 0) == 0)
                EXPECT_EQ(request["status"].asInt(), 304) << target << " in manifest " << manifest;
            else if (target.rfind("/WIXO/Images/", 0) == 0)
                fetched += request["status"].asInt() == 200;
        }
        // A manifest's window is new: the server shows the pictures again.
        ASSERT_TRUE(showAndCheck()) << "the shown pictures do not show after manifest " << manifest;
    }
    EXPECT_EQ(fetched, std::size_t(kManifests * kPerManifest));

    const std::size_t peak = Platform::Test::ResidentBytes("VmHWM", m_client),
                      now = Platform::Test::ResidentBytes("VmRSS", m_client);
    std::printf("%ju MiB of files sent: resident before %zu MiB, peak %zu MiB, now %zu MiB (growth at the peak %zu "
                "MiB)\n",
                sent / kMiB, m_before / kMiB, peak / kMiB, now / kMiB, (peak > m_before ? peak - m_before : 0) / kMiB);
    // Every picture dropped is logged once; none that is shown. The last manifest's drops may still
    // be on their way to the log file when its pictures show.
    const std::uintmax_t fileSize = sent / (kManifests * kPerManifest);
    const std::size_t leastDropped = (sent - MoxWixo::CWixoImageCache::kDefaultFilesInMemory) / fileSize;
    std::map<std::string, int> dropped;
    Eventually([&] {
        dropped.clear();
        for (const std::string& message : LogMessages())
            if (message.rfind("Dropped picture '", 0) == 0)
                ++dropped[message.substr(17, message.find('\'', 17) - 17)];
        return dropped.size() >= leastDropped;
    });
    for (const auto& [name, count] : dropped)
    {
        EXPECT_EQ(count, 1) << name;
        EXPECT_EQ(name.rfind("/shown", 0), std::string::npos) << name;
    }
    EXPECT_GE(dropped.size(), leastDropped);
    ASSERT_TRUE(m_peakReset && m_before != 0 && peak != 0) << "the resident set cannot be read";
    // The files' bound in memory, the shown pictures' pixels, and as above room for the window's
    // buffers and the downloads under way.
    const std::size_t allowance =
        MoxWixo::CWixoImageCache::kDefaultFilesInMemory + 2 * std::size_t(kShownWidth) * kShownHeight * 4 + 96 * kMiB;
    EXPECT_LE(peak - m_before, allowance) << "grew by " << (peak - m_before) / kMiB << " MiB";
    EXPECT_LE(now - std::min(now, m_before), allowance);
}

// The case nearest: a station whose pictures fit within the files' bounds keeps them all, however
// often it comes back; each is fetched once and only asked for with its date after that, and none
// is dropped.
TEST_F(DisplayClientMemory, PicturesWithinTheFilesTotalAreKeptAndNotFetchedAgain)
{
    constexpr int kCount = 8;
    fs::create_directories(m_serverRoot / "Images");
    for (int i = 0; i < kCount; ++i)
        WixoTest::WriteFile((m_serverRoot / "Images" / ("kept" + std::to_string(i) + ".png")).string(),
                            NoisePng(0x204060u + std::uint32_t(i), unsigned(i), 1024));
    ASSERT_NO_FATAL_FAILURE(StartWithoutPictures());
    for (int round = 0; round < 3; ++round)
    {
        const std::size_t from = m_server->Events().size();
        ASSERT_TRUE(Reconnect()) << "the station did not come back in round " << round;
        int asked = 0;
        for (const Json::Value& request : m_server->Requests(from))
            if (request["target"].asString().rfind("/WIXO/Images/kept", 0) == 0)
            {
                ++asked;
                EXPECT_EQ(request["status"].asInt(), 304) << request["target"].asString() << " in round " << round;
            }
        EXPECT_EQ(asked, kCount);
    }
    for (const std::string& message : LogMessages())
        EXPECT_EQ(message.rfind("Dropped picture", 0), std::string::npos) << message;
}

// A manifest whose pictures are more than the files' bound in memory (here 44 files of 6.75 MiB
// that do not compress, 297 MiB) where the station's data folder may not be written, and a layout
// that shows all of them: every one is kept from the manifest on, so every one shows; and when the
// station comes back, every one is asked for with its date (304), none dropped, none fetched whole
// again.
TEST_F(DisplayClientMemory, AManifestBeyondTheFilesBoundWhereTheDiskRefusesThemIsShownAndKept)
{
    if (!StartWithReadOnlyDataFolder())
        GTEST_SKIP() << "this test may not make a read-only mount for the client (it needs to run as root)";
    ASSERT_NO_FATAL_FAILURE(StartWithoutPictures());
    EXPECT_TRUE(FoundDataFolderReadOnly()) << "the client did not find its data folder read-only";

    constexpr int kCount = 44, kSide = 1536, kColumns = 8;
    std::vector<Box> boxes;
    std::vector<std::uint32_t> colours;
    std::uintmax_t files = 0;
    for (int i = 0; i < kCount; ++i)
    {
        const std::string name = "menu" + std::to_string(i) + ".png";
        colours.push_back(0x102030u + std::uint32_t(i) * 0x050403u);
        const std::string png = NoisePng(colours.back(), unsigned(100 + i), kSide);
        files += png.size();
        WixoTest::WriteFile((m_serverRoot / "Images" / name).string(), png);
        boxes.push_back({"/" + name, 8 + (i % kColumns) * 126, 6 + (i / kColumns) * 126, 120, 120});
    }
    ASSERT_GT(files, MoxWixo::CWixoImageCache::kDefaultFilesInMemory);
    auto everyPictureShown = [&](const std::string& when) {
        auto shown = [&](std::size_t i) { return Pixel(boxes[i].x + 60, boxes[i].y + 60) == colours[i]; };
        Eventually(
            [&] {
                for (std::size_t i = 0; i < boxes.size(); ++i)
                    if (!shown(i))
                        return false;
                return true;
            },
            100s);
        for (std::size_t i = 0; i < boxes.size(); ++i)
            EXPECT_TRUE(shown(i)) << boxes[i].picture << " " << when << " shows " << std::hex
                                  << Pixel(boxes[i].x + 60, boxes[i].y + 60);
    };
    auto picturesAsked = [&](std::size_t from, int status) {
        int asked = 0;
        for (const Json::Value& request : m_server->Requests(from))
            if (request["target"].asString().rfind("/WIXO/Images/menu", 0) == 0)
            {
                ++asked;
                EXPECT_EQ(request["status"].asInt(), status) << request["target"].asString();
            }
        return asked;
    };

    std::size_t from = m_server->Events().size();
    ASSERT_TRUE(Reconnect()) << "the station did not come back with the pictures";
    EXPECT_EQ(picturesAsked(from, 200), kCount);
    Send(*ShowPictures(boxes));
    everyPictureShown("as the layout came");

    from = m_server->Events().size();
    ASSERT_TRUE(Reconnect()) << "the station did not come back";
    EXPECT_EQ(picturesAsked(from, 304), kCount) << "pictures fetched whole again";
    Send(*ShowPictures(boxes));
    everyPictureShown("after the station came back");
    for (const std::string& message : LogMessages())
        EXPECT_NE(message.rfind("Dropped picture", 0), 0u) << message;
    std::printf("%ju MiB of files; resident now %zu MiB\n", files / kMiB,
                Platform::Test::ResidentBytes("VmRSS", m_client) / kMiB);
}

} // namespace
} // namespace DisplayClientTest
