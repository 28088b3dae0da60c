/*
 * Lays out each box once its children have been visited, passing the validator's set along, and
 * always answers true so the walk goes on.
 */
#include "MoxWIXO/Display/Layout/LayoutElementVisitor.h"

#include "MoxWIXO/Display/Layout/BoxElement.h"

namespace MoxWixo
{

bool CLayoutValidator::VisitLeave(CBoxElement& box)
{
    box.Layout(false, m_changed);
    return true;
}

} // namespace MoxWixo
