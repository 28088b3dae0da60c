// Headers read as their decoders read them, tried the way each failed: a GIF's screen and frame, a
// JPEG's segments before its frame and a stray marker among its scans, a TIFF's directory with a
// tag of 60 MB or thousands of entries; and a GIF's first frame drawn as the decoding library draws
// it.

#include "window/DecodeBoundsTestSupport.h"
#include "window/DecodeWork.h"
#include "window/ImageDecoder.h"
#include "window/JpegSegments.h"

#include "window/ProgressiveJpegTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace DecodeBoundsTest
{

// A GIF's first frame is drawn as the decoding library draws it, whatever the frame's form: on the
// logical screen, transparent where the frame does not reach or carries the transparent index,
// interlaced rows in their places, the frame's own colour table before the global one, frames
// after the first left out.
TEST(GifDecode, FirstFramesAreDrawnAsTheDecodingLibraryDrawsThem)
{
    for (const GifFilesTest::GifForm& one : GifFilesTest::WholeGifForms())
    {
        SCOPED_TRACE(one.form);
        std::int32_t width = 0, height = 0;
        const std::vector<std::uint32_t> expected = LibraryPixels(one.file, "gif", &width, &height);
        ASSERT_FALSE(expected.empty());
        const ImageHeader::Header header = HeaderOf(one.file);
        EXPECT_EQ(header.width, width);
        EXPECT_EQ(header.height, height);
        DecodedImage image;
        ASSERT_EQ(DecodeImage(one.file.data(), one.file.size(), &image, DecodeLimits{}), DecodeOutcome::Decoded);
        EXPECT_EQ(Pixels(*image.bitmap), expected);
        EXPECT_TRUE(image.hasAlpha);
        EXPECT_TRUE(image.whole);
    }
}

// A GIF whose screen has no size, or with no colour table, is no picture, for the header as for the
// decoding library; the work of a frame far larger than its screen is the frame's.
TEST(GifDecode, TheHeaderJudgesAGifByWhatItsDecoderMakes)
{
    Bytes noScreen = MakeGif(16, 16, true, {{0, 0, 16, 16}});
    PutLe16(noScreen, 6, 0);
    for (const Bytes* file : {&noScreen})
    {
        std::int32_t width = 0, height = 0;
        EXPECT_TRUE(LibraryPixels(*file, "gif", &width, &height).empty());
        ImageHeader::Header header;
        EXPECT_FALSE(ImageHeader::Read(file->data(), file->size(), &header));
    }
    const Bytes tiny = MakeGif(1, 1, true, {{0, 0, 2048, 1024}});
    const ImageHeader::Header header = HeaderOf(tiny);
    EXPECT_EQ(header.width, 1);
    EXPECT_EQ(DecodeWorkPixels(header), 2048u * 1024u);
    EXPECT_LT(DecodeMemoryBytes(header), std::size_t(64) << 10) << "only the picture and a row are held";
}

// A TIFF's directory with a tag of 60 MB the decode has no use for (an image description): its
// header was read by libtiff reading every tag (1.1 to 3.5 s, on the network's thread), and every
// handle of the decode read it again (a handle for each plane, and for each plane of each tile: a
// picture of 16 tiles of four planes took 27.7 s of the processor, and one of 24 is refused at the
// processor limit of 30 s, where the loader drew it). The header is read in milliseconds of the processor, and the tiled picture decoded
// within the limit.
TEST(DecodeBounds, ATiffsHeaderAndDecodeReadNoTagTheyDoNotUse)
{
    constexpr std::size_t kTag = std::size_t(60) << 20;
    const struct
    {
        const char* form;
        Bytes file;
        std::size_t least = kTag; // the file's bytes at least: the tag's there
    } cases[] = {
        {"separate planes in strips",
         MakeTiff(2048, 2048, 4, 8, COMPRESSION_LZW, {.separate = true, .description = kTag})},
        {"separate planes in tiles",
         MakeTiff(6144, 4096, 4, 8, COMPRESSION_LZW,
                  {.separate = true, .tileWidth = 1024, .tileLength = 1040, .description = kTag})},
        {"16 x 16", MakeTiff(16, 16, 3, 8, COMPRESSION_LZW, {.description = kTag})},
        // As many entries as libtiff reads, each compared with every other for a tag given twice.
        {"16 x 16, of 4 096 entries", TiffOfManyEntries(4096, kTag), 0},
    };
    // What reading a header reads of the file, as libtiff reads it through our source: the
    // directory's entries and the values the decode reads (a mebibyte at most, beyond the pieces'
    // offsets and byte counts), never a tag of 60 MB.
    constexpr std::uint64_t kHeaderBytes = std::uint64_t(2) << 20;
    // A tag the decode reads of 60 MB (JPEG tables): libtiff would read it and copy it in the call
    // that opens the file, so it is refused before that, as no picture has such tables.
    const Bytes tables = TiffFilesTest::TiffOfJpegStripWithLargeTables(kTag);
    ImageHeader::Header header;
    const DecodeWork::Counts refusing = DecodeWork::OnThisThread();
    const double start = ThreadSeconds();
    EXPECT_FALSE(ImageHeader::Read(tables.data(), tables.size(), &header));
    const double refusedSeconds = ThreadSeconds() - start;
    EXPECT_LE(DecodeWork::OnThisThread().bytes - refusing.bytes, kHeaderBytes) << "bytes read for the header";
    if (!kAddressSanitizer && !kThreadSanitizer)
    {
        EXPECT_LT(refusedSeconds, 0.1);
    }
    for (const auto& one : cases)
    {
        SCOPED_TRACE(one.form);
        ASSERT_GT(one.file.size(), one.least);
        ImageHeader::Header header;
        const DecodeWork::Counts before = DecodeWork::OnThisThread();
        const double start = ThreadSeconds();
        ASSERT_TRUE(ImageHeader::Read(one.file.data(), one.file.size(), &header));
        const double headerSeconds = ThreadSeconds() - start;
        const std::uint64_t headerBytes = DecodeWork::OnThisThread().bytes - before.bytes;
        EXPECT_LE(headerBytes, kHeaderBytes) << "bytes read for the header";
        if (!kAddressSanitizer && !kThreadSanitizer)
        {
            EXPECT_LT(headerSeconds, 0.1) << "the header took " << headerSeconds << " s of the processor";
        }
        DecodeLimits limits;
        limits.cpuTime = 30s;
        DecodedImage image;
        const double decodeStart = ThreadSeconds();
        EXPECT_EQ(DecodeImage(one.file.data(), one.file.size(), &image, limits), DecodeOutcome::Decoded);
        std::printf("%s: the header %.4f s and %.3f MiB, the decode %.3f s of the processor\n", one.form, headerSeconds,
                    double(headerBytes) / (1 << 20), ThreadSeconds() - decodeStart);
    }
}

// A JPEG's header is read as libjpeg reads it: application and comment segments of length 0 or 1
// and stuffed zero bytes before the frame header are stepped over, and the picture is drawn as
// the same picture without them; a TIFF's width and length are the first its directory gives.
TEST(DecodeBounds, HeadersAreReadAsTheirDecodersReadThem)
{
    const Bytes jpeg = Saved(40, 24, false, "jpeg");
    DecodedImage plain;
    ASSERT_EQ(DecodeImage(jpeg.data(), jpeg.size(), &plain, DecodeLimits{}), DecodeOutcome::Decoded);
    const struct
    {
        const char* form;
        Bytes inserted;
    } jpegCases[] = {
        {"APP1 of length 0", {0xFF, 0xE1, 0x00, 0x00}},
        {"APP0 of length 1", {0xFF, 0xE0, 0x00, 0x01}},
        {"COM of length 0", {0xFF, 0xFE, 0x00, 0x00}},
        {"stuffed zero", {0xFF, 0x00}},
    };
    for (const auto& one : jpegCases)
    {
        SCOPED_TRACE(one.form);
        Bytes file(jpeg.begin(), jpeg.begin() + 2);
        file.insert(file.end(), one.inserted.begin(), one.inserted.end());
        file.insert(file.end(), jpeg.begin() + 2, jpeg.end());
        std::int32_t width = 0, height = 0;
        ASSERT_FALSE(LibraryPixels(file, "jpeg", &width, &height).empty()) << "libjpeg draws it";
        const ImageHeader::Header header = HeaderOf(file);
        EXPECT_EQ(header.width, 40);
        DecodedImage image;
        ASSERT_EQ(DecodeImage(file.data(), file.size(), &image, DecodeLimits{}), DecodeOutcome::Decoded);
        EXPECT_EQ(Pixels(*image.bitmap), Pixels(*plain.bitmap));
    }
    // A reserved marker before the frame header: libjpeg fails, and so does the header.
    Bytes reserved(jpeg.begin(), jpeg.begin() + 2);
    reserved.insert(reserved.end(), {0xFF, 0x02, 0x00, 0x04, 0x00, 0x00});
    reserved.insert(reserved.end(), jpeg.begin() + 2, jpeg.end());
    std::int32_t width = 0, height = 0;
    EXPECT_TRUE(LibraryPixels(reserved, "jpeg", &width, &height).empty());
    ImageHeader::Header header;
    EXPECT_FALSE(ImageHeader::Read(reserved.data(), reserved.size(), &header));

    // Width and length given twice: the first counts, for the header as for libtiff.
    const Bytes tiff = TiffOfRepeatedSize(256, 16);
    EXPECT_EQ(HeaderOf(tiff).width, 256);
    EXPECT_EQ(HeaderOf(tiff).height, 256);
    DecodedImage image;
    ASSERT_EQ(DecodeImage(tiff.data(), tiff.size(), &image, DecodeLimits{}), DecodeOutcome::Decoded);
    EXPECT_EQ(image.bitmap->Width(), 256);
    const std::vector<std::uint32_t> expected = LibraryPixels(tiff, "tiff", &width, &height);
    EXPECT_EQ(width, 256);
    EXPECT_EQ(Pixels(*image.bitmap), expected);
}

// A progressive JPEG of 2 090 scans in a frame with a restart interval, with a reserved marker and
// a length after it early in its scans (libjpeg's resynchronisation steps over it): every scan is
// counted, and the picture refused at once; the walk no longer reads the marker as a segment and
// jumps over the scans its "length" spans. Without a restart interval libjpeg fails on the marker,
// and so does the walk.
TEST(DecodeBounds, AStrayMarkerInTheScansOfAFrameWithARestartIntervalHidesNoScans)
{
    int scans = 0;
    const std::string made = ProgressiveJpegTest::ProgressiveJpegOfManyScans(0x336699, 1920, 1080, &scans);
    ASSERT_EQ(scans, 2090);
    auto withMarker = [&](bool restartInterval) {
        std::string file = made;
        // The marker before the third scan, its "length" spanning the scans after it.
        std::size_t at = 0;
        for (int found = 0; found < 3; ++found)
            at = file.find("\xFF\xDA", at + 1);
        file.insert(at, std::string("\xFF\x02\x7F\xF0", 4));
        if (restartInterval)
            file.insert(2, std::string("\xFF\xDD\x00\x04\x01\x00", 6));
        return Bytes(file.begin(), file.end());
    };
    const Bytes restarted = withMarker(true), plain = withMarker(false);
    const JpegSegments::Walk walk = JpegSegments::WalkSegments(restarted.data(), restarted.size());
    EXPECT_EQ(walk.outcome, JpegSegments::Outcome::Ended);
    EXPECT_EQ(walk.scans, 2090u);
    EXPECT_EQ(JpegSegments::WalkSegments(plain.data(), plain.size()).outcome, JpegSegments::Outcome::Unreadable);
    DecodeLimits limits;
    limits.progressiveScans = kProgressiveScansLimit;
    limits.cpuTime = 30s;
    DecodedImage image;
    const DecodeWork::Counts before = DecodeWork::OnThisThread();
    EXPECT_EQ(DecodeImage(restarted.data(), restarted.size(), &image, limits), DecodeOutcome::OverScans);
    EXPECT_EQ(DecodeWork::OnThisThread().pixels, before.pixels) << "refused before decoding";
    EXPECT_EQ(DecodeImage(plain.data(), plain.size(), &image, limits), DecodeOutcome::NotDecodable);
}

} // namespace DecodeBoundsTest
