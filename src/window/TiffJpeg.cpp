#include "window/TiffJpeg.h"

#include "window/DecodeWork.h"
#include "window/JpegSegments.h"

// libjpeg's header wants the standard library's FILE first.
#include <cstdio>
#include <jpeglib.h>
// After it: libjpeg's messages.
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <vector>

namespace TiffJpeg
{

struct ErrorManager
{
    jpeg_error_mgr pub; // first: libjpeg knows the manager by it
    std::jmp_buf jump;
};

namespace
{

// What a strip's or tile's bytes are read up to, as libtiff reads them: all the directory gives
// it, but no more than ten times what it decodes to where that is over a mebibyte.
std::uint64_t StoredBytes(TIFF* tiff, std::uint32_t piece)
{
    std::uint64_t count = TIFFGetStrileByteCount(tiff, piece);
    const std::uint64_t pieceBytes = std::uint64_t(TIFFIsTiled(tiff) ? TIFFTileSize64(tiff) : TIFFStripSize64(tiff));
    if (count > (std::uint64_t(1) << 20) && pieceBytes != 0 && (count - 4096) / 10 > pieceBytes)
        count = pieceBytes * 10 + 4096;
    return count;
}

// The bounds of the walks of the streams' headers (Inspect): the bytes of a stream walked for its
// frame header at most, those walked in all (a walk costs kLeastWalk at least), and how often
// the walks check the decode's stop.
constexpr std::uint64_t kFrameWindow = std::uint64_t(64) << 10;
constexpr std::uint64_t kWalkBytes = std::uint64_t(4) << 20;
constexpr std::uint64_t kLeastWalk = 64;
constexpr std::uint64_t kCheckEveryBytes = std::uint64_t(1) << 20;
constexpr std::uint32_t kCheckEveryPieces = 65536;

// libtiff's ceiling on the scans of a stream: a stream that reaches this scan fails.
int ScanLimit()
{
    const char* limit = std::getenv("LIBTIFF_JPEG_MAX_ALLOWED_SCAN_NUMBER");
    return limit ? std::atoi(limit) : 100;
}

[[noreturn]] void ErrorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings (data that ends early, corrupt data decoded past) change nothing, as in libtiff.
void OutputMessage(j_common_ptr) {}

// libtiff's source: the stream whole, and where it ends an end-of-image marker made up (libjpeg
// warns, and reads on to it).
const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr) {}
boolean FillInputBuffer(j_decompress_ptr cinfo)
{
    WARNMS(cinfo, JWRN_JPEG_EOF);
    cinfo->src->next_input_byte = kEndOfImage;
    cinfo->src->bytes_in_buffer = sizeof kEndOfImage;
    return TRUE;
}
void SkipInputData(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    if (std::size_t(count) > cinfo->src->bytes_in_buffer)
    {
        static_cast<void>(FillInputBuffer(cinfo));
        return;
    }
    cinfo->src->next_input_byte += count;
    cinfo->src->bytes_in_buffer -= std::size_t(count);
}
void TermSource(j_decompress_ptr) {}

} // namespace

Streams Inspect(TIFF* tiff, const std::uint8_t* bytes, std::uint64_t size, const std::function<bool()>& goOn)
{
    Streams streams;
    const bool tiled = TIFFIsTiled(tiff) != 0;
    const std::uint32_t pieces = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    std::uint32_t height = 0, rowsPerStrip = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, std::max<std::uint32_t>(height, 1));
    const std::uint32_t stripsPerPlane = (height + rowsPerStrip - 1) / rowsPerStrip;
    streams.fullFrames = !tiled;
    // The rows of each stream's frame read, by where the stream starts.
    std::unordered_map<std::uint64_t, std::int64_t> walked;
    std::uint64_t budget = kWalkBytes, sinceCheck = 0;
    std::uint32_t piecesSinceCheck = 0;
    for (std::uint32_t piece = 0; piece < pieces; ++piece)
    {
        if (goOn && (sinceCheck >= kCheckEveryBytes || ++piecesSinceCheck >= kCheckEveryPieces))
        {
            sinceCheck = 0;
            piecesSinceCheck = 0;
            if (!goOn())
            {
                streams.abandoned = true;
                return streams;
            }
        }
        const std::uint64_t offset = TIFFGetStrileOffset(tiff, piece);
        // A strip's rows, which its frame must have for every row asked of it to be written.
        const std::uint32_t firstRow = piece % std::max<std::uint32_t>(stripsPerPlane, 1) * rowsPerStrip;
        const std::int64_t rows = std::min(rowsPerStrip, height - std::min(firstRow, height));
        if (offset >= size)
        {
            streams.fullFrames = false;
            continue; // no stream to read
        }
        if (const auto found = walked.find(offset); found != walked.end())
        {
            streams.fullFrames = streams.fullFrames && found->second >= rows;
            continue; // read already
        }
        // The frame header lies among a stream's first bytes: its tables, its own or none, and the
        // segments before them (stepped over by their lengths) take a few kilobytes.
        const std::uint64_t whole = std::min(StoredBytes(tiff, piece), size - offset);
        const std::uint64_t window = std::min({whole, kFrameWindow, budget});
        if (budget < kLeastWalk)
        {
            streams.unread = true;
            streams.fullFrames = false;
            break;
        }
        const DecodeWork::Counts before = DecodeWork::OnThisThread();
        const JpegSegments::Frame frame = JpegSegments::ReadFrame(bytes + offset, std::size_t(window));
        const std::uint64_t walk = DecodeWork::OnThisThread().bytes - before.bytes;
        walked.emplace(offset, frame.read ? frame.height : 0);
        streams.fullFrames = streams.fullFrames && frame.read && frame.height >= rows;
        budget -= std::min(budget, std::max(walk, kLeastWalk));
        sinceCheck += walk;
        if (!frame.read && frame.cut && window < whole)
        {
            // Its frame header not reached within the bounds: what libjpeg makes of the stream,
            // reading on, is not known here.
            streams.unread = true;
            continue;
        }
        if (frame.read && frame.severalScans)
        {
            streams.severalScans = true;
            streams.coefficientBytes = std::max(streams.coefficientBytes, frame.coefficientBytes);
        }
        streams.definesTables = streams.definesTables || (frame.read && frame.definesTables);
    }
    return streams;
}

struct Decoder::State
{
    TIFF* tiff;
    const std::function<bool()>& goOn;
    DecodeThresholds thresholds;

    jpeg_decompress_struct cinfo{};
    ErrorManager error{};
    jpeg_source_mgr source{};
    bool created = false;
    // The file's tables read (or found bad: every stream then fails, as in libtiff).
    bool setUp = false, tablesBad = false;
    const std::uint8_t* tables = nullptr;
    std::uint32_t tablesSize = 0;
    int scanLimit = 100;

    bool tiled = false, contig = true, toRgb = false;
    std::uint16_t bits = 8, samples = 1, hSampling = 1, vSampling = 1;
    std::uint32_t width = 0, height = 0, rowsPerStrip = 0, tileWidth = 0, tileLength = 0, stripsPerPlane = 1;
    std::uint64_t bytesPerLine = 0;

    // A strip's or tile's bytes, in a buffer kept for the next as long as it is large enough. Never
    // cleared: libtiff's raw read writes all of it, through the file's reads that are counted and
    // checked a step at a time, or the piece is refused. (Cleared first, a strip of a hundred
    // megabytes was written twice, the first time in one go that no check or count saw.)
    std::unique_ptr<std::uint8_t[]> stored;
    std::size_t storedSize = 0, storedCapacity = 0;
    bool severalScans = false; // of the stream begun

    State(TIFF* tiff, const std::function<bool()>& goOn, const DecodeThresholds& thresholds)
        : tiff(tiff), goOn(goOn), thresholds(thresholds)
    {}
    ~State()
    {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }

    void Feed(const std::uint8_t* data, std::size_t size)
    {
        source.next_input_byte = data;
        source.bytes_in_buffer = size;
    }

    // libjpeg's part, inside which it may jump out on an error: nothing here needs destroying.
    // A piece's stream begun: its header read and checked, and a frame of several scans read to
    // its end, ready for its rows.
    Outcome Begin(std::uint32_t piece, std::uint16_t sample)
    {
        if (setjmp(error.jump))
            return Outcome::NotDecodable;
        if (!created)
        {
            jpeg_create_decompress(&cinfo);
            created = true;
            source.init_source = InitSource;
            source.fill_input_buffer = FillInputBuffer;
            source.skip_input_data = SkipInputData;
            source.resync_to_restart = jpeg_resync_to_restart;
            source.term_source = TermSource;
            cinfo.src = &source;
        }
        if (!setUp)
        {
            // The file's tables first, once (libtiff's JPEGSetupDecode).
            setUp = true;
            if (tables)
            {
                Feed(tables, tablesSize);
                tablesBad = jpeg_read_header(&cinfo, FALSE) != JPEG_HEADER_TABLES_ONLY;
            }
        }
        if (tablesBad)
            return Outcome::NotDecodable;
        // libtiff's JPEGPreDecode: what a stream before left undone forgotten, its tables kept.
        jpeg_abort_decompress(&cinfo);
        Feed(stored.get(), storedSize);
        if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK)
            return Outcome::NotDecodable;
        std::uint32_t segmentWidth = tiled ? tileWidth : width;
        std::uint32_t segmentHeight = tileLength;
        const std::uint32_t firstRow = tiled ? 0 : piece % stripsPerPlane * rowsPerStrip;
        if (!tiled)
            segmentHeight = std::min(height - std::min(firstRow, height), rowsPerStrip);
        if (!contig && sample > 0)
        {
            segmentWidth = (segmentWidth + hSampling - 1) / hSampling;
            segmentHeight = (segmentHeight + vSampling - 1) / vSampling;
        }
        const bool tallLastStrip = cinfo.image_width == segmentWidth && cinfo.image_height > segmentHeight &&
                                   firstRow + segmentHeight == height && !tiled;
        if (!tallLastStrip && (cinfo.image_width > segmentWidth || cinfo.image_height > segmentHeight))
            return Outcome::NotDecodable;
        if (cinfo.num_components != (contig ? samples : 1) || cinfo.data_precision != bits)
            return Outcome::NotDecodable;
        if (jpeg_has_multiple_scans(&cinfo))
        {
            // libtiff's reckoning of the coefficients, against libjpeg's ceiling where one is set.
            std::uint64_t required = std::uint64_t(1) << 20;
            for (int i = 0; i < cinfo.num_components; ++i)
            {
                const jpeg_component_info& component = cinfo.comp_info[i];
                if (component.h_samp_factor > 0 && component.v_samp_factor > 0)
                    required += std::uint64_t((component.width_in_blocks + JDIMENSION(component.h_samp_factor) - 1) /
                                              JDIMENSION(component.h_samp_factor)) *
                                ((component.height_in_blocks + JDIMENSION(component.v_samp_factor) - 1) /
                                 JDIMENSION(component.v_samp_factor)) *
                                sizeof(JBLOCK);
            }
            if (cinfo.mem->max_memory_to_use > 0 && required > std::uint64_t(cinfo.mem->max_memory_to_use) &&
                !std::getenv("LIBTIFF_ALLOW_LARGE_LIBJPEG_MEM_ALLOC"))
                return Outcome::NotDecodable;
        }
        if (contig)
        {
            if (cinfo.comp_info[0].h_samp_factor != hSampling || cinfo.comp_info[0].v_samp_factor != vSampling)
                return Outcome::NotDecodable;
            for (int i = 1; i < cinfo.num_components; ++i)
                if (cinfo.comp_info[i].h_samp_factor != 1 || cinfo.comp_info[i].v_samp_factor != 1)
                    return Outcome::NotDecodable;
        }
        else if (cinfo.comp_info[0].h_samp_factor != 1 || cinfo.comp_info[0].v_samp_factor != 1)
            return Outcome::NotDecodable;
        if (toRgb)
        {
            cinfo.jpeg_color_space = JCS_YCbCr;
            cinfo.out_color_space = JCS_RGB;
        }
        else
        {
            cinfo.jpeg_color_space = JCS_UNKNOWN;
            cinfo.out_color_space = JCS_UNKNOWN;
            // libtiff reads these only as subsampled blocks (its raw reading), which the RGBA
            // interface never asks of a JPEG image.
            if (contig && (hSampling != 1 || vSampling != 1))
                return Outcome::NotDecodable;
        }
        cinfo.raw_data_out = FALSE;

        // The scans a row of blocks at a time, each stream's up to libtiff's ceiling.
        severalScans = jpeg_has_multiple_scans(&cinfo);
        cinfo.buffered_image = severalScans;
        if (!jpeg_start_decompress(&cinfo))
            return Outcome::NotDecodable;
        if (severalScans)
        {
            const std::int64_t rowOfBlocks = std::int64_t(cinfo.image_width) * 8 * std::max(cinfo.max_v_samp_factor, 1);
            std::int64_t done = 0;
            for (;;)
            {
                if (cinfo.input_scan_number >= scanLimit)
                    return Outcome::NotDecodable;
                const int status = jpeg_consume_input(&cinfo);
                if (status == JPEG_REACHED_EOI || status == JPEG_SUSPENDED)
                    break;
                const std::int64_t step = status == JPEG_ROW_COMPLETED ? rowOfBlocks : 4096;
                DecodeWork::CountPixels(std::uint64_t(step));
                done += step;
                if (done >= thresholds.bandPixels)
                {
                    done = 0;
                    if (goOn && !goOn())
                        return Outcome::Abandoned;
                }
            }
            if (!jpeg_start_output(&cinfo, cinfo.input_scan_number))
                return Outcome::NotDecodable;
        }
        else if (cinfo.input_scan_number >= scanLimit)
            return Outcome::NotDecodable;
        return bytesPerLine == 0 ? Outcome::NotDecodable : Outcome::Decoded;
    }

    // libtiff's JPEGDecode: the next rows of the stream begun, as many as asked, at most the
    // stream's.
    Outcome Rows(std::uint8_t* into, std::uint64_t asked, std::uint64_t* written)
    {
        *written = 0;
        if (setjmp(error.jump))
            return Outcome::NotDecodable;
        const std::uint64_t rows =
            std::min<std::uint64_t>(asked, cinfo.output_height - std::min(cinfo.output_scanline, cinfo.output_height));
        *written = rows * bytesPerLine;
        const std::int64_t bandRows = BandRows(thresholds.bandPixels, std::int64_t(cinfo.output_width), INT32_MAX);
        for (std::uint64_t row = 0; row < rows; ++row)
        {
            JSAMPROW at = into + row * bytesPerLine;
            if (jpeg_read_scanlines(&cinfo, &at, 1) != 1)
                return Outcome::NotDecodable;
            DecodeWork::CountPixels(cinfo.output_width);
            if ((cinfo.output_scanline % JDIMENSION(bandRows)) == 0 && goOn && !goOn())
                return Outcome::Abandoned;
        }
        return Outcome::Decoded;
    }

    // The stream begun ended: one not read to its end is left as libtiff leaves it, to be forgotten
    // before the next (its coefficients given back now rather than then).
    Outcome End()
    {
        if (setjmp(error.jump))
            return Outcome::NotDecodable;
        if (cinfo.output_scanline < cinfo.output_height)
        {
            jpeg_abort_decompress(&cinfo);
            return Outcome::Decoded;
        }
        if (severalScans && !jpeg_finish_output(&cinfo))
            return Outcome::NotDecodable;
        return jpeg_finish_decompress(&cinfo) ? Outcome::Decoded : Outcome::NotDecodable;
    }
};

Decoder::Decoder(TIFF* tiff, const std::function<bool()>& goOn, const DecodeThresholds& thresholds)
    : m_state(std::make_unique<State>(tiff, goOn, thresholds))
{
    State& state = *m_state;
    state.cinfo.err = jpeg_std_error(&state.error.pub);
    state.error.pub.error_exit = ErrorExit;
    state.error.pub.output_message = OutputMessage;
    state.scanLimit = ScanLimit();
    void* tables = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_JPEGTABLES, &state.tablesSize, &tables) && tables && state.tablesSize > 0)
        state.tables = static_cast<const std::uint8_t*>(tables);
    state.tiled = TIFFIsTiled(tiff) != 0;
    std::uint16_t planar = PLANARCONFIG_CONTIG, photometric = PHOTOMETRIC_MINISWHITE;
    int colourMode = JPEGCOLORMODE_RAW;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tiff, TIFFTAG_JPEGCOLORMODE, &colourMode);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &state.bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &state.samples);
    state.contig = planar == PLANARCONFIG_CONTIG;
    state.toRgb = state.contig && photometric == PHOTOMETRIC_YCBCR && colourMode == JPEGCOLORMODE_RGB;
    if (photometric == PHOTOMETRIC_YCBCR)
        TIFFGetFieldDefaulted(tiff, TIFFTAG_YCBCRSUBSAMPLING, &state.hSampling, &state.vSampling);
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &state.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &state.height);
    if (state.tiled)
    {
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &state.tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &state.tileLength);
        state.bytesPerLine = std::uint64_t(TIFFTileRowSize64(tiff));
    }
    else
    {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &state.rowsPerStrip);
        state.rowsPerStrip = std::max<std::uint32_t>(state.rowsPerStrip, 1);
        state.stripsPerPlane =
            std::max<std::uint32_t>(TIFFNumberOfStrips(tiff) / (state.contig ? 1 : state.samples), 1);
        state.bytesPerLine = std::uint64_t(TIFFScanlineSize64(tiff));
    }
}

Decoder::~Decoder() = default;

Outcome Decoder::Decode(std::uint32_t piece, std::uint16_t sample, std::uint8_t* into, std::uint64_t asked,
                        std::uint64_t* written)
{
    *written = 0;
    if (const Outcome begun = Begin(piece, sample); begun != Outcome::Decoded)
        return begun;
    State& state = *m_state;
    if (const Outcome rows = state.Rows(into, asked / state.bytesPerLine, written); rows != Outcome::Decoded)
        return rows;
    return state.End();
}

Outcome Decoder::Begin(std::uint32_t piece, std::uint16_t sample)
{
    State& state = *m_state;
    // The stream's bytes, as libtiff reads them for a strip or tile it decodes: all of them or none.
    const std::uint64_t count = TIFFGetStrileByteCount(state.tiff, piece);
    if (count == 0 || count > std::uint64_t(INT64_MAX))
        return Outcome::NotDecodable;
    const std::uint64_t stored = StoredBytes(state.tiff, piece);
    if (stored > state.storedCapacity)
    {
        state.stored.reset(); // the last piece's buffer goes before a larger one is taken
        state.storedCapacity = 0;
        state.stored = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t(stored));
        state.storedCapacity = std::size_t(stored);
    }
    state.storedSize = std::size_t(stored);
    const tmsize_t read = state.tiled ? TIFFReadRawTile(state.tiff, piece, state.stored.get(), tmsize_t(stored))
                                      : TIFFReadRawStrip(state.tiff, piece, state.stored.get(), tmsize_t(stored));
    if (read != tmsize_t(stored))
        return Outcome::NotDecodable;
    return state.Begin(piece, sample);
}

Outcome Decoder::Rows(std::uint8_t* into, std::uint64_t rows, std::uint64_t* written)
{
    return m_state->Rows(into, rows, written);
}

Outcome Decoder::End()
{
    return m_state->End();
}

} // namespace TiffJpeg
