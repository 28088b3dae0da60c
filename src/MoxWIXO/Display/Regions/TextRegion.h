#pragma once
// CTextRegion: one line of text in a font of the compositor's font cache, over a box drawn by an
// embedded image region (the font's background as the padding box's fill). Geometry, corner
// radius, padding, border, border fill, z order and the invalidation handlers all live in the
// box. Text regions show text elements and the tab strip's captions; timer regions embed one.
//
// The text's shaped run is kept with the font it was shaped in and shaped again only when the
// text changes or the cache hands out another font: a scale change replaces the cache's fonts in
// place under the same key, so the font's identity, not its key, tells.

#include "MoxWIXO/Display/Regions/ImageRegion.h"
#include "MoxWIXO/Display/Resources/WixoFontCache.h"
#include "MoxWIXO/Display/Resources/XmlFont.h"
#include "platform/Font.h"
#include "platform/FontShaping.h"

#include <string>

namespace MoxWixo
{

class CTextRegion : public CRegion
{
public:
    // The font cache is not owned and must outlive the region; null draws no text.
    CTextRegion(std::int32_t id, std::int32_t zOrder, const CRectangle& bounds, const CXmlFont& font,
                CWixoFontCache* fontCache);
    ~CTextRegion() override;

    // Replaces the text and raises the invalidation (the box as sender, this region as the one
    // changed), even when the text is the same.
    void SetText(const std::wstring& text);
    const std::wstring& GetText() const { return m_text; }
    // A different value is stored and raises the invalidation; the same one does nothing.
    void SetHorizontalAlignment(std::int32_t alignment);
    void SetVerticalAlignment(std::int32_t alignment);
    std::int32_t GetHorizontalAlignment() const { return m_horizontalAlignment; }
    std::int32_t GetVerticalAlignment() const { return m_verticalAlignment; }
    void RaiseInvalidated(CRegion* region) { m_box.RaiseInvalidated(region); }
    const CColor& GetTextColor() const { return m_textColor; }

    std::int32_t GetType() const override { return RegionTypeText; }
    std::int32_t GetId() const override { return m_box.GetId(); }
    void Update(Platform::DeviceContext& dc) override { m_box.Update(dc); }
    // The box, then the text inside the text area (bounds less border and padding), clipped to it
    // and to the clip; false when nothing of the text area is inside the clip. A font the cache
    // cannot make skips the text.
    bool Draw(Platform::DeviceContext& dc, const CRectangle& clip, std::int32_t originX, std::int32_t originY,
              float scaleX, float scaleY) override;
    CRectangle GetBounds() const override { return m_box.GetBounds(); }
    void SetBounds(const CRectangle& bounds) override { m_box.SetBounds(bounds); }
    std::int32_t GetCornerRadius() const override { return m_box.GetCornerRadius(); }
    void SetCornerRadius(std::int32_t radius) override { m_box.SetCornerRadius(radius); }
    CSideSizes GetPadding() const override { return m_box.GetPadding(); }
    void SetPadding(const CSideSizes& padding) override { m_box.SetPadding(padding); }
    CSideSizes GetBorder() const override { return m_box.GetBorder(); }
    void SetBorder(const CSideSizes& border) override { m_box.SetBorder(border); }
    void Scale(float x, float y) override { m_box.Scale(x, y); }
    const CBackgroundSettings& GetBackground() const override { return m_box.GetBackground(); }
    void SetBackground(const CBackgroundSettings& fill) override { m_box.SetBackground(fill); }
    std::int32_t GetZOrder() const override { return m_box.GetZOrder(); }
    void SetZOrder(std::int32_t zOrder) override { m_box.SetZOrder(zOrder); }
    void AddInvalidatedHandler(const RegionInvalidatedHandler& handler) override
    {
        m_box.AddInvalidatedHandler(handler);
    }
    void RemoveInvalidatedHandler(const RegionInvalidatedHandler& handler) override
    {
        m_box.RemoveInvalidatedHandler(handler);
    }
    // The box's: the text is drawn over it, inside the same rectangle.
    CRectangle GetOpaqueRect() const override { return m_box.GetOpaqueRect(); }

private:
    CWixoFontCache* m_fontCache;
    CFontKey m_fontKey;
    std::wstring m_text;
    // The run of m_text in m_shapedFont; no font while there is no run.
    Platform::FontHandle m_shapedFont;
    Platform::ShapedText m_shaped;
    std::int32_t m_horizontalAlignment = 0;
    std::int32_t m_verticalAlignment = 0;
    CColor m_textColor;
    CImageRegion m_box;
};

} // namespace MoxWixo
