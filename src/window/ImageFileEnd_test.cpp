/*
 * Checks ImageFileEnd::Judge on the sample pictures in two ways. First, each file must be judged
 * whole, and every shorter prefix of it must be judged cut or not judged. Second, a table of rules
 * is checked, each applied to a real file edited just enough to reach the rule's boundary or to
 * leave a layout the judge does not follow. CTiff reads and writes TIFF fields in the file's own
 * byte order so that these edits can find directories, entries and their values.
 */
#include "window/ImageFileEnd.h"

#include "window/PictureFilesTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{

using ImageFileEnd::Verdict;
using PictureFilesTest::CPictureFile;
using PictureFilesTest::PictureFile;
using PictureFilesTest::PictureFiles;

// Judges only the first `size` bytes of the same buffer, so each cut is tried without building a
// shorter string.
Verdict Judge(const std::string& bytes, std::size_t size)
{
    return ImageFileEnd::Judge(reinterpret_cast<const std::uint8_t*>(bytes.data()), size);
}
Verdict Judge(const std::string& bytes)
{
    return Judge(bytes, bytes.size());
}

// How many leading bytes tell the format (ImageHeader::DetectFormat): shorter, it is not judged.
std::size_t FormatLength(const std::string& name)
{
    // rfind gives npos when there is no dot, and npos + 1 wraps to 0, so a name without a dot is
    // taken whole; "picture.png" gives "png".
    const std::string extension = name.substr(name.rfind('.') + 1);
    if (extension == "png")
        return 8;
    if (extension == "gif" || extension == "ico")
        return 6;
    if (extension == "jpg")
        return 3;
    if (extension == "tif")
        return 4;
    // Any other extension, and a name with no dot at all, falls here.
    return 2; // bmp
}

// Each file is whole as its encoder wrote it; cut anywhere, it is cut (or, too short to tell its
// format, not judged), except past a JPEG's end marker, where what was appended may go.
TEST(ImageFileEnd, WholeFilesAreWholeAndEveryCutIsCut)
{
    // A floor on the number of files, so that an empty or shrunken set cannot pass with no checks
    // run.
    ASSERT_GE(PictureFiles().size(), 19u);
    for (const CPictureFile& file : PictureFiles())
    {
        SCOPED_TRACE(file.name);
        EXPECT_EQ(Judge(file.bytes), Verdict::Whole);
        // The "end" fact, where a file has one, is where its structure ends before appended bytes;
        // without it the file's size is used, so every shorter prefix must be cut.
        const std::size_t end = static_cast<std::size_t>(file.Fact("end", long(file.bytes.size())));
        std::size_t wrong = 0;
        // The full length was checked just above, so only proper prefixes are tried here.
        for (std::size_t cut = 0; cut < file.bytes.size(); ++cut)
        {
            // For a 100-byte PNG, cuts 0 to 7 are expected not judged and cuts 8 to 99 are
            // expected cut.
            const Verdict expected = cut < FormatLength(file.name) ? Verdict::NotJudged
                                     : cut < end                   ? Verdict::Cut
                                                                   : Verdict::Whole;
            const Verdict verdict = Judge(file.bytes, cut);
            // Every mismatch is counted, but only the first three are reported, which keeps the
            // output short when one rule fails at every cut; the count below still fails the test.
            if (verdict != expected && wrong++ < 3)
                ADD_FAILURE() << "cut at " << cut << " of " << file.bytes.size() << ": " << Name(verdict)
                              << ", expected " << Name(expected);
        }
        EXPECT_EQ(wrong, 0u);
    }
    // A null pointer with size 0 reads no byte and gives no format.
    EXPECT_EQ(ImageFileEnd::Judge(nullptr, 0), Verdict::NotJudged);
    EXPECT_EQ(Judge("not a picture at all"), Verdict::NotJudged);
}

// Little- or big-endian integers of a TIFF file, by its byte order mark.
struct CTiff
{
    // A reference, so Set edits the caller's string in place.
    std::string& bytes;

    // The same byte-order test the judge makes: 'I' first means little-endian, anything else
    // big-endian.
    bool Little() const { return bytes[0] == 'I'; }
    std::uint32_t Get(std::size_t at, int width) const
    {
        std::uint32_t value = 0;
        for (int i = 0; i < width; ++i)
        {
            const std::uint32_t byte = static_cast<std::uint8_t>(bytes[at + i]);
            // Bytes 0x01 0x02 read at width 2 give 0x0201 little-endian and 0x0102 big-endian.
            value |= Little() ? byte << (8 * i) : byte << (8 * (width - 1 - i));
        }
        return value;
    }
    void Set(std::size_t at, int width, std::uint32_t value)
    {
        for (int i = 0; i < width; ++i)
            bytes[at + i] = static_cast<char>(Little() ? value >> (8 * i) : value >> (8 * (width - 1 - i)));
    }
    // The offset of directory `page` (0: the first).
    std::size_t Directory(int page) const
    {
        // Offset 4 of the header holds the first directory; each further page is reached through
        // the next-directory field after the 2-byte entry count and the 12-byte entries.
        std::size_t at = Get(4, 4);
        for (int i = 0; i < page; ++i)
            at = Get(at + 2 + 12 * Get(at, 2), 4);
        return at;
    }
    // Where the directory's next-directory offset lies.
    std::size_t NextField(int page) const
    {
        const std::size_t at = Directory(page);
        return at + 2 + 12 * Get(at, 2);
    }
    // The entry of the tag in directory `page`.
    std::size_t Entry(int page, std::uint16_t tag) const
    {
        const std::size_t at = Directory(page);
        // Searches the entries of that one directory; when the tag is absent it records a failure
        // and returns 0.
        for (std::size_t i = 0; i < Get(at, 2); ++i)
            if (Get(at + 2 + 12 * i, 2) == tag)
                return at + 2 + 12 * i;
        ADD_FAILURE() << "no tag " << tag;
        return 0;
    }
    // Where value `index` of a SHORT or LONG entry lies, and its width.
    std::size_t Value(std::size_t entry, std::uint32_t index, int& width) const
    {
        // Type 3 is SHORT, 2 bytes wide; every other type is read as 4 bytes.
        width = Get(entry + 2, 2) == 3 ? 2 : 4;
        const std::size_t count = Get(entry + 4, 4);
        // Values that fit in the 4-byte value field lie in it, the same line the judge draws: one
        // LONG or two SHORTs lie inline, while three SHORTs lie at the offset the field holds.
        const std::size_t values = count * width <= 4 ? entry + 8 : Get(entry + 8, 4);
        return values + index * width;
    }
    std::uint32_t Element(int page, std::uint16_t tag, std::uint32_t index) const
    {
        int width = 0;
        const std::size_t at = Value(Entry(page, tag), index, width);
        return Get(at, width);
    }
    void SetElement(int page, std::uint16_t tag, std::uint32_t index, std::uint32_t value)
    {
        int width = 0;
        const std::size_t at = Value(Entry(page, tag), index, width);
        Set(at, width, value);
    }
};

// The tag numbers of the strip and tile entries the judge reads.
constexpr std::uint16_t kStripOffsets = 273, kStripByteCounts = 279, kTileOffsets = 324, kTileByteCounts = 325;

// The first part (strip or tile) of directory `page` made to end `past` bytes after the file's end.
std::function<void(std::string&)> FirstPartEnding(int page, std::uint16_t offsets, std::uint16_t counts, int past)
{
    // The byte count becomes size − offset + past: with an offset of 8 in a 1000-byte file and
    // past 1, the count is 993 and the part ends at 1001.
    return [=](std::string& bytes) {
        CTiff tiff{bytes};
        tiff.SetElement(page, counts, 0, std::uint32_t(bytes.size() - tiff.Element(page, offsets, 0) + past));
    };
}

// BMP and ICO fields are little-endian whatever the platform.
std::uint32_t GetLe32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= std::uint32_t(static_cast<std::uint8_t>(bytes[at + i])) << (8 * i);
    return value;
}

// Returns an edit rather than making one, so it can serve as a rule's change or be called at once
// on the bytes.
std::function<void(std::string&)> SetLe32(std::size_t at, std::uint32_t value)
{
    return [=](std::string& bytes) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>(value >> (8 * i));
    };
}

// One case: what it shows, which sample file it starts from, the edit made to that file, and the
// verdict expected.
struct CRule
{
    const char* what;
    const char* file;
    std::function<void(std::string&)> change;
    Verdict expected;
};

// Each rule at its figure (a part ending exactly at the file's end), just over it (one byte past),
// and with what it cannot judge, on the real files changed as little as that takes.
TEST(ImageFileEnd, EachRuleAtItsFigureJustOverItAndWhereItCannotJudge)
{
    // Leaves the file as its encoder wrote it.
    const auto none = [](std::string&) {};
    // Removes the last byte, which for a file that ends exactly at its structure's end makes it
    // cut.
    const auto dropLast = [](std::string& bytes) { bytes.pop_back(); };
    const CRule rules[] = {
        // JPEG: the end-of-image marker, found by its segments, whatever follows it.
        {"jpeg ending with its end marker", "baseline.jpg", none, Verdict::Whole},
        {"jpeg one byte short of it", "baseline.jpg", dropLast, Verdict::Cut},
        {"jpeg with two bytes after it", "trailing.jpg", none, Verdict::Whole},
        {"jpeg with a second picture after it", "second-picture-after.jpg", none, Verdict::Whole},
        {"jpeg cut just after the end marker of the thumbnail in its Exif segment", "exif-thumbnail.jpg",
         [](std::string& bytes) { bytes.resize(bytes.find("\xFF\xD9") + 2); }, Verdict::Cut},
        {"jpeg with bytes between two segments, which the decoder skips", "baseline.jpg",
         [](std::string& bytes) { bytes.insert(bytes.find("\xFF\xDB"), std::string("\0\x11\0", 3)); }, Verdict::Whole},
        {"jpeg whose first segment, an application segment, has a length of 1: the decoder reads on "
         "right after its length field",
         "baseline.jpg", [](std::string& bytes) { bytes.replace(4, 2, std::string("\0\1", 2)); }, Verdict::Whole},
        {"jpeg whose quantisation table segment has a length of 1, which the decoder fails on", "baseline.jpg",
         [](std::string& bytes) { bytes.replace(bytes.find("\xFF\xDB") + 2, 2, std::string("\0\1", 2)); },
         Verdict::NotJudged},
        {"jpeg with a second start of image among its segments", "baseline.jpg",
         [](std::string& bytes) { bytes.insert(bytes.find("\xFF\xDB"), "\xFF\xD8"); }, Verdict::NotJudged},
        // TIFF: every strip or tile of every directory within the file.
        {"tiff strip ending at the file's end", "directory-first.tif",
         FirstPartEnding(0, kStripOffsets, kStripByteCounts, 0), Verdict::Whole},
        {"tiff strip ending a byte past it", "directory-first.tif",
         FirstPartEnding(0, kStripOffsets, kStripByteCounts, 1), Verdict::Cut},
        {"tiff of several strips, its first ending at the end", "stripped.tif",
         FirstPartEnding(0, kStripOffsets, kStripByteCounts, 0), Verdict::Whole},
        {"tiff of several strips, its first a byte past", "stripped.tif",
         FirstPartEnding(0, kStripOffsets, kStripByteCounts, 1), Verdict::Cut},
        {"big-endian tiff, a strip a byte past", "stripped-lzw-big-endian.tif",
         FirstPartEnding(0, kStripOffsets, kStripByteCounts, 1), Verdict::Cut},
        {"tiled tiff, a tile ending at the end", "tiled.tif", FirstPartEnding(0, kTileOffsets, kTileByteCounts, 0),
         Verdict::Whole},
        {"tiled tiff, a tile a byte past", "tiled.tif", FirstPartEnding(0, kTileOffsets, kTileByteCounts, 1),
         Verdict::Cut},
        {"second page's strip a byte past", "two-pages.tif", FirstPartEnding(1, kStripOffsets, kStripByteCounts, 1),
         Verdict::Cut},
        {"next directory past the end", "two-pages.tif",
         [](std::string& bytes) {
             CTiff tiff{bytes};
             // A next directory 100 bytes past the end fails the judge's first bounds check on
             // that directory, giving cut.
             tiff.Set(tiff.NextField(0), 4, std::uint32_t(bytes.size() + 100));
         },
         Verdict::Cut},
        {"directory whose next is itself", "stripped.tif",
         [](std::string& bytes) {
             CTiff tiff{bytes};
             // The judge finds this offset already among the directories it has seen and gives not
             // judged instead of reading for ever.
             tiff.Set(tiff.NextField(0), 4, std::uint32_t(tiff.Directory(0)));
         },
         Verdict::NotJudged},
        {"tiff of no directory", "stripped.tif", [](std::string& bytes) { CTiff{bytes}.Set(4, 4, 0); },
         Verdict::NotJudged},
        {"directory naming byte counts but no strip offsets", "stripped.tif",
         [](std::string& bytes) {
             CTiff tiff{bytes};
             // Overwrites the tag field of the StripOffsets entry with a tag the judge ignores,
             // leaving byte counts with no offsets.
             tiff.Set(tiff.Entry(0, kStripOffsets), 2, 0x7F00);
         },
         Verdict::NotJudged},
        {"directory of fewer byte counts than strips", "stripped.tif",
         [](std::string& bytes) {
             CTiff tiff{bytes};
             const std::size_t entry = tiff.Entry(0, kStripByteCounts);
             // Byte counts one fewer than offsets: the judge requires equal counts, so it gives
             // not judged.
             tiff.Set(entry + 4, 4, tiff.Get(entry + 4, 4) - 1);
         },
         Verdict::NotJudged},
        // BMP: the declared file size where there is one, and the rows its header describes.
        {"bmp of size 0, rows ending at the end", "size0.bmp", none, Verdict::Whole},
        {"bmp of size 0, a byte short", "size0.bmp", dropLast, Verdict::Cut},
        {"bmp declaring its size exactly", "size0.bmp",
         [](std::string& bytes) { SetLe32(2, std::uint32_t(bytes.size()))(bytes); }, Verdict::Whole},
        {"bmp declaring a byte more", "size0.bmp",
         [](std::string& bytes) { SetLe32(2, std::uint32_t(bytes.size() + 1))(bytes); }, Verdict::Cut},
        {"bmp of size 0 and RLE8 rows of no declared size", "size0.bmp",
         [](std::string& bytes) {
             // Compression 1 (RLE8) with an image size of 0 at offset 34 gives the rows no end,
             // and with a declared file size of 0 nothing is left to judge.
             SetLe32(30, 1)(bytes);
             SetLe32(34, 0)(bytes);
         },
         Verdict::NotJudged},
        {"bmp of size 0 and RLE8 rows of a size ending at the end", "size0.bmp",
         [](std::string& bytes) {
             SetLe32(30, 1)(bytes);
             // The rows' size is the file's size less 54 bytes, the 14-byte file header plus the
             // 40-byte info header, so rows that start after those headers end exactly at the
             // file's end.
             SetLe32(34, std::uint32_t(bytes.size() - 54))(bytes);
         },
         Verdict::Whole},
        {"bmp of size 0 and RLE8 rows of a size a byte past", "size0.bmp",
         [](std::string& bytes) {
             SetLe32(30, 1)(bytes);
             SetLe32(34, std::uint32_t(bytes.size() - 54 + 1))(bytes);
         },
         Verdict::Cut},
        {"bmp of size 0 and a header of no known size", "size0.bmp", SetLe32(14, 64), Verdict::NotJudged},
        // PNG, GIF, ICO.
        {"png with bytes after its IEND chunk", "picture.png", [](std::string& bytes) { bytes += "abc"; },
         Verdict::Whole},
        {"png whose first chunk is longer than any chunk may be", "picture.png",
         [](std::string& bytes) { bytes.replace(8, 4, std::string("\x80\0\0\0", 4)); }, Verdict::NotJudged},
        {"gif with no block where its trailer was", "picture.gif", [](std::string& bytes) { bytes.back() = '\x99'; },
         Verdict::NotJudged},
        {"ico listing no icon", "picture.ico", [](std::string& bytes) { bytes[4] = bytes[5] = 0; }, Verdict::NotJudged},
        // The directory's one entry: its data's size at 14, its offset at 18.
        {"ico whose icon ends at the end", "picture.ico",
         [](std::string& bytes) { SetLe32(14, std::uint32_t(bytes.size() - GetLe32(bytes, 18)))(bytes); },
         Verdict::Whole},
        {"ico whose icon ends a byte past the end", "picture.ico",
         [](std::string& bytes) { SetLe32(14, std::uint32_t(bytes.size() - GetLe32(bytes, 18) + 1))(bytes); },
         Verdict::Cut},
    };
    for (const CRule& rule : rules)
    {
        SCOPED_TRACE(rule.what);
        // A fresh copy for each rule, so no edit carries over to the next rule.
        std::string bytes = PictureFile(rule.file).bytes;
        ASSERT_FALSE(bytes.empty());
        rule.change(bytes);
        // Comparing the names prints readable words on a failure rather than enum values.
        EXPECT_EQ(std::string(Name(Judge(bytes))), Name(rule.expected));
    }
}

} // namespace
