#pragma once
// One face of a font file, parsed once and shared by every font made from it: the file mapped
// read-only, FreeType's face (rasterising), HarfBuzz's font in font units (shaping and advances),
// and the figures GDI's metrics come from. Sizes of the face hold their own FreeType size and the
// glyphs rasterised at that size; the face keeps its recent sizes when no font holds them, so
// fonts made again later find their glyphs already drawn. The glyphs of every size and the sizes
// no font holds are held to budgets for all faces together (FontBudget.h).
//
// Threads: shaping and advances need no lock (HarfBuzz's font is immutable). FreeType is not
// thread-safe, so everything that touches the FreeType face or a size's glyphs runs under the
// face's lock.

#include "platform/FontMetrics.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace Platform
{

// FreeType's library object with the lock FreeType asks for around creating and freeing faces.
struct FreeTypeLibrary
{
    FT_Library library = nullptr;
    std::mutex lock;
};

// What tells two versions of a file at one path apart: a file replaced by a rename is a new inode.
struct FontFileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    friend bool operator==(const FontFileIdentity&, const FontFileIdentity&) = default;
};

// A glyph's coverage, one byte per pixel; left and top place its first pixel relative to the pen
// on the baseline (top counts upwards).
struct GlyphBitmap
{
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> coverage;
};

class FontFace;

class FontSize
{
public:
    FontSize(FontFace& face, const FontScale& scale, FT_Size size, const std::vector<std::uint8_t>* hdmx);
    FontSize(const FontSize&) = delete;
    FontSize& operator=(const FontSize&) = delete;
    ~FontSize();

    const FontScale& Scale() const { return m_scale; }
    // A glyph's whole-pixel advance, given the advance the shaper placed it with (font units).
    std::int32_t PixelAdvance(std::uint32_t glyph, std::int32_t shapedAdvance) const;
    // The glyph rendered at this size, made on first use; null when it has no pixels or cannot be
    // rendered. The face's lock must be held; the pointer is good until the next call.
    const GlyphBitmap* Glyph(std::uint32_t glyph);
    // What the rendered glyphs hold now, in bytes; readable without the face's lock (a cache that
    // keeps fonts within a budget counts it).
    std::size_t GlyphBytes() const { return m_glyphBytes.load(std::memory_order_relaxed); }
    // When the size was last asked for or drawn in, on FontBudget's clock.
    std::uint64_t LastUse() const { return m_lastUse.load(std::memory_order_relaxed); }
    void MarkUsed();
    // Lets go of the rendered glyphs (they are rendered again when next drawn). The face's lock
    // must be held.
    void DropGlyphs();

private:
    void setGlyphBytes(std::size_t bytes);

    FontFace& m_face;
    FontScale m_scale;
    FT_Size m_size;
    const std::vector<std::uint8_t>* m_hdmx; // GDI's widths at this ppem, when they apply
    std::unordered_map<std::uint32_t, GlyphBitmap> m_glyphs;
    // Written under the face's lock only.
    std::atomic<std::size_t> m_glyphBytes{0};
    std::atomic<std::uint64_t> m_lastUse{0};
};

// A size as the budget sees it, and what it decided for it.
struct FontSizeUse
{
    enum class Release
    {
        None,
        Glyphs, // its glyphs go
        Size    // it goes: no font holds it
    };
    FontFace* face = nullptr;
    FontSize* size = nullptr; // only compared: the size may have gone since
    FontScale scale;
    std::uint64_t lastUse = 0;
    std::size_t glyphBytes = 0;
    bool idle = false; // no font holds it
    Release release = Release::None;
};

class FontFace
{
public:
    // Maps and parses face index of the file. Null, with a Win32 error in error, when the file
    // cannot be read, is larger than maxBytes or holds no scalable face there.
    static std::shared_ptr<FontFace> Open(FreeTypeLibrary& library, const std::string& path, long index,
                                          std::uint64_t maxBytes, std::uint32_t* error);
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;
    ~FontFace();

    const FaceMetrics& Metrics() const { return m_metrics; }
    const FontFileIdentity& Identity() const { return m_identity; }
    hb_font_t* Shaper() const { return m_shaper; }

    // The size for a scale, shared; made on first use (the budgets are then held, so it must be
    // asked for with no face's lock held).
    std::shared_ptr<FontSize> SizeFor(const FontScale& scale);
    // Forgets the sizes no font holds.
    void TrimSizes();
    // For the budget: every size of the face as it is now.
    void ListSizes(std::vector<FontSizeUse>* out);
    // Lets go of what the budget decided for the face's sizes, but not of a size used since the
    // budget looked or held by a font again.
    void Release(const std::vector<FontSizeUse>& uses);

    std::recursive_mutex& Lock() { return m_lock; }
    FT_Face FreeTypeFace() const { return m_face; }

private:
    FontFace(FreeTypeLibrary& library) : m_library(library) {}
    bool load(const std::string& path, long index, std::uint64_t maxBytes, std::uint32_t* error);
    void readMetrics();
    std::vector<std::uint8_t> table(FT_ULong tag) const;

    using SizeKey = std::tuple<std::int32_t, std::int64_t, std::int64_t, bool, bool>;
    static SizeKey keyOf(const FontScale& scale);

    FreeTypeLibrary& m_library;
    std::recursive_mutex m_lock;
    void* m_mapping = nullptr;
    std::size_t m_mappingBytes = 0;
    FontFileIdentity m_identity;
    FT_Face m_face = nullptr;
    hb_blob_t* m_blob = nullptr;
    hb_face_t* m_shaperFace = nullptr;
    hb_font_t* m_shaper = nullptr;
    FaceMetrics m_metrics;
    std::map<std::int32_t, std::vector<std::uint8_t>> m_hdmx;
    std::map<SizeKey, std::shared_ptr<FontSize>> m_sizes;
};

} // namespace Platform
