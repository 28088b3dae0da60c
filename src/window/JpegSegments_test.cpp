#include "window/JpegSegments.h"

#include "window/GraphicImage.h"
#include "window/PictureFilesTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using JpegSegments::Marker;
using JpegSegments::Outcome;
using PictureFilesTest::CPictureFile;
using PictureFilesTest::PictureFile;
using PictureFilesTest::PictureFiles;

JpegSegments::Walk WalkBytes(const std::string& bytes, const JpegSegments::Visitor& visit = nullptr)
{
    return JpegSegments::WalkSegments(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), visit);
}

// Every JPEG file, baseline and progressive, with restart markers in its scans, an Exif thumbnail,
// segments whose length field is below 2 (which libjpeg reads on after) or bytes after its end:
// the walk ends where the picture ends, and finds as many scans and the same kind of frame as
// libjpeg's own trace of the file.
TEST(JpegSegments, EndScansAndFrameAsLibjpegReadsThem)
{
    std::size_t jpegs = 0;
    for (const CPictureFile& file : PictureFiles())
    {
        if (file.name.size() < 4 || file.name.compare(file.name.size() - 4, 4, ".jpg") != 0)
            continue;
        SCOPED_TRACE(file.name);
        ++jpegs;
        ASSERT_GT(file.Fact("scans"), 0);
        const JpegSegments::Walk walk = WalkBytes(file.bytes);
        EXPECT_EQ(walk.outcome, Outcome::Ended);
        EXPECT_EQ(walk.end, static_cast<std::size_t>(file.Fact("end")));
        EXPECT_EQ(walk.scans, static_cast<std::uint32_t>(file.Fact("scans")));
        EXPECT_TRUE(walk.hasFrame);
        EXPECT_EQ(walk.progressive, file.Fact("progressive") == 1);
    }
    EXPECT_GE(jpegs, 8u);
}

// The markers come in order, each at a 0xFF of the file followed by its code and stepped over by
// its length; the restart markers and stuffed bytes inside the scans are not among them.
TEST(JpegSegments, MarkersComeInOrderAndScanDataIsSteppedOver)
{
    for (const char* name : {"restart.jpg", "progressive-restart.jpg", "exif-thumbnail.jpg"})
    {
        SCOPED_TRACE(name);
        const CPictureFile& file = PictureFile(name);
        std::vector<Marker> markers;
        const JpegSegments::Walk walk = WalkBytes(file.bytes, [&](const Marker& marker) {
            markers.push_back(marker);
            return true;
        });
        ASSERT_EQ(walk.outcome, Outcome::Ended);
        ASSERT_GE(markers.size(), 4u);
        EXPECT_EQ(markers.front().code, 0xD8);
        EXPECT_EQ(markers.front().offset, 0u);
        EXPECT_EQ(markers.back().code, 0xD9);
        EXPECT_EQ(markers.back().offset + 2, walk.end);
        std::size_t after = 0, scans = 0, restartIntervals = 0;
        for (const Marker& marker : markers)
        {
            EXPECT_GE(marker.offset, after) << "marker 0x" << std::hex << int(marker.code);
            EXPECT_EQ(static_cast<std::uint8_t>(file.bytes[marker.offset]), 0xFF);
            EXPECT_EQ(static_cast<std::uint8_t>(file.bytes[marker.offset + 1]), marker.code);
            EXPECT_FALSE(marker.code >= 0xD0 && marker.code <= 0xD7) << "a restart marker inside a scan";
            after = marker.offset + marker.length;
            scans += marker.code == 0xDA;
            restartIntervals += marker.code == 0xDD;
        }
        EXPECT_EQ(scans, walk.scans);
        EXPECT_EQ(restartIntervals > 0, file.Fact("restarts") == 1);
    }
}

// What the walk is for: a progressive picture capped at its first scans. The visitor stops at the
// fourth start-of-scan; the bytes before it with an end marker after them are a picture of three
// scans, of the same size, that the decoder reads.
TEST(JpegSegments, VisitorCapsAProgressivePictureAtItsFirstScans)
{
    const CPictureFile& file = PictureFile("progressive.jpg");
    ASSERT_GT(file.Fact("scans"), 3);
    std::size_t scans = 0, fourth = 0;
    const JpegSegments::Walk walk = WalkBytes(file.bytes, [&](const Marker& marker) {
        if (marker.code == 0xDA && ++scans == 4)
        {
            fourth = marker.offset;
            return false;
        }
        return true;
    });
    EXPECT_EQ(walk.outcome, Outcome::Stopped);
    ASSERT_GT(fourth, 0u);
    const std::string capped = file.bytes.substr(0, fourth) + "\xFF\xD9";
    const JpegSegments::Walk cappedWalk = WalkBytes(capped);
    EXPECT_EQ(cappedWalk.outcome, Outcome::Ended);
    EXPECT_EQ(cappedWalk.scans, 3u);
    EXPECT_TRUE(cappedWalk.progressive);
    const auto whole = CGraphicImage::FromBytes(file.Data(), std::int64_t(file.bytes.size()));
    const auto image =
        CGraphicImage::FromBytes(reinterpret_cast<const std::uint8_t*>(capped.data()), std::int64_t(capped.size()));
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetWidth(), whole->GetWidth());
    EXPECT_EQ(image->GetHeight(), whole->GetHeight());
}

// Bytes that are no JPEG stream, or end before its first marker is whole.
TEST(JpegSegments, StreamsItCannotWalk)
{
    EXPECT_EQ(JpegSegments::WalkSegments(nullptr, 0).outcome, Outcome::Unreadable);
    EXPECT_EQ(WalkBytes("\x89PNG").outcome, Outcome::Unreadable);
    EXPECT_EQ(WalkBytes("\xFF").outcome, Outcome::Cut);
    EXPECT_EQ(WalkBytes("\xFF\xD8").outcome, Outcome::Cut);
    EXPECT_EQ(WalkBytes(std::string("\xFF\xD8\xFF\xE0\0", 5)).outcome, Outcome::Cut);
    EXPECT_EQ(WalkBytes(std::string("\xFF\xD8\xFF\xDB\0\1", 6)).outcome, Outcome::Unreadable);
    EXPECT_EQ(WalkBytes(std::string("\xFF\xD8\xFF\xC0\0\0", 6)).outcome, Outcome::Unreadable);
    const JpegSegments::Walk bare = WalkBytes("\xFF\xD8\xFF\xFF\xFF\xD9");
    EXPECT_EQ(bare.outcome, Outcome::Ended) << "fill bytes before a marker";
    EXPECT_EQ(bare.end, 6u);
    EXPECT_FALSE(bare.hasFrame);
}

} // namespace
