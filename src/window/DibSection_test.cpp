/*
 * Tests the DIB section in several areas: sizes and depths at Create, which calls are refused, the
 * handover of the bitmap, BMP bytes written and read back, single pixels at every depth, colours
 * through a table or straight into the bytes, the three turns, and copies. FileBytes takes the
 * ToBMPFileBytes buffer into a byte vector. Le32 and Put32 read and patch little-endian header
 * fields at fixed offsets in such vectors. Each test builds its own sections, so the tests share
 * no state.
 */
#include "window/DibSection.h"

#include "common/ByteBuffer.h"
#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "window/Rectangle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

using Bytes = std::vector<std::uint8_t>;

// Reads four bytes little-endian, as the BMP headers store their fields.
std::uint32_t Le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

Bytes FileBytes(const CDIBSection& section)
{
    std::unique_ptr<CByteBuffer> file(section.ToBMPFileBytes());
    return file ? Bytes(file->GetData(), file->GetData() + file->GetLength()) : Bytes();
}

// at() throws when a patch would fall outside the bytes, instead of writing past them.
void Put32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.at(at + i) = std::uint8_t(value >> (8 * i));
}

TEST(DIBSection, CreateSetsRowLengthImageSizeAndColourCount)
{
    struct Case
    {
        int width, height, bits;
        std::int64_t rowLength;
        std::uint32_t imageSize, colorsUsed;
    };
    // Row lengths are rounded up to whole 4-byte units. Examples: 3 pixels at 24 bits take 9 bytes
    // and round to 12. 5 pixels at 1 bit fit in 1 byte and round to 4. 3 pixels at 16 bits take 6
    // bytes and round to 8. Only the table depths report colours, as 2 to the depth.
    const Case cases[] = {{3, 2, 24, 12, 24, 0}, {5, 1, 1, 4, 4, 2},    {10, 10, 32, 40, 400, 0},
                          {3, 3, 4, 4, 12, 16},  {7, 2, 8, 8, 16, 256}, {3, 1, 16, 8, 8, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bits);
        CDIBSection section;
        ASSERT_TRUE(section.Create(c.width, c.height, c.bits));
        EXPECT_EQ(CDIBSection::GetRowLength(c.width, c.bits), c.rowLength);
        EXPECT_EQ(section.GetImageSize(), c.imageSize);
        EXPECT_EQ(section.GetBitmapInfo().bmiHeader.biClrUsed, c.colorsUsed);
        EXPECT_EQ(section.GetColorCount(), c.colorsUsed);
        EXPECT_EQ(section.GetHeight(), c.height);
        EXPECT_NE(section.GetBits(), nullptr);
        // Only a 32-bit section comes with a bitmap object.
        EXPECT_EQ(section.GetBitmap() != nullptr, c.bits == 32);
        for (std::uint32_t i = 0; i < c.imageSize; ++i)
            ASSERT_EQ(section.GetBits()[i], 0);
    }
}

TEST(DIBSection, RefusedSizesAndDepthsLeaveTheSectionEmpty)
{
    // Zero or negative sides, sides that are too large and unsupported depths are all refused.
    // Depth 2 is among them, even though the pixel code reads 2-bit rows.
    const int cases[][3] = {{0, 1, 32},        {1, 0, 32}, {-1, 1, 32}, {16385, 1, 32},
                            {16384, 4097, 24}, {4, 4, 2},  {4, 4, 0},   {4, 4, 33}};
    for (const auto& c : cases)
    {
        CDIBSection section;
        // A working section is made first, to show that a refused Create also drops the pixels it
        // had before.
        ASSERT_TRUE(section.Create(2, 2, 8));
        EXPECT_FALSE(section.Create(c[0], c[1], c[2])) << c[0] << " " << c[1] << " " << c[2];
        EXPECT_EQ(section.GetBits(), nullptr);
        EXPECT_EQ(section.GetHandle(), nullptr);
        EXPECT_EQ(section.GetImageSize(), 0u);
    }
}

TEST(DIBSection, CreateReplacesAndDetachHandsTheBitmapOver)
{
    CDIBSection section;
    ASSERT_TRUE(section.Create(4, 4, 32));
    // A weak pointer, so that the test holds no share in the first bitmap and can see it destroyed
    // by the second Create.
    std::weak_ptr<DibBitmap> first = section.GetHandle();
    ASSERT_TRUE(section.Create(2, 2, 32));
    EXPECT_TRUE(first.expired());
    // After Detach the caller owns the bitmap and the section is left empty.
    DibHandle taken = section.Detach();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->Width(), 2);
    EXPECT_EQ(section.GetHandle(), nullptr);
    EXPECT_EQ(section.GetBits(), nullptr);
}

TEST(DIBSection, BmpFileOfAn8BitSectionHasItsWholeTable)
{
    CDIBSection section;
    ASSERT_TRUE(section.Create(4, 2, 8));
    const Bytes file = FileBytes(section);
    // 8 bytes of pixels (two rows of 4), 1024 for 256 table entries, and 54 for the 14-byte file
    // header plus the 40-byte info header.
    ASSERT_EQ(file.size(), 8u + 1024 + 54);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    // The file size is 1086 = 54 + 1024 + 8, and the pixels start at 1078 = 54 + 1024.
    EXPECT_EQ(Le32(&file[2]), 1086u);
    EXPECT_EQ(Le32(&file[10]), 1078u);
    EXPECT_EQ(Le32(&file[22]), 2u); // a positive height: the rows run bottom-up

    // One byte short of the 1086 needed. The write must fail without touching any byte.
    CByteBuffer shortBuffer(1085);
    std::memset(shortBuffer.GetData(), 0xAB, 1085);
    EXPECT_FALSE(section.WriteBMPFile(shortBuffer));
    for (int i = 0; i < 1085; ++i)
        ASSERT_EQ(shortBuffer.GetData()[i], 0xAB);
}

TEST(DIBSection, BmpFilesRoundTripAtEveryDepth)
{
    // Depths 1, 4, 8, 16, 24 and 32. The values written are cut to each depth by SetPixel, so both
    // sides compare the same stored values.
    for (int bits : {1, 4, 8, 16, 24, 32})
    {
        SCOPED_TRACE(bits);
        CDIBSection section;
        ASSERT_TRUE(section.Create(9, 3, bits));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 9; ++x)
                section.SetPixel(x, y, std::uint32_t(x * 31 + y * 7 + 1));
        const Bytes file = FileBytes(section);
        DibHandle read = CDIBSection::FromBMPFileBytes(file.data(), std::int64_t(file.size()), nullptr);
        ASSERT_NE(read, nullptr);
        CDIBSection copy;
        ASSERT_TRUE(copy.CreateFromBitmap(read));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 9; ++x)
                EXPECT_EQ(copy.GetPixel(x, y), section.GetPixel(x, y));
        // Rows count from the bottom, and the file's first row is the bottom one.
        const std::size_t rowLength = std::size_t(CDIBSection::GetRowLength(9, bits));
        const std::uint32_t offset = Le32(&file[10]);
        // The file's first pixel row must equal memory row 2, the last in memory, which is y 0.
        EXPECT_EQ(0, std::memcmp(&file[offset], section.GetBits() + 2 * rowLength, rowLength));
    }
}

TEST(DIBSection, BmpReaderRefusesWhatLiesOutsideTheFile)
{
    CDIBSection section;
    ASSERT_TRUE(section.Create(4, 2, 8));
    const Bytes good = FileBytes(section);
    ASSERT_NE(CDIBSection::FromBMPFileBytes(good.data(), std::int64_t(good.size()), nullptr), nullptr);

    // Thirteen bytes cannot hold the 14-byte file header.
    EXPECT_EQ(CDIBSection::FromBMPFileBytes(good.data(), 13, nullptr), nullptr); // below the file header
    // Fourteen bytes hold the header, but its size field still says 1086.
    EXPECT_EQ(CDIBSection::FromBMPFileBytes(good.data(), 14, nullptr), nullptr); // bfSize differs
    EXPECT_EQ(CDIBSection::FromBMPFileBytes(nullptr, 100, nullptr), nullptr);

    struct Mutation
    {
        const char* what;
        void (*apply)(Bytes&);
    };
    // Offsets patched: 10 is the pixel offset, 14 the info header size, 18 the width, 22 the
    // height, 26 the planes, 28 the depth and 30 the compression. Example: offset 1079 plus 8
    // bytes of rows ends at 1087, one past the 1086-byte file.
    const Mutation mutations[] = {
        {"rows past the end", [](Bytes& b) { Put32(b, 10, 1079); }},
        {"rows inside the headers", [](Bytes& b) { Put32(b, 10, 20); }},
        {"header size below 40", [](Bytes& b) { Put32(b, 14, 12); }},
        {"header larger than the file", [](Bytes& b) { Put32(b, 14, 5000); }},
        {"table past the end", [](Bytes& b) { Put32(b, 14, 40 + 1024); }},
        {"height too large", [](Bytes& b) { Put32(b, 22, 100000); }},
        {"no width", [](Bytes& b) { Put32(b, 18, 0); }},
        {"run-length compressed", [](Bytes& b) { Put32(b, 30, 1); }},
        {"unknown depth", [](Bytes& b) { b[28] = 7; }},
        {"two planes", [](Bytes& b) { b[26] = 2; }},
    };
    for (const Mutation& m : mutations)
    {
        Bytes bad = good;
        m.apply(bad);
        EXPECT_EQ(CDIBSection::FromBMPFileBytes(bad.data(), std::int64_t(bad.size()), nullptr), nullptr) << m.what;
    }
    // A table of fewer entries (colours used) is read as such.
    Bytes fewer = good;
    // Offset 46 is the colours-used field. With 2, the table is only 8 bytes long.
    Put32(fewer, 46, 2);
    DibHandle read = CDIBSection::FromBMPFileBytes(fewer.data(), std::int64_t(fewer.size()), nullptr);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->Info().bmiHeader.biClrUsed, 2u);
}

TEST(DIBSection, PixelsOutsideAreNeitherReadNorWritten)
{
    CDIBSection section;
    // A default section has no pixels, so every read fails.
    EXPECT_EQ(section.GetPixel(0, 0), -1); // no pixels
    ASSERT_TRUE(section.Create(3, 2, 24));
    // One past each edge: the right, the top, the left and the bottom.
    for (auto [x, y] : {std::pair(3, 0), std::pair(0, -1), std::pair(-1, 0), std::pair(0, 2)})
    {
        EXPECT_FALSE(section.IsInside(x, y));
        EXPECT_EQ(section.GetPixel(x, y), -1);
        section.SetPixel(x, y, 0xFFFFFF);
        EXPECT_EQ(section.GetPixelAddress(x, y), nullptr);
    }
    // The writes to points outside must have left every byte at zero.
    for (std::uint32_t i = 0; i < section.GetImageSize(); ++i)
        ASSERT_EQ(section.GetBits()[i], 0);
}

TEST(DIBSection, SubBytePixelsSitMostSignificantFirstAndAreMasked)
{
    CDIBSection mono;
    ASSERT_TRUE(mono.Create(16, 1, 1));
    mono.SetPixel(9, 0, 1);
    EXPECT_EQ(mono.GetBits()[1], 0x40);
    // A wider value than the depth holds sets only this pixel's bit, 0x80, and leaves bit 6 of the
    // next byte unchanged.
    mono.SetPixel(0, 0, 0xFF); // only the pixel's own bit
    EXPECT_EQ(mono.GetBits()[0], 0x80);
    EXPECT_EQ(mono.GetPixel(9, 0), 1);
    EXPECT_EQ(mono.GetPixel(8, 0), 0);

    CDIBSection nibbles;
    ASSERT_TRUE(nibbles.Create(4, 1, 4));
    // At 4 bits, x 1 is the low nibble. 0x1F is cut to 0xF, so the byte is 0x0F. Then x 0 with 0xA
    // fills the high nibble, giving 0xAF.
    nibbles.SetPixel(1, 0, 0x1F);
    EXPECT_EQ(nibbles.GetBits()[0], 0x0F);
    nibbles.SetPixel(0, 0, 0xA);
    EXPECT_EQ(nibbles.GetBits()[0], 0xAF);
    EXPECT_EQ(nibbles.GetPixel(0, 0), 0xA);

    CDIBSection bytes;
    ASSERT_TRUE(bytes.Create(2, 1, 8));
    // An 8-bit pixel keeps only the low byte, 0x34.
    bytes.SetPixel(0, 0, 0x1234);
    EXPECT_EQ(bytes.GetPixel(0, 0), 0x34);
    EXPECT_EQ(bytes.GetPixel(1, 0), 0);
}

TEST(DIBSection, ColoursGoThroughTheTableOrStraightIntoTheBytes)
{
    CDIBSection direct;
    ASSERT_TRUE(direct.Create(2, 1, 24));
    direct.SetPixelColor(1, 0, 0x00332211); // COLORREF: red 0x11, blue 0x33
    EXPECT_EQ(direct.GetPixel(1, 0), 0x112233);
    direct.SetPixelRGB(0, 0, 0x00AABBCC);
    EXPECT_EQ(direct.GetRGBQuad(0, 0), (RgbQuad{0xCC, 0xBB, 0xAA, 0}));

    CDIBSection wide;
    ASSERT_TRUE(wide.Create(2, 1, 16));
    // A 16-bit pixel is two bytes, so there is no address for a three-byte colour.
    EXPECT_EQ(wide.GetPixelAddress(1, 0), nullptr); // three bytes would not be this pixel

    CDIBSection indexed;
    ASSERT_TRUE(indexed.Create(4, 1, 4));
    // Quads are stored as blue, green, red, reserved. Entry 1 is pure red at 250 and entry 2 is
    // light grey.
    const RgbQuad table[3] = {{0, 0, 0, 0}, {0, 0, 250, 0}, {250, 250, 250, 0}};
    ASSERT_TRUE(indexed.SetColorTable(3, table));
    EXPECT_EQ(indexed.GetNearestColorIndex(0xFF0000), 1); // red
    EXPECT_EQ(indexed.GetNearestColorIndex(0xF0F0F0), 2);
    // 0xEE0000 has no entry of its own and maps to the nearest entry, 1.
    indexed.SetPixelRGB(2, 0, 0xEE0000);
    EXPECT_EQ(indexed.GetPixel(2, 0), 1);
    EXPECT_EQ(indexed.GetRGBQuad(2, 0), table[1]);
    EXPECT_EQ(indexed.GetColorTableEntry(1), table[1]);
    EXPECT_EQ(indexed.GetColorTableEntry(16), RgbQuad{});
    // A table of 0 entries, or of more than 256, is refused.
    EXPECT_FALSE(indexed.SetColorTable(0, table));
    EXPECT_FALSE(indexed.SetColorTable(257, table));

    // Swaps the low byte and the third byte and clears the top byte.
    EXPECT_EQ(CDIBSection::SwapRedBlue(0x7F112233), 0x00332211u);
}

TEST(DIBSection, TurnsMovePixelsAtEveryDepth)
{
    for (int bits : {1, 4, 8, 16, 24, 32})
    {
        SCOPED_TRACE(bits);
        CDIBSection section;
        ASSERT_TRUE(section.Create(3, 2, bits));
        // Each value is masked to the depth so that it survives the round trip. A shift by 32 is
        // avoided for 32 bits.
        const std::uint32_t mask = bits == 32 ? 0xFFFFFFFF : (1u << bits) - 1;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                section.SetPixel(x, y, std::uint32_t(0x9E3779B9u * std::uint32_t(1 + x + 3 * y)) & mask);
        auto left = section.RotateLeft();
        ASSERT_NE(left, nullptr);
        ASSERT_EQ(left->GetWidth(), 2);
        ASSERT_EQ(left->GetHeight(), 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 2; ++x)
                EXPECT_EQ(left->GetPixel(x, y), section.GetPixel(y, 2 - 1 - x));
        auto back = left->RotateRight();
        auto half = section.Rotate180();
        auto whole = half->Rotate180();
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
            {
                EXPECT_EQ(back->GetPixel(x, y), section.GetPixel(x, y));
                EXPECT_EQ(whole->GetPixel(x, y), section.GetPixel(x, y));
                // Half a turn mirrors both axes of the 3 by 2 section.
                EXPECT_EQ(half->GetPixel(2 - x, 1 - y), section.GetPixel(x, y));
            }
    }
    EXPECT_EQ(CDIBSection().RotateLeft(), nullptr);
}

// What the turns do to the picture as it is drawn: rows are counted from the bottom, so the quarter
// turns go the way they are named.
TEST(DIBSection, TurnsTurnThePictureAsSeenTheWayTheyAreNamed)
{
    // 3 wide, 2 high, as drawn: top row A B C, bottom row D E F.
    CDIBSection section;
    ASSERT_TRUE(section.Create(3, 2, 32));
    const std::uint32_t a = 0xFF0000AA, b = 0xFF0000BB, c = 0xFF0000CC, d = 0xFF0000DD, e = 0xFF0000EE, f = 0xFF0000FF;
    const std::uint32_t picture[2][3] = {{a, b, c}, {d, e, f}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            section.GetBitmap()->Row(y)[x] = picture[y][x];
    EXPECT_EQ(std::uint32_t(section.GetPixel(0, 0)), d); // row 0 is the bottom row
    EXPECT_EQ(std::uint32_t(section.GetPixel(2, 1)), c);

    // Draws the section onto a canvas of its own size and reads the canvas rows from the top,
    // which gives the picture as it is seen.
    auto drawn = [](const CDIBSection& turned) {
        auto canvas = Platform::Bitmap::Create(turned.GetWidth(), turned.GetHeight());
        Platform::DeviceContext dc;
        dc.SelectBitmap(canvas);
        EXPECT_TRUE(turned.DrawAt(&dc, CPoint(0, 0)));
        std::vector<std::vector<std::uint32_t>> rows(std::size_t(turned.GetHeight()));
        for (int y = 0; y < turned.GetHeight(); ++y)
            rows[std::size_t(y)].assign(canvas->Row(y), canvas->Row(y) + turned.GetWidth());
        return rows;
    };
    using Rows = std::vector<std::vector<std::uint32_t>>;
    // Counter-clockwise: the right column comes to the top.
    EXPECT_EQ(drawn(*section.RotateLeft()), (Rows{{c, f}, {b, e}, {a, d}}));
    // Clockwise: the left column comes to the top, read upwards.
    EXPECT_EQ(drawn(*section.RotateRight()), (Rows{{d, a}, {e, b}, {f, c}}));
    EXPECT_EQ(drawn(*section.Rotate180()), (Rows{{f, e, d}, {c, b, a}}));
}

TEST(DIBSection, CopiesKeepDepthTableAndPixels)
{
    CDIBSection source;
    ASSERT_TRUE(source.Create(5, 2, 8));
    const RgbQuad table[2] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
    ASSERT_TRUE(source.SetColorTable(2, table));
    source.SetPixel(4, 1, 1);
    CDIBSection copy;
    // The copy takes the depth, the table and the pixels.
    ASSERT_TRUE(copy.CopyFrom(&source));
    EXPECT_EQ(copy.GetPixel(4, 1), 1);
    EXPECT_EQ(copy.GetColorTableEntry(1), table[1]);
    // Copying from nullptr fails and leaves the target without pixels.
    EXPECT_FALSE(copy.CopyFrom(nullptr));
    EXPECT_EQ(copy.GetBits(), nullptr);

    // A bottom-up source and a top-down one give the same picture: rows count from the bottom,
    // and the memory runs from the top.
    BitmapInfo info{};
    // Header fields: size 40, width 1, height 2, one plane, 32 bits, uncompressed, and the
    // remaining fields at zero. A positive height means the rows are given bottom row first.
    info.bmiHeader = {40, 1, 2, 1, 32, kBiRgb, 0, 0, 0, 0, 0};
    const std::uint32_t rows[2] = {0x11111111, 0x22222222}; // bottom row first
    ASSERT_TRUE(copy.CreateFromBitmapInfo(&info, rows));
    EXPECT_EQ(std::uint32_t(copy.GetPixel(0, 0)), 0x11111111u);
    EXPECT_EQ(std::uint32_t(copy.GetPixel(0, 1)), 0x22222222u);
    EXPECT_EQ(copy.GetBitmap()->Row(0)[0], 0x22222222u);
    // A negative height means the same rows are given top row first.
    info.bmiHeader.biHeight = -2;
    const std::uint32_t topDown[2] = {0x22222222, 0x11111111}; // top row first
    ASSERT_TRUE(copy.CreateFromBitmapInfo(&info, topDown));
    EXPECT_EQ(std::uint32_t(copy.GetPixel(0, 0)), 0x11111111u);
    EXPECT_EQ(copy.GetBitmap()->Row(0)[0], 0x22222222u);
    EXPECT_FALSE(copy.CreateFromBitmapInfo(nullptr, nullptr));
    EXPECT_FALSE(copy.LoadBitmapResource(L"IDB_LOGO", nullptr));
}

} // namespace
