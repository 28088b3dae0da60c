/*
 * Encrypts and decrypts whole buffers with AES-128 in CBC mode through mbed TLS, adding or
 * stripping one of several paddings. Encryption always pads the input to the next whole block and
 * enciphers it with the stored device-identification key and vector, while AesDecryptBuffer takes
 * its key and vector from the caller. The other entry points wrap these two and convert text to
 * and from UTF-8. Every buffer returned is newly allocated and the caller deletes it.
 */
#include "sysinfo/AesCipher.h"

#include "common/StringUtils.h"
#include "sysinfo/DeviceIdentificationKeys.h"

#include <cstring>
#include <mbedtls/aes.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <vector>

namespace
{
// The AES block length in bytes; ciphertext lengths must be whole multiples of it.
constexpr int BlockSize = 16;

// ISO 10126 filler bytes from the crypto library's generator, seeded from the system's entropy.
bool randomBytes(unsigned char* out, std::size_t count)
{
    // A fresh entropy source and generator are built and seeded on each call and freed before
    // returning, so no generator state is kept between paddings; the result is false when seeding
    // or drawing fails.
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context generator;
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&generator);
    static const unsigned char personal[] = "MoxAesPadding";
    bool ok = mbedtls_ctr_drbg_seed(&generator, mbedtls_entropy_func, &entropy, personal, sizeof personal - 1) == 0 &&
              mbedtls_ctr_drbg_random(&generator, out, count) == 0;
    mbedtls_ctr_drbg_free(&generator);
    mbedtls_entropy_free(&entropy);
    return ok;
}

// One CBC pass over `length` bytes with a 128-bit key; `length` must be a multiple of 16. The
// result is false when the key cannot be set or the pass fails.
bool cbc(int operation, const unsigned char key[16], const unsigned char iv[16], const unsigned char* in,
         unsigned char* out, std::size_t length)
{
    mbedtls_aes_context context;
    mbedtls_aes_init(&context);
    unsigned char ivCopy[BlockSize];
    // mbedtls_aes_crypt_cbc advances the vector it is given, so working on a copy leaves the
    // caller's vector unchanged for its next call.
    std::memcpy(ivCopy, iv, BlockSize);
    int keyResult = operation == MBEDTLS_AES_ENCRYPT ? mbedtls_aes_setkey_enc(&context, key, 128)
                                                     : mbedtls_aes_setkey_dec(&context, key, 128);
    bool ok =
        keyResult == 0 && (length == 0 || mbedtls_aes_crypt_cbc(&context, operation, length, ivCopy, in, out) == 0);
    mbedtls_aes_free(&context);
    return ok;
}
} // namespace

bool ApplyPadding(unsigned char* data, int length, int paddedLength, int paddingMode)
{
    int count = paddedLength - length;
    // The count must fit in the one byte the schemes store; for example, a length of 3 in a padded
    // length of 16 gives 13, written as 0x0D.
    if (!data || length < 0 || count < 1 || count > 255)
    {
        return false;
    }
    // The filler is zeroed first, so None, Zeros and unknown modes are left with zero filler, and
    // ANSI X.923 only has to set its last byte.
    std::memset(data + length, 0, static_cast<std::size_t>(count));
    switch (paddingMode)
    {
    case AesPaddingPKCS7:
        std::memset(data + length, count, static_cast<std::size_t>(count));
        break;
    case AesPaddingANSIX923:
        data[paddedLength - 1] = static_cast<unsigned char>(count);
        break;
    case AesPaddingISO10126:
        // Writes count-1 random bytes followed by the count; one byte of data gets 14 random bytes
        // and then 0x0F.
        if (!randomBytes(data + length, static_cast<std::size_t>(count - 1)))
        {
            return false;
        }
        data[paddedLength - 1] = static_cast<unsigned char>(count);
        break;
    default:
        break;
    }
    return true;
}

int RemovePadding(const unsigned char* data, int length, int paddingMode)
{
    switch (paddingMode)
    {
    case AesPaddingPKCS7:
    case AesPaddingANSIX923:
    case AesPaddingISO10126:
    {
        if (length < 1 || !data)
        {
            return -1;
        }
        // Only the final byte is read and the filler is not checked. A final byte of 0 removes
        // nothing, and a count above the length (0x11 in 16 bytes) gives -1.
        int count = data[length - 1];
        return count > length ? -1 : length - count;
    }
    case AesPaddingZeros:
    {
        // Trailing zeros go, but the first byte always stays.
        int kept = length;
        // For example, "ab" followed by 14 zeros keeps 2 bytes, and 16 zeros keep 1.
        while (kept > 1 && data[kept - 1] == 0)
        {
            --kept;
        }
        return kept;
    }
    default:
        // None and any unknown mode keep every byte.
        return length;
    }
}

CByteBuffer* AesDecryptBuffer(const CByteBuffer* input, const unsigned char key[16], const unsigned char iv[16],
                              int paddingMode)
{
    if (!input || !key || !iv || input->GetLength() < 0 || input->GetLength() % BlockSize != 0)
    {
        return nullptr;
    }
    int length = input->GetLength();
    std::vector<unsigned char> output(static_cast<std::size_t>(length), 0);
    if (!cbc(MBEDTLS_AES_DECRYPT, key, iv, input->GetData(), output.data(), output.size()))
    {
        return nullptr;
    }
    int kept = RemovePadding(output.data(), length, paddingMode);
    if (kept < 0)
    {
        return nullptr;
    }
    // `kept` can be 0, which gives an empty buffer rather than null.
    return new CByteBuffer(output.data(), kept);
}

CByteBuffer* AesEncryptBuffer(const CByteBuffer* input, int paddingMode)
{
    // The upper bound keeps `padded` from overflowing an int, since rounding up can add as many as
    // 16 bytes.
    if (!input || input->GetLength() < 0 || input->GetLength() > 0x7FFFFFFF - BlockSize)
    {
        return nullptr;
    }
    int length = input->GetLength();
    // Rounds up to the next block and always adds at least one byte, so a whole block gains a full
    // block: 3 gives 16, 16 gives 32, 100 gives 112.
    int padded = BlockSize * (length / BlockSize + 1);
    std::vector<unsigned char> plain(static_cast<std::size_t>(padded), 0);
    if (length > 0)
    {
        std::memcpy(plain.data(), input->GetData(), static_cast<std::size_t>(length));
    }
    if (!ApplyPadding(plain.data(), length, padded, paddingMode))
    {
        return nullptr;
    }
    auto* output = new CByteBuffer(padded);
    // This always uses the stored key pair, so AesDecryptBuffer reverses it only when it is given
    // that same pair.
    if (!cbc(MBEDTLS_AES_ENCRYPT, DeviceIdentificationKey, DeviceIdentificationIV, plain.data(), output->GetData(),
             plain.size()))
    {
        // The output buffer is freed when the pass fails, so a null result leaves nothing
        // allocated.
        delete output;
        return nullptr;
    }
    return output;
}

CByteBuffer* DecryptBuffer(const CByteBuffer* input, int paddingMode)
{
    return AesDecryptBuffer(input, DeviceIdentificationKey, DeviceIdentificationIV, paddingMode);
}

CByteBuffer* EncryptBuffer(const CByteBuffer* input, int paddingMode)
{
    return AesEncryptBuffer(input, paddingMode);
}

std::string DecryptToString(const CByteBuffer* input, int paddingMode)
{
    CByteBuffer* plain = DecryptBuffer(input, paddingMode);
    // An empty string comes back on any failure, so a failure cannot be told apart from an empty
    // plaintext.
    if (!plain)
    {
        return {};
    }
    std::string text(reinterpret_cast<const char*>(plain->GetData()), static_cast<std::size_t>(plain->GetLength()));
    delete plain;
    return text;
}

std::wstring DecryptToWideString(const CByteBuffer* input, int paddingMode)
{
    return Utf8ToWide(DecryptToString(input, paddingMode));
}

CByteBuffer* EncryptString(const std::string& text, int paddingMode)
{
    if (text.empty())
    {
        return nullptr;
    }
    CByteBuffer plain(text);
    return AesEncryptBuffer(&plain, paddingMode);
}

CByteBuffer* EncryptWideString(const std::wstring& text, int paddingMode)
{
    return EncryptString(WideToUtf8(text), paddingMode);
}
