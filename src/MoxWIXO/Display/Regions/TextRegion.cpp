/*
 * Draws the embedded box, then one shaped line of text inside the box's bounds less border and
 * padding, placed by the two alignments and clipped to both that area and the clip. The setters
 * store state and raise the box's invalidation. The shaped run is cached with the font handle it
 * was shaped in. Draw saves the context's background mode, text colour, alignment and font, and
 * puts them back before returning.
 */
#include "MoxWIXO/Display/Regions/TextRegion.h"

#include "MoxWIXO/Display/Layout/TextElement.h"
#include "platform/DeviceContext.h"
#include "platform/GdiText.h"

namespace MoxWixo
{

CTextRegion::CTextRegion(std::int32_t id, std::int32_t zOrder, const CRectangle& bounds, const CXmlFont& font,
                         CWixoFontCache* fontCache)
    : m_fontCache(fontCache), m_fontKey{font.face, font.size, font.style}, m_textColor(font.GetTextColor()),
      m_box(id, zOrder, bounds, font.background, true)
{}

CTextRegion::~CTextRegion() = default;

void CTextRegion::SetText(const std::wstring& text)
{
    // Clearing the cached font makes Draw shape the new text again; the same text keeps the
    // existing run.
    if (text != m_text)
        m_shapedFont.reset();
    m_text = text;
    m_box.RaiseInvalidated(this);
}

void CTextRegion::SetHorizontalAlignment(std::int32_t alignment)
{
    if (alignment == m_horizontalAlignment)
        return;
    m_horizontalAlignment = alignment;
    m_box.RaiseInvalidated(this);
}

void CTextRegion::SetVerticalAlignment(std::int32_t alignment)
{
    if (alignment == m_verticalAlignment)
        return;
    m_verticalAlignment = alignment;
    m_box.RaiseInvalidated(this);
}

bool CTextRegion::Draw(Platform::DeviceContext& dc, const CRectangle& clip, std::int32_t originX, std::int32_t originY,
                       float scaleX, float scaleY)
{
    // The box is drawn before the text-area test, so a clip that touches only border or padding
    // still paints them.
    m_box.Draw(dc, clip, originX, originY, scaleX, scaleY);
    const CRectangle area = m_box.GetPadding().Inset(m_box.GetBorder().Inset(m_box.GetBounds()));
    CRectangle visible = area;
    visible.Intersect(clip);
    if (IsEmptyArea(visible))
        return false;
    Platform::FontHandle font = m_fontCache ? m_fontCache->GetFont(m_fontKey) : nullptr;
    if (!font || m_text.empty())
        return true; // no font: the box alone

    const CRectangle target = ToDevice(area, originX, originY, scaleX, scaleY);
    std::uint32_t align = dc.GetTextAlign() & ~std::uint32_t(0x1E);
    std::int64_t x = target.left, y = target.top;
    if (m_horizontalAlignment == TextAlignment::Center)
    {
        align |= Platform::kTextAlignCenter;
        // Centred text is anchored at the target's middle, e.g. left 10 and width 101 give x = 10
        // + 50 = 60.
        x = target.left + std::int64_t(target.GetWidth()) / 2;
    }
    else if (m_horizontalAlignment == TextAlignment::Right)
    {
        align |= Platform::kTextAlignRight;
        x = target.right;
    }
    if (m_verticalAlignment == TextAlignment::VCenter)
        y = target.top + (std::int64_t(target.GetHeight()) - font->GetTextMetrics().tmHeight) / 2;
    else if (m_verticalAlignment == TextAlignment::Bottom)
    {
        align |= Platform::kTextAlignBottom;
        y = target.bottom;
    }

    const int savedMode = dc.SetBkMode(Platform::kBkModeTransparent);
    const Platform::ColorRef savedColor = dc.SetTextColor(m_textColor.GetColorRef());
    const std::uint32_t savedAlign = dc.SetTextAlign(align);
    Platform::FontHandle savedFont = dc.SelectFont(font);
    const Platform::Rect textClip = ToDevice(visible, originX, originY, scaleX, scaleY).ToRect();
    // The font's identity is compared, not its key, so a font the cache replaced under the same
    // key is shaped again.
    if (m_shapedFont != font)
    {
        Platform::ShapeText(*font, m_text, &m_shaped);
        m_shapedFont = font;
    }
    // The 64-bit anchor is saturated to int32 so that far-off device coordinates cannot wrap.
    Platform::ExtTextOut(dc, SaturateToInt32(x), SaturateToInt32(y), Platform::kEtoClipped, &textClip, m_shaped);
    // The saved settings are restored in the reverse order they were set.
    dc.SelectFont(std::move(savedFont));
    dc.SetTextAlign(savedAlign);
    dc.SetTextColor(savedColor);
    dc.SetBkMode(savedMode);
    return true;
}

} // namespace MoxWixo
