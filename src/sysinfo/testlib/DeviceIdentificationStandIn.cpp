// A device-identification library for the tests. Its answer is set through the environment:
// MOX_TEST_DEVICE_ANSWER="result code flag class check" (decimal or 0x numbers); the 512-byte
// answer holds them at their positions, the other bytes a fixed pattern, enciphered with
// AES-128-CBC under the shared key and vector.
#include "sysinfo/DeviceIdentificationKeys.h"

#include <cstdlib>
#include <cstring>
#include <mbedtls/aes.h>

namespace
{
void putLittleEndian(unsigned char* at, unsigned long value)
{
    for (int i = 0; i < 4; ++i)
    {
        at[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}
} // namespace

extern "C" __attribute__((visibility("default"))) int GetDeviceIdentification(unsigned char* buffer, int length)
{
    const char* setting = std::getenv("MOX_TEST_DEVICE_ANSWER");
    if (!buffer || length != DeviceIdentificationAnswerLength || !setting)
    {
        return 1;
    }
    char* next = nullptr;
    long result = std::strtol(setting, &next, 0);
    unsigned long code = std::strtoul(next, &next, 0);
    unsigned long flag = std::strtoul(next, &next, 0);
    unsigned long platformClass = std::strtoul(next, &next, 0);
    unsigned long check = std::strtoul(next, &next, 0);
    if (result != 0)
    {
        return static_cast<int>(result);
    }
    unsigned char plain[DeviceIdentificationAnswerLength];
    for (int i = 0; i < length; ++i)
    {
        plain[i] = static_cast<unsigned char>(i * 7 + 3);
    }
    putLittleEndian(plain + DeviceIdentificationCodeOffset, code);
    plain[DeviceIdentificationFlagOffset] = static_cast<unsigned char>(flag);
    putLittleEndian(plain + DeviceIdentificationClassOffset, platformClass);
    putLittleEndian(plain + DeviceIdentificationCheckOffset, check);

    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    unsigned char iv[16];
    std::memcpy(iv, DeviceIdentificationIV, sizeof iv);
    int rc = mbedtls_aes_setkey_enc(&aes, DeviceIdentificationKey, 128);
    rc = rc ? rc : mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_ENCRYPT, sizeof plain, iv, plain, buffer);
    mbedtls_aes_free(&aes);
    return rc == 0 ? 0 : 2;
}
