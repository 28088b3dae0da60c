#pragma once
// A TIFF file in memory, read by libtiff as the decoding library's loader presented it: reads that
// give all that is asked or nothing, seeks that refuse to go past the end, no mapping (the loader's
// map answered that it had not mapped), so that libtiff reads every strip through it as it did.
// A strip's or tile's bytes are read in steps, with the decode's check between steps; a stop seen
// there gives libtiff zeros for what is not read yet, which it fails on or goes through at once, and
// the decode ends (a short read would have it clear the rest of its buffer, unchecked).
//
// libtiff reads the file's own first directory, where it lies, but every entry of a tag the decode
// has no use for reads as the tag of one libtiff never reads (FreeOffsets): the entry's tag is
// changed in the bytes libtiff is given as it reads them, the same types, counts and values, in the
// same order. So libtiff reads, checks and holds the tags it decodes by as it did, and no other (an
// image description of 60 MB was read, and copied twice, by every handle), whatever it estimates
// from the directory's entries (a strip's bytes where the directory gives none) it estimates from
// the same ones, and what lies past the file's end is past it for every value. A directory libtiff
// would not read (not in the file, of no entries or of more than it reads) is given to libtiff as
// it is, to fail as it did. libtiff is opened as its own tools open it, under a ceiling on any one
// allocation (the most a decode of the largest picture asks of it at once). A directory whose
// entries that libtiff reads have values of more than a mebibyte (beyond the pieces' offsets and
// byte counts) is refused: libtiff would read and copy them all in the call that opens the file,
// unchecked.
//
// The tiles of one image can also be read as the strips of another, a tile wide and a tile long
// each, one after another in the tiles' order (planes, for separate planes, one after another): the
// same directory read with the tile offsets and byte counts as the strips', so that libtiff decodes
// the tiles' bytes, as stored, with the same compression, predictor, tables and byte order, a row at
// a time, and each through the same handle as the tile before it, as its reading of the whole image
// does (a JPEG tile's stream may define tables for the tiles after it). libtiff reads strips by
// rows but tiles only whole, and a tile may hold as much as the largest picture.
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

// What libtiff reads through: the file's bytes, its first directory's entries as the decode has
// libtiff read them. Its address is libtiff's handle on it, so it does not move.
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

    // The tiles of the image open on `image` (from this source's bytes) as the strips of an image
    // of their width, each strip a tile long, one after another in the tiles' order: null when its
    // directory cannot be made (the file's is read as it is, or the tiles' rows are more than an
    // image has) or read. A source opens one handle.
    Handle OpenTilesAsStrips(TIFF* image);

    // What libtiff reads and holds of the values of the directory's entries a handle reads, beyond
    // the offsets and byte counts of the strips or tiles (counted with them): each value read into
    // one buffer and kept in another.
    std::uint64_t DirectoryBytes();

private:
    friend struct Callbacks;
    const std::uint8_t* m_bytes;
    std::uint64_t m_size;
    // The entries of the file's first directory as libtiff is to read them, where they differ from
    // the file's (empty: as they are).
    std::vector<std::uint8_t> m_entriesRead;
    // The file's first directory as libtiff reads it: where it lies, its entries' count and byte
    // order; found once (`m_directoryFound`: its entries lie in the file, and libtiff reads them).
    bool m_directorySought = false;
    bool m_directoryFound = false;
    bool m_little = true;
    std::uint64_t m_directory = 0;
    std::uint16_t m_entries = 0;
    std::uint64_t m_at = 0;
    const std::function<bool()>* m_goOn;
    std::size_t m_readStep;
    bool m_abandoned = false;

    void Copy(std::uint8_t* into, std::uint64_t from, std::size_t count) const;
    Handle OpenWith(const char* mode);
    bool FindDirectory();
    // The bytes the values of the entries libtiff reads take in the file (beyond the offsets and
    // byte counts), and (`held`) what it holds of them.
    std::uint64_t ValueBytes(std::uint64_t* held);
    // A handle on the file whose first directory's entries libtiff reads as `entry` makes them (given
    // the tag, and its 12 bytes to change), where they lie; none where `made` (if given) answers
    // that they could not be made.
    Handle OpenRead(const std::function<void(std::uint16_t tag, std::uint8_t* entry)>& entry,
                    const std::function<bool()>& made);
};

} // namespace TiffFile
