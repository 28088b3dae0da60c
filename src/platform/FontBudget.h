#pragma once
// What the faces of the process keep besides the fonts made from them, held to budgets for all
// faces together: the glyphs rendered at every size (held by a font or not), and the sizes no font
// holds, which the faces keep so that fonts made again find their glyphs drawn. Faces and their
// sizes are shared by the whole process (the window's font caches, the text measurement of the
// station page on the I/O thread, the splash screen), so one budget covers them all: a budget per
// face grows with the number of faces, one per caller would count a shared size twice and none of
// the sizes that no caller holds.
//
// Past a budget the least recently used go: a size's glyphs all at once (rendered again, the same,
// when it next draws; a size in use keeps its font metrics and shaping, only its pixels go), an
// idle size entirely. Either is made again alike.
//
// Threads: any thread. The glyph count and the clock are atomics; the list of faces has a lock of
// its own; one Trim runs at a time and takes each face's lock in turn, never two at once, so it
// must be called with no face's lock held (after drawing, after making a size).

#include "platform/Mutex.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Platform
{

class FontFace;

// The glyphs of all sizes of all faces together. A screen of 1920 × 1080 is 2 MiB at a byte per
// pixel, and the glyphs a screen shows rarely cover more than its area, so this holds what several
// screens show (tabs shown in turn, each with sizes of its own) with room for the glyphs of idle
// sizes; a glyph past it is rendered again when drawn (tens of microseconds at text sizes).
inline constexpr std::size_t kGlyphBudgetBytes = std::size_t(16) << 20;
// The sizes no font holds, all faces together. Each keeps FreeType's scaled size (about 16 KiB with
// a hinted face's instructions, 2 KiB without) beside its glyphs, which count in kGlyphBudgetBytes;
// 64 of them cover the fonts of a screen made again after a new manifest or a change of scale.
inline constexpr std::size_t kIdleFontSizes = 64;

class FontBudget
{
public:
    static FontBudget& Get();

    // A face made from a file, from now on held to the budgets.
    void AddFace(const std::shared_ptr<FontFace>& face) EXCLUDES(m_facesLock);

    // The rendered glyphs of all sizes, in bytes.
    std::size_t GlyphBytes() const { return m_glyphBytes.load(std::memory_order_relaxed); }
    void CountGlyphs(std::size_t bytes) { m_glyphBytes.fetch_add(bytes, std::memory_order_relaxed); }
    void UncountGlyphs(std::size_t bytes) { m_glyphBytes.fetch_sub(bytes, std::memory_order_relaxed); }

    // The clock of uses: a size stamps itself with Tick when it is asked for or draws after
    // another, Now tells whether it already holds the latest stamp.
    std::uint64_t Tick() { return m_clock.fetch_add(1, std::memory_order_relaxed) + 1; }
    std::uint64_t Now() const { return m_clock.load(std::memory_order_relaxed); }

    // Brings the glyphs back within kGlyphBudgetBytes when they are past it.
    void TrimGlyphs() EXCLUDES(m_facesLock, m_trimLock);
    // Brings the glyphs and the idle sizes within their budgets.
    void Trim() EXCLUDES(m_facesLock, m_trimLock);

private:
    FontBudget() = default;
    std::vector<std::shared_ptr<FontFace>> liveFaces() EXCLUDES(m_facesLock);

    std::atomic<std::size_t> m_glyphBytes{0};
    std::atomic<std::uint64_t> m_clock{0};
    CMutex m_trimLock; // one trim at a time: two would each decide on what the other drops
    CMutex m_facesLock;
    std::vector<std::weak_ptr<FontFace>> m_faces GUARDED_BY(m_facesLock);
};

} // namespace Platform
