/*
 * Turns one element command into the matching call on a compositor. Each call only records the
 * change through the layout manager, and the regions follow in the next ApplyPendingChanges.
 */
#include "MoxWIXO/Display/Regions/CompositorCommands.h"

#include "MoxWIXO/Command.pb.h"
#include "MoxWIXO/Display/Layout/LayoutElementMessages.h"
#include "MoxWIXO/Display/Regions/Compositor.h"

#include <cstdint>
#include <limits>

namespace MoxWixo
{

void ApplyModifyElement(CCompositor& compositor, const Protobuf::ModifyElementCommand& command)
{
    const std::int32_t id = command.element_id();
    switch (command.operation())
    {
    case Protobuf::ModifyElementCommand::UPDATE_ELEMENT:
        compositor.UpdateElement(id, command.updated_element());
        break;
    case Protobuf::ModifyElementCommand::DELETE_ELEMENT:
        compositor.DeleteElement(id);
        break;
    case Protobuf::ModifyElementCommand::DELETE_CHILDREN:
        compositor.DeleteElementChildren(id);
        break;
    case Protobuf::ModifyElementCommand::INSERT_CHILDREN:
    {
        // Starting at 2, three elements go to indexes 2, 3 and 4; with -1 every element is
        // appended.
        std::int32_t index = command.index();
        for (const Protobuf::LayoutElement& message : command.elements())
        {
            // What the layout manager hands back was not taken and goes here.
            compositor.AddElement(id, index, CreateLayoutElement(message));
            // Past the largest index every further element is out of range anyway.
            if (index != -1 && index != std::numeric_limits<std::int32_t>::max())
                ++index;
        }
        break;
    }
    default:
        break;
    }
}

void ApplyModifyElements(CCompositor& compositor, const Protobuf::ModifyElementsCommand& command)
{
    // Any other operation is ignored.
    if (command.operation() == Protobuf::ModifyElementsCommand::MOVE_CHILDREN)
        compositor.MoveElementChildren(command.source_element_id(), command.destination_element_id(), command.index());
}

} // namespace MoxWixo
