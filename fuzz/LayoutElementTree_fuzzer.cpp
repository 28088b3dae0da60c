// A compositor's element tree driven by arbitrary bytes: a serialised root element, then a
// sequence of element commands (add, update, move, delete, delete children, layout pass), each
// carrying its ids, index and serialised element. After every command the tree must hold its
// bounds and its registry must name only elements that are in it; finally it must write itself
// into a message that builds the same tree again.
//
// Input: [root length u16 LE][root bytes] then records of [op u8][a i8][b i8][c i8] followed, for
// add and update, by [length u16 LE][element bytes].
// Ids are small so that commands meet existing elements and shared ids.

#include "FuzzCheck.h"
#include "FuzzInput.h"

#include "MoxWIXO/Display/Layout/BoxElement.h"
#include "MoxWIXO/Display/Layout/LayoutElementMessages.h"
#include "MoxWIXO/Display/Layout/LayoutElementTree.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace
{

using namespace MoxWixo;

class CCountingObserver : public ILayoutElementTreeObserver
{
public:
    void OnElementUnregistered(CLayoutElement&) override { ++count; }
    std::int64_t count = 0;
};

bool Parse(CReader& input, Protobuf::LayoutElement& message)
{
    return message.ParseFromString(input.Bytes());
}

// Walks the tree: parent links agree with child lists, depth stays within the bound, and the
// number of elements is the tree's count.
std::int64_t CheckTree(const CLayoutElement& root)
{
    std::int64_t count = 0;
    std::vector<std::pair<const CLayoutElement*, int>> pending{{&root, 1}};
    while (!pending.empty())
    {
        auto [element, level] = pending.back();
        pending.pop_back();
        ++count;
        check(level <= kMaxElementDepth);
        for (std::int32_t i = 0; i < element->GetChildCount(); ++i)
        {
            const CLayoutElement* child = element->GetChild(std::uint32_t(i));
            check(child->GetParent() == element);
            pending.emplace_back(child, level + 1);
        }
    }
    return count;
}

void CheckInvariants(const CLayoutElementTree& tree, const std::vector<std::int32_t>& ids)
{
    const CLayoutElement* root = tree.GetRoot();
    check(root != nullptr);
    check(CheckTree(*root) == tree.GetElementCount());
    check(tree.GetElementCount() <= kMaxElementsPerTree);
    // Every registered element is in the tree under its own id.
    for (std::int32_t id : ids)
        if (const CLayoutElement* element = tree.FindElement(id))
            check(element->GetId() == id && element->IsInSubtreeOf(*root));
    for (const LayoutElementSet* set :
         {&tree.GetNewElements(), &tree.GetChangedElements(), &tree.GetLayoutBoxes(), &tree.GetMovedElements()})
        for (const CLayoutElement* element : *set)
            check(element->IsInSubtreeOf(*root));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CReader input(data, size);
    CCountingObserver observer;
    CLayoutElementTree tree(1, &observer);
    Protobuf::LayoutElement message;
    std::unique_ptr<CLayoutElement> root = Parse(input, message) ? CreateLayoutElement(message) : nullptr;
    if (root == nullptr)
        root = std::make_unique<CBoxElement>(0, 1, 0, 1, 1, 1);
    check(tree.SetRoot(std::move(root)) == nullptr);

    std::vector<std::int32_t> ids;
    for (std::int32_t id = -4; id < 64; ++id)
        ids.push_back(id);
    CheckInvariants(tree, ids);
    for (int step = 0; step < 200 && !input.AtEnd(); ++step)
    {
        const std::uint8_t op = input.Byte() % 6;
        const std::int32_t a = input.SmallInt();
        const std::int32_t b = input.SmallInt();
        const std::int32_t c = input.SmallInt();
        switch (op)
        {
        case 0:
            if (Parse(input, message))
                tree.AddElement(a, c, CreateLayoutElement(message));
            break;
        case 1:
            if (Parse(input, message))
                tree.UpdateElement(a, message);
            break;
        case 2:
            tree.MoveElementChildren(a, b, c);
            break;
        case 3:
            tree.DeleteElement(a);
            break;
        case 4:
            tree.DeleteElementChildren(a);
            break;
        default:
        {
            tree.LayoutPendingBoxes();
            for (CLayoutElement* moved : tree.TakeMovedElements())
                moved->GetAbsoluteBoxRect(CLayoutElement::BorderBox);
            tree.TakeNewElements();
            tree.TakeChangedElements();
            break;
        }
        }
        CheckInvariants(tree, ids);
    }

    // The tree writes itself into a message that builds the same number of elements again.
    Protobuf::LayoutElement written;
    LayoutElementToMessage(*tree.GetRoot(), written);
    std::unique_ptr<CLayoutElement> again = CreateLayoutElement(written);
    check(again != nullptr && again->GetSubtreeSize() == tree.GetElementCount());
    return 0;
}
