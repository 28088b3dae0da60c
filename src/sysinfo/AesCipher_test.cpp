/*
 * Checks the AES wrapper against the openssl command-line tool. For each mode, the padded
 * plaintext is enciphered by openssl without padding and compared with the wrapper's output, and
 * openssl ciphertexts are decrypted by the wrapper. Further cases cover refused lengths, empty
 * inputs, round trips with the caller's vector left intact, UTF-8 text and the random ISO 10126
 * filler. The tests need the openssl tool on the path and a writable temporary folder.
 */
#include "sysinfo/AesCipher.h"

#include "sysinfo/DeviceIdentificationKeys.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{
using Buffer = std::unique_ptr<CByteBuffer>;

// Gives the buffer's raw bytes, or "<null>" for a null buffer, so a refused input can appear as an
// expected value in the case tables.
std::string bytesOf(const CByteBuffer* buffer)
{
    return buffer ? std::string(reinterpret_cast<const char*>(buffer->GetData()),
                                static_cast<std::size_t>(buffer->GetLength()))
                  : std::string("<null>");
}

// Wraps each test buffer in an owning pointer so it is deleted at the end of the test.
Buffer buffer(const std::string& bytes)
{
    return Buffer(new CByteBuffer(bytes.data(), static_cast<int>(bytes.size())));
}

// Lowercase hex with two digits per byte, the form that openssl's -K and -iv options take.
std::string hex(const unsigned char* bytes, std::size_t count)
{
    std::string text;
    char pair[3];
    for (std::size_t i = 0; i < count; ++i)
    {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

// The openssl command-line tool, an independent AES implementation, run on the same bytes.
std::string openssl(bool encrypt, const std::string& input)
{
    // The file names carry the process id, so test processes running at the same time do not share
    // files.
    auto folder = std::filesystem::temp_directory_path();
    std::string in = (folder / ("mox-aes-in-" + std::to_string(getpid()))).string();
    std::string out = (folder / ("mox-aes-out-" + std::to_string(getpid()))).string();
    std::ofstream(in, std::ios::binary) << input;
    // With -nopad, openssl enciphers exactly the given bytes, so the input must already be a
    // multiple of 16 bytes and any padding under test comes from the case table.
    std::string command = std::string("openssl enc -aes-128-cbc -nopad ") + (encrypt ? "-e" : "-d") + " -K " +
                          hex(DeviceIdentificationKey, 16) + " -iv " + hex(DeviceIdentificationIV, 16) + " -in " + in +
                          " -out " + out + " 2>/dev/null";
    int rc = std::system(command.c_str());
    std::ifstream result(out, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(result)), std::istreambuf_iterator<char>());
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    // A nonzero exit status returns a marker text, which makes the comparison fail instead of
    // comparing against a partial output file.
    return rc == 0 ? bytes : "<openssl failed>";
}
} // namespace

TEST(AesCipher, EncryptionMatchesOpenSsl)
{
    // Padded plaintexts (what each mode adds) checked against openssl without padding.
    struct Case
    {
        std::string input;
        int mode;
        std::string padded;
    } cases[] = {
        {"abc", AesPaddingPKCS7, "abc" + std::string(13, '\x0D')},
        {"abc", AesPaddingNone, "abc" + std::string(13, '\0')},
        {"abc", AesPaddingZeros, "abc" + std::string(13, '\0')},
        {"abc", AesPaddingANSIX923, "abc" + std::string(12, '\0') + "\x0D"},
        {std::string(16, 'q'), AesPaddingPKCS7, std::string(16, 'q') + std::string(16, '\x10')},
        {"", AesPaddingPKCS7, std::string(16, '\x10')},
        {"", 9, std::string(16, '\0')},
    };
    // `padded` is what each mode should produce. "abc" leaves 13 bytes, so PKCS7 writes 0x0D
    // thirteen times and ANSI X.923 writes 12 zeros and then 0x0D. Sixteen bytes of input gain a
    // whole block of 0x10. Mode 9 is unknown and pads with zeros, like None.
    for (const auto& c : cases)
    {
        Buffer encrypted(AesEncryptBuffer(buffer(c.input).get(), c.mode));
        ASSERT_TRUE(encrypted) << c.mode;
        EXPECT_EQ(bytesOf(encrypted.get()), openssl(true, c.padded)) << c.mode << " " << c.input;
    }
}

TEST(AesCipher, DecryptionByMode)
{
    struct Case
    {
        std::string plain; // what openssl enciphers (no padding of its own)
        int mode;
        std::string expected;
    } cases[] = {
        {"abc" + std::string(13, '\x0D'), AesPaddingPKCS7, "abc"},
        {"abc" + std::string(12, '\0') + "\x0D", AesPaddingANSIX923, "abc"},
        {"abc" + std::string(12, 'r') + "\x0D", AesPaddingISO10126, "abc"},
        {std::string(32, 'z'), AesPaddingNone, std::string(32, 'z')},
        {std::string(16, '\0'), AesPaddingZeros, std::string(1, '\0')},
        {"ab" + std::string(14, '\0'), AesPaddingZeros, "ab"},
        {std::string(15, 'x') + "\x10", AesPaddingPKCS7, ""},
        {std::string(15, 'x') + "\x11", AesPaddingPKCS7, "<null>"}, // count past the data
        {std::string(31, 'x') + "\xFF", AesPaddingANSIX923, "<null>"},
        {std::string(15, 'x') + '\0', AesPaddingPKCS7, std::string(15, 'x') + '\0'},
        {std::string(16, 'w'), 42, std::string(16, 'w')},
    };
    for (const auto& c : cases)
    {
        // openssl adds no padding, so each expected value shows only what RemovePadding keeps. ISO
        // 10126 ignores the 'r' filler, and an all-zero block under Zeros keeps one byte. A count
        // of 0x10 in 16 bytes leaves nothing, while 0x11 and 0xFF exceed the data and give null. A
        // final 0 under PKCS7 removes nothing, and unknown mode 42 keeps every byte.
        Buffer cipher = buffer(openssl(true, c.plain));
        Buffer plain(AesDecryptBuffer(cipher.get(), DeviceIdentificationKey, DeviceIdentificationIV, c.mode));
        EXPECT_EQ(bytesOf(plain.get()), c.expected) << c.mode;
    }
}

TEST(AesCipher, RefusedInputs)
{
    // Lengths of 15, 1 and 17 bytes are not multiples of 16, so decryption refuses them before any
    // cipher work.
    for (int length : {15, 1, 17})
    {
        EXPECT_EQ(AesDecryptBuffer(buffer(std::string(static_cast<std::size_t>(length), 'a')).get(),
                                   DeviceIdentificationKey, DeviceIdentificationIV, AesPaddingNone),
                  nullptr)
            << length;
    }
    // An empty buffer has no final byte to read a count from, so these three modes refuse it,
    // while None returns an empty buffer.
    for (int mode : {AesPaddingPKCS7, AesPaddingANSIX923, AesPaddingISO10126})
    {
        EXPECT_EQ(AesDecryptBuffer(buffer("").get(), DeviceIdentificationKey, DeviceIdentificationIV, mode), nullptr)
            << mode;
    }
    Buffer empty(AesDecryptBuffer(buffer("").get(), DeviceIdentificationKey, DeviceIdentificationIV, AesPaddingNone));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->GetLength(), 0);
    EXPECT_EQ(AesDecryptBuffer(nullptr, DeviceIdentificationKey, DeviceIdentificationIV, AesPaddingNone), nullptr);
    EXPECT_EQ(EncryptString("", AesPaddingPKCS7), nullptr);
    EXPECT_EQ(EncryptWideString(L"", AesPaddingPKCS7), nullptr);
}

TEST(AesCipher, RoundTripsAndCallerVectorUntouched)
{
    // A writable copy of the vector, compared after all the round trips to show that decryption
    // leaves it unchanged.
    unsigned char iv[16];
    std::copy(std::begin(DeviceIdentificationIV), std::end(DeviceIdentificationIV), iv);
    for (int mode : {AesPaddingPKCS7, AesPaddingANSIX923, AesPaddingISO10126})
    {
        for (std::string text : {std::string("x"), std::string(15, 'y'), std::string(16, 'z'), std::string(100, 'w')})
        {
            Buffer encrypted(AesEncryptBuffer(buffer(text).get(), mode));
            ASSERT_TRUE(encrypted);
            // The ciphertext length is the next block up: 1 and 15 bytes give 16, 16 gives 32, and
            // 100 gives 112.
            EXPECT_EQ(encrypted->GetLength(), static_cast<int>((text.size() / 16 + 1) * 16));
            Buffer decrypted(AesDecryptBuffer(encrypted.get(), DeviceIdentificationKey, iv, mode));
            EXPECT_EQ(bytesOf(decrypted.get()), text) << mode;
        }
    }
    EXPECT_TRUE(std::equal(std::begin(iv), std::end(iv), std::begin(DeviceIdentificationIV)));

    // The non-ASCII characters test the UTF-8 conversion in both directions.
    Buffer wide(EncryptWideString(L"Caf\u00E9 \u20AC", AesPaddingPKCS7));
    EXPECT_EQ(DecryptToWideString(wide.get(), AesPaddingPKCS7), L"Caf\u00E9 \u20AC");
    Buffer narrow(EncryptString("plain text", AesPaddingANSIX923));
    EXPECT_EQ(DecryptToString(narrow.get(), AesPaddingANSIX923), "plain text");
    // "short" is 5 bytes, not a multiple of the block length, so decryption fails and the text
    // comes back empty.
    EXPECT_EQ(DecryptToString(buffer("short").get(), AesPaddingNone), "");
}

TEST(AesCipher, Iso10126FillerIsRandom)
{
    // Two encryptions of the same text differ only through the random filler bytes.
    Buffer first(AesEncryptBuffer(buffer("k").get(), AesPaddingISO10126));
    Buffer second(AesEncryptBuffer(buffer("k").get(), AesPaddingISO10126));
    EXPECT_NE(bytesOf(first.get()), bytesOf(second.get()));
    // openssl with -nopad returns the raw padded block: 'k', then 14 random bytes, then the count
    // 15.
    std::string plain = openssl(false, bytesOf(first.get()));
    ASSERT_EQ(plain.size(), 16u);
    EXPECT_EQ(plain[0], 'k');
    EXPECT_EQ(plain[15], '\x0F');
}
