#include "platform/FontBudget.h"

#include "platform/FontFace.h"

#include <algorithm>
#include <functional>

namespace Platform
{

FontBudget& FontBudget::Get()
{
    // Never destroyed: faces held by process-wide objects may go in any order at exit.
    static FontBudget* budget = new FontBudget();
    return *budget;
}

void FontBudget::AddFace(const std::shared_ptr<FontFace>& face)
{
    CMutexLock lock(m_facesLock);
    m_faces.push_back(face);
}

std::vector<std::shared_ptr<FontFace>> FontBudget::liveFaces()
{
    std::vector<std::shared_ptr<FontFace>> live;
    CMutexLock lock(m_facesLock);
    std::erase_if(m_faces, [&](const std::weak_ptr<FontFace>& face) {
        if (auto held = face.lock())
        {
            live.push_back(std::move(held));
            return false;
        }
        return true;
    });
    return live;
}

void FontBudget::TrimGlyphs()
{
    if (GlyphBytes() > kGlyphBudgetBytes)
        Trim();
}

void FontBudget::Trim()
{
    // Held until the trim is over, and let go after it: the last hold of a face ends its life here.
    const std::vector<std::shared_ptr<FontFace>> faces = liveFaces();
    CMutexLock trimming(m_trimLock);
    std::vector<FontSizeUse> uses;
    for (const auto& face : faces)
        face->ListSizes(&uses);
    // The most recently used first: what lies past a budget is the least recently used.
    std::sort(uses.begin(), uses.end(),
              [](const FontSizeUse& a, const FontSizeUse& b) { return a.lastUse > b.lastUse; });
    std::size_t idleKept = 0, glyphBytesKept = 0;
    bool glyphsFull = false;
    for (FontSizeUse& use : uses)
    {
        if (use.idle && idleKept == kIdleFontSizes)
        {
            use.release = FontSizeUse::Release::Size;
            continue;
        }
        if (use.idle)
            ++idleKept;
        if (use.glyphBytes == 0)
            continue;
        glyphsFull = glyphsFull || glyphBytesKept + use.glyphBytes > kGlyphBudgetBytes;
        if (glyphsFull)
            use.release = FontSizeUse::Release::Glyphs;
        else
            glyphBytesKept += use.glyphBytes;
    }
    std::erase_if(uses, [](const FontSizeUse& use) { return use.release == FontSizeUse::Release::None; });
    // Face by face, each under its own lock alone.
    std::stable_sort(uses.begin(), uses.end(),
                     [](const FontSizeUse& a, const FontSizeUse& b) { return std::less<>()(a.face, b.face); });
    for (auto begin = uses.begin(); begin != uses.end();)
    {
        const auto end =
            std::find_if(begin, uses.end(), [&](const FontSizeUse& use) { return use.face != begin->face; });
        begin->face->Release(std::vector<FontSizeUse>(begin, end));
        begin = end;
    }
}

} // namespace Platform
