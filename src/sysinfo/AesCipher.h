#pragma once
// Whole-buffer AES-128 in CBC mode with a choice of padding. The block cipher is mbed TLS's;
// the initialisation vector is copied before use, so the caller's is never changed.
#include "common/ByteBuffer.h"

#include <string>

enum AesPaddingMode
{
    AesPaddingNone = 1,
    AesPaddingPKCS7 = 2,
    AesPaddingZeros = 3,
    AesPaddingANSIX923 = 4,
    AesPaddingISO10126 = 5,
};

// A new buffer (the caller deletes it) or null: null for a null input or a length that is not
// a multiple of 16, and for modes 2, 4 and 5 when the padding count read from the data is not
// between 1 and the data's length (empty data included).
CByteBuffer* AesDecryptBuffer(const CByteBuffer* input, const unsigned char key[16], const unsigned char iv[16],
                              int paddingMode);
// Encrypts with the stored key and vector; padding always adds 1 to 16 bytes.
CByteBuffer* AesEncryptBuffer(const CByteBuffer* input, int paddingMode);

CByteBuffer* DecryptBuffer(const CByteBuffer* input, int paddingMode);
CByteBuffer* EncryptBuffer(const CByteBuffer* input, int paddingMode);
std::string DecryptToString(const CByteBuffer* input, int paddingMode);
// The decrypted bytes read as UTF-8.
std::wstring DecryptToWideString(const CByteBuffer* input, int paddingMode);
CByteBuffer* EncryptString(const std::string& text, int paddingMode);
// The text as UTF-8 bytes, without terminator, encrypted; null for an empty text.
CByteBuffer* EncryptWideString(const std::wstring& text, int paddingMode);

// The padding steps over `data` (capacity `paddedLength`, the first `length` bytes the data):
// ApplyPadding writes bytes length..paddedLength-1; RemovePadding gives the length left after
// removing the padding, or -1 when the padding count is impossible.
bool ApplyPadding(unsigned char* data, int length, int paddedLength, int paddingMode);
int RemovePadding(const unsigned char* data, int length, int paddingMode);
