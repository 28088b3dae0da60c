// The bounded decode: pictures written by independent encoders (tests/peers/image_decode_peer.py)
// give the pixels of the decoding library's own decode of the whole file in one write; a stop test
// ends a decode at the check where it answers true; a processor-time limit refuses a costly picture
// that a generous one decodes; files cut short are told from whole ones.

#include "window/ImageDecoder.h"

#include "platform/Bitmap.h"
#include "platform/TestFolder.h"
#include "window/DecodeBoundsTestSupport.h"
#include "window/ProgressiveJpegTestSupport.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace
{

using MoxPlatform::Testing::TestFolder;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

class ImageDecoder : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_folder = new TestFolder;
        const std::string command = "/usr/bin/timeout -k 5 120 /usr/bin/python3 '" MOX_SOURCE_DIR
                                    "/tests/peers/image_decode_peer.py' write '" +
                                    s_folder->Path().string() + "' 2>&1";
        std::string output;
        FILE* peer = popen(command.c_str(), "r");
        ASSERT_NE(peer, nullptr);
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, peer)) > 0;)
            output.append(buffer, n);
        ASSERT_EQ(pclose(peer), 0) << output;
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }
    static Bytes File(const std::string& name)
    {
        Bytes bytes = MoxPlatform::Testing::ReadWholeFile(s_folder->Path() / name);
        EXPECT_FALSE(bytes.empty()) << name;
        return bytes;
    }

    static TestFolder* s_folder;
};
TestFolder* ImageDecoder::s_folder = nullptr;

// The decoding library's picture of the whole file given to its loader in one write, as
// premultiplied 0xAARRGGBB by the formula round(c × a / 255); empty when it does not decode.
std::vector<std::uint32_t> DecodedInOneWrite(const Bytes& bytes, const char* type, std::int32_t* width,
                                             std::int32_t* height)
{
    return DecodeBoundsTest::LibraryPixels(bytes, type, width, height);
}

std::vector<std::uint32_t> Pixels(const Platform::Bitmap& bitmap)
{
    std::vector<std::uint32_t> pixels;
    for (std::int32_t y = 0; y < bitmap.Height(); ++y)
        pixels.insert(pixels.end(), bitmap.Row(y), bitmap.Row(y) + bitmap.Width());
    return pixels;
}

// Limits that never end a decode, with a stop test that counts the checks.
DecodeLimits CountingLimits(int* checks)
{
    DecodeLimits limits;
    limits.stopRequested = [checks] {
        ++*checks;
        return false;
    };
    limits.cpuTime = 600s;
    return limits;
}

struct PictureCase
{
    const char* file;
    const char* loader; // the decoding library's loader of the reference decode
    ImageHeader::Format format;
    bool hasAlpha;
    bool whole = true;
};

const PictureCase kPictures[] = {
    {"alpha.png", "png", ImageHeader::Format::Png, true},
    {"opaque.png", "png", ImageHeader::Format::Png, false},
    {"large.png", "png", ImageHeader::Format::Png, true},
    // Its first piece holds five of its seven passes, which the decoder reports as one.
    {"interlaced-64x64.png", "png", ImageHeader::Format::Png, true, false},
    {"interlaced-300x200.png", "png", ImageHeader::Format::Png, true},
    {"interlaced-301x201.png", "png", ImageHeader::Format::Png, true},
    {"baseline.jpg", "jpeg", ImageHeader::Format::Jpeg, false},
    {"large.jpg", "jpeg", ImageHeader::Format::Jpeg, false},
    {"progressive.jpg", "jpeg", ImageHeader::Format::Jpeg, false},
    {"many-scans.jpg", "jpeg", ImageHeader::Format::Jpeg, false},
    {"picture.gif", "gif", ImageHeader::Format::Gif, true},
    {"picture.bmp", "bmp", ImageHeader::Format::Bmp, false},
    {"rle.bmp", "bmp", ImageHeader::Format::Bmp, true}, // pixels a run skips are transparent
    {"picture.tiff", "tiff", ImageHeader::Format::Tiff, true},
    {"bmp-icon.ico", "ico", ImageHeader::Format::Ico, true},
};

TEST_F(ImageDecoder, BoundedDecodesGiveThePixelsOfTheWholeFileDecodedInOneWrite)
{
    for (const PictureCase& picture : kPictures)
    {
        SCOPED_TRACE(picture.file);
        const Bytes bytes = File(picture.file);
        std::int32_t width = 0, height = 0;
        const std::vector<std::uint32_t> expected = DecodedInOneWrite(bytes, picture.loader, &width, &height);
        ASSERT_FALSE(expected.empty());

        int checks = 0;
        DecodedImage bounded;
        ASSERT_EQ(DecodeImage(bytes.data(), bytes.size(), &bounded, CountingLimits(&checks)), DecodeOutcome::Decoded);
        EXPECT_GT(checks, 1);
        ASSERT_EQ(bounded.bitmap->Width(), width);
        ASSERT_EQ(bounded.bitmap->Height(), height);
        EXPECT_TRUE(Pixels(*bounded.bitmap) == expected);
        EXPECT_EQ(bounded.format, picture.format);
        EXPECT_EQ(bounded.hasAlpha, picture.hasAlpha);
        EXPECT_EQ(bounded.whole, picture.whole);

        DecodedImage unbounded;
        ASSERT_TRUE(DecodeImage(bytes.data(), bytes.size(), &unbounded));
        EXPECT_TRUE(Pixels(*unbounded.bitmap) == expected);
        EXPECT_EQ(unbounded.whole, picture.whole);
    }
}

TEST_F(ImageDecoder, AStopTestAnsweringTrueEndsTheDecodeAtThatCheck)
{
    // A stop is asked between pieces of the file, after the decoder closes, and between bands of
    // converted rows: the first check, one halfway and the last (in the conversion) each end it.
    for (const char* file : {"large.png", "large.jpg", "many-scans.jpg", "picture.gif", "picture.tiff", "rle.bmp"})
    {
        SCOPED_TRACE(file);
        const Bytes bytes = File(file);
        int checksOfWholeDecode = 0;
        DecodedImage image;
        ASSERT_EQ(DecodeImage(bytes.data(), bytes.size(), &image, CountingLimits(&checksOfWholeDecode)),
                  DecodeOutcome::Decoded);
        for (const int stopAt : {1, checksOfWholeDecode / 2, checksOfWholeDecode})
        {
            SCOPED_TRACE(stopAt);
            int checks = 0;
            DecodeLimits limits;
            limits.stopRequested = [&checks, stopAt] { return ++checks >= stopAt; };
            image.bitmap = Platform::Bitmap::Create(1, 1);
            EXPECT_EQ(DecodeImage(bytes.data(), bytes.size(), &image, limits), DecodeOutcome::Stopped);
            EXPECT_EQ(checks, stopAt); // never asked again once it said stop
            EXPECT_EQ(image.bitmap, nullptr);
        }
    }
}

TEST_F(ImageDecoder, AProcessorTimeLimitRefusesACostlyPictureThatAGenerousLimitDecodes)
{
    // 95 scans, each ending with the whole megapixel picture decoded again.
    const Bytes bytes = File("many-scans.jpg");
    int checksOfWholeDecode = 0;
    DecodedImage image;
    ASSERT_EQ(DecodeImage(bytes.data(), bytes.size(), &image, CountingLimits(&checksOfWholeDecode)),
              DecodeOutcome::Decoded);
    EXPECT_EQ(image.bitmap->Width(), 1024);

    int checks = 0;
    DecodeLimits tight = CountingLimits(&checks);
    tight.cpuTime = 1ms;
    EXPECT_EQ(DecodeImage(bytes.data(), bytes.size(), &image, tight), DecodeOutcome::OverCost);
    EXPECT_EQ(image.bitmap, nullptr);
    EXPECT_LT(checks, checksOfWholeDecode); // abandoned, not refused at the end

    DecodeLimits generous;
    generous.cpuTime = 600s;
    EXPECT_EQ(DecodeImage(bytes.data(), bytes.size(), &image, generous), DecodeOutcome::Decoded);
    EXPECT_TRUE(image.whole);
}

// A progressive JPEG's scans are read a row of blocks at a time, with the checks between them, and
// the picture drawn once, from the last: the loader drew the whole picture again at the end of
// each scan, and was checked only between the pieces it was handed (a 64-megapixel picture's
// scans met one check every 0.9 s to 1.9 s of a quiet processor). This file's 300 scans are
// checked every few scans however few bytes they take.
TEST(ProgressiveJpegDecode, IsCheckedAsItsScansAreRead)
{
    int scans = 0;
    const std::string file = ProgressiveJpegTest::ProgressiveJpegOfManyScans(0x3060A0, 256, 256, &scans, 300);
    ASSERT_EQ(scans, 300);
    int checks = 0;
    DecodedImage image;
    ASSERT_EQ(
        DecodeImage(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), &image, CountingLimits(&checks)),
        DecodeOutcome::Decoded);
    EXPECT_EQ(image.bitmap->Width(), 256);
    EXPECT_GE(checks, scans / 4);
}

TEST_F(ImageDecoder, AProcessorTimeLimitCountsTheDecodingThreadsTimeNotTheTimeItWaits)
{
    // A thread that waits (for a processor on a loaded machine; here in its stop test) uses no
    // processor time: a cheap picture decodes however long its decode takes. The stop test sleeps
    // 20 ms at each check, so a limit that counted the waiting would count at least checks × 20 ms
    // (this picture's 281 checks: 5.6 s); the limit is half of that, which such a decode passes
    // halfway. What the thread's clock counts is the decode's work (5 ms alone, 12 ms under
    // AddressSanitizer) and what each check costs a decode that sleeps at it: the stop test's own
    // sleep (its system calls and two switches of thread, about 75 µs) and the next slice's work
    // on cold caches. That came to 35 to 42 ms on a quiet machine and up to 57 ms as one of four
    // copies on two processors busy with a build, but once passed 200 ms in CI on eight busy
    // processors: a virtual machine's thread clock also counts the interrupts served and what the
    // host takes from the processor while the thread runs. Half the waits is ten times that.
    const Bytes bytes = File("opaque.png");
    int checksOfWholeDecode = 0;
    DecodedImage image;
    ASSERT_EQ(DecodeImage(bytes.data(), bytes.size(), &image, CountingLimits(&checksOfWholeDecode)),
              DecodeOutcome::Decoded);
    ASSERT_GE(checksOfWholeDecode, 20); // half their waits, 200 ms or more, is far past so few checks' work

    static constexpr std::chrono::milliseconds kWait = 20ms;
    int checks = 0;
    DecodeLimits limits;
    limits.stopRequested = [&checks] {
        ++checks;
        std::this_thread::sleep_for(kWait);
        return false;
    };
    limits.cpuTime = checksOfWholeDecode * kWait / 2;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DecodeImage(bytes.data(), bytes.size(), &image, limits), DecodeOutcome::Decoded);
    EXPECT_EQ(checks, checksOfWholeDecode);
    // The decode waited twice its limit: counting the waits would have refused it.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2 * limits.cpuTime);
}

struct CutCase
{
    const char* file;
    long kept; // bytes kept: a count when positive, the file's size less that many when not
    DecodeOutcome outcome;
    bool whole;
};

TEST_F(ImageDecoder, FilesCutShortAreToldFromWholeOnes)
{
    constexpr DecodeOutcome kDecoded = DecodeOutcome::Decoded, kRefused = DecodeOutcome::NotDecodable;
    const CutCase cases[] = {
        // The decoder fills the rows not reached with its own grey and reports nothing.
        {"opaque.png", 20000, kDecoded, false},
        {"opaque.png", 100000, kDecoded, false},
        {"large.png", -20000, kDecoded, false},
        {"opaque.png", -12, kDecoded, true}, // only the end chunk lost: every row is there
        {"interlaced-64x64.png", 9000, kDecoded, false},
        {"interlaced-300x200.png", 30000, kDecoded, false},
        {"interlaced-300x200.png", 115000, kDecoded, false}, // about where the last pass begins
        {"interlaced-300x200.png", -3000, kDecoded, false},
        {"interlaced-301x201.png", -3000, kDecoded, false},
        // The decoder makes the rows not reached up at close, and reports nothing either.
        {"baseline.jpg", 5000, kDecoded, false},
        {"large.jpg", -1000, kDecoded, false},
        {"baseline.jpg", -2, kDecoded, false}, // the last rows wait for the end-of-image marker
        // A progressive JPEG, a TIFF file and a GIF's first frame cut short do not decode.
        {"progressive.jpg", 15000, kRefused, false},
        {"progressive.jpg", -2, kRefused, false},
        {"picture.tiff", -1, kRefused, false},
        {"picture.tiff", 100000, kRefused, false},
        {"picture.gif", 30000, kRefused, false},
        {"picture.gif", -1, kDecoded, true}, // only the trailer lost: the frame is whole
        // Uncompressed BMP rows must all be in the file; run-length rows end where the file does.
        {"picture.bmp", -1, kRefused, false},
        {"rle.bmp", 8000, kDecoded, false},
        {"rle.bmp", -1, kDecoded, false},
        // Icons: colour rows, then mask rows; a PNG icon is a PNG file.
        {"bmp-icon.ico", 5000, kDecoded, false},
        {"bmp-icon.ico", -1, kDecoded, false},
        {"png-icon.ico", 3000, kDecoded, false},
        {"png-icon.ico", 0, kDecoded, true},
    };
    for (const CutCase& cut : cases)
    {
        SCOPED_TRACE(std::string(cut.file) + " " + std::to_string(cut.kept));
        const Bytes file = File(cut.file);
        const std::size_t kept = cut.kept > 0 ? std::size_t(cut.kept) : file.size() - std::size_t(-cut.kept);
        ASSERT_LE(kept, file.size());
        const Bytes bytes(file.begin(), file.begin() + long(kept));
        int checks = 0;
        DecodedImage image;
        EXPECT_EQ(DecodeImage(bytes.data(), bytes.size(), &image, CountingLimits(&checks)), cut.outcome);
        EXPECT_EQ(image.whole, cut.whole);
        EXPECT_EQ(image.bitmap != nullptr, cut.outcome == kDecoded);
        DecodedImage unbounded;
        EXPECT_EQ(DecodeImage(bytes.data(), bytes.size(), &unbounded), cut.outcome == kDecoded);
    }
}

} // namespace

// The file with a segment inserted just before its scan of the given number (from 1).
Bytes WithSegmentBeforeScan(const Bytes& bytes, int scan, const std::string& segment)
{
    const std::uint8_t sos[2] = {0xFF, 0xDA};
    auto at = bytes.begin();
    for (int i = 0; i < scan; ++i)
        at = std::search(i == 0 ? at : at + 2, bytes.end(), std::begin(sos), std::end(sos));
    Bytes with(bytes.begin(), at);
    with.insert(with.end(), segment.begin(), segment.end());
    with.insert(with.end(), at, bytes.end());
    return with;
}

TEST_F(ImageDecoder, AProgressiveJpegOfMoreScansThanItsLimitIsRefusedBeforeDecoding)
{
    const Bytes many = File("many-scans.jpg"); // 95 scans
    // Segments whose length field is below 2 do not hide the scans behind them: the decoder reads
    // on after them (an application segment of length 0, a comment of length 1), and the scans are
    // counted as it reads them; one it fails on (a quantisation table of length 0) is not decoded.
    const struct
    {
        const char* name;
        Bytes bytes;
        bool decodes;
    } files[] = {
        {"as written", many, true},
        {"an APP15 segment of length 0 before the first scan",
         WithSegmentBeforeScan(many, 1, std::string("\xFF\xEF\0\0", 4)), true},
        {"a comment of length 1 before the second scan", WithSegmentBeforeScan(many, 2, std::string("\xFF\xFE\0\1", 4)),
         true},
        {"a quantisation table of length 0 before the first scan",
         WithSegmentBeforeScan(many, 1, std::string("\xFF\xDB\0\0", 4)), false},
    };
    for (const auto& file : files)
        for (const auto& [limit, expected] : {std::pair{95u, DecodeOutcome::Decoded}, {94u, DecodeOutcome::OverScans}})
        {
            SCOPED_TRACE(file.name);
            const DecodeOutcome outcome = file.decodes ? expected : DecodeOutcome::NotDecodable;
            int checks = 0;
            DecodeLimits limits = CountingLimits(&checks);
            limits.progressiveScans = limit;
            DecodedImage image;
            EXPECT_EQ(DecodeImage(file.bytes.data(), file.bytes.size(), &image, limits), outcome) << limit;
            EXPECT_EQ(image.bitmap != nullptr, outcome == DecodeOutcome::Decoded) << limit;
            if (outcome != DecodeOutcome::Decoded)
            {
                EXPECT_EQ(checks, 0) << "the decoder was started";
            }
            // Without limits the decoder reads what it reads: the refusal above is no failure of
            // the file.
            DecodedImage unbounded;
            EXPECT_EQ(DecodeImage(file.bytes.data(), file.bytes.size(), &unbounded), file.decodes);
        }
    // A baseline JPEG has one scan per component set; the limit does not read it.
    const Bytes baseline = File("baseline.jpg");
    DecodeLimits one;
    one.progressiveScans = 0;
    DecodedImage image;
    EXPECT_EQ(DecodeImage(baseline.data(), baseline.size(), &image, one), DecodeOutcome::Decoded);
}
