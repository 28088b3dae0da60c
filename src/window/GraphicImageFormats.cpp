// Changing a picture: pixel formats, a new size, a one-bit mask, and a monochrome DIB of it.
#include "window/GraphicImage.h"

#include "common/ByteBuffer.h"
#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "window/PixelRows.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace
{

struct Rgb
{
    std::uint8_t red, green, blue;
};

// The two colours of a one-bit picture.
const std::vector<Rgb>& MonochromePalette()
{
    // Index 0 is black and index 1 is white, so the nearest-colour search gives the darker entry
    // on a tie.
    static const std::vector<Rgb> palette{{0, 0, 0}, {255, 255, 255}};
    return palette;
}

// The sixteen colours of a four-bit picture: the dark and the light halves of the classic display
// colours.
const std::vector<Rgb>& SixteenColourPalette()
{
    static const std::vector<Rgb> palette{{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                          {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {128, 128, 128},
                                          {192, 192, 192}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                          {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    return palette;
}

// The 256 colours of an eight-bit picture: the sixteen above, the 6 × 6 × 6 colour cube (levels
// 0, 51, ..., 255) and 24 greys between black and white.
const std::vector<Rgb>& EightBitPalette()
{
    // The lambda runs once, on first use. The result has 16 + 216 + 24 = 256 entries, so every
    // index fits in one byte.
    static const std::vector<Rgb> palette = [] {
        std::vector<Rgb> colours = SixteenColourPalette();
        // Each channel steps 0, 51, ..., 255 (5 × 51 = 255), with blue changing fastest.
        for (int red = 0; red < 6; ++red)
            for (int green = 0; green < 6; ++green)
                for (int blue = 0; blue < 6; ++blue)
                    colours.push_back(Rgb{std::uint8_t(red * 51), std::uint8_t(green * 51), std::uint8_t(blue * 51)});
        // The greys run 10, 20, ..., 240, so black and white come only from the entries above.
        for (int grey = 1; grey <= 24; ++grey)
            colours.push_back(Rgb{std::uint8_t(grey * 10), std::uint8_t(grey * 10), std::uint8_t(grey * 10)});
        return colours;
    }();
    return palette;
}

// The nearest entry by the squared distance of the three channels, the first of equal ones.
class CNearestColour
{
public:
    // An entries value of zero means the whole palette; otherwise only that many leading entries
    // are searched. The palette is held by reference, so it must outlive this object, which the
    // static palettes above do.
    explicit CNearestColour(const std::vector<Rgb>& palette, std::size_t entries = 0)
        : m_palette(palette), m_entries(entries ? entries : palette.size())
    {}
    std::size_t operator()(std::uint32_t rgb)
    {
        // Results are cached by the 24-bit colour, so a picture with few distinct colours pays for
        // the linear search once per colour.
        auto found = m_known.find(rgb);
        if (found != m_known.end())
            return found->second;
        const int red = int(rgb >> 16 & 0xFF), green = int(rgb >> 8 & 0xFF), blue = int(rgb & 0xFF);
        std::size_t best = 0;
        // This start value is larger than any real distance, which is at most 3 × 255² = 195075,
        // so the first entry always replaces it.
        int bestDistance = 1 << 30;
        for (std::size_t i = 0; i < m_entries; ++i)
        {
            const int dr = m_palette[i].red - red, dg = m_palette[i].green - green, db = m_palette[i].blue - blue;
            const int distance = dr * dr + dg * dg + db * db;
            // Strict less-than keeps the lowest index among entries at equal distance.
            if (distance < bestDistance)
                bestDistance = distance, best = i;
        }
        // The cache stops growing at 65536 colours; later colours are still matched, just searched
        // again each time.
        if (m_known.size() < 65536)
            m_known.emplace(rgb, best);
        return best;
    }
    // The entry comes back as an opaque 0xFFRRGGBB pixel, so the indexed formats drop any alpha
    // the source had.
    std::uint32_t Colour(std::size_t index) const
    {
        return 0xFF000000u | std::uint32_t(m_palette[index].red) << 16 | std::uint32_t(m_palette[index].green) << 8 |
               m_palette[index].blue;
    }

private:
    const std::vector<Rgb>& m_palette;
    std::size_t m_entries;
    std::unordered_map<std::uint32_t, std::size_t> m_known;
};

// Quantises an 8-bit channel to the given bit count with rounding, then widens it back by
// repeating its top bits in the low ones, so 0 stays 0 and 255 stays 255. For 12 with 5 bits: (12
// × 31 + 127) / 255 = 1, then 1 << 3 | 1 >> 2 = 8. With 6 bits: (12 × 63 + 127) / 255 = 3, then 3
// << 2 | 3 >> 4 = 12.
std::uint32_t Levels(std::uint32_t value, int bits)
{
    const std::uint32_t top = (1u << bits) - 1;
    const std::uint32_t level = (value * top + 127) / 255;
    return (level << (8 - bits)) | (level >> (2 * bits - 8));
}

// A straight 0xAARRGGBB pixel as a pixel of the format holds it (straight as well).
class CFormatPixels
{
public:
    // The palette follows the format. Every format other than one-bit and four-bit gets the
    // 256-colour palette, which is searched only for eight-bit indexed.
    explicit CFormatPixels(int format)
        : m_format(format), m_nearest(format == CGraphicImage::kPixelFormat1bppIndexed   ? MonochromePalette()
                                      : format == CGraphicImage::kPixelFormat4bppIndexed ? SixteenColourPalette()
                                                                                         : EightBitPalette())
    {}
    std::uint32_t operator()(std::uint32_t pixel)
    {
        const std::uint32_t alpha = pixel >> 24;
        const std::uint32_t red = pixel >> 16 & 0xFF, green = pixel >> 8 & 0xFF, blue = pixel & 0xFF;
        auto pack = [](std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
            return a << 24 | r << 16 | g << 8 | b;
        };
        // Each case gives what the format can store, widened back to 0xAARRGGBB, so the caller
        // handles one kind of pixel for every format.
        switch (m_format)
        {
        case CGraphicImage::kPixelFormat1bppIndexed:
        case CGraphicImage::kPixelFormat4bppIndexed:
        case CGraphicImage::kPixelFormat8bppIndexed:
            return m_nearest.Colour(m_nearest(pixel & 0xFFFFFF));
        case CGraphicImage::kPixelFormat16bppArgb1555:
            // One bit of alpha: 128 and above become opaque, below become fully transparent.
            // Straight 0x80FF8040 gives 0xFFFF8442: green 128 becomes level 16 and then 132, blue
            // 64 becomes level 8 and then 66.
            return pack(alpha >= 128 ? 255 : 0, Levels(red, 5), Levels(green, 5), Levels(blue, 5));
        case CGraphicImage::kPixelFormat16bppGrayScale:
        {
            // The luma weights are rounded to the nearest integer. For 0x102030: 4.784 + 18.784 +
            // 5.472 = 29.04, giving grey 0x1D.
            const auto grey = std::uint32_t(std::lround(0.299 * red + 0.587 * green + 0.114 * blue));
            return pack(255, grey, grey, grey);
        }
        case CGraphicImage::kPixelFormat16bppRgb555:
            return pack(255, Levels(red, 5), Levels(green, 5), Levels(blue, 5));
        case CGraphicImage::kPixelFormat16bppRgb565:
            return pack(255, Levels(red, 5), Levels(green, 6), Levels(blue, 5));
        case CGraphicImage::kPixelFormat24bppRgb:
        case CGraphicImage::kPixelFormat32bppRgb:
        case CGraphicImage::kPixelFormat48bppRgb:
            // Formats without alpha force the pixel opaque and keep all eight bits of each
            // channel.
            return pixel | 0xFF000000u;
        default:
            return pixel; // the formats with full alpha hold every pixel
        }
    }

private:
    int m_format;
    CNearestColour m_nearest;
};

// Builds a new bitmap of the same size and sends every pixel through one CFormatPixels; the source
// bitmap is only read. Stored pixels are premultiplied, so each is unpremultiplied for the
// conversion and premultiplied again afterwards. Returns null when the new bitmap cannot be made.
std::shared_ptr<Platform::Bitmap> Converted(const Platform::Bitmap& from, int format)
{
    // Overwrite-only creation is enough because the loop below writes every pixel.
    std::shared_ptr<Platform::Bitmap> to = Platform::Bitmap::CreateForOverwrite(from.Width(), from.Height());
    if (!to)
        return nullptr;
    // One converter serves the whole picture, so its nearest-colour cache is shared across all
    // rows.
    CFormatPixels convert(format);
    for (std::int32_t y = 0; y < from.Height(); ++y)
    {
        const std::uint32_t* source = from.Row(y);
        std::uint32_t* target = to->Row(y);
        for (std::int32_t x = 0; x < from.Width(); ++x)
            target[x] = PremultiplyPixel(convert(UnpremultiplyPixel(source[x])));
    }
    return to;
}

// A GUID in its memory layout: the first three fields little-endian, then eight bytes.
constexpr CGraphicImage::Clsid MakeClsid(std::uint32_t data1, std::uint16_t data2, std::uint16_t data3,
                                         std::uint64_t data4)
{
    // data1, data2 and data3 are stored lowest byte first, so 0x557CF406 becomes 06 F4 7C 55.
    // data4 in the loop below goes highest byte first.
    CGraphicImage::Clsid id{};
    for (int i = 0; i < 4; ++i)
        id[i] = std::uint8_t(data1 >> (8 * i));
    id[4] = std::uint8_t(data2), id[5] = std::uint8_t(data2 >> 8);
    id[6] = std::uint8_t(data3), id[7] = std::uint8_t(data3 >> 8);
    for (int i = 0; i < 8; ++i)
        id[8 + i] = std::uint8_t(data4 >> (8 * (7 - i)));
    return id;
}

// Compares byte by byte through std::tolower. Strings of different lengths are unequal without any
// comparison.
bool EqualsIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

const std::vector<CGraphicImage::EncoderInfo>& CGraphicImage::GetEncoders()
{
    // The order fixes the indices that GetEncoderClsid returns: BMP 0, JPEG 1, GIF 2, TIFF 3, PNG
    // 4.
    static const std::vector<EncoderInfo> encoders{
        {MakeClsid(0x557CF400, 0x1A04, 0x11D3, 0x9A730000F81EF32E), "image/bmp", "BMP", "*.BMP;*.DIB;*.RLE",
         kFormatBmp},
        {MakeClsid(0x557CF401, 0x1A04, 0x11D3, 0x9A730000F81EF32E), "image/jpeg", "JPEG", "*.JPG;*.JPEG;*.JPE;*.JFIF",
         kFormatJpeg},
        {MakeClsid(0x557CF402, 0x1A04, 0x11D3, 0x9A730000F81EF32E), "image/gif", "GIF", "*.GIF", kFormatGif},
        {MakeClsid(0x557CF405, 0x1A04, 0x11D3, 0x9A730000F81EF32E), "image/tiff", "TIFF", "*.TIF;*.TIFF", kFormatTiff},
        {MakeClsid(0x557CF406, 0x1A04, 0x11D3, 0x9A730000F81EF32E), "image/png", "PNG", "*.PNG", kFormatPng},
    };
    return encoders;
}

int CGraphicImage::GetEncoderClsid(int format, Clsid* clsid)
{
    // Every format other than JPEG, PNG, GIF and TIFF, unknown values included, looks up the BMP
    // entry.
    const char* mimeType = format == kFormatJpeg   ? "image/jpeg"
                           : format == kFormatPng  ? "image/png"
                           : format == kFormatGif  ? "image/gif"
                           : format == kFormatTiff ? "image/tiff"
                                                   : "image/bmp";
    const std::vector<EncoderInfo>& encoders = GetEncoders();
    // Entries are matched on MIME type and the position in the list is returned; clsid is written
    // only when it is non-null.
    for (std::size_t i = 0; i < encoders.size(); ++i)
        if (EqualsIgnoringCase(encoders[i].mimeType, mimeType))
        {
            if (clsid)
                *clsid = encoders[i].clsid;
            return int(i);
        }
    return -1;
}

bool CGraphicImage::ConvertPixelFormat(int pixelFormat)
{
    if (!m_bitmap)
        return false;
    // Any value outside the range from one-bit indexed to 64-bit PARGB is taken as no request and
    // returns true with nothing changed.
    if (pixelFormat < kPixelFormat1bppIndexed || pixelFormat > kPixelFormat64bppPargb)
        return true; // no format asked for: the picture stays as it is
    // The converted bitmap is built first, and Replace runs only on success, so a failed
    // conversion leaves the picture and its format as they were.
    std::shared_ptr<Platform::Bitmap> converted = Converted(*m_bitmap, pixelFormat);
    if (!converted)
        return false;
    Replace(std::move(converted), pixelFormat);
    return true;
}

bool CGraphicImage::Resize(std::int32_t width, std::int32_t height)
{
    if (!m_bitmap)
        return false;
    // A size that Create refuses, such as a zero width, fails here before the picture changes.
    std::shared_ptr<Platform::Bitmap> resized = Platform::Bitmap::Create(width, height); // transparent
    if (!resized)
        return false;
    Platform::DeviceContext dc;
    dc.SelectBitmap(resized);
    if (!Draw(&dc, 0, 0, width, height))
        return false;
    // The result is always 32-bit ARGB, whatever format the picture had before.
    Replace(std::move(resized), kPixelFormat32bppArgb);
    return true;
}

bool CGraphicImage::MakeMask(double luminanceFraction, double alphaFraction)
{
    if (!m_bitmap)
        return false;
    // NaN counts as 0.
    const auto threshold = [](double fraction) {
        // Clamps to [0, 1], scales by 255 and truncates: 0.6 gives 153, and 0.5 gives 127.5, which
        // becomes 127.
        return int(std::clamp(std::isnan(fraction) ? 0.0 : fraction, 0.0, 1.0) * 255.0);
    };
    const int luminance = threshold(luminanceFraction), transparency = threshold(alphaFraction);
    std::shared_ptr<Platform::Bitmap> mask = Platform::Bitmap::CreateForOverwrite(m_width, m_height);
    if (!mask)
        return false;
    for (std::int32_t y = 0; y < m_height; ++y)
    {
        const std::uint32_t* source = m_bitmap->Row(y);
        std::uint32_t* target = mask->Row(y);
        for (std::int32_t x = 0; x < m_width; ++x)
        {
            const std::uint32_t pixel = UnpremultiplyPixel(source[x]);
            const int alpha = int(pixel >> 24), red = int(pixel >> 16 & 0xFF), green = int(pixel >> 8 & 0xFF),
                      blue = int(pixel & 0xFF);
            // A pixel is set when its transparency (255 − alpha) exceeds the alpha threshold, or
            // its truncated luma reaches the luminance threshold. Alpha 200 gives transparency 55;
            // colour 0xA0968C gives luma 151, so that pixel is set at 0.5 (127) but clear at 0.6
            // (153).
            const bool set = 255 - alpha > transparency || int(0.299 * red + 0.587 * green + 0.114 * blue) >= luminance;
            // Set pixels become opaque white and all others opaque black, matching the two entries
            // of the monochrome palette.
            target[x] = set ? 0xFFFFFFFFu : 0xFF000000u;
        }
    }
    // The mask replaces the picture, which is then marked one-bit indexed.
    Replace(std::move(mask), kPixelFormat1bppIndexed);
    return true;
}

// Returns only the pixel rows with no header: one bit per pixel, each row padded to four bytes.
// The picture is drawn into a separate bitmap at the given size and is itself unchanged.
std::unique_ptr<CByteBuffer> CGraphicImage::ToMonochromeDIB(std::int32_t width, std::int32_t height) const
{
    if (!m_bitmap)
        return nullptr;
    std::shared_ptr<Platform::Bitmap> drawn = Platform::Bitmap::Create(width, height); // black
    if (!drawn)
        return nullptr;
    Platform::DeviceContext dc;
    dc.SelectBitmap(drawn);
    if (!Draw(&dc, 0, 0, width, height))
        return nullptr;
    // Rows are padded to multiples of 32 bits. A width of 10 needs (10 + 31) / 32 × 4 = 4 bytes.
    const std::int64_t rowLength = ((std::int64_t(width) + 31) / 32) * 4;
    const std::int64_t size = rowLength * height;
    // CByteBuffer takes an int length, so anything larger is refused.
    if (size > 0x7FFFFFFF)
        return nullptr;
    auto rows = std::make_unique<CByteBuffer>(int(size));
    if (!rows->GetData())
        return nullptr;
    // The buffer is zeroed so that padding bits and unset pixels read as black.
    std::fill_n(rows->GetData(), std::size_t(size), std::uint8_t(0));
    for (std::int32_t y = 0; y < height; ++y)
    {
        // Bottom-up: the first row of the DIB is the picture's bottom row.
        const std::uint32_t* pixels = drawn->Row(height - 1 - y);
        std::uint8_t* row = rows->GetData() + rowLength * y;
        for (std::int32_t x = 0; x < width; ++x)
        {
            // Nearer white than black: (255 − r)² + (255 − g)² + (255 − b)² < r² + g² + b².
            const std::uint32_t pixel = pixels[x];
            const std::uint32_t sum = (pixel >> 16 & 0xFF) + (pixel >> 8 & 0xFF) + (pixel & 0xFF);
            // The threshold amounts to a channel sum above 382.5: three channels of 128 sum to 384
            // and set the bit, three of 127 sum to 381 and leave it clear. Pixel x goes to byte x
            // / 8 at bit 7 − x % 8, so the leftmost pixel is the top bit.
            if (sum * 2 > 3 * 255)
                row[x / 8] |= std::uint8_t(0x80 >> (x % 8));
        }
    }
    return rows;
}
