// The tags of a TIFF's first directory that the decode has libtiff read (TiffTags.h) are the tags
// libtiff's reading of the image uses, derived here from libtiff as the client links it, through its
// public interface as its own tools call it: the fields it holds of a directory as its own (what a
// directory of one more entry makes it hold, other than as a custom value), the fields its codecs
// add, and the custom values it asks its tag methods for while it draws a table of forms as the
// decoding library's loader has it draw them. Each kept tag that can change the picture or its
// refusal is shown doing so by a form of the table, hidden as the decode hides a tag; each that
// cannot is named with the reason, and changes nothing where a form carries it; every form is drawn,
// or refused, as the loader draws it.

#include "window/TiffTags.h"

#include "window/DecodeFormsTestSupport.h"

#include "platform/NoiseTestSupport.h"
#include "platform/TestFolder.h"
#include "window/ImageBytes.h"
#include "window/TiffFilesTestSupport.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace TiffTagsTest
{
namespace
{

using Bytes = std::vector<std::uint8_t>;
using TiffFilesTest::Entry;
using TiffFilesTest::kLong;
using TiffFilesTest::kShort;

// libtiff on a file in memory, opened as its own tools open one; what it says of the file is
// counted, not printed.
class Opened
{
public:
    explicit Opened(const Bytes& file) : m_file(file)
    {
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, Said, this);
        TIFFOpenOptionsSetWarningHandlerExtR(options, Said, this);
        m_tiff = TIFFClientOpenExt("form", "r", this, Read, Write, Seek, Close, Size, Map, Unmap, options);
        TIFFOpenOptionsFree(options);
    }
    ~Opened()
    {
        if (m_tiff)
            TIFFClose(m_tiff);
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;

    TIFF* Tiff() const { return m_tiff; }
    int Messages() const { return m_messages; }

    // The tags of the custom values the directory holds.
    std::set<std::uint16_t> CustomValues() const
    {
        std::set<std::uint16_t> tags;
        for (int i = 0; i < TIFFGetTagListCount(m_tiff); ++i)
            tags.insert(std::uint16_t(TIFFGetTagListEntry(m_tiff, i)));
        return tags;
    }

private:
    const Bytes& m_file;
    std::uint64_t m_at = 0;
    int m_messages = 0;
    TIFF* m_tiff = nullptr;

    static int Said(TIFF*, void* user, const char*, const char*, va_list)
    {
        ++static_cast<Opened*>(user)->m_messages;
        return 1;
    }
    static tsize_t Read(thandle_t handle, tdata_t buffer, tsize_t size)
    {
        Opened& opened = *static_cast<Opened*>(handle);
        if (size < 0 || opened.m_at + std::uint64_t(size) > opened.m_file.size())
            return 0;
        std::memcpy(buffer, opened.m_file.data() + opened.m_at, std::size_t(size));
        opened.m_at += std::uint64_t(size);
        return size;
    }
    static tsize_t Write(thandle_t, tdata_t, tsize_t) { return -1; }
    static toff_t Seek(thandle_t handle, toff_t offset, int whence)
    {
        Opened& opened = *static_cast<Opened*>(handle);
        const std::uint64_t to = whence == SEEK_SET   ? offset
                                 : whence == SEEK_CUR ? opened.m_at + offset
                                                      : opened.m_file.size() + offset;
        if (to > opened.m_file.size())
            return toff_t(-1);
        return opened.m_at = to;
    }
    static int Close(thandle_t) { return 0; }
    static toff_t Size(thandle_t handle) { return static_cast<Opened*>(handle)->m_file.size(); }
    static int Map(thandle_t, tdata_t*, toff_t*) { return 0; }
    static void Unmap(thandle_t, tdata_t, toff_t) {}
};

// Whether the directory holds a value of the tag: a place for whatever libtiff gives back of any
// tag (at most a count and three arrays).
bool Holds(TIFF* tiff, std::uint16_t tag)
{
    std::uint64_t given[4] = {};
    return TIFFGetField(tiff, tag, &given[0], &given[1], &given[2], &given[3]) == 1;
}

// Every tag of a directory's entry that libtiff knows on the handle, with libtiff's description of it.
std::map<std::uint16_t, const TIFFField*> KnownTags(TIFF* tiff)
{
    std::map<std::uint16_t, const TIFFField*> known;
    for (std::uint32_t tag = 1; tag <= 0xFFFF; ++tag)
        if (const TIFFField* field = TIFFFindField(tiff, tag, TIFF_ANY))
            known.emplace(std::uint16_t(tag), field);
    return known;
}

// The entries of the file's first directory, and the file with every entry of `tag` there made one
// of FreeOffsets, which libtiff never reads: the tag hidden as the decode hides a tag (TiffFile.h).
std::vector<std::uint16_t> EntryTags(const Bytes& file)
{
    const bool little = file[0] == 'I';
    const std::uint64_t directory = ImageBytes::Uint(file.data() + 4, 4, little);
    const std::uint64_t entries = ImageBytes::Uint(file.data() + directory, 2, little);
    std::vector<std::uint16_t> tags;
    for (std::uint64_t i = 0; i < entries; ++i)
        tags.push_back(std::uint16_t(ImageBytes::Uint(file.data() + directory + 2 + 12 * i, 2, little)));
    return tags;
}

Bytes Hidden(Bytes file, std::uint16_t tag)
{
    const bool little = file[0] == 'I';
    const std::uint64_t directory = ImageBytes::Uint(file.data() + 4, 4, little);
    const std::uint64_t entries = ImageBytes::Uint(file.data() + directory, 2, little);
    for (std::uint64_t i = 0; i < entries; ++i)
    {
        std::uint8_t* entry = file.data() + directory + 2 + 12 * i;
        if (ImageBytes::Uint(entry, 2, little) == tag)
            ImageBytes::PutUint(entry, TIFFTAG_FREEOFFSETS, 2, little);
    }
    return file;
}

// A TIFF of the entries in the order of their tags (libtiff warns of any other order).
Bytes Sorted(std::vector<Entry> entries, const std::vector<Bytes>& blocks)
{
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    return TiffFilesTest::TiffOfEntries(entries, blocks);
}

// A description, which every form holds: libtiff asks its tag methods for a custom value only where
// the directory holds one.
Entry Description()
{
    return {TIFFTAG_IMAGEDESCRIPTION, TIFF_ASCII, {'a', ' ', 'f', 'o', 'r', 'm', 0}};
}

// How libtiff's reading of a directory takes an entry of each tag it knows.

enum class Reading
{
    Own,       // libtiff holds it (or what it says) as a field of its own, or refuses the directory by it
    Custom,    // libtiff holds it as a custom value, as it stands
    NotRead,   // libtiff passes over it, saying nothing
    Undecided, // libtiff said something of every value tried, and held nothing of them
};

// The directory each probe adds one entry to: 8 x 8 of grey and alpha, 8 bits each, in one strip
// of the compression given.
std::vector<Entry> ProbeBase(std::uint16_t compression)
{
    return {{TIFFTAG_IMAGEWIDTH, kShort, {8}},
            {TIFFTAG_IMAGELENGTH, kShort, {8}},
            {TIFFTAG_BITSPERSAMPLE, kShort, {8, 8}},
            {TIFFTAG_COMPRESSION, kShort, {compression}},
            {TIFFTAG_PHOTOMETRIC, kShort, {PHOTOMETRIC_MINISBLACK}},
            {TIFFTAG_STRIPOFFSETS, kLong, {0}, 0},
            {TIFFTAG_SAMPLESPERPIXEL, kShort, {2}},
            {TIFFTAG_ROWSPERSTRIP, kShort, {8}},
            {TIFFTAG_STRIPBYTECOUNTS, kLong, {128}},
            {TIFFTAG_EXTRASAMPLES, kShort, {EXTRASAMPLE_UNASSALPHA}}};
}

Bytes ProbeFile(const std::vector<Entry>& entries)
{
    return Sorted(entries, {Bytes(128, 0x5A)});
}

// The entries tried for a tag, as libtiff describes it: of its type (a SHORT or a DOUBLE where it
// takes any); of its count, or where that varies, of the counts the base's samples and colours make
// (one, a value a sample, a table of 8 bits for one colour or three); every value 1, then 2 (a
// string: `count` - 1 letters).
std::vector<Entry> ProbeEntries(std::uint16_t tag, const TIFFField* field)
{
    std::vector<std::uint16_t> types = {std::uint16_t(TIFFFieldDataType(field))};
    if (types[0] == TIFF_NOTYPE)
        types = {TIFF_SHORT, TIFF_DOUBLE};
    const int readCount = TIFFFieldReadCount(field);
    const std::vector<std::uint32_t> counts = readCount > 0 ? std::vector<std::uint32_t>{std::uint32_t(readCount)}
                                              : readCount == TIFF_SPP
                                                  ? std::vector<std::uint32_t>{2, 1}
                                                  : std::vector<std::uint32_t>{1, 2, 3, 6, 256, 768};
    std::vector<Entry> entries;
    for (const std::uint16_t type : types)
        for (const std::uint32_t count : counts)
            for (const std::uint32_t value : {1u, 2u})
            {
                std::vector<std::uint32_t> values(count, value);
                if (type == TIFF_ASCII)
                {
                    std::fill(values.begin(), values.end(), std::uint32_t('a'));
                    values.back() = 0;
                }
                entries.push_back({tag, type, values});
            }
    return entries;
}

struct Probed
{
    Reading reading = Reading::NotRead;
    std::string how;
};

// What libtiff's reading of the base directory of `compression` makes of one more entry of the tag:
// a directory it refuses, a custom value, or a field of its own (the tag's, or another's that it
// holds for it).
Probed Probe(std::uint16_t compression, std::uint16_t tag, const TIFFField* field,
             const std::map<std::uint16_t, const TIFFField*>& known, const std::set<std::uint16_t>& heldByTheBase)
{
    std::vector<Entry> base = ProbeBase(compression);
    const bool inTheBase =
        std::any_of(base.begin(), base.end(), [tag](const Entry& entry) { return entry.tag == tag; });
    const std::vector<Entry> tried = inTheBase ? std::vector<Entry>{Entry{}} : ProbeEntries(tag, field);
    bool said = false;
    for (const Entry& entry : tried)
    {
        std::vector<Entry> entries = base;
        if (!inTheBase)
            entries.push_back(entry);
        const Bytes file = ProbeFile(entries);
        const Opened opened(file);
        if (!opened.Tiff())
            return {Reading::Own, "refuses the directory by it"};
        const std::set<std::uint16_t> custom = opened.CustomValues();
        if (custom.count(tag))
            return {Reading::Custom, ""};
        if (Holds(opened.Tiff(), tag))
            return {Reading::Own, "holds it"};
        for (const auto& [other, otherField] : known)
            if (other != tag && !custom.count(other) &&
                Holds(opened.Tiff(), other) != (heldByTheBase.count(other) != 0))
                return {Reading::Own, std::string("holds ") + TIFFFieldName(otherField) + " for it"};
        said = said || opened.Messages() > 0;
    }
    return {said ? Reading::Undecided : Reading::NotRead, ""};
}

// The custom values libtiff asks for while it draws a picture.

struct Asking
{
    TIFFVGetMethod parent = nullptr;
    std::set<std::uint32_t> tags;
};

constexpr const char* kAsking = "tags asked for";

int AskedFor(TIFF* tiff, std::uint32_t tag, va_list values)
{
    Asking* asking = static_cast<Asking*>(TIFFGetClientInfo(tiff, kAsking));
    asking->tags.insert(tag);
    return asking->parent(tiff, tag, values);
}

// The tags of a directory's entries that libtiff asks its tag methods for while it draws the file's
// picture as the loader has it drawn (TIFFReadRGBAImageOriented, the top row first), and whether
// the directory holds a custom value (where it holds none libtiff asks for no custom value at all).
// Nothing where libtiff refuses the directory.
std::set<std::uint16_t> AskedWhileDrawn(const Bytes& file, bool* opened, bool* holdsACustomValue)
{
    const Opened reading(file);
    *opened = reading.Tiff() != nullptr;
    if (!*opened)
        return {};
    TIFF* tiff = reading.Tiff();
    *holdsACustomValue = TIFFGetTagListCount(tiff) > 0;
    Asking asking;
    TIFFTagMethods* methods = TIFFAccessTagMethods(tiff);
    asking.parent = methods->vgetfield;
    methods->vgetfield = AskedFor;
    TIFFSetClientInfo(tiff, &asking, kAsking);
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    std::vector<std::uint32_t> pixels(std::size_t(width) * height);
    static_cast<void>(TIFFReadRGBAImageOriented(tiff, width, height, pixels.data(), ORIENTATION_TOPLEFT, 1));
    methods->vgetfield = asking.parent;
    std::set<std::uint16_t> tags;
    for (const std::uint32_t tag : asking.tags)
        if (tag <= 0xFFFF) // beyond are libtiff's pseudo-tags, settings of a handle, never in a file
            tags.insert(std::uint16_t(tag));
    return tags;
}

// The table of forms.

struct Form
{
    std::string name;
    Bytes file;
    std::vector<std::uint16_t> proves = {}; // kept tags whose hiding changes what the loader makes of it
    bool decodes = true;                    // the loader draws it
    // Compared with the loader also at the thresholds lowered, where every tile is read by rows.
    bool alsoByRows = true;
};

// A picture of libtiff's own writing: its size, a description, the fields `set` gives, and every
// strip or tile of noise, or of `fill`'s samples.
Bytes Written(std::uint32_t width, std::uint32_t height, const std::function<void(TIFF*)>& set,
              const std::function<void(std::uint8_t*, std::size_t)>& fill = {}, const char* mode = "w")
{
    MoxPlatform::Testing::TestFolder folder;
    const std::string path = (folder.Path() / "form.tif").string();
    TIFF* tiff = TIFFOpen(path.c_str(), mode);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, "a form");
    set(tiff);
    const bool tiled = TIFFIsTiled(tiff);
    const std::uint32_t pieces = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    const tmsize_t size = tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff);
    Bytes piece(static_cast<std::size_t>(size));
    MoxPlatform::Testing::Noise noise;
    for (std::uint32_t i = 0; i < pieces; ++i)
    {
        if (fill)
            fill(piece.data(), piece.size());
        else
            for (std::uint8_t& sample : piece)
                sample = noise();
        if (tiled)
            TIFFWriteEncodedTile(tiff, i, piece.data(), size);
        else
            TIFFWriteEncodedStrip(tiff, i, piece.data(), size);
    }
    TIFFClose(tiff);
    return MoxPlatform::Testing::ReadWholeFile<Bytes>(path);
}

// The fields of a picture of `samples` samples of `bits` each, in strips of 8 rows.
std::function<void(TIFF*)> Layout(int samples, int bits, int photometric, int compression,
                                  const std::function<void(TIFF*)>& more = {})
{
    return [=](TIFF* tiff) {
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8);
        if (more)
            more(tiff);
    };
}

// Floating-point samples between 0 and 1, for the LogL and LogLuv compressions.
void FloatSamples(std::uint8_t* bytes, std::size_t size)
{
    MoxPlatform::Testing::Noise noise;
    for (std::size_t i = 0; i + sizeof(float) <= size; i += sizeof(float))
    {
        const float value = float(noise()) / 255.0f;
        std::memcpy(bytes + i, &value, sizeof value);
    }
}

Bytes NoiseBytes(std::size_t size, std::uint32_t seed = 12345)
{
    Bytes bytes(size);
    MoxPlatform::Testing::Noise noise{seed};
    for (std::uint8_t& byte : bytes)
        byte = noise();
    return bytes;
}

// An uncompressed picture of 24 x 16 in one strip, entry by entry, of the entries given beside (or
// in place of) its layout's.
Bytes OfEntries(std::uint32_t samples, std::uint32_t bits, std::uint32_t photometric, const std::vector<Entry>& more)
{
    const std::uint32_t bytes = 24 * 16 * samples * bits / 8;
    std::vector<Entry> entries = {{TIFFTAG_IMAGEWIDTH, kShort, {24}},
                                  {TIFFTAG_IMAGELENGTH, kShort, {16}},
                                  {TIFFTAG_BITSPERSAMPLE, kShort, std::vector<std::uint32_t>(samples, bits)},
                                  {TIFFTAG_COMPRESSION, kShort, {COMPRESSION_NONE}},
                                  {TIFFTAG_PHOTOMETRIC, kShort, {photometric}},
                                  Description(),
                                  {TIFFTAG_STRIPOFFSETS, kLong, {0}, 0},
                                  {TIFFTAG_SAMPLESPERPIXEL, kShort, {samples}},
                                  {TIFFTAG_ROWSPERSTRIP, kShort, {16}},
                                  {TIFFTAG_STRIPBYTECOUNTS, kLong, {bytes}}};
    for (const Entry& entry : more)
    {
        std::erase_if(entries, [&](const Entry& given) { return given.tag == entry.tag; });
        entries.push_back(entry);
    }
    return Sorted(entries, {NoiseBytes(bytes)});
}

// A baseline JPEG stream's parts, as the old JPEG compression's tags give them: its segments up to
// and with its scan's header, its entropy-coded data (to its end), and its tables, each as a tag
// gives it (64 quantisation values; 16 counts of codes and the values of a Huffman table).
struct JpegParts
{
    Bytes header, scan;
    std::vector<Bytes> quantisation, dc, ac;
};

JpegParts PartsOf(const Bytes& jpeg)
{
    JpegParts parts;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size())
    {
        const std::uint8_t marker = jpeg[at + 1];
        const std::size_t length = std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        const std::uint8_t* segment = jpeg.data() + at + 4;
        if (marker == 0xDB)
            for (std::size_t table = 0; table + 65 <= length - 2; table += 65)
                parts.quantisation.emplace_back(segment + table + 1, segment + table + 65);
        if (marker == 0xC4)
            for (std::size_t table = 0; table + 17 <= length - 2;)
            {
                std::size_t codes = 0;
                for (int i = 1; i <= 16; ++i)
                    codes += segment[table + std::size_t(i)];
                (segment[table] >> 4 ? parts.ac : parts.dc)
                    .emplace_back(segment + table + 1, segment + table + 17 + codes);
                table += 17 + codes;
            }
        if (marker == 0xDA)
        {
            parts.header.assign(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(at + 2 + length));
            parts.scan.assign(jpeg.begin() + std::ptrdiff_t(at + 2 + length), jpeg.end());
            break;
        }
        at += 2 + length;
    }
    return parts;
}

// A picture of the old JPEG compression, YCbCr 2 x 2 of 32 x 32, of the entries given beside its
// layout's, and the blocks they point at.
Bytes OldJpeg(const std::vector<Entry>& more, const std::vector<Bytes>& blocks)
{
    std::vector<Entry> entries = {{TIFFTAG_IMAGEWIDTH, kShort, {32}},
                                  {TIFFTAG_IMAGELENGTH, kShort, {32}},
                                  {TIFFTAG_BITSPERSAMPLE, kShort, {8, 8, 8}},
                                  {TIFFTAG_COMPRESSION, kShort, {COMPRESSION_OJPEG}},
                                  {TIFFTAG_PHOTOMETRIC, kShort, {PHOTOMETRIC_YCBCR}},
                                  Description(),
                                  {TIFFTAG_SAMPLESPERPIXEL, kShort, {3}},
                                  {TIFFTAG_ROWSPERSTRIP, kShort, {32}},
                                  {TIFFTAG_YCBCRSUBSAMPLING, kShort, {2, 2}}};
    entries.insert(entries.end(), more.begin(), more.end());
    return Sorted(entries, blocks);
}

// The tables' entries of the old JPEG compression, each component's table at its own offset (the
// chroma components sharing theirs), the blocks from `first` on: the quantisation tables, then the
// DC and the AC tables, as TablesBlocks gives them.
std::vector<Entry> TablesEntries(std::uint32_t procedure, int first)
{
    return {{TIFFTAG_JPEGPROC, kShort, {procedure}},
            {TIFFTAG_JPEGQTABLES, kLong, {0, 0, 0}, first},
            {TIFFTAG_JPEGDCTABLES, kLong, {0, 0, 0}, first + 3},
            {TIFFTAG_JPEGACTABLES, kLong, {0, 0, 0}, first + 6}};
}

std::vector<Bytes> TablesBlocks(const JpegParts& parts)
{
    return {parts.quantisation[0], parts.quantisation[1], parts.quantisation[1], parts.dc[0], parts.dc[1],
            parts.dc[1],           parts.ac[0],           parts.ac[1],           parts.ac[1]};
}

// RGB of 32 x 32 in deflated tiles of 16 x 16 in separate planes, of `depth` slices in tiles of
// `tileDepth` (its entry left out where `tileDepthGiven` is false).
Bytes TilesOfSlices(std::uint32_t depth, std::uint32_t tileDepth, bool tileDepthGiven)
{
    const std::uint32_t tiles = 3 * 4 * (depth / tileDepth), tileBytes = 16 * 16 * tileDepth;
    std::vector<Bytes> blocks;
    std::vector<std::uint32_t> counts;
    for (std::uint32_t i = 0; i < tiles; ++i)
    {
        const Bytes samples = NoiseBytes(tileBytes, 100 + i);
        uLongf size = compressBound(tileBytes);
        Bytes deflated(size);
        compress2(deflated.data(), &size, samples.data(), tileBytes, 6);
        deflated.resize(size);
        blocks.push_back(deflated);
        counts.push_back(std::uint32_t(size));
    }
    std::vector<Entry> entries = {{TIFFTAG_IMAGEWIDTH, kShort, {32}},
                                  {TIFFTAG_IMAGELENGTH, kShort, {32}},
                                  {TIFFTAG_BITSPERSAMPLE, kShort, {8, 8, 8}},
                                  {TIFFTAG_COMPRESSION, kShort, {COMPRESSION_ADOBE_DEFLATE}},
                                  {TIFFTAG_PHOTOMETRIC, kShort, {PHOTOMETRIC_RGB}},
                                  Description(),
                                  {TIFFTAG_SAMPLESPERPIXEL, kShort, {3}},
                                  {TIFFTAG_PLANARCONFIG, kShort, {PLANARCONFIG_SEPARATE}},
                                  {TIFFTAG_TILEWIDTH, kShort, {16}},
                                  {TIFFTAG_TILELENGTH, kShort, {16}},
                                  {TIFFTAG_TILEOFFSETS, kLong, std::vector<std::uint32_t>(tiles), 0},
                                  {TIFFTAG_TILEBYTECOUNTS, kLong, counts},
                                  {TIFFTAG_IMAGEDEPTH, kLong, {depth}}};
    if (tileDepthGiven)
        entries.push_back({TIFFTAG_TILEDEPTH, kLong, {tileDepth}});
    return Sorted(entries, blocks);
}

std::vector<Form> Forms()
{
    std::vector<Form> forms;
    auto add = [&](Form form) { forms.push_back(std::move(form)); };
    const std::uint32_t w = 24, h = 16;

    // Photometrics, the layout, orientation and alpha, by libtiff's writer.
    add({"grey, min-is-white",
         Written(w, h, Layout(1, 8, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE)),
         {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_BITSPERSAMPLE, TIFFTAG_PHOTOMETRIC, TIFFTAG_STRIPOFFSETS,
          TIFFTAG_STRIPBYTECOUNTS}});
    add({"grey, min-is-black, 4 bits", Written(w, h, Layout(1, 4, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE))});
    add({"grey, signed samples", Written(w, h, Layout(1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, [](TIFF* t) {
                                             TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_INT);
                                         }))});
    add({"16-bit grey of floating-point samples",
         Written(w, h,
                 Layout(1, 16, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE,
                        [](TIFF* t) { TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP); })),
         {TIFFTAG_SAMPLEFORMAT},
         false});
    add({"RGB, LZW with horizontal differencing",
         Written(w, h,
                 Layout(3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW,
                        [](TIFF* t) { TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL); })),
         {TIFFTAG_COMPRESSION, TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_ROWSPERSTRIP, TIFFTAG_PREDICTOR}});
    add({"16-bit RGB, big-endian, deflate with differencing",
         Written(w, h,
                 Layout(3, 16, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE,
                        [](TIFF* t) { TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL); }),
                 {}, "wb")});
    add({"RGB, oriented bottom-right",
         Written(w, h,
                 Layout(3, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE,
                        [](TIFF* t) { TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_BOTRIGHT); })),
         {TIFFTAG_ORIENTATION}});
    add({"RGB in separate planes, deflate",
         Written(w, h,
                 Layout(3, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE,
                        [](TIFF* t) { TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE); })),
         {TIFFTAG_PLANARCONFIG}});
    add({"RGBA, unassociated alpha",
         Written(w, h,
                 Layout(4, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE,
                        [](TIFF* t) {
                            const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
                            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
                        })),
         {TIFFTAG_EXTRASAMPLES}});
    add({"16-bit RGBA, associated alpha, LZMA",
         Written(w, h, Layout(4, 16, PHOTOMETRIC_RGB, COMPRESSION_LZMA, [](TIFF* t) {
                     const std::uint16_t extra = EXTRASAMPLE_ASSOCALPHA;
                     TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
                 }))});
    add({"grey with alpha by the Matteing tag",
         OfEntries(2, 8, PHOTOMETRIC_MINISBLACK, {{TIFFTAG_MATTEING, kShort, {1}}}),
         {TIFFTAG_MATTEING}});
    add({"8-bit palette, PackBits",
         Written(w, h,
                 Layout(1, 8, PHOTOMETRIC_PALETTE, COMPRESSION_PACKBITS,
                        [](TIFF* t) {
                            std::vector<std::uint16_t> red(256), green(256), blue(256);
                            for (std::uint32_t i = 0; i < 256; ++i)
                            {
                                red[i] = std::uint16_t(i * 257);
                                green[i] = std::uint16_t((255 - i) * 257);
                                blue[i] = std::uint16_t((i * 7 % 256) * 257);
                            }
                            TIFFSetField(t, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
                        })),
         {TIFFTAG_COLORMAP}});
    // Raw YCbCr of a sampling other than libtiff's default (2 x 2), of coefficients and a range other
    // than its defaults, sited co-sited.
    add({"raw YCbCr 2 x 1, Rec. 709 coefficients, studio range",
         Written(w, h,
                 Layout(3, 8, PHOTOMETRIC_YCBCR, COMPRESSION_NONE,
                        [](TIFF* t) {
                            TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 2, 1);
                            TIFFSetField(t, TIFFTAG_YCBCRPOSITIONING, YCBCRPOSITION_COSITED);
                            float coefficients[3] = {0.2126f, 0.7152f, 0.0722f};
                            TIFFSetField(t, TIFFTAG_YCBCRCOEFFICIENTS, coefficients);
                            float range[6] = {16, 235, 128, 240, 128, 240};
                            TIFFSetField(t, TIFFTAG_REFERENCEBLACKWHITE, range);
                        })),
         {TIFFTAG_YCBCRSUBSAMPLING, TIFFTAG_YCBCRCOEFFICIENTS, TIFFTAG_REFERENCEBLACKWHITE}});
    add({"CMYK", Written(w, h, Layout(4, 8, PHOTOMETRIC_SEPARATED, COMPRESSION_NONE, [](TIFF* t) {
                             TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
                         }))});
    add({"separated, of inks other than CMYK",
         Written(w, h,
                 Layout(4, 8, PHOTOMETRIC_SEPARATED, COMPRESSION_NONE,
                        [](TIFF* t) { TIFFSetField(t, TIFFTAG_INKSET, INKSET_MULTIINK); })),
         {TIFFTAG_INKSET},
         false});
    add({"CIELab, a white point other than D65",
         Written(w, h,
                 Layout(3, 8, PHOTOMETRIC_CIELAB, COMPRESSION_NONE,
                        [](TIFF* t) {
                            float white[2] = {0.3457f, 0.3585f};
                            TIFFSetField(t, TIFFTAG_WHITEPOINT, white);
                        })),
         {TIFFTAG_WHITEPOINT}});
    add({"ICCLab", Written(w, h, Layout(3, 8, PHOTOMETRIC_ICCLAB, COMPRESSION_NONE)), {}, false});
    add({"ITULab", Written(w, h, Layout(3, 8, PHOTOMETRIC_ITULAB, COMPRESSION_NONE)), {}, false});
    for (const auto& [name, photometric, samples, compression] : std::vector<std::tuple<const char*, int, int, int>>{
             {"LogL", PHOTOMETRIC_LOGL, 1, COMPRESSION_SGILOG},
             {"LogLuv", PHOTOMETRIC_LOGLUV, 3, COMPRESSION_SGILOG},
             {"LogLuv of 24 bits", PHOTOMETRIC_LOGLUV, 3, COMPRESSION_SGILOG24}})
        add({name, Written(w, h,
                           Layout(samples, 32, photometric, compression,
                                  [](TIFF* t) {
                                      TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
                                      TIFFSetField(t, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
                                  }),
                           FloatSamples)});
    add({"16-bit grey of floating-point samples by the DataType tag",
         OfEntries(1, 16, PHOTOMETRIC_MINISBLACK, {{TIFFTAG_DATATYPE, kShort, {3}}}),
         {TIFFTAG_DATATYPE},
         false});
    // Values libtiff reads a sample at a time, and refuses the directory where they differ, or are
    // not one for each sample.
    add({"RGB, a minimum sample value for each sample, differing",
         OfEntries(3, 8, PHOTOMETRIC_RGB, {{TIFFTAG_MINSAMPLEVALUE, kShort, {0, 1, 2}}}),
         {TIFFTAG_MINSAMPLEVALUE},
         false});
    add({"RGB, a maximum sample value for each sample, differing",
         OfEntries(3, 8, PHOTOMETRIC_RGB, {{TIFFTAG_MAXSAMPLEVALUE, kShort, {255, 254, 253}}}),
         {TIFFTAG_MAXSAMPLEVALUE},
         false});
    add({"RGB, one smallest sample value for three samples",
         OfEntries(3, 8, PHOTOMETRIC_RGB, {{TIFFTAG_SMINSAMPLEVALUE, TIFF_DOUBLE, {0}}}),
         {TIFFTAG_SMINSAMPLEVALUE},
         false});
    add({"RGB, one largest sample value for three samples",
         OfEntries(3, 8, PHOTOMETRIC_RGB, {{TIFFTAG_SMAXSAMPLEVALUE, TIFF_DOUBLE, {255}}}),
         {TIFFTAG_SMAXSAMPLEVALUE},
         false});
    add({"RGB, the smallest and largest sample values of each sample",
         OfEntries(3, 8, PHOTOMETRIC_RGB,
                   {{TIFFTAG_SMINSAMPLEVALUE, TIFF_DOUBLE, {0, 0, 0}},
                    {TIFFTAG_SMAXSAMPLEVALUE, TIFF_DOUBLE, {255, 255, 255}}})});

    // Bilevel pictures, fax compressions and their options.
    add({"bilevel, uncompressed, the lowest bit first",
         Written(64, h,
                 Layout(1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE,
                        [](TIFF* t) { TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB); })),
         {TIFFTAG_FILLORDER}});
    add({"CCITT G3, two-dimensional, and a receiver's account of bad lines",
         Written(64, h,
                 Layout(1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3,
                        [](TIFF* t) {
                            TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING);
                            TIFFSetField(t, TIFFTAG_BADFAXLINES, 2);
                            TIFFSetField(t, TIFFTAG_CLEANFAXDATA, CLEANFAXDATA_REGENERATED);
                            TIFFSetField(t, TIFFTAG_CONSECUTIVEBADFAXLINES, 1);
                        })),
         {TIFFTAG_GROUP3OPTIONS}});
    add({"CCITT G3, the lowest bit first",
         Written(64, h, Layout(1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3, [](TIFF* t) {
                     TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
                 }))});
    add({"CCITT G4, its options given",
         Written(64, h, Layout(1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, [](TIFF* t) {
                     TIFFSetField(t, TIFFTAG_GROUP4OPTIONS, 0);
                 }))});
    add({"CCITT modified Huffman", Written(64, h, Layout(1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTRLE))});

    // JPEG: the new compression's tables, and the old compression's stream where its tags give it.
    add({"JPEG YCbCr, its tables in the JPEGTables tag",
         Written(32, 32,
                 Layout(3, 8, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG,
                        [](TIFF* t) {
                            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
                            TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
                        })),
         {TIFFTAG_JPEGTABLES}});
    add({"JPEG grey, its tables in the JPEGTables tag",
         Written(32, 32, Layout(1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_JPEG, [](TIFF* t) {
                     TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
                 }))});
    {
        const Bytes jpeg = DecodeFormsTest::EncodeJpeg({.name = "", .width = 32, .height = 32});
        const JpegParts parts = PartsOf(jpeg);
        const auto size = [](const Bytes& bytes) { return std::uint32_t(bytes.size()); };
        add({"old JPEG, the stream whole in its strip",
             OldJpeg({{TIFFTAG_STRIPOFFSETS, kLong, {0}, 0}, {TIFFTAG_STRIPBYTECOUNTS, kLong, {size(jpeg)}}}, {jpeg})});
        add({"old JPEG, its header where JPEGInterchangeFormat says, its strip the scan",
             OldJpeg({{TIFFTAG_STRIPOFFSETS, kLong, {0}, 1},
                      {TIFFTAG_STRIPBYTECOUNTS, kLong, {size(parts.scan)}},
                      {TIFFTAG_JPEGIFOFFSET, kLong, {0}, 0},
                      {TIFFTAG_JPEGIFBYTECOUNT, kLong, {size(parts.header)}}},
                     {parts.header, parts.scan}),
             {TIFFTAG_JPEGIFOFFSET}});
        add({"old JPEG, its header where JPEGInterchangeFormat says, cut short by its length",
             OldJpeg({{TIFFTAG_STRIPOFFSETS, kLong, {0}, 1},
                      {TIFFTAG_STRIPBYTECOUNTS, kLong, {size(parts.scan)}},
                      {TIFFTAG_JPEGIFOFFSET, kLong, {0}, 0},
                      {TIFFTAG_JPEGIFBYTECOUNT, kLong, {100}}},
                     {parts.header, parts.scan}),
             {TIFFTAG_JPEGIFBYTECOUNT},
             false});
        std::vector<Entry> tables = TablesEntries(1, 1);
        tables.push_back({TIFFTAG_STRIPOFFSETS, kLong, {0}, 0});
        tables.push_back({TIFFTAG_STRIPBYTECOUNTS, kLong, {size(parts.scan)}});
        std::vector<Bytes> blocks = {parts.scan};
        for (const Bytes& table : TablesBlocks(parts))
            blocks.push_back(table);
        add({"old JPEG, its tables in its tags, its strip the scan",
             OldJpeg(tables, blocks),
             {TIFFTAG_JPEGQTABLES, TIFFTAG_JPEGDCTABLES, TIFFTAG_JPEGACTABLES}});
        // A restart marker after every block: the interval only the tag gives.
        const Bytes restarted =
            DecodeFormsTest::EncodeJpeg({.name = "", .width = 32, .height = 32, .restartBlocks = 1});
        const JpegParts restartedParts = PartsOf(restarted);
        std::vector<Entry> restartedTables = TablesEntries(1, 1);
        restartedTables.push_back({TIFFTAG_STRIPOFFSETS, kLong, {0}, 0});
        restartedTables.push_back({TIFFTAG_STRIPBYTECOUNTS, kLong, {size(restartedParts.scan)}});
        restartedTables.push_back({TIFFTAG_JPEGRESTARTINTERVAL, kShort, {1}});
        std::vector<Bytes> restartedBlocks = {restartedParts.scan};
        for (const Bytes& table : TablesBlocks(restartedParts))
            restartedBlocks.push_back(table);
        add({"old JPEG, its tables and restart interval in its tags",
             OldJpeg(restartedTables, restartedBlocks),
             {TIFFTAG_JPEGRESTARTINTERVAL}});
    }

    // Other compressions, tiles and slices.
    add({"tiles, ZSTD",
         Written(40, 40,
                 [](TIFF* t) {
                     TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
                     TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
                     TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
                     TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ZSTD);
                     TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
                     TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
                 }),
         {TIFFTAG_TILEWIDTH, TIFFTAG_TILELENGTH, TIFFTAG_TILEOFFSETS, TIFFTAG_TILEBYTECOUNTS}});
    // libtiff finds a plane's tiles after every slice of the plane before it. Of a tile of two
    // slices it decodes zeros (TIFFReadEncodedTile gives them, saying nothing), and draws the picture
    // black; the decode's reading of a tile by rows (a tile of over a million pixels) reads the
    // tile's first slice.
    add({"tiles of one slice each, in separate planes of two slices",
         TilesOfSlices(2, 1, false),
         {TIFFTAG_IMAGEDEPTH}});
    add({"tiles of two slices each, in separate planes of two slices",
         TilesOfSlices(2, 2, true),
         {TIFFTAG_TILEDEPTH},
         true,
         false});
    add({"LERC, its blocks deflated",
         Written(w, h,
                 Layout(1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_LERC,
                        [](TIFF* t) { TIFFSetField(t, TIFFTAG_LERC_ADD_COMPRESSION, LERC_ADD_COMPRESSION_DEFLATE); })),
         {TIFFTAG_LERC_PARAMETERS}});
    add({"WebP", Written(w, h, Layout(3, 8, PHOTOMETRIC_RGB, COMPRESSION_WEBP))});
    add({"PixarLog", Written(w, h, Layout(3, 8, PHOTOMETRIC_RGB, COMPRESSION_PIXARLOG, [](TIFF* t) {
                                 TIFFSetField(t, TIFFTAG_PIXARLOGDATAFMT, PIXARLOGDATAFMT_8BIT);
                             }))});

    // What libtiff holds of a picture and never draws by.
    std::vector<std::uint32_t> transfer(256);
    for (std::uint32_t i = 0; i < 256; ++i)
        transfer[i] = 255 * i;
    add({"RGB, and every field that cannot change it",
         OfEntries(3, 8, PHOTOMETRIC_RGB,
                   {{TIFFTAG_SUBFILETYPE, kLong, {0}},
                    {TIFFTAG_THRESHHOLDING, kShort, {THRESHHOLD_HALFTONE}},
                    {TIFFTAG_XRESOLUTION, TIFF_RATIONAL, {72}},
                    {TIFFTAG_YRESOLUTION, TIFF_RATIONAL, {96}},
                    {TIFFTAG_XPOSITION, TIFF_RATIONAL, {1}},
                    {TIFFTAG_YPOSITION, TIFF_RATIONAL, {2}},
                    {TIFFTAG_RESOLUTIONUNIT, kShort, {RESUNIT_INCH}},
                    {TIFFTAG_PAGENUMBER, kShort, {0, 1}},
                    {TIFFTAG_TRANSFERFUNCTION, kShort, transfer},
                    {TIFFTAG_HALFTONEHINTS, kShort, {0, 255}},
                    {TIFFTAG_SUBIFD, kLong, {8}},
                    {TIFFTAG_INKNAMES, TIFF_ASCII, {'c', 0, 'm', 0, 'y', 0}},
                    {TIFFTAG_NUMBEROFINKS, kShort, {3}}})});
    {
        const Bytes jpeg = DecodeFormsTest::EncodeJpeg({.name = "", .width = 32, .height = 32});
        const JpegParts parts = PartsOf(jpeg);
        std::vector<Entry> tables = TablesEntries(JPEGPROC_LOSSLESS, 1);
        tables.push_back({TIFFTAG_STRIPOFFSETS, kLong, {0}, 0});
        tables.push_back({TIFFTAG_STRIPBYTECOUNTS, kLong, {std::uint32_t(parts.scan.size())}});
        std::vector<Bytes> blocks = {parts.scan};
        for (const Bytes& table : TablesBlocks(parts))
            blocks.push_back(table);
        add({"old JPEG of tables in its tags, its procedure said to be lossless", OldJpeg(tables, blocks)});
    }
    return forms;
}

// Kept tags that cannot change the picture or its refusal, and why: libtiff holds them, and its
// reading of the image draws by none of them. Where a form carries one, hiding it changes nothing.
const std::map<std::uint16_t, const char*>& Inert()
{
    static const std::map<std::uint16_t, const char*> inert = {
        {TIFFTAG_SUBFILETYPE, "what the picture is among the file's pictures: the first is drawn whatever it is"},
        {TIFFTAG_THRESHHOLDING, "how a bilevel picture was made"},
        {TIFFTAG_XRESOLUTION, "the size on paper"},
        {TIFFTAG_YRESOLUTION, "the size on paper"},
        {TIFFTAG_RESOLUTIONUNIT, "the size on paper"},
        {TIFFTAG_XPOSITION, "the place on paper"},
        {TIFFTAG_YPOSITION, "the place on paper"},
        {TIFFTAG_PAGENUMBER, "the place among pages"},
        {TIFFTAG_HALFTONEHINTS, "how to print it"},
        {TIFFTAG_TRANSFERFUNCTION, "libtiff's RGBA interface draws the samples as they are"},
        {TIFFTAG_SUBIFD, "other pictures' directories, never read for the first"},
        {TIFFTAG_INKNAMES, "the inks' names: separated pictures are drawn by their ink set"},
        {TIFFTAG_NUMBEROFINKS, "the inks' count: separated pictures are drawn by their ink set"},
        {TIFFTAG_YCBCRPOSITIONING, "libtiff upsamples chroma the same wherever it is sited"},
        {TIFFTAG_GROUP4OPTIONS, "libtiff's G4 decoder has no option to follow (no uncompressed mode)"},
        {TIFFTAG_BADFAXLINES, "a fax receiver's account of what it received"},
        {TIFFTAG_CLEANFAXDATA, "a fax receiver's account of what it received"},
        {TIFFTAG_CONSECUTIVEBADFAXLINES, "a fax receiver's account of what it received"},
        {TIFFTAG_JPEGPROC, "libtiff's old JPEG reading decodes what the stream says, as baseline"},
    };
    return inert;
}

// The derivation.

struct Derived
{
    std::map<std::uint16_t, std::string> names;
    std::map<std::uint16_t, std::string> kept; // each kept tag, and why
    std::set<std::uint16_t> custom, notRead;
    std::vector<std::string> undecided, formsWithoutACustomValue;
};

Derived Derive(const std::vector<Form>& forms)
{
    Derived derived;
    auto keep = [&](std::uint16_t tag, const std::string& why) { derived.kept.emplace(tag, why); };

    const Bytes plain = ProbeFile(ProbeBase(COMPRESSION_NONE));
    const Opened plainOpened(plain);
    EXPECT_NE(plainOpened.Tiff(), nullptr);
    if (!plainOpened.Tiff())
        return derived;
    const std::map<std::uint16_t, const TIFFField*> plainKnown = KnownTags(plainOpened.Tiff());

    TIFFCodec* codecs = TIFFGetConfiguredCODECs();
    for (const TIFFCodec* codec = codecs; codec && codec->name; ++codec)
    {
        SCOPED_TRACE(codec->name);
        const Bytes base = ProbeFile(ProbeBase(codec->scheme));
        const Opened opened(base);
        EXPECT_NE(opened.Tiff(), nullptr) << "libtiff reads the probes' directory";
        if (!opened.Tiff())
            continue;
        const std::map<std::uint16_t, const TIFFField*> known = KnownTags(opened.Tiff());
        const std::set<std::uint16_t> baseCustom = opened.CustomValues();
        std::set<std::uint16_t> heldByTheBase;
        for (const auto& [tag, field] : known)
        {
            derived.names.emplace(tag, TIFFFieldName(field));
            if (!baseCustom.count(tag) && Holds(opened.Tiff(), tag))
                heldByTheBase.insert(tag);
        }
        for (const auto& [tag, field] : known)
        {
            // A field the codec adds (or gives anew): its decoding's own.
            const auto plainField = plainKnown.find(tag);
            if (plainField == plainKnown.end() || plainField->second != field)
                keep(tag, std::string("a field of the ") + codec->name + " codec");
            const Probed probed = Probe(codec->scheme, tag, field, known, heldByTheBase);
            switch (probed.reading)
            {
            case Reading::Own:
                keep(tag, "libtiff " + probed.how);
                break;
            case Reading::Custom:
                derived.custom.insert(tag);
                break;
            case Reading::NotRead:
                derived.notRead.insert(tag);
                break;
            case Reading::Undecided:
                derived.undecided.push_back(std::string(TIFFFieldName(field)) + " (" + codec->name + ")");
                break;
            }
        }
    }
    _TIFFfree(codecs);

    for (const Form& form : forms)
    {
        bool opened = false, holdsACustomValue = false;
        for (const std::uint16_t tag : AskedWhileDrawn(form.file, &opened, &holdsACustomValue))
            keep(tag, "asked for while libtiff draws \"" + form.name + "\"");
        if (opened && !holdsACustomValue)
            derived.formsWithoutACustomValue.push_back(form.name);
    }
    return derived;
}

std::string NameOf(const Derived& derived, std::uint16_t tag)
{
    const auto name = derived.names.find(tag);
    return std::to_string(tag) + " (" + (name == derived.names.end() ? "unknown to libtiff" : name->second) + ")";
}

// The list the decode keeps is the list derived from libtiff: every tag libtiff holds of a directory
// as its own or as its codecs', and every custom value its drawing of a form asks for; no other
// (a custom value it never asks for, a tag it passes over or does not know). Printed as derived.
TEST(TiffTags, TheTagsReadForTheImageAreTheTagsLibtiffsReadingOfTheImageUses)
{
    const std::vector<Form> forms = Forms();
    const Derived derived = Derive(forms);
    for (const std::string& tag : derived.undecided)
        ADD_FAILURE() << tag << ": libtiff held no value tried of it, and said something of each";
    for (const std::string& form : derived.formsWithoutACustomValue)
        ADD_FAILURE() << "\"" << form << "\" holds no custom value: libtiff asks for none while it draws it";
    // What hiding is for stays hidden: a file's words about itself, which may be megabytes.
    for (const std::uint16_t tag : {TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_ICCPROFILE, TIFFTAG_XMLPACKET, TIFFTAG_PHOTOSHOP})
    {
        EXPECT_TRUE(derived.custom.count(tag)) << NameOf(derived, tag) << " is held as a custom value";
        EXPECT_FALSE(derived.kept.count(tag)) << NameOf(derived, tag) << " is kept";
    }
    const std::string version = TIFFGetVersion();
    std::printf("%s: %zu tags known, %zu kept, %zu held as custom values, %zu passed over\n",
                version.substr(0, version.find('\n')).c_str(), derived.names.size(), derived.kept.size(),
                derived.custom.size(), derived.notRead.size());
    for (const auto& [tag, why] : derived.kept)
        std::printf("  %s: %s\n", NameOf(derived, tag).c_str(), why.c_str());
    for (std::uint32_t tag = 0; tag <= 0xFFFF; ++tag)
    {
        const auto derivedTag = derived.kept.find(std::uint16_t(tag));
        const bool kept = TiffTags::ReadForTheImage(std::uint16_t(tag));
        if (derivedTag != derived.kept.end() && !kept)
            ADD_FAILURE() << NameOf(derived, std::uint16_t(tag)) << " is hidden, where " << derivedTag->second;
        if (derivedTag == derived.kept.end() && kept)
            ADD_FAILURE() << NameOf(derived, std::uint16_t(tag))
                          << " is kept, where libtiff's reading of the image does not use it";
    }
}

// Every form is drawn, or refused, as the loader draws it; each kept tag is shown changing what the
// loader makes of a form where hidden, or is one of those that cannot (Inert), and hiding those
// where a form carries them changes nothing.
TEST(TiffTags, EachKeptTagChangesAFormsPictureOrRefusalWhereHiddenOrCannot)
{
    std::map<std::uint16_t, std::string> proved;
    std::set<std::uint16_t> inertCarried;
    for (const Form& form : Forms())
    {
        SCOPED_TRACE(form.name);
        const DecodeFormsTest::Result loader = DecodeFormsTest::LoaderResult(form.file, "tiff", SIZE_MAX);
        EXPECT_EQ(loader.decoded, form.decodes) << "the loader draws it";
        if (form.alsoByRows)
            DecodeFormsTest::ExpectAsTheLoader(form.file, "tiff", form.decodes);
        else
            EXPECT_EQ(DecodeFormsTest::OurResult(form.file), loader);
        const std::vector<std::uint16_t> carried = EntryTags(form.file);
        for (const std::uint16_t tag : carried)
        {
            const bool proves = std::count(form.proves.begin(), form.proves.end(), tag) > 0;
            if (!proves && !Inert().count(tag))
                continue;
            if (!proves)
                inertCarried.insert(tag);
            const bool changes = !(DecodeFormsTest::LoaderResult(Hidden(form.file, tag), "tiff", SIZE_MAX) == loader);
            if (proves)
            {
                EXPECT_TRUE(changes) << "hiding " << tag << " changes nothing";
                if (changes)
                    proved.emplace(tag, form.name);
            }
            else
            {
                EXPECT_FALSE(changes) << "hiding " << tag << " changes what the loader makes of it";
            }
        }
        for (const std::uint16_t tag : form.proves)
        {
            EXPECT_TRUE(std::count(carried.begin(), carried.end(), tag)) << "it carries " << tag;
            EXPECT_TRUE(TiffTags::ReadForTheImage(tag)) << tag << " is kept";
        }
    }
    for (std::uint32_t tag = 0; tag <= 0xFFFF; ++tag)
    {
        if (!TiffTags::ReadForTheImage(std::uint16_t(tag)))
            continue;
        const bool inert = Inert().count(std::uint16_t(tag)) > 0, shown = proved.count(std::uint16_t(tag)) > 0;
        EXPECT_TRUE(inert || shown) << tag << " is kept, and no form shows it changing the picture or its refusal";
        EXPECT_FALSE(inert && shown) << tag << " is said to change nothing, and changes \""
                                     << proved[std::uint16_t(tag)] << "\"";
    }
    for (const auto& [tag, why] : Inert())
    {
        EXPECT_TRUE(TiffTags::ReadForTheImage(tag)) << tag << " (" << why << ") is said to be kept";
        EXPECT_TRUE(inertCarried.count(tag)) << tag << " (" << why << ") is carried by no form";
    }
    for (const auto& [tag, form] : proved)
        std::printf("  %u changes \"%s\" where hidden\n", unsigned(tag), form.c_str());
}

} // namespace
} // namespace TiffTagsTest
