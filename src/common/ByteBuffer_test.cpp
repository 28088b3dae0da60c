/*
 * Tests CByteBuffer through its public functions: owning copies and their rounded blocks, the
 * capacity arithmetic, negative and null inputs, attached and adopted memory, the bounds of At,
 * string and vector conversions, and both hex directions. Several tests depend on AddressSanitizer
 * or LeakSanitizer to turn a short allocation, a wrong free or a leak into a failure. Bytes and
 * HexCase are local helpers that make a buffer comparable as a std::string and describe one hex
 * parse.
 */
#include "common/ByteBuffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

namespace
{
// Takes exactly GetLength bytes, so embedded zero bytes are kept and compared.
std::string Bytes(const CByteBuffer& buffer)
{
    return std::string(reinterpret_cast<const char*>(buffer.GetData()), std::size_t(buffer.GetLength()));
}

struct HexCase
{
    const char* text;
    // When ok is false the parser must return null, and bytes is not checked.
    bool ok;
    std::string bytes;
};
} // namespace

TEST(ByteBuffer, OwningCopyHoldsTheBytesAndRoundsItsBlock)
{
    const char source[] = "0123456789abcdefXYZ";
    // These lengths straddle the 16-byte boundary: 15 rounds to 16, while 16 and 17 round to 32.
    for (int length : {0, 1, 15, 16, 17, 19})
    {
        std::unique_ptr<CByteBuffer> buffer(NewByteBuffer(source, length));
        // Even at length 0 the block must be non-null, because the memset below writes through it
        // (zero bytes in that case).
        ASSERT_NE(buffer->GetData(), nullptr) << length;
        EXPECT_EQ(Bytes(*buffer), std::string(source, std::size_t(length)));
        EXPECT_FALSE(buffer->IsAttached());
        // The block is written to its last rounded byte: ASan reports any short allocation.
        std::memset(buffer->GetData(), 0x5A, RoundByteBufferCapacity(length));
    }
}

TEST(ByteBuffer, CapacityRoundsToTheNextMultipleOf16InSizeT)
{
    const struct
    {
        int length;
        std::size_t capacity;
    } cases[] = {
        {-5, 0},
        {0, 0},
        {1, 16},
        {15, 16},
        {16, 32},
        {17, 32},
        {INT_MAX, std::size_t(0x80000000u)}, // would overflow in int
    };
    for (const auto& c : cases)
        EXPECT_EQ(RoundByteBufferCapacity(c.length), c.capacity) << c.length;
}

TEST(ByteBuffer, NegativeLengthsGiveEmptyBuffers)
{
    char byte = 'x';
    // Covers each form that can receive a negative or null input: copy, attached, exact-size, and
    // a null source with a positive length.
    std::unique_ptr<CByteBuffer> copy(new CByteBuffer(&byte, -3));
    std::unique_ptr<CByteBuffer> attached(NewAttachedByteBuffer(&byte, -3));
    std::unique_ptr<CByteBuffer> sized(new CByteBuffer(-3));
    std::unique_ptr<CByteBuffer> nullCopy(NewByteBuffer(nullptr, 10));
    for (CByteBuffer* b : {copy.get(), attached.get(), sized.get(), nullCopy.get()})
    {
        EXPECT_EQ(b->GetLength(), 0);
        EXPECT_EQ(b->At(0), nullptr);
    }
    // The owning copy still allocates at length 0; only its length is zero.
    EXPECT_NE(copy->GetData(), nullptr);
}

TEST(ByteBuffer, AttachedBufferNeitherCopiesNorFrees)
{
    // A stack array: were the destructor to free it, ASan would report a bad free.
    unsigned char memory[4] = {1, 2, 3, 4};
    {
        CByteBuffer buffer(memory, 4, true);
        EXPECT_TRUE(buffer.IsAttached());
        EXPECT_EQ(buffer.GetData(), memory);
        *buffer.At(2) = 9;
    }
    // The write through At on the attached buffer reached the caller's array, so no copy was made.
    EXPECT_EQ(memory[2], 9);

    CByteBuffer copy(memory, 4, false);
    EXPECT_FALSE(copy.IsAttached());
    // With attach false, the data is a separate copy at a different address.
    EXPECT_NE(copy.GetData(), memory);
    EXPECT_EQ(copy.GetData()[3], 4);
}

TEST(ByteBuffer, OwningBufferTakesOverANewBlock)
{
    // The block must come from new[], because the buffer frees it with delete[].
    auto* block = new unsigned char[3]{7, 8, 9};
    std::unique_ptr<CByteBuffer> buffer(NewOwningByteBuffer(block, 3));
    EXPECT_EQ(buffer->GetData(), block);
    EXPECT_EQ(*buffer->At(1), 8);
    // Freed by the buffer; LeakSanitizer reports it otherwise.
}

TEST(ByteBuffer, AtGivesNullOutsideTheBytes)
{
    const char source[] = "abc";
    CByteBuffer buffer(source, 3);
    EXPECT_EQ(buffer.At(-1), nullptr);
    EXPECT_EQ(buffer.At(3), nullptr);
    // The extremes of int must also give null rather than reach into the block.
    EXPECT_EQ(buffer.At(INT_MAX), nullptr);
    EXPECT_EQ(buffer.At(INT_MIN), nullptr);
    ASSERT_NE(buffer.At(0), nullptr);
    EXPECT_EQ(*buffer.At(2), 'c');
}

TEST(ByteBuffer, StringsAreCopiedExactly)
{
    // The embedded NUL and 0xFF show the copy uses the string's size, not a terminator.
    const std::string narrow("a\0b\xff", 4);
    EXPECT_EQ(Bytes(CByteBuffer(narrow)), narrow);
    EXPECT_EQ(CByteBuffer(std::string()).GetLength(), 0);

    // Expected bytes are little-endian UTF-16: U+20AC is AC 20, and U+1F600 becomes D83D DE00,
    // written 3D D8 00 DE.
    const struct
    {
        std::wstring text;
        std::string bytes;
    } cases[] = {
        {L"", ""},
        {L"A\u00e9", std::string("A\0\xe9\0", 4)},
        {L"\u20ac", std::string("\xac\x20", 2)},
        {L"\U0001F600", std::string("\x3d\xd8\x00\xde", 4)}, // surrogate pair D83D DE00
        {L"\U0010FFFF", "\xff\xdb\xff\xdf"},
        {std::wstring(1, wchar_t(0xD800)), "\xfd\xff"}, // a lone surrogate is not a character
        {std::wstring(1, wchar_t(0x110000)), "\xfd\xff"},
    };
    // The lone surrogate D800 and the value 0x110000 are not scalar values, so each becomes
    // U+FFFD, bytes FD FF.
    for (const auto& c : cases)
        EXPECT_EQ(Bytes(CByteBuffer(c.text)), c.bytes);
}

TEST(ByteBuffer, VectorsRoundTrip)
{
    // An empty vector gives null, not an empty buffer.
    EXPECT_EQ(ByteBufferFromVector({}), nullptr);
    std::unique_ptr<CByteBuffer> buffer(ByteBufferFromVector({'x', '\0', 'y'}));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(ByteBufferToVector(*buffer), (std::vector<char>{'x', '\0', 'y'}));
    // CByteBuffer(0) has length 0, so it converts to an empty vector.
    EXPECT_TRUE(ByteBufferToVector(CByteBuffer(0)).empty());
}

TEST(ByteBuffer, HexTextToBytes)
{
    // "7z" parses as 07 because strtol stops at 'z', "zz" gives 0 because there are no digits, and
    // " f" skips the leading blank.
    const HexCase cases[] = {
        {"", false, ""},
        {"A", false, ""},
        {"abc", false, ""},
        {"0aFF10", true, std::string("\x0a\xff\x10", 3)},
        {"a7", true, "\xa7"},
        {"7z", true, "\x07"},
        {"zz", true, std::string(1, '\0')},
        {"-1", true, "\xff"},
        {" f", true, "\x0f"},
    };
    for (const auto& c : cases)
    {
        std::unique_ptr<CByteBuffer> narrow(HexToByteBuffer(c.text));
        // Widening character by character is exact for these ASCII texts, so both overloads see
        // the same input.
        const std::wstring wideText(c.text, c.text + std::strlen(c.text));
        std::unique_ptr<CByteBuffer> wide(HexToByteBuffer(wideText.c_str()));
        // ASSERT rather than EXPECT, so a null buffer is never dereferenced below.
        ASSERT_EQ(narrow != nullptr, c.ok) << c.text;
        ASSERT_EQ(wide != nullptr, c.ok) << c.text;
        if (c.ok)
        {
            EXPECT_EQ(Bytes(*narrow), c.bytes) << c.text;
            EXPECT_EQ(Bytes(*wide), c.bytes) << c.text;
        }
    }
    EXPECT_EQ(HexToByteBuffer(static_cast<const char*>(nullptr)), nullptr);
}

TEST(ByteBuffer, BytesToHexText)
{
    // The final 0x00 checks that a zero byte prints as "00" and does not end the text early.
    const unsigned char bytes[] = {0x01, 0xAB, 0x00};
    CByteBuffer buffer(bytes, 3);
    std::unique_ptr<wchar_t[]> wide(ByteBufferToHex(&buffer));
    std::unique_ptr<char[]> narrow(ByteBufferToHexA(&buffer));
    EXPECT_EQ(std::wstring(wide.get()), L"01ab00");
    EXPECT_EQ(std::string(narrow.get()), "01ab00");

    CByteBuffer empty(0);
    EXPECT_EQ(ByteBufferToHex(&empty), nullptr);
    EXPECT_EQ(ByteBufferToHexA(nullptr), nullptr);

    // Every byte value survives the trip through text and back.
    unsigned char all[256];
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<unsigned char>(i);
    CByteBuffer source(all, 256);
    // All 256 byte values, printed and parsed back, check that every digit pair round-trips.
    std::unique_ptr<char[]> text(ByteBufferToHexA(&source));
    std::unique_ptr<CByteBuffer> back(HexToByteBuffer(text.get()));
    EXPECT_EQ(Bytes(*back), Bytes(source));
}
