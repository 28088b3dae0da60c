#pragma once
// The element commands applied to one compositor: the part of the main window's MODIFY_ELEMENT and
// MODIFY_ELEMENTS handlers that follows finding the tab and the compositor. Each operation goes to
// the compositor's layout manager, which logs its own refusals; the regions change in the next
// pass (CCompositor::ApplyPendingChanges).

namespace MoxWixo
{

namespace Protobuf
{
class ModifyElementCommand;
class ModifyElementsCommand;
} // namespace Protobuf

class CCompositor;

// UPDATE_ELEMENT (with the default element when the command has none), DELETE_ELEMENT,
// DELETE_CHILDREN, and INSERT_CHILDREN: each element of the command built and added under
// `element_id` at an index that starts at `index` and grows by one after each element, unless it is
// -1 (append); an element the layout manager does not take is discarded. Other operations do
// nothing.
void ApplyModifyElement(CCompositor& compositor, const Protobuf::ModifyElementCommand& command);
// MOVE_CHILDREN; SWAP_CHILDREN and REPLACE_CHILDREN do nothing.
void ApplyModifyElements(CCompositor& compositor, const Protobuf::ModifyElementsCommand& command);

} // namespace MoxWixo
