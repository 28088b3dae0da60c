/*
 * Builds and converts CByteBuffer objects. Each copying constructor clamps a negative length to
 * zero and copies through copyFrom into a new[] block. The attached form only points at the
 * caller's bytes, and the adopting form takes a block over without copying. The pointer-returning
 * factories wrap these constructors, and the vector helpers copy bytes in and out. The hex helpers
 * run one template for both char and wchar_t, so the two widths parse and print alike.
 */
#include "common/ByteBuffer.h"

#include "common/StringUtils.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace
{
// Any negative length becomes 0, so later code can use the length directly as a byte count.
int ClampLength(int length)
{
    return length < 0 ? 0 : length;
}

// True when a size_t count can be stored in the int length field; callers refuse larger counts or
// give an empty buffer.
bool FitsLength(std::size_t size)
{
    return size <= std::size_t(INT_MAX);
}

template <typename Char, typename Parse>
CByteBuffer* HexToByteBufferOf(const Char* text, std::size_t length, Parse parse)
{
    // The length must be even and non-zero, so "abc" (3) gives null; the int check matters because
    // length / 2 becomes the size of an exact-size buffer.
    if (length == 0 || length % 2 != 0 || !FitsLength(length / 2))
        return nullptr;
    const int count = int(length / 2);
    auto* buffer = new CByteBuffer(count);
    unsigned char* out = buffer->GetData();
    for (int i = 0; i < count; ++i)
    {
        // Copying the pair into a terminated array keeps parse to two characters: for "0aFF10" the
        // second pass sees "FF", not "FF10".
        const Char pair[3] = {text[2 * i], text[2 * i + 1], Char(0)};
        // Masking keeps the low 8 bits of what parse returns, so "-1" (value -1) stores 0xFF.
        out[i] = static_cast<unsigned char>(parse(pair) & 0xFF);
    }
    return buffer;
}

template <typename Char>
Char* ByteBufferToHexOf(const CByteBuffer* buffer)
{
    if (buffer == nullptr || buffer->GetLength() <= 0 || buffer->GetData() == nullptr)
        return nullptr;
    static const char digits[] = "0123456789abcdef";
    const std::size_t length = std::size_t(buffer->GetLength());
    // The trailing () zero-fills the array, so the last of the 2 * length + 1 characters is
    // already the terminator.
    Char* text = new Char[2 * length + 1]();
    const unsigned char* bytes = buffer->GetData();
    for (std::size_t i = 0; i < length; ++i)
    {
        // High nibble first: byte 0xAB gives 'a' then 'b'.
        text[2 * i] = Char(digits[bytes[i] >> 4]);
        text[2 * i + 1] = Char(digits[bytes[i] & 0xF]);
    }
    return text;
}
} // namespace

std::size_t RoundByteBufferCapacity(int length)
{
    if (length < 1)
        return 0;
    // Clearing the low four bits and adding 16 always leaves room past the length: 15 gives 0 + 16
    // = 16, and 17 gives 16 + 16 = 32.
    return (std::size_t(length) & ~std::size_t(0xF)) + 16;
}

void CByteBuffer::copyFrom(const void* data, int length, std::size_t capacity)
{
    // Capacity is rounded for the pointer forms and equals the length for the string forms; a
    // capacity of 0 still yields a non-null new[] block.
    m_data = new unsigned char[capacity];
    m_length = length;
    // The copy is skipped for length 0, so memcpy never receives a null source.
    if (length > 0)
        std::memcpy(m_data, data, std::size_t(length));
}

CByteBuffer::CByteBuffer(const void* data, int length)
{
    // Null data forces a zero length, so copyFrom never reads from null, whatever length was
    // passed.
    length = data == nullptr ? 0 : ClampLength(length);
    copyFrom(data, length, RoundByteBufferCapacity(length));
}

CByteBuffer::CByteBuffer(const char* data, int length) : CByteBuffer(static_cast<const void*>(data), length) {}

CByteBuffer::CByteBuffer(const unsigned char* data, int length) : CByteBuffer(static_cast<const void*>(data), length) {}

CByteBuffer::CByteBuffer(void* data, int length, bool attach)
{
    if (!attach)
    {
        length = data == nullptr ? 0 : ClampLength(length);
        copyFrom(data, length, RoundByteBufferCapacity(length));
        return;
    }
    // The caller's pointer is kept even when the clamped length is 0, and m_attached stops the
    // destructor from freeing it.
    m_data = static_cast<unsigned char*>(data);
    m_length = data == nullptr ? 0 : ClampLength(length);
    m_attached = true;
}

CByteBuffer::CByteBuffer(int size)
{
    size = ClampLength(size);
    // No rounding here: the block has exactly size bytes, which the hex parser then fills in full.
    m_data = new unsigned char[std::size_t(size)];
    m_length = size;
}

CByteBuffer::CByteBuffer(const std::string& text)
{
    // A string too long for int gives length 0, and because capacity equals length, nothing is
    // copied.
    const int length = FitsLength(text.size()) ? int(text.size()) : 0;
    copyFrom(text.data(), length, std::size_t(length));
}

CByteBuffer::CByteBuffer(const std::wstring& text)
{
    const std::string bytes = WideToUtf16Le(text);
    const int length = FitsLength(bytes.size()) ? int(bytes.size()) : 0;
    copyFrom(bytes.data(), length, std::size_t(length));
}

// Adopts the block as it stands; m_attached stays false, so the destructor frees it with delete[].
CByteBuffer::CByteBuffer(unsigned char* block, int length, AdoptTag)
    : m_data(block), m_length(block == nullptr ? 0 : ClampLength(length))
{}

CByteBuffer::~CByteBuffer()
{
    // Only owned blocks are freed; attached data stays the caller's.
    if (!m_attached)
        delete[] m_data;
}

unsigned char* CByteBuffer::At(int index) const
{
    // Out of range gives null rather than a shared stand-in byte: a caller that wrote through
    // a shared byte would corrupt what every other caller reads.
    if (index < 0 || index >= m_length)
        return nullptr;
    return m_data + index;
}

CByteBuffer* NewByteBuffer(const void* data, int length)
{
    return new CByteBuffer(data, length);
}

CByteBuffer* NewAttachedByteBuffer(void* data, int length)
{
    return new CByteBuffer(data, length, true);
}

CByteBuffer* NewOwningByteBuffer(void* data, int length)
{
    // The tag constructor is private, so this friend is the only route to adopting a block.
    return new CByteBuffer(static_cast<unsigned char*>(data), length, CByteBuffer::AdoptTag{});
}

CByteBuffer* ByteBufferFromVector(std::vector<char> bytes)
{
    // Unlike the constructors, an empty vector gives null rather than an empty buffer.
    if (bytes.empty() || !FitsLength(bytes.size()))
        return nullptr;
    // Goes through the char constructor, so the copy gets a rounded capacity.
    return new CByteBuffer(bytes.data(), int(bytes.size()));
}

std::vector<char> ByteBufferToVector(const CByteBuffer& buffer)
{
    // A buffer with no bytes or no data gives an empty vector, never a range over a null pointer.
    if (buffer.GetLength() <= 0 || buffer.GetData() == nullptr)
        return {};
    const char* bytes = reinterpret_cast<const char*>(buffer.GetData());
    return std::vector<char>(bytes, bytes + buffer.GetLength());
}

CByteBuffer* HexToByteBuffer(const wchar_t* text)
{
    if (text == nullptr)
        return nullptr;
    // wcstol reads wide pairs as strtol reads narrow ones, so both overloads accept and reject the
    // same texts.
    return HexToByteBufferOf(text, std::wcslen(text),
                             [](const wchar_t* pair) { return std::wcstol(pair, nullptr, 16); });
}

CByteBuffer* HexToByteBuffer(const char* text)
{
    if (text == nullptr)
        return nullptr;
    return HexToByteBufferOf(text, std::strlen(text), [](const char* pair) { return std::strtol(pair, nullptr, 16); });
}

wchar_t* ByteBufferToHex(const CByteBuffer* buffer)
{
    return ByteBufferToHexOf<wchar_t>(buffer);
}

char* ByteBufferToHexA(const CByteBuffer* buffer)
{
    return ByteBufferToHexOf<char>(buffer);
}
