#include "MoxHttpd/ZlibStream.h"

#include "common/FreshMemory.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <type_traits>

namespace MoxHttpd
{
namespace
{

// zlib needs room for at least a few bytes per call to make progress on a header or trailer.
constexpr std::size_t kMinimumStep = 7;

// Counts in z_stream are 32-bit; feed longer inputs in pieces.
constexpr std::size_t kMaxZlibCount = 1u << 30;

// Hands zlib the next piece of the input once it has used up the last one.
void feedNext(z_stream& stream, const unsigned char* input, std::size_t length, std::size_t& fed)
{
    if (stream.avail_in == 0 && fed < length)
    {
        const std::size_t piece = std::min(length - fed, kMaxZlibCount);
        stream.next_in = const_cast<unsigned char*>(input + fed);
        stream.avail_in = static_cast<uInt>(piece);
        fed += piece;
    }
}

// Deflate step loop: hands the input to zlib and grows output one step at a time until zlib
// leaves part of a step unused. On failure output is cut back to its size on entry.
bool deflateSteps(z_stream& stream, const unsigned char* input, std::size_t length, std::string& output, int flush,
                  std::size_t chunk)
{
    if (input == nullptr || length == 0)
        return false;
    // Input a failed call left unread points into a buffer that may be gone.
    stream.next_in = nullptr;
    stream.avail_in = 0;
    const std::size_t start = output.size();
    const std::size_t step = std::max(std::min(length, chunk), kMinimumStep);
    try
    {
        std::size_t fed = 0;
        while (true)
        {
            feedNext(stream, input, length, fed);
            const bool lastPiece = fed == length;
            const std::size_t before = output.size();
            output.resize(before + step);
            stream.next_out = reinterpret_cast<unsigned char*>(output.data() + before);
            stream.avail_out = static_cast<uInt>(step);
            const int result = deflate(&stream, lastPiece ? flush : Z_NO_FLUSH);
            if (result == Z_STREAM_ERROR)
            {
                output.resize(start);
                return false;
            }
            const std::size_t unused = stream.avail_out;
            if (unused == 0)
                continue;
            output.resize(output.size() - unused);
            if (lastPiece && stream.avail_in == 0)
                return true;
        }
    }
    catch (const std::exception&)
    {
        output.resize(start);
        return false;
    }
}

enum class InflateOutcome
{
    Done,      // all input used, output space left over
    StreamEnd, // the end of the compressed stream was reached
    Failed,
    TooBig, // the output would have passed maxOutput

};

// Room doubles while the output is small; beyond this it goes to the whole bound at once.
constexpr std::size_t kDoublingRoom = 1u << 20;
// A bound past this is no bound worth making room for at once: room keeps doubling.
constexpr std::size_t kLargestRoom = 1u << 30;

// Makes room for `needed` bytes of output within `bound` (the most the output may hold). Grown
// by doubling to the end, a string copies its old block into one twice its size, both resident
// while it copies: near the bound, twice the bound; and an allocator that keeps freed blocks for
// reuse holds on to the old ones too. So an output that outgrows a small block gets room for the
// whole bound at once: it is never copied again, and room not yet written holds no memory.
void makeRoom(std::string& output, std::size_t needed, std::size_t bound)
{
    if (needed <= output.capacity())
        return;
    const std::size_t doubled = std::max(needed, 2 * output.capacity());
    const std::size_t room = doubled <= kDoublingRoom || bound > kLargestRoom ? doubled : bound;
    // A new string's block is exactly what it reserves (reserving on the old one may round up to
    // twice its block).
    std::string grown;
    grown.reserve(std::max(std::min(room, bound), needed));
    // Huge pages for the room: filled a step at a time, a large output would otherwise take a
    // fault for every page it passes (FreshMemory.h); room never written still holds nothing.
    AdviseHugePages(grown.data(), grown.capacity());
    grown.append(output);
    output.swap(grown);
}

// Inflate step loop with sync flush. Steps are chunk-sized and never take the output past
// maxOutput; once it holds maxOutput bytes, one byte of scratch tells whether zlib has more.
// Output is cut back to its size on entry on failure.
InflateOutcome inflateSteps(z_stream& stream, const unsigned char* input, std::size_t length, std::string& output,
                            std::size_t chunk, std::size_t maxOutput)
{
    if (input == nullptr || length == 0)
        return InflateOutcome::Failed;
    // Input an earlier call left unread (behind the end of a stream, or after a failure) points
    // into a buffer that may be gone.
    stream.next_in = nullptr;
    stream.avail_in = 0;
    const std::size_t start = output.size();
    const std::size_t step = std::max(chunk, kMinimumStep);
    const std::size_t bound = maxOutput > output.max_size() - start ? output.max_size() : start + maxOutput;
    try
    {
        std::size_t fed = 0;
        while (true)
        {
            feedNext(stream, input, length, fed);
            const std::size_t room = bound - output.size();
            const std::size_t thisStep = std::min({step, room, kMaxZlibCount});
            const std::size_t before = output.size();
            unsigned char scratch = 0;
            if (thisStep != 0)
            {
                makeRoom(output, before + thisStep, bound);
                output.resize(before + thisStep);
                stream.next_out = reinterpret_cast<unsigned char*>(output.data() + before);
            }
            else
                stream.next_out = &scratch;
            stream.avail_out = thisStep != 0 ? static_cast<uInt>(thisStep) : 1u;
            const uInt offered = stream.avail_out;
            const int result = inflate(&stream, Z_SYNC_FLUSH);
            const std::size_t written = offered - stream.avail_out;
            if (result == Z_NEED_DICT || result == Z_DATA_ERROR || result == Z_MEM_ERROR || result == Z_STREAM_ERROR)
            {
                output.resize(start);
                return InflateOutcome::Failed;
            }
            if (thisStep == 0 && written != 0)
            {
                output.resize(start);
                return InflateOutcome::TooBig;
            }
            output.resize(before + (thisStep != 0 ? written : 0));
            if (result == Z_STREAM_END)
                return InflateOutcome::StreamEnd;
            if (stream.avail_out == 0)
                continue; // zlib may hold more output
            if (stream.avail_in == 0 && fed < length)
                continue;
            if (stream.avail_in != 0)
            {
                // Output room was left and input remains: zlib cannot use it.
                output.resize(start);
                return InflateOutcome::Failed;
            }
            return InflateOutcome::Done;
        }
    }
    catch (const std::exception&)
    {
        output.resize(start);
        return InflateOutcome::Failed;
    }
}

template <class Buffer>
bool deflateOnce(const void* data, std::size_t length, Buffer& output, int level, std::size_t chunk)
{
    if (data == nullptr || length == 0)
        return false;
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    std::string compressed;
    const bool ok = deflateSteps(stream, static_cast<const unsigned char*>(data), length, compressed, Z_FINISH, chunk);
    deflateEnd(&stream);
    if (!ok)
        return false;
    try
    {
        output.insert(output.end(), compressed.begin(), compressed.end());
    }
    catch (const std::exception&)
    {
        return false;
    }
    return true;
}

template <class Buffer>
bool inflateOnce(const void* data, std::size_t length, Buffer& output, std::size_t chunk, std::size_t maxOutput)
{
    if (data == nullptr || length == 0)
        return false;
    z_stream stream{};
    if (inflateInit2(&stream, 15) != Z_OK)
        return false;
    // Inflate into a buffer of our own, handed over only when the whole stream was read.
    std::string inflated;
    const InflateOutcome outcome =
        inflateSteps(stream, static_cast<const unsigned char*>(data), length, inflated, chunk, maxOutput);
    inflateEnd(&stream);
    if (outcome != InflateOutcome::StreamEnd)
        return false;
    try
    {
        if constexpr (std::is_same_v<Buffer, std::string>)
        {
            if (output.empty())
            {
                output.swap(inflated);
                return true;
            }
        }
        output.insert(output.end(), inflated.begin(), inflated.end());
    }
    catch (const std::exception&)
    {
        return false;
    }
    return true;
}

} // namespace

CDeflateStream::~CDeflateStream()
{
    Close();
}

bool CDeflateStream::Open(int level, int windowBits, int memoryLevel)
{
    if (m_open)
        return false;
    m_stream = z_stream{};
    if (deflateInit2(&m_stream, level, Z_DEFLATED, windowBits, memoryLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    m_open = true;
    return true;
}

bool CDeflateStream::Process(const void* input, std::size_t length, std::string& output, int flush, std::size_t chunk)
{
    if (!m_open)
        return false;
    return deflateSteps(m_stream, static_cast<const unsigned char*>(input), length, output, flush, chunk);
}

bool CDeflateStream::Reset()
{
    return m_open && deflateReset(&m_stream) == Z_OK;
}

bool CDeflateStream::Close()
{
    if (!m_open)
        return true;
    m_open = false;
    const int result = deflateEnd(&m_stream);
    // Z_DATA_ERROR only says the stream was freed with output pending; it is still freed.
    return result == Z_OK;
}

CInflateStream::~CInflateStream()
{
    Close();
}

bool CInflateStream::Open(int windowBits)
{
    if (m_open)
        return false;
    m_stream = z_stream{};
    if (inflateInit2(&m_stream, windowBits) != Z_OK)
        return false;
    m_open = true;
    m_streamEnd = false;
    m_exceededLimit = false;
    return true;
}

bool CInflateStream::Process(const void* input, std::size_t length, std::string& output, std::size_t chunk,
                             std::size_t maxOutput)
{
    if (!m_open)
        return false;
    const InflateOutcome outcome =
        inflateSteps(m_stream, static_cast<const unsigned char*>(input), length, output, chunk, maxOutput);
    m_streamEnd = outcome == InflateOutcome::StreamEnd;
    m_exceededLimit = outcome == InflateOutcome::TooBig;
    return outcome == InflateOutcome::Done || outcome == InflateOutcome::StreamEnd;
}

bool CInflateStream::Reset()
{
    if (!m_open)
        return false;
    m_streamEnd = false;
    m_exceededLimit = false;
    return inflateReset(&m_stream) == Z_OK;
}

bool CInflateStream::GetDictionary(std::string& dictionary) const
{
    if (!m_open)
        return false;
    // zlib's window is at most 32 KiB; it reads the length back without changing the stream.
    uInt length = 0;
    z_stream& stream = const_cast<z_stream&>(m_stream);
    if (inflateGetDictionary(&stream, Z_NULL, &length) != Z_OK)
        return false;
    try
    {
        dictionary.resize(length);
    }
    catch (const std::exception&)
    {
        return false;
    }
    return inflateGetDictionary(&stream, reinterpret_cast<Bytef*>(dictionary.data()), &length) == Z_OK;
}

bool CInflateStream::SetDictionary(const void* dictionary, std::size_t length)
{
    if (!m_open || length > kMaxZlibCount)
        return false;
    if (length == 0)
        return true;
    return inflateSetDictionary(&m_stream, static_cast<const Bytef*>(dictionary), static_cast<uInt>(length)) == Z_OK;
}

bool CInflateStream::Close()
{
    if (!m_open)
        return true;
    m_open = false;
    return inflateEnd(&m_stream) == Z_OK;
}

bool DeflateBuffer(const void* data, std::size_t length, std::string& output, int level, std::size_t chunk)
{
    return deflateOnce(data, length, output, level, chunk);
}

bool DeflateBuffer(const void* data, std::size_t length, std::vector<std::uint8_t>& output, int level,
                   std::size_t chunk)
{
    return deflateOnce(data, length, output, level, chunk);
}

bool InflateBuffer(const void* data, std::size_t length, std::string& output, std::size_t chunk, std::size_t maxOutput)
{
    return inflateOnce(data, length, output, chunk, maxOutput);
}

bool InflateBuffer(const void* data, std::size_t length, std::vector<std::uint8_t>& output, std::size_t chunk,
                   std::size_t maxOutput)
{
    return inflateOnce(data, length, output, chunk, maxOutput);
}

} // namespace MoxHttpd
