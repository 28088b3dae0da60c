#pragma once
// Thin wrappers over zlib streams: deflate and inflate kept open across calls (the WebSocket
// compression extension keeps one of each per connection) and one-shot helpers for HTTP bodies.
// Every outcome is a bool; nothing is logged here and no exception leaves these functions.
// Output buffers are only ever appended to; on failure they are left exactly as they were.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace MoxHttpd
{

// Output steps of the HTTP bodies.
inline constexpr std::size_t kZlibChunk = 16384;

class CDeflateStream
{
public:
    CDeflateStream() = default;
    ~CDeflateStream();
    CDeflateStream(const CDeflateStream&) = delete;
    CDeflateStream& operator=(const CDeflateStream&) = delete;

    // Negative window bits give a raw stream without header and trailer. False when already open.
    bool Open(int level, int windowBits, int memoryLevel);
    // Compresses the whole input with the zlib flush mode (Z_NO_FLUSH, Z_SYNC_FLUSH, Z_FINISH...),
    // growing output in steps of at most chunk bytes. False for empty input or a closed stream.
    bool Process(const void* input, std::size_t length, std::string& output, int flush, std::size_t chunk);
    bool Close();
    bool IsOpen() const { return m_open; }
    // Forgets the window and anything pending, keeping level and window size: the next output
    // refers to nothing compressed before.
    bool Reset();

private:
    bool m_open = false;
    z_stream m_stream{};
};

class CInflateStream
{
public:
    CInflateStream() = default;
    ~CInflateStream();
    CInflateStream(const CInflateStream&) = delete;
    CInflateStream& operator=(const CInflateStream&) = delete;

    bool Open(int windowBits);
    // Decompresses the whole input with a sync flush. Fails for empty input, corrupt data, or
    // when the output would grow by more than maxOutput bytes (a small input may expand a
    // thousandfold). Steps are chunk-sized whatever the input length.
    bool Process(const void* input, std::size_t length, std::string& output, std::size_t chunk, std::size_t maxOutput);
    bool Close();
    bool IsOpen() const { return m_open; }
    // Whether the last Process reached the end of the compressed stream.
    bool IsStreamEnd() const { return m_streamEnd; }
    // Whether the last Process failed because the output would have passed its maxOutput.
    bool HasExceededLimit() const { return m_exceededLimit; }

    // Starts a new compressed stream with the same window, as after Open.
    bool Reset();
    // The sliding window: up to the last 2^windowBits bytes inflated (RFC 1951 §2 history).
    bool GetDictionary(std::string& dictionary) const;
    // Primes the window, so that the next stream may refer back into these bytes. A raw stream
    // accepts it at any time; a zlib-format stream only when its header asks for one.
    bool SetDictionary(const void* dictionary, std::size_t length);

private:
    bool m_open = false;
    bool m_streamEnd = false;
    bool m_exceededLimit = false;
    z_stream m_stream{};
};

// One-shot zlib-format (RFC 1950) compression with window bits 15, memory level 8.
bool DeflateBuffer(const void* data, std::size_t length, std::string& output, int level, std::size_t chunk);
bool DeflateBuffer(const void* data, std::size_t length, std::vector<std::uint8_t>& output, int level,
                   std::size_t chunk);

// One-shot zlib-format decompression. Only a complete stream succeeds: a stream cut short
// (no end marker) fails, so a truncated body is never taken for a whole one. At most maxOutput
// bytes are produced; more fails.
bool InflateBuffer(const void* data, std::size_t length, std::string& output, std::size_t chunk, std::size_t maxOutput);
bool InflateBuffer(const void* data, std::size_t length, std::vector<std::uint8_t>& output, std::size_t chunk,
                   std::size_t maxOutput);

} // namespace MoxHttpd
