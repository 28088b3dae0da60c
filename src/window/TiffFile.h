#pragma once
// A TIFF file in memory, read by libtiff as the decoding library's loader presented it: reads that
// give all that is asked or nothing, seeks that refuse to go past the end, no mapping (the loader's
// map answered that it had not mapped), so that libtiff reads every strip through it as it did.
// A strip's or tile's bytes are read in steps, with the decode's check between steps; a stop seen
// there gives libtiff zeros for what is not read yet, which it fails on or goes through at once, and
// the decode ends (a short read would have it clear the rest of its buffer, unchecked).
//
// A tile can also be read as an image of one strip (a strip per plane for separate planes): a
// directory of our own, added after the file's bytes, copies every entry of the file's first
// directory but those of its size and layout, so that libtiff decodes the tile's bytes, as stored,
// with the same compression, predictor, tables and byte order, a row at a time. libtiff reads
// strips by rows but tiles only whole, and a tile may hold as much as the largest picture.
//
// Threads: a file and its handles belong to one decode.

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace TiffFile
{

struct Closer
{
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using Handle = std::unique_ptr<TIFF, Closer>;

// What libtiff reads through: the file's bytes, and a directory added after them. Its address is
// libtiff's handle on it, so it does not move.
class Source
{
public:
    // `goOn` (may be null) is asked between the steps of a long read.
    Source(const std::uint8_t* bytes, std::size_t size, const std::function<bool()>* goOn, std::size_t readStep);
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // A read was abandoned for a stop: what libtiff read from then on was zeros, not the file.
    bool Abandoned() const { return m_abandoned; }

    // The file's first directory (null when libtiff cannot read it). libtiff's errors and warnings
    // stay with the handle.
    Handle Open();

    // The tile `tile` of the image open on `image` (from this source's bytes), as an image of one
    // strip per plane whose width and rows are the tile's: null when its directory cannot be made
    // or read. Replaces what was added before.
    Handle OpenTileAsStrip(TIFF* image, std::uint32_t tile);

private:
    friend struct Callbacks;
    const std::uint8_t* m_bytes;
    std::uint64_t m_size;
    // What follows the file's bytes, at m_addedAt (zeros between).
    std::vector<std::uint8_t> m_added;
    std::uint64_t m_addedAt = 0;
    std::uint64_t m_at = 0;
    const std::function<bool()>* m_goOn;
    std::size_t m_readStep;
    bool m_abandoned = false;

    std::uint64_t Size() const { return m_added.empty() ? m_size : m_addedAt + m_added.size(); }
    void Copy(std::uint8_t* into, std::uint64_t from, std::size_t count) const;
    Handle OpenWith(const char* mode);
};

} // namespace TiffFile
