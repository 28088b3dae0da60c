/*
 * Tests the ELF note lookup against images that ElfImageWriter builds in memory. The note with
 * owner "MoxVersion" and type 1 is found in 32-bit and 64-bit files of either byte order, through
 * the program header table, the section table or both. Files with only other notes, no notes or no
 * tables give NotFound, and files without the magic give NotElf. Damaged headers, damaged note
 * sizes and a descriptor over the caller's bound give Malformed, and no strict prefix of a good
 * file yields Found.
 */
#include "platform/ElfNoteReader.h"

#include "platform/ElfTestImage.h"

#include <gtest/gtest.h>

namespace MoxPlatform
{
namespace
{

using Testing::ElfImageSpec;
using Testing::ElfImageWriter;
using Testing::ElfNoteSpec;

// Nine bytes, so the descriptor needs three bytes of padding with 4-byte alignment and seven with
// 8-byte alignment.
const std::vector<uint8_t> kDesc{1, 2, 3, 4, 5, 6, 7, 8, 9};

// Looks for owner "MoxVersion" with type 1. maxDesc is the largest descriptor the caller accepts;
// the tests expect a longer descriptor to give Malformed.
ElfNoteResult Find(const std::vector<uint8_t>& image, std::vector<uint8_t>& desc, size_t maxDesc = 1024)
{
    return FindElfNoteInMemory(image.data(), image.size(), "MoxVersion", 1, maxDesc, desc);
}

TEST(ElfNoteReader, FindsTheNoteInEveryClassByteOrderAndTable)
{
    // Each spec gives is64, bigEndian, programHeader, sectionHeader and align in that order. The
    // 32-bit cases keep only one table each, so each table is also checked alone.
    struct Case
    {
        const char* what;
        ElfImageSpec spec;
    } cases[] = {
        {"64-bit little-endian, both tables", {true, false, true, true, 4}},
        {"64-bit big-endian, both tables", {true, true, true, true, 4}},
        {"32-bit little-endian, segment only", {false, false, true, false, 4}},
        {"32-bit big-endian, section only", {false, true, false, true, 4}},
        {"64-bit, notes aligned to 8", {true, false, true, true, 8}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Other notes first, with names and descriptors that need padding.
        const auto image = ElfImageWriter(c.spec).Image({{"GNU", 3, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE}},
                                                         {"MoxVersio", 1, {1}},
                                                         {"MoxVersion", 2, {2, 2}},
                                                         {"MoxVersion", 1, kDesc}});
        // The decoys differ from the wanted note by owner ("GNU", or "MoxVersion" without its last
        // letter) or by type (2), so only the last note matches and the earlier ones must be
        // stepped over.
        std::vector<uint8_t> desc;
        ASSERT_EQ(Find(image, desc), ElfNoteResult::Found);
        EXPECT_EQ(desc, kDesc);
    }
}

TEST(ElfNoteReader, ReportsFilesWithoutTheNote)
{
    std::vector<uint8_t> desc;
    const ElfImageSpec spec;
    EXPECT_EQ(Find(ElfImageWriter(spec).Image({{"GNU", 1, kDesc}}), desc), ElfNoteResult::NotFound);
    EXPECT_EQ(Find(ElfImageWriter(spec).Image({}), desc), ElfNoteResult::NotFound);
    // Neither table is written here: the note bytes still follow the header, but a note that no
    // segment or section points at is not found.
    EXPECT_EQ(Find(ElfImageWriter({true, false, false, false, 4}).Image({{"MoxVersion", 1, kDesc}}), desc),
              ElfNoteResult::NotFound);
    // Text without the ELF magic and an empty buffer are NotElf, and desc is still empty after
    // every failed lookup above.
    const std::vector<uint8_t> text(200, 'x');
    EXPECT_EQ(Find(text, desc), ElfNoteResult::NotElf);
    EXPECT_EQ(Find({}, desc), ElfNoteResult::NotElf);
    EXPECT_TRUE(desc.empty());
}

TEST(ElfNoteReader, RefusesHostileHeadersAndNotes)
{
    const ElfImageSpec spec; // 64-bit little-endian: header 64 bytes, one program header at 64
    const auto good = ElfImageWriter(spec).Image({{"MoxVersion", 1, kDesc}});
    // Copies the good image and overwrites bytes starting at offset; at() throws rather than
    // writing past the end.
    auto patch = [&](size_t offset, std::vector<uint8_t> bytes) {
        auto image = good;
        for (size_t i = 0; i < bytes.size(); ++i)
            image.at(offset + i) = bytes[i];
        return image;
    };
    // The note follows the one 56-byte program header, so its namesz word is at 120 and its descsz
    // word at 124.
    const size_t noteAt = 64 + 56;
    // Offsets are those of the 64-bit little-endian header: 4 is the class, 5 the byte order, 32
    // and 40 the two table offsets (each given 0x10 in its top byte), and 54 the program entry
    // size. In "entry size too small", 58 is the section entry size and both sizes become 8 with
    // one program header.
    struct Case
    {
        const char* what;
        std::vector<uint8_t> image;
        size_t maxDesc;
    } cases[] = {
        {"unknown class", patch(4, {9}), 1024},
        {"unknown byte order", patch(5, {0}), 1024},
        // Program header table and section table both beyond the end of the file.
        {"tables past the end", patch(32, {0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0x10}), 1024},
        {"entry size too small", patch(54, {8, 0, 1, 0, 8, 0}), 1024},
        {"huge name size", patch(noteAt, {0xFF, 0xFF, 0xFF, 0xFF}), 1024},
        {"descriptor past the region", patch(noteAt + 4, {0xF0, 0xFF, 0xFF, 0xFF}), 1024},
        {"descriptor above the caller's bound", good, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> desc;
        EXPECT_EQ(Find(c.image, desc, c.maxDesc), ElfNoteResult::Malformed);
    }
}

TEST(ElfNoteReader, NeverFindsTheNoteInATruncatedFile)
{
    // Only the program header is written, so the note is reached through the segment alone.
    const auto image = ElfImageWriter(ElfImageSpec{true, false, true, false, 4}).Image({{"MoxVersion", 1, kDesc}});
    // Every length from 0 up to one byte short of the whole image is tried. Any result other than
    // Found is accepted.
    for (size_t size = 0; size < image.size(); ++size)
    {
        std::vector<uint8_t> prefix(image.begin(), image.begin() + static_cast<long>(size));
        std::vector<uint8_t> desc;
        EXPECT_NE(Find(prefix, desc), ElfNoteResult::Found) << size;
    }
}

} // namespace
} // namespace MoxPlatform
