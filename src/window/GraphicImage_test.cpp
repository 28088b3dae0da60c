// Decoding: what is refused before any decoder runs, and the image's own edge cases. Pictures of
// every accepted format against an independent encoder are in tests/ImageFilesPeer_test.cpp.

#include "window/GraphicImage.h"

#include "common/ByteBuffer.h"
#include "platform/Bitmap.h"
#include "platform/TestFolder.h"
#include "window/DibSection.h"
#include "window/ImageHeader.h"
#include "window/PixelRows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using MoxPlatform::Testing::TestFolder;
using Bytes = std::vector<std::uint8_t>;

// Copies the text's bytes as they are, so embedded zero bytes from strings built with an explicit
// length survive.
Bytes FromText(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Appends the value most significant byte first, the order PNG uses for lengths and sizes.
void Append32(Bytes& bytes, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(std::uint8_t(value >> shift));
}

// The CRC-32 used by PNG chunks: the reflected polynomial 0xEDB88320, starting from all ones and
// inverted at the end.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < size; ++i)
    {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

// A chunk is a length, four type bytes, the data, and a CRC over type and data; start marks where
// the type begins.
void AppendChunk(Bytes& png, const char* type, const Bytes& data)
{
    Append32(png, std::uint32_t(data.size()));
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    Append32(png, Crc32(&png[start], png.size() - start));
}

// A well-formed PNG of the given size (8-bit RGBA) whose image data is one tiny zlib stream: the
// decoder would have to allocate the declared size before it found the data short.
Bytes DeclaredPng(std::uint32_t width, std::uint32_t height)
{
    // The eight-byte PNG signature.
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    Append32(ihdr, width);
    Append32(ihdr, height);
    // Bit depth 8 and colour type 6, which is RGBA, followed by compression, filter and interlace
    // methods of 0.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    AppendChunk(png, "IHDR", ihdr);
    AppendChunk(png, "IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
    AppendChunk(png, "IEND", {});
    return png;
}

// A 2 × 1 picture as a 32-bit BMP file of our own writer.
Bytes SmallBmp()
{
    CDIBSection section;
    // The section is 24-bit, so the loaded picture reports 24-bit RGB, as
    // PixelFormatsHoldOnlyWhatTheyCanRepresent checks.
    EXPECT_TRUE(section.Create(2, 1, 24));
    // SetPixel takes 0xRRGGBB: this pixel loads as blue (0xFF0000FF) and the next one as green.
    section.SetPixel(0, 0, 0x0000FF);
    section.SetPixel(1, 0, 0x00FF00);
    std::unique_ptr<CByteBuffer> file(section.ToBMPFileBytes());
    return Bytes(file->GetData(), file->GetData() + file->GetLength());
}

// Each input must fail in three places: the header reader, LoadFromBytes (leaving nothing loaded),
// and FromBytes.
TEST(GraphicImage, FormatsOtherThanTheStationsAreRefusedBeforeAnyDecoder)
{
    const std::string refused[] = {
        "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>",
        "<svg width=\"4\" height=\"4\"></svg>",
        "/* XPM */\nstatic char *x[] = {\"1 1 1 1\", \"a c #FF0000\", \"a\"};\n",
        "#define x_width 1\n#define x_height 1\nstatic char x_bits[] = {0x01};\n",
        std::string("P6\n1 1\n255\n\xFF\x00\x00", 14),
        std::string("\0\0\x02\0\0\0\0\0\0\0\0\0\x01\0\x01\0\x18\0\xFF\0\0", 21), // TGA
        std::string("\0\0\x02\0\x01\0", 6) + std::string(16, '\0'),              // cursor
        "icns\0\0\0\x08",
        "RIFF\x10\0\0\0ACONanih",
        "RIFF\x10\0\0\0WEBPVP8 ",
        std::string("II+\0\x08\0\0\0", 8), // BigTIFF
        "not a picture at all",
    };
    for (const std::string& text : refused)
    {
        SCOPED_TRACE(text);
        const Bytes bytes = FromText(text);
        ImageHeader::Header header;
        EXPECT_FALSE(ImageHeader::Read(bytes.data(), bytes.size(), &header));
        CGraphicImage image;
        EXPECT_FALSE(image.LoadFromBytes(bytes.data(), std::int64_t(bytes.size())));
        EXPECT_FALSE(image.IsLoaded());
        EXPECT_EQ(CGraphicImage::FromBytes(bytes.data(), std::int64_t(bytes.size())), nullptr);
    }
}

TEST(GraphicImage, DeclaredSizesAboveTheBitmapLimitAreRefusedFromTheHeader)
{
    struct Case
    {
        std::uint32_t width, height;
        bool accepted;
    };
    // These cases pin down the limits: each side at most 16384 and the area at most 16384 × 4096 =
    // 67108864 pixels. 16384 × 4097 is refused even though both sides are in range, and so is a
    // zero side.
    const Case cases[] = {{65535, 65535, false}, {16385, 1, false},       {1, 16385, false},   {16384, 4097, false},
                          {0, 5, false},         {0x80000000u, 1, false}, {16384, 4096, true}, {1, 1, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const Bytes png = DeclaredPng(c.width, c.height);
        ImageHeader::Header header;
        EXPECT_EQ(ImageHeader::Read(png.data(), png.size(), &header), c.accepted);
        // Accepted sizes are checked at the header only; refused ones must also make FromBytes
        // return null.
        if (!c.accepted)
        {
            EXPECT_EQ(CGraphicImage::FromBytes(png.data(), std::int64_t(png.size())), nullptr);
        }
    }
}

TEST(GraphicImage, HeadersCutShortOrMalformedAreRefused)
{
    const Bytes whole = SmallBmp();
    // The whole file has to load, so the failures below come from the cut alone.
    ASSERT_NE(CGraphicImage::FromBytes(whole.data(), std::int64_t(whole.size())), nullptr);
    // Every prefix of a valid file fails: headers cut short, or rows missing.
    for (std::size_t length = 0; length < whole.size(); ++length)
        EXPECT_EQ(CGraphicImage::FromBytes(whole.data(), std::int64_t(length)), nullptr) << length;

    // Both headers below are refused by the header reader alone, without any decoding.
    Bytes jpegWithoutFrame = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J', 'F', 0xFF, 0xDA, 0x00, 0x02};
    ImageHeader::Header header;
    EXPECT_FALSE(ImageHeader::Read(jpegWithoutFrame.data(), jpegWithoutFrame.size(), &header));
    Bytes gifWithoutImage = FromText(std::string("GIF89a\x01\0\x01\0\0\0\0;", 14));
    EXPECT_FALSE(ImageHeader::Read(gifWithoutImage.data(), gifWithoutImage.size(), &header));
}

TEST(GraphicImage, NullOrEmptyInputMakesNoImage)
{
    const Bytes bytes = SmallBmp();
    // Null data, a zero or negative length, a null buffer, an empty path and a path to no file
    // each give null.
    EXPECT_EQ(CGraphicImage::FromBytes(nullptr, 10), nullptr);
    EXPECT_EQ(CGraphicImage::FromBytes(bytes.data(), 0), nullptr);
    EXPECT_EQ(CGraphicImage::FromBytes(bytes.data(), -1), nullptr);
    EXPECT_EQ(CGraphicImage::FromBuffer(nullptr), nullptr);
    EXPECT_EQ(CGraphicImage::FromFile(L""), nullptr);
    EXPECT_EQ(CGraphicImage::FromFile(L"/nonexistent/picture.png"), nullptr);
}

TEST(GraphicImage, LoadsUnloadsAndKeepsHandedOutPixels)
{
    const Bytes bytes = SmallBmp();
    CByteBuffer buffer(bytes.data(), int(bytes.size()));
    // The image is loaded by the constructor, straight from the buffer.
    CGraphicImage image(&buffer);
    ASSERT_TRUE(image.IsLoaded());
    EXPECT_EQ(image.GetWidth(), 2);
    EXPECT_EQ(image.GetHeight(), 1);
    EXPECT_EQ(image.GetRawFormat(), CGraphicImage::kFormatBmp);
    // This shared pointer is held across Unload below to show that handed-out pixels survive it.
    const std::shared_ptr<const Platform::Bitmap> pixels = image.GetBitmap();
    EXPECT_EQ(pixels->Row(0)[0], 0xFF0000FFu);
    EXPECT_EQ(pixels->Row(0)[1], 0xFF00FF00u);

    // A failed load leaves the picture as it was.
    EXPECT_FALSE(image.LoadFromBytes("junk", 4));
    EXPECT_TRUE(image.IsLoaded());

    // Unload resets the size to 0 × 0 and the raw format to kFormatOther.
    image.Unload();
    EXPECT_FALSE(image.IsLoaded());
    EXPECT_EQ(image.GetWidth(), 0);
    EXPECT_EQ(image.GetHeight(), 0);
    EXPECT_EQ(image.GetRawFormat(), CGraphicImage::kFormatOther);
    EXPECT_EQ(pixels->Row(0)[1], 0xFF00FF00u); // whoever holds the pixels still has them
}

TEST(GraphicImage, FromA32BitSectionPremultipliesItsStraightAlpha)
{
    CDIBSection section;
    ASSERT_TRUE(section.Create(2, 2, 32));
    // Straight 0x80FF8000 premultiplies to 0x80804000: red 255 × 128 / 255 = 128 and green 128 ×
    // 128 / 255, about 64.
    section.SetPixel(0, 0, 0x80FF8000);
    section.SetPixel(1, 1, 0xFF102030);
    CGraphicImage image(section);
    ASSERT_TRUE(image.IsLoaded());
    // Row by row as a bottom-up section's memory: the section's row 0 becomes the top row.
    EXPECT_EQ(image.GetBitmap()->Row(0)[0], 0x80804000u);
    EXPECT_EQ(image.GetBitmap()->Row(1)[1], 0xFF102030u);
    // A pixel never set stays zero, which is fully transparent.
    EXPECT_EQ(image.GetBitmap()->Row(0)[1], 0u);
    // A 32-bit section loads as 32-bit ARGB.
    EXPECT_EQ(image.GetPixelFormat(), CGraphicImage::kPixelFormat32bppArgb);
}

// A picture of straight 0xAARRGGBB pixels, row after row from the top.
std::unique_ptr<CGraphicImage> Picture(std::int32_t width, std::int32_t height,
                                       const std::vector<std::uint32_t>& pixels)
{
    // Stores the given straight pixels premultiplied, as bitmaps hold them. An image made from a
    // bitmap reports 32-bit ARGB, as the no-request cases below rely on.
    std::shared_ptr<Platform::Bitmap> bitmap = Platform::Bitmap::Create(width, height);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            bitmap->Row(y)[x] = PremultiplyPixel(pixels[std::size_t(y * width + x)]);
    return std::make_unique<CGraphicImage>(std::shared_ptr<const Platform::Bitmap>(bitmap));
}

// Reads one pixel back unpremultiplied, so it can be compared with the straight expected values.
std::uint32_t Straight(const CGraphicImage& image, std::int32_t x, std::int32_t y)
{
    return UnpremultiplyPixel(image.GetBitmap()->Row(y)[x]);
}

TEST(GraphicImage, PixelFormatsHoldOnlyWhatTheyCanRepresent)
{
    EXPECT_EQ(CGraphicImage().GetPixelFormat(), CGraphicImage::kPixelFormatNone);
    // An image with no picture refuses to convert.
    EXPECT_FALSE(CGraphicImage().ConvertPixelFormat(CGraphicImage::kPixelFormat24bppRgb));
    const Bytes bmp = SmallBmp();
    EXPECT_EQ(CGraphicImage::FromBytes(bmp.data(), std::int64_t(bmp.size()))->GetPixelFormat(),
              CGraphicImage::kPixelFormat24bppRgb);

    struct Case
    {
        int format;
        std::uint32_t pixel, expected; // straight
    };
    // Worked cases: grey 0x40 is 3 × 64² from black against 3 × 191² from white; translucent grey
    // 0xC0 becomes opaque white because indexed formats drop alpha; grey 0x2F is 3 from palette
    // grey 0x32 and 4 from cube level 0x33; 0x0C with 5 bits gives level 1 and 0x08, and green
    // with 6 bits gives level 3 and 0x0C.
    const Case cases[] = {
        {CGraphicImage::kPixelFormat1bppIndexed, 0x80C0C0C0, 0xFFFFFFFF},
        {CGraphicImage::kPixelFormat1bppIndexed, 0xFF404040, 0xFF000000},
        {CGraphicImage::kPixelFormat4bppIndexed, 0xFFF00010, 0xFFFF0000},
        {CGraphicImage::kPixelFormat4bppIndexed, 0xFF707880, 0xFF808080},
        {CGraphicImage::kPixelFormat8bppIndexed, 0xFF2F2F2F, 0xFF323232}, // a grey nearer than the cube's
        {CGraphicImage::kPixelFormat8bppIndexed, 0xFF0033CC, 0xFF0033CC}, // in the cube
        {CGraphicImage::kPixelFormat16bppArgb1555, 0x7FFF8040, 0x00000000},
        {CGraphicImage::kPixelFormat16bppArgb1555, 0x80FF8040, 0xFFFF8442},
        {CGraphicImage::kPixelFormat16bppGrayScale, 0xFF102030, 0xFF1D1D1D},
        {CGraphicImage::kPixelFormat16bppRgb555, 0xFF0C0C0C, 0xFF080808},
        {CGraphicImage::kPixelFormat16bppRgb565, 0xFF0C0C0C, 0xFF080C08},
        {CGraphicImage::kPixelFormat24bppRgb, 0x80FF0000, 0xFFFF0000},
        {CGraphicImage::kPixelFormat32bppRgb, 0x80FF0000, 0xFFFF0000},
        {CGraphicImage::kPixelFormat48bppRgb, 0x80FF0000, 0xFFFF0000},
        {CGraphicImage::kPixelFormat32bppArgb, 0x80FF0000, 0x80FF0000},
        {CGraphicImage::kPixelFormat64bppPargb, 0x80FF0000, 0x80FF0000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.format) + " " + std::to_string(c.pixel));
        auto image = Picture(1, 1, {c.pixel});
        // Kept to show that conversion builds a new bitmap rather than writing into the old one.
        const std::shared_ptr<const Platform::Bitmap> before = image->GetBitmap();
        const std::uint32_t original = before->Row(0)[0];
        ASSERT_TRUE(image->ConvertPixelFormat(c.format));
        EXPECT_EQ(image->GetPixelFormat(), c.format);
        EXPECT_EQ(Straight(*image, 0, 0), c.expected);
        EXPECT_EQ(before->Row(0)[0], original); // pixels handed out stay as they were
    }
    // No format asked for: the picture and its format stay.
    auto image = Picture(1, 1, {0x80FF0000});
    // Each of these values is taken as no request.
    for (int none : {0, 15, -1})
    {
        EXPECT_TRUE(image->ConvertPixelFormat(none));
        EXPECT_EQ(image->GetPixelFormat(), CGraphicImage::kPixelFormat32bppArgb);
        EXPECT_EQ(Straight(*image, 0, 0), 0x80FF0000u);
    }
}

TEST(GraphicImage, MasksMarkTheMostlyTransparentOrLightPixels)
{
    // Alphas are 100, 255, 255 and 200, giving transparencies 155, 0, 0 and 55. The lumas are 32,
    // 200, 100 and 151.
    const std::vector<std::uint32_t> pixels = {0x64202020, 0xFFC8C8C8, 0xFF646464, 0xC8A0968C};
    struct Case
    {
        double luminance, alpha;
        std::vector<std::uint32_t> expected;
    };
    const std::uint32_t set = 0xFFFFFFFF, clear = 0xFF000000;
    // The first pixel is set by its transparency of 155 in every case; the second is set by luma
    // 200 unless the luminance threshold is 255.
    const Case cases[] = {
        {0.6, 0.5, {set, set, clear, clear}},  // thresholds 153 and 127; the last is luminance 151
        {0.5, 0.5, {set, set, clear, set}},    // luminance threshold 127
        {2.0, -1.0, {set, clear, clear, set}}, // clamped: 255 and 0, any transparency counts
    };
    for (const Case& c : cases)
    {
        auto image = Picture(4, 1, pixels);
        ASSERT_TRUE(image->MakeMask(c.luminance, c.alpha));
        EXPECT_EQ(image->GetPixelFormat(), CGraphicImage::kPixelFormat1bppIndexed);
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(Straight(*image, x, 0), c.expected[std::size_t(x)]) << c.luminance << " at " << x;
    }
    // With default arguments and no picture, MakeMask fails.
    EXPECT_FALSE(CGraphicImage().MakeMask());
}

TEST(GraphicImage, MonochromeDibsRunBottomUpWithTheLeftmostPixelInTheTopBit)
{
    // Top row white; bottom row white at every third pixel; two translucent whites just over and
    // just under half way from black.
    std::vector<std::uint32_t> pixels(20, 0xFF000000);
    // Twenty pixels make a 10 × 2 picture, top row first.
    for (int x = 0; x < 10; ++x)
        pixels[std::size_t(x)] = 0xFFFFFFFF;
    for (int x = 0; x < 10; x += 3)
        pixels[std::size_t(10 + x)] = 0xFFFFFFFF;
    // The translucent whites sit at x = 1 and x = 2 of the bottom row.
    pixels[11] = 0x80FFFFFF;
    pixels[12] = 0x7FFFFFFF;
    auto image = Picture(10, 2, pixels);
    std::unique_ptr<CByteBuffer> rows = image->ToMonochromeDIB(10, 2);
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->GetLength(), 8); // two rows of 4 bytes
    // DIB row 0 is the bottom row. Set bits at x = 0, 1, 3, 6 and 9 give 11010010 01000000, or
    // 0xD2 0x40; the all-white top row gives 0xFF 0xC0. Each row is padded to 4 bytes.
    EXPECT_EQ(Bytes(rows->GetData(), rows->GetData() + 8), (Bytes{0xD2, 0x40, 0, 0, 0xFF, 0xC0, 0, 0}));
    // A zero width gives no DIB.
    EXPECT_EQ(image->ToMonochromeDIB(0, 2), nullptr);
    EXPECT_EQ(CGraphicImage().ToMonochromeDIB(4, 4), nullptr);
}

TEST(GraphicImage, ResizeDrawsThePictureIntoTheNewSize)
{
    auto image = Picture(2, 2, {0xFF336699, 0xFF336699, 0xFF336699, 0xFF336699});
    // The picture is converted to 24-bit first, to show that Resize always yields 32-bit ARGB.
    ASSERT_TRUE(image->ConvertPixelFormat(CGraphicImage::kPixelFormat24bppRgb));
    ASSERT_TRUE(image->Resize(5, 3));
    EXPECT_EQ(image->GetWidth(), 5);
    EXPECT_EQ(image->GetHeight(), 3);
    EXPECT_EQ(image->GetPixelFormat(), CGraphicImage::kPixelFormat32bppArgb);
    // One colour all over (the cubic filter may round a channel by one).
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            for (int shift : {0, 8, 16, 24})
                EXPECT_NEAR(int(Straight(*image, x, y) >> shift & 0xFF), int(0xFF336699u >> shift & 0xFF), 1)
                    << x << "," << y;
    // A refused size leaves the picture as it was.
    EXPECT_FALSE(image->Resize(0, 3));
    EXPECT_EQ(image->GetWidth(), 5);
    EXPECT_FALSE(CGraphicImage().Resize(2, 2));
}

TEST(GraphicImage, EncodersAreFoundByMimeType)
{
    const std::vector<CGraphicImage::EncoderInfo>& encoders = CGraphicImage::GetEncoders();
    ASSERT_EQ(encoders.size(), 5u);
    // Each pair is a format and the entry index it must find; kFormatOther and 99 fall back to the
    // BMP entry at 0.
    const std::pair<int, int> cases[] = {{CGraphicImage::kFormatJpeg, 1},
                                         {CGraphicImage::kFormatPng, 4},
                                         {CGraphicImage::kFormatGif, 2},
                                         {CGraphicImage::kFormatTiff, 3},
                                         {CGraphicImage::kFormatBmp, 0},
                                         {CGraphicImage::kFormatOther, 0},
                                         {99, 0}};
    for (const auto& [format, index] : cases)
    {
        // Zeroed so that a clsid left unwritten would show up as a mismatch.
        CGraphicImage::Clsid clsid{};
        EXPECT_EQ(CGraphicImage::GetEncoderClsid(format, &clsid), index) << format;
        EXPECT_EQ(clsid, encoders[std::size_t(index)].clsid) << format;
    }
    // {557CF406-1A04-11D3-9A73-0000F81EF32E}, the PNG encoder's identifier, in memory order.
    EXPECT_EQ(encoders[4].clsid, (CGraphicImage::Clsid{0x06, 0xF4, 0x7C, 0x55, 0x04, 0x1A, 0xD3, 0x11, 0x9A, 0x73, 0x00,
                                                       0x00, 0xF8, 0x1E, 0xF3, 0x2E}));
    EXPECT_STREQ(encoders[4].mimeType, "image/png");
}

TEST(GraphicImage, EveryWayOfSavingGivesTheSameFile)
{
    // Includes a half-transparent pixel and a fully transparent one, so the alpha and transparency
    // paths of PNG, TIFF, BMP and GIF all run.
    auto image = Picture(3, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x80FFFFFF, 0x00000000, 0xFF336699});
    // The leading bytes that each format's file starts with; kFormatOther saves as BMP.
    const std::pair<int, std::string> magic[] = {
        {CGraphicImage::kFormatBmp, "BM"},      {CGraphicImage::kFormatJpeg, "\xFF\xD8\xFF"},
        {CGraphicImage::kFormatPng, "\x89PNG"}, {CGraphicImage::kFormatGif, "GIF89a"},
        {CGraphicImage::kFormatTiff, "II*"},    {CGraphicImage::kFormatOther, "BM"},
    };
    TestFolder folder;
    for (const auto& [format, start] : magic)
    {
        SCOPED_TRACE(format);
        std::string bytes;
        // Every way of saving must give identical bytes, so each encoder has to produce the same
        // output for the same picture on every call.
        ASSERT_TRUE(image->SaveToString(format, bytes));
        EXPECT_EQ(bytes.compare(0, start.size(), start), 0);
        std::unique_ptr<std::stringstream> stream = image->SaveToStream(format);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(*stream), {}), bytes);
        std::unique_ptr<CByteBuffer> buffer = image->SaveToBuffer(format);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer->GetData()), std::size_t(buffer->GetLength())),
                  bytes);
        const std::filesystem::path path = folder.Path() / "saved";
        // The same path is reused for each format, so each save replaces the previous file.
        ASSERT_TRUE(image->SaveToFile(path.wstring(), format));
        std::ifstream file(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), bytes);
    }
    CGraphicImage empty;
    // A failed save must leave the string untouched.
    std::string untouched = "as it was";
    EXPECT_FALSE(empty.SaveToString(CGraphicImage::kFormatPng, untouched));
    EXPECT_EQ(untouched, "as it was");
    EXPECT_EQ(empty.SaveToStream(CGraphicImage::kFormatPng), nullptr);
    EXPECT_EQ(empty.SaveToBuffer(CGraphicImage::kFormatPng), nullptr);
    EXPECT_FALSE(empty.SaveToFile((folder.Path() / "none").wstring(), CGraphicImage::kFormatPng));
    // An empty path fails even though the picture itself can be encoded.
    EXPECT_FALSE(image->SaveToFile(L"", CGraphicImage::kFormatPng));
}

} // namespace
