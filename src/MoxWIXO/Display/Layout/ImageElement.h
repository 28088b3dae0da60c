#pragma once
// MoxWixo::CImageElement: a leaf that shows a picture from the image cache, placed in its content
// box by the picture's image mode. It has no content fill of its own.

#include "MoxWIXO/Display/Layout/LayoutElement.h"

namespace MoxWixo
{

class CImageElement : public CLayoutElement
{
public:
    // Id 0, the default background as picture.
    CImageElement();

    bool Accept(ILayoutElementVisitor& visitor) override;
    // Always the default background; setting one is ignored.
    const CBackgroundSettings& GetKindBackground() const override;
    void SetKindBackground(const CBackgroundSettings* background) override;

    const CBackgroundSettings& GetImage() const { return m_image; }
    void SetImage(const CBackgroundSettings& image) { m_image = image; }

protected:
    void UpdateKind(const Protobuf::LayoutElement& message) override;

private:
    CBackgroundSettings m_image;
};

} // namespace MoxWixo
