#pragma once
// An owned block of bytes with a 32-bit length, or a view of bytes owned elsewhere (attached).
// Buffers are created with new and handed around by pointer; the owner deletes them.

#include <cstddef>
#include <string>
#include <vector>

class CByteBuffer
{
public:
    // Owning copies. Only these round the allocation up to the next multiple of 16 above the
    // length (16 bytes allocate 32); a length below 1 gives an empty buffer.
    CByteBuffer(const void* data, int length);
    CByteBuffer(const char* data, int length);
    CByteBuffer(const unsigned char* data, int length);
    // attach true: refers to data without copying and never frees it; false: an owning copy.
    CByteBuffer(void* data, int length, bool attach);
    // Owning, exactly size bytes, contents uninitialised.
    explicit CByteBuffer(int size);
    // Owning copy of the string's bytes. A string longer than the 32-bit length can describe
    // gives an empty buffer.
    explicit CByteBuffer(const std::string& text);
    // The text as UTF-16LE bytes (surrogate pairs above U+FFFF, U+FFFD for what is not a
    // Unicode scalar value), two or four bytes per character, no byte-order mark.
    explicit CByteBuffer(const std::wstring& text);
    virtual ~CByteBuffer();

    CByteBuffer(const CByteBuffer&) = delete;
    CByteBuffer& operator=(const CByteBuffer&) = delete;

    unsigned char* GetData() const { return m_data; }
    int GetLength() const { return m_length; }
    bool IsAttached() const { return m_attached; }
    // The byte at index, or null when index is negative or not below the length.
    unsigned char* At(int index) const;

private:
    struct AdoptTag
    {};
    CByteBuffer(unsigned char* block, int length, AdoptTag);
    friend CByteBuffer* NewOwningByteBuffer(void* data, int length);

    void copyFrom(const void* data, int length, std::size_t capacity);

    unsigned char* m_data = nullptr;
    int m_length = 0;
    bool m_attached = false;
};

// The allocation of an owning copy: 0 below 1, else (length & ~0xF) + 16, in size_t so that
// lengths near INT_MAX do not overflow.
std::size_t RoundByteBufferCapacity(int length);

CByteBuffer* NewByteBuffer(const void* data, int length);
CByteBuffer* NewAttachedByteBuffer(void* data, int length);
// Takes over data, a new[] block of at least length bytes, and frees it with delete[].
CByteBuffer* NewOwningByteBuffer(void* data, int length);
// Null for an empty vector (or one too long for a 32-bit length); else an owning copy.
CByteBuffer* ByteBufferFromVector(std::vector<char> bytes);
std::vector<char> ByteBufferToVector(const CByteBuffer& buffer);

// Pairs of hexadecimal digits to bytes: null for an empty text or an odd length. Each pair is
// read as strtol reads it in base 16 (leading blank and sign allowed, stops at the first
// non-digit: "7z" is 07, "zz" 00, "-1" FF), the byte being the low 8 bits.
CByteBuffer* HexToByteBuffer(const wchar_t* text);
CByteBuffer* HexToByteBuffer(const char* text);
// Two lower-case hexadecimal digits per byte in a new[] text the caller frees with delete[];
// null for a null or empty buffer.
wchar_t* ByteBufferToHex(const CByteBuffer* buffer);
char* ByteBufferToHexA(const CByteBuffer* buffer);
