/*
 * The layout tree's image element: visitors dispatch on its type, and it has no background of its
 * own, always returning the default and ignoring any that is set.
 */
#include "MoxWIXO/Display/ImageElement.h"

#include "MoxWIXO/Display/LayoutElementVisitor.h"

namespace MoxWixo
{

CImageElement::CImageElement() : CLayoutElement(LayoutElementType::Image, 0)
{
}

bool CImageElement::Accept(ILayoutElementVisitor& visitor)
{
    return visitor.Visit(*this);
}

const CBackgroundSettings& CImageElement::GetKindBackground() const
{
    return GetDefaultBackground();
}

void CImageElement::SetKindBackground(const CBackgroundSettings*)
{
}

} // namespace MoxWixo
