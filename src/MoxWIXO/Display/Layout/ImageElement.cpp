/*
 * Gives the image element the Image type and id 0, sends visitors to their image overload, and
 * always reports the default background as its kind background, ignoring any set.
 */
#include "MoxWIXO/Display/Layout/ImageElement.h"

#include "MoxWIXO/Display/Layout/LayoutElementVisitor.h"

namespace MoxWixo
{

CImageElement::CImageElement() : CLayoutElement(LayoutElementType::Image, 0) {}

bool CImageElement::Accept(ILayoutElementVisitor& visitor)
{
    return visitor.Visit(*this);
}

const CBackgroundSettings& CImageElement::GetKindBackground() const
{
    return GetDefaultBackground();
}

void CImageElement::SetKindBackground(const CBackgroundSettings*) {}

} // namespace MoxWixo
