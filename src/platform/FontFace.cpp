/*
 * Maps a font file read-only and opens FreeType and HarfBuzz over the same bytes; readMetrics then
 * takes GDI-style figures from its tables. SizeFor hands out one shared FontSize per scale key,
 * kept in m_sizes under the face's recursive lock. A FontSize renders glyph coverage on demand,
 * caches it and reports its bytes to FontBudget. The budget's Trim reads every size through
 * ListSizes and asks each face, one lock at a time, to Release glyphs or idle sizes. FreeType face
 * creation and destruction also take the shared library's lock.
 */
#include "platform/FontFace.h"

#include "platform/FontBudget.h"
#include "platform/Win32Error.h"

#include FT_ADVANCES_H
#include FT_OUTLINE_H
#include FT_SIZES_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Platform
{
namespace
{

// Rendered glyphs one size keeps; past this the size starts over.
constexpr std::size_t kGlyphCacheBytes = std::size_t(4) * 1024 * 1024;
// A glyph larger than this on either side is not rendered: only a broken or hostile font asks for
// it at the sizes we allow, and its bitmap would cost gigabytes.
constexpr FT_Pos kMaxGlyphPixels = 4 * kMaxFontPixels;
// GDI's simulated italic slants by about 12 degrees: tan(12°) in 16.16.
constexpr FT_Fixed kObliqueShear = 0x0366A;

// FF_ family values in the high nibble of tmPitchAndFamily.
constexpr std::uint8_t kFamilyRoman = 0x10;
constexpr std::uint8_t kFamilySwiss = 0x20;
constexpr std::uint8_t kFamilyModern = 0x30;
constexpr std::uint8_t kFamilyScript = 0x40;
constexpr std::uint8_t kFamilyDecorative = 0x50;

// Fixed pitch wins over any table. PANOSE comes next and the OS/2 family class last, and 0 means
// no family is known.
std::uint8_t FamilyOf(const TT_OS2* os2, bool fixedPitch)
{
    if (fixedPitch)
        return kFamilyModern;
    if (os2 == nullptr)
        return 0;
    // PANOSE family kind 2 is Latin text; its serif style tells roman faces from swiss ones.
    switch (os2->panose[0])
    {
    case 2:
        // PANOSE serif styles 11 to 15 are the sans-serif ones: panose {2, 11, ...} gives swiss
        // and {2, 2, ...} gives roman.
        return (os2->panose[1] >= 11 && os2->panose[1] <= 15) ? kFamilySwiss : kFamilyRoman;
    case 3:
        return kFamilyScript;
    case 4:
        return kFamilyDecorative;
    default:
        break;
    }
    // The high byte of sFamilyClass is the class: 8 is sans serif, while 1 to 5 and 7 are the
    // serif classes.
    const int familyClass = (os2->sFamilyClass >> 8) & 0xFF;
    if (familyClass == 8)
        return kFamilySwiss;
    if ((familyClass >= 1 && familyClass <= 5) || familyClass == 7)
        return kFamilyRoman;
    return 0;
}

} // namespace

// ----- FontSize -----

FontSize::FontSize(FontFace& face, const FontScale& scale, FT_Size size, const std::vector<std::uint8_t>* hdmx)
    : m_face(face), m_scale(scale), m_size(size), m_hdmx(hdmx)
{}

// Dropping the glyphs takes their bytes back out of the budget before the FreeType size is freed
// under the face's lock.
FontSize::~FontSize()
{
    std::lock_guard<std::recursive_mutex> lock(m_face.Lock());
    DropGlyphs();
    if (m_size != nullptr)
        FT_Done_Size(m_size);
}

// Only the difference reaches the budget: going from 3000 bytes to 0 uncounts 3000, and going from
// 3000 to 3500 counts 500.
void FontSize::setGlyphBytes(std::size_t bytes)
{
    FontBudget& budget = FontBudget::Get();
    const std::size_t was = m_glyphBytes.load(std::memory_order_relaxed);
    if (bytes > was)
        budget.CountGlyphs(bytes - was);
    else
        budget.UncountGlyphs(was - bytes);
    m_glyphBytes.store(bytes, std::memory_order_relaxed);
}

void FontSize::DropGlyphs()
{
    m_glyphs.clear();
    setGlyphBytes(0);
}

// Each call takes a fresh stamp from the shared clock, so the stamps of all sizes of all faces
// share one order.
void FontSize::MarkUsed()
{
    m_lastUse.store(FontBudget::Get().Tick(), std::memory_order_relaxed);
}

// The result is the hdmx width when the face has one for this ppem, and otherwise the scaled
// nominal advance: with 16/2048, 1024 units give 8 pixels. Emboldening adds one pixel to any
// nonzero advance, matching the one-pixel widening in Glyph, and the clamp keeps a broken font
// within about a million pixels.
std::int32_t FontSize::PixelAdvance(std::uint32_t glyph, std::int32_t shapedAdvance) const
{
    const hb_position_t nominal = hb_font_get_glyph_h_advance(m_face.Shaper(), glyph);
    std::int64_t pixels = (m_hdmx != nullptr && glyph < m_hdmx->size())
                              ? std::int64_t((*m_hdmx)[glyph])
                              : ScaleRounded(nominal, m_scale.xNumerator, m_scale.xDenominator);
    // What the shaper moved the glyph by (mark positioning, say) is scaled on its own, so the
    // glyph keeps its whole-pixel advance.
    if (shapedAdvance != nominal)
        pixels += ScaleRounded(std::int64_t(shapedAdvance) - nominal, m_scale.xNumerator, m_scale.xDenominator);
    if (m_scale.emboldened && shapedAdvance != 0)
        pixels += 1;
    return std::int32_t(std::clamp<std::int64_t>(pixels, -(1 << 20), 1 << 20));
}

// A failed glyph stays in the map with empty coverage, so later calls return null at once without
// loading it again. Release clears this map under the face's lock.
const GlyphBitmap* FontSize::Glyph(std::uint32_t glyph)
{
    // A new stamp only when another size was used since: a line's glyphs take one between them.
    if (LastUse() != FontBudget::Get().Now())
        MarkUsed();
    if (auto found = m_glyphs.find(glyph); found != m_glyphs.end())
        return found->second.coverage.empty() ? nullptr : &found->second;
    // Past 4 MiB for this one size, the whole cache starts over before the new glyph is added.
    if (m_glyphBytes.load(std::memory_order_relaxed) > kGlyphCacheBytes)
        DropGlyphs();
    GlyphBitmap& out = m_glyphs[glyph];
    FT_Face face = m_face.FreeTypeFace();
    // The face is shared by all its sizes, so this size must be made active before the glyph loads
    // at its scale.
    if (m_size == nullptr || FT_Activate_Size(m_size) != 0 || FT_Load_Glyph(face, glyph, FT_LOAD_DEFAULT) != 0)
        return nullptr;
    FT_GlyphSlot slot = face->glyph;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE)
    {
        if (m_scale.emboldened)
            FT_Outline_EmboldenXY(&slot->outline, 64, 0);
        if (m_scale.oblique)
        {
            // With xy set to the shear, x gains y times tan 12°, so points above the baseline lean
            // right.
            FT_Matrix shear{0x10000, kObliqueShear, 0, 0x10000};
            FT_Outline_Transform(&slot->outline, &shear);
        }
        FT_BBox box{};
        FT_Outline_Get_CBox(&slot->outline, &box);
        // The box is in 26.6 units: a glyph 600000 units wide is 9375 pixels and is refused, since
        // the limit is 4 × 2048 = 8192.
        if ((box.xMax - box.xMin) / 64 > kMaxGlyphPixels || (box.yMax - box.yMin) / 64 > kMaxGlyphPixels)
            return nullptr;
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
            return nullptr;
    }
    // Embedded bitmap glyphs already arrive as bitmaps; any other format is refused.
    if (slot->format != FT_GLYPH_FORMAT_BITMAP)
        return nullptr;
    const FT_Bitmap& bitmap = slot->bitmap;
    const bool gray = bitmap.pixel_mode == FT_PIXEL_MODE_GRAY;
    const bool mono = bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
    // Empty bitmaps, such as a space's, return null and are cached as failures.
    if ((!gray && !mono) || bitmap.width == 0 || bitmap.rows == 0 || bitmap.buffer == nullptr)
        return nullptr;
    if (bitmap.width > unsigned(kMaxGlyphPixels) || bitmap.rows > unsigned(kMaxGlyphPixels))
        return nullptr;
    out.left = slot->bitmap_left;
    out.top = slot->bitmap_top;
    out.width = std::int32_t(bitmap.width);
    out.height = std::int32_t(bitmap.rows);
    out.coverage.resize(std::size_t(out.width) * std::size_t(out.height));
    const std::ptrdiff_t pitch = bitmap.pitch;
    for (std::int32_t y = 0; y < out.height; ++y)
    {
        // A negative pitch means the rows are stored bottom-up from the buffer's start.
        const unsigned char* row =
            pitch >= 0 ? bitmap.buffer + y * pitch : bitmap.buffer + std::ptrdiff_t(out.height - 1 - y) * -pitch;
        std::uint8_t* target = out.coverage.data() + std::size_t(y) * std::size_t(out.width);
        if (gray)
            std::memcpy(target, row, std::size_t(out.width));
        else
            for (std::int32_t x = 0; x < out.width; ++x)
                target[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 0xFF : 0;
    }
    // The struct's own size is counted too, so even small glyphs weigh in the budget.
    setGlyphBytes(m_glyphBytes.load(std::memory_order_relaxed) + out.coverage.size() + sizeof(GlyphBitmap));
    return &out;
}

// ----- FontFace -----

std::shared_ptr<FontFace> FontFace::Open(FreeTypeLibrary& library, const std::string& path, long index,
                                         std::uint64_t maxBytes, std::uint32_t* error)
{
    // The budget learns of the face only once it has loaded; a face that fails to load is dropped
    // here.
    std::shared_ptr<FontFace> face(new FontFace(library));
    if (!face->load(path, index, maxBytes, error))
        return nullptr;
    FontBudget::Get().AddFace(face);
    return face;
}

bool FontFace::load(const std::string& path, long index, std::uint64_t maxBytes, std::uint32_t* error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        *error = Win32ErrorFromErrno(errno);
        return false;
    }
    struct stat info
    {};
    // Only a nonempty regular file within maxBytes is mapped. Anything else reports an invalid
    // parameter, and a failed mmap reports not enough memory.
    const bool usable =
        ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 && std::uint64_t(info.st_size) <= maxBytes;
    if (usable)
    {
        // The mapping stays valid when the file is replaced by a rename: it holds the old inode.
        m_mappingBytes = std::size_t(info.st_size);
        m_mapping = ::mmap(nullptr, m_mappingBytes, PROT_READ, MAP_PRIVATE, fd, 0);
        if (m_mapping == MAP_FAILED)
            m_mapping = nullptr;
    }
    ::close(fd);
    if (m_mapping == nullptr)
    {
        *error = usable ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER;
        return false;
    }
    // The device, inode, size and nanosecond modification time identify the exact file that was
    // mapped.
    m_identity = FontFileIdentity{info.st_dev, info.st_ino, std::int64_t(info.st_size),
                                  std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};

    FT_Error opened = 0;
    {
        // The FreeType library is shared by every face, so opening and closing faces is serialised
        // on its mutex.
        std::lock_guard<std::mutex> lock(m_library.lock);
        opened = FT_New_Memory_Face(m_library.library, static_cast<const FT_Byte*>(m_mapping), FT_Long(m_mappingBytes),
                                    index, &m_face);
    }
    // TrueType allows 16 to 16384 units per em; anything else would make every scale meaningless.
    if (opened != 0 || !FT_IS_SCALABLE(m_face) || !FT_IS_SFNT(m_face) || m_face->units_per_EM < 16 ||
        m_face->units_per_EM > 16384)
    {
        *error = ERROR_INVALID_PARAMETER;
        return false;
    }
    // The blob wraps the mapping without copying it and with no release callback, so it too must
    // be destroyed before munmap.
    m_blob = hb_blob_create(static_cast<const char*>(m_mapping), unsigned(m_mappingBytes), HB_MEMORY_MODE_READONLY,
                            nullptr, nullptr);
    // The low 16 bits of index pick the face in a collection, and the high 16 bits are a named
    // instance plus one: 0x00020001 is face 1, instance 1.
    m_shaperFace = hb_face_create(m_blob, unsigned(index & 0xFFFF));
    m_shaper = hb_font_create(m_shaperFace);
    // The shaper works in font units, and PixelAdvance scales its results to pixels.
    hb_font_set_scale(m_shaper, m_face->units_per_EM, m_face->units_per_EM);
    if ((index >> 16) > 0)
        hb_font_set_var_named_instance(m_shaper, unsigned((index >> 16) - 1));
    // Once immutable, the HarfBuzz font can be shared by threads shaping at once.
    hb_font_make_immutable(m_shaper);
    readMetrics();
    return true;
}

// The sizes go first, while the FreeType face they were made from still exists. The HarfBuzz
// objects and the face follow, and the mapping goes last.
FontFace::~FontFace()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_sizes.clear();
    }
    hb_font_destroy(m_shaper);
    hb_face_destroy(m_shaperFace);
    hb_blob_destroy(m_blob);
    if (m_face != nullptr)
    {
        std::lock_guard<std::mutex> lock(m_library.lock);
        FT_Done_Face(m_face);
    }
    if (m_mapping != nullptr)
        ::munmap(m_mapping, m_mappingBytes);
}

// The first call only asks for the length. A length larger than the whole file is taken as
// corrupt, and any missing or failed table gives an empty vector.
std::vector<std::uint8_t> FontFace::table(FT_ULong tag) const
{
    FT_ULong length = 0;
    if (FT_Load_Sfnt_Table(m_face, tag, 0, nullptr, &length) != 0 || length == 0 || length > m_mappingBytes)
        return {};
    std::vector<std::uint8_t> bytes(length);
    if (FT_Load_Sfnt_Table(m_face, tag, 0, bytes.data(), &length) != 0)
        return {};
    return bytes;
}

// The hhea metrics are preferred over FreeType's own. Weight is 700 or 400 from the style flags
// unless OS/2 gives a class from 1 to 1000. Italic comes from the style flag or fsSelection bit 0,
// and default and break characters are read only from OS/2 version 2 on.
void FontFace::readMetrics()
{
    FaceMetrics& m = m_metrics;
    m.unitsPerEm = m_face->units_per_EM;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(m_face, FT_SFNT_OS2));
    const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(m_face, FT_SFNT_HHEA));
    const auto* post = static_cast<const TT_Postscript*>(FT_Get_Sfnt_Table(m_face, FT_SFNT_POST));
    if (hhea != nullptr)
    {
        m.ascender = hhea->Ascender;
        m.descender = hhea->Descender;
        m.lineGap = hhea->Line_Gap;
        m.advanceWidthMax = hhea->advance_Width_Max;
    }
    else
    {
        m.ascender = m_face->ascender;
        m.descender = m_face->descender;
        m.advanceWidthMax = m_face->max_advance_width;
    }
    m.fixedPitch = FT_IS_FIXED_WIDTH(m_face) || (post != nullptr && post->isFixedPitch != 0);
    if (post != nullptr)
    {
        m.underlinePosition = post->underlinePosition;
        m.underlineThickness = post->underlineThickness;
    }
    m.italic = (m_face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    m.weightClass = (m_face->style_flags & FT_STYLE_FLAG_BOLD) != 0 ? kFwBold : kFwNormal;
    if (os2 != nullptr)
    {
        m.winAscent = os2->usWinAscent;
        m.winDescent = os2->usWinDescent;
        m.xAvgCharWidth = os2->xAvgCharWidth;
        if (os2->usWeightClass >= 1 && os2->usWeightClass <= 1000)
            m.weightClass = os2->usWeightClass;
        m.italic = m.italic || (os2->fsSelection & 1) != 0;
        m.firstChar = os2->usFirstCharIndex;
        m.lastChar = os2->usLastCharIndex;
        if (os2->version >= 2)
        {
            m.defaultChar = os2->usDefaultChar;
            m.breakChar = os2->usBreakChar;
        }
        m.strikeOutPosition = os2->yStrikeoutPosition;
        m.strikeOutSize = os2->yStrikeoutSize;
    }
    m.family = FamilyOf(os2, m.fixedPitch);

    // A face counts as symbol-only only when it has charmaps and every one is an MS symbol map; a
    // face with no charmaps is not.
    bool symbolOnly = m_face->num_charmaps > 0;
    for (int i = 0; i < m_face->num_charmaps; ++i)
        symbolOnly = symbolOnly && m_face->charmaps[i]->encoding == FT_ENCODING_MS_SYMBOL;
    // GDI reports the character set it realised; ours is ANSI for every face with Latin letters
    // (the enumeration of FontRegistry.cpp uses the same test), DEFAULT for the others.
    const bool latin = FT_Get_Char_Index(m_face, 'A') != 0;
    m.charSet = symbolOnly ? kSymbolCharSet : (latin ? kAnsiCharSet : kDefaultCharSet);

    // Example: if only two printable ASCII glyphs exist, with 500 and 1500 units, the average is
    // 1000. With none at all, a 2048-unit em gives 1024.
    if (m.xAvgCharWidth <= 0)
    {
        // No OS/2 figure: the average advance of the printable ASCII characters the face has.
        std::int64_t total = 0, count = 0;
        for (FT_ULong c = 0x20; c < 0x7F; ++c)
        {
            const FT_UInt glyph = FT_Get_Char_Index(m_face, c);
            FT_Fixed advance = 0;
            if (glyph != 0 && FT_Get_Advance(m_face, glyph, FT_LOAD_NO_SCALE, &advance) == 0 && advance > 0)
            {
                total += advance;
                ++count;
            }
        }
        m.xAvgCharWidth = count > 0 ? std::int32_t(total / count) : m.unitsPerEm / 2;
    }
    m.vdmx = FontTables::ReadVdmx(table(TTAG_VDMX));
    // A negative glyph count from FreeType is read as zero.
    m_hdmx = FontTables::ReadHdmx(table(TTAG_hdmx), std::uint32_t(std::max<FT_Long>(m_face->num_glyphs, 0)));
}

// Sizes are shared by ppem, horizontal scale and the two simulations.
FontFace::SizeKey FontFace::keyOf(const FontScale& scale)
{
    return SizeKey{scale.ppem, scale.xNumerator, scale.xDenominator, scale.emboldened, scale.oblique};
}

// If FT_New_Size or the sizing fails, the FontSize is still made with a null size. PixelAdvance
// still works for it, but Glyph returns null for every glyph.
std::shared_ptr<FontSize> FontFace::SizeFor(const FontScale& scale)
{
    std::shared_ptr<FontSize> made;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        const SizeKey key = keyOf(scale);
        if (auto found = m_sizes.find(key); found != m_sizes.end())
        {
            found->second->MarkUsed();
            return found->second;
        }
        FT_Size size = nullptr;
        if (FT_New_Size(m_face, &size) == 0)
        {
            // The character width in 26.6 points at 72 DPI is the x-ppem in 1/64 pixels.
            const std::int64_t xPpem64 = std::max<std::int64_t>(
                1, ScaleRounded(std::int64_t(64) * m_metrics.unitsPerEm, scale.xNumerator, scale.xDenominator));
            if (FT_Activate_Size(size) != 0 ||
                FT_Set_Char_Size(m_face, FT_F26Dot6(xPpem64), FT_F26Dot6(scale.ppem) * 64, 72, 72) != 0)
            {
                FT_Done_Size(size);
                size = nullptr;
            }
        }
        // GDI takes hdmx widths only at the ppem they were made for, unstretched and unsimulated.
        const std::vector<std::uint8_t>* hdmx = nullptr;
        // The hdmx row is used only for an unstretched, unsimulated scale whose ppem has one.
        if (!scale.stretched && !scale.emboldened && !scale.oblique)
            if (auto row = m_hdmx.find(scale.ppem); row != m_hdmx.end())
                hdmx = &row->second;
        made = std::make_shared<FontSize>(*this, scale, size, hdmx);
        made->MarkUsed();
        m_sizes[key] = made;
    }
    // A new size may leave one idle size too many, of this face or another.
    FontBudget::Get().Trim();
    return made;
}

// Sizes that only this map holds are erased at once, with no budget involved.
void FontFace::TrimSizes()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (auto it = m_sizes.begin(); it != m_sizes.end();)
        it = it->second.use_count() == 1 ? m_sizes.erase(it) : std::next(it);
}

void FontFace::ListSizes(std::vector<FontSizeUse>* out)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (const auto& [key, size] : m_sizes)
    {
        FontSizeUse use;
        use.face = this;
        use.size = size.get();
        use.scale = size->Scale();
        use.lastUse = size->LastUse();
        use.glyphBytes = size->GlyphBytes();
        // Only the face holds it: no font can take it meanwhile, since fonts get sizes here.
        use.idle = size.use_count() == 1;
        out->push_back(use);
    }
}

// The budget decides from a snapshot, so each entry is checked again under the lock. It is skipped
// if its size was replaced at that key or has been used since. A size is erased only if it is
// still idle.
void FontFace::Release(const std::vector<FontSizeUse>& uses)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (const FontSizeUse& use : uses)
    {
        // The size the budget saw (not one made since at the same place), not used since.
        auto found = m_sizes.find(keyOf(use.scale));
        if (use.face != this || found == m_sizes.end() || found->second.get() != use.size ||
            use.size->LastUse() != use.lastUse)
            continue;
        if (use.release == FontSizeUse::Release::Glyphs)
            use.size->DropGlyphs();
        else if (use.release == FontSizeUse::Release::Size && found->second.use_count() == 1)
            m_sizes.erase(found);
    }
}

} // namespace Platform
