/*
 * Lays out each box as the validator leaves it, noting changes in m_changed.
 */
#include "MoxWIXO/Display/LayoutElementVisitor.h"

#include "MoxWIXO/Display/BoxElement.h"

namespace MoxWixo
{

bool CLayoutValidator::VisitLeave(CBoxElement& box)
{
    box.Layout(false, m_changed);
    return true;
}

} // namespace MoxWixo
