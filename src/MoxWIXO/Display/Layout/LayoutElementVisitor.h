#pragma once
// Walking an element tree: a box's Accept calls VisitEnter, then (when that answers true) Accept of
// each child in order until one answers false, then VisitLeave, whose answer is its own; a leaf's
// Accept answers with the visitor's Visit for its kind. Trees are at most kMaxElementDepth deep,
// which bounds the recursion.

#include "MoxWIXO/Display/Layout/LayoutElement.h"

namespace MoxWixo
{

class CBoxElement;
class CTimerElement;
class CImageElement;
class CTextElement;

class ILayoutElementVisitor
{
public:
    // Before a box's children; false skips them.
    virtual bool VisitEnter(CBoxElement& box) = 0;
    // After a box's children; the result of the box's Accept.
    virtual bool VisitLeave(CBoxElement& box) = 0;
    virtual bool Visit(CTimerElement& timer) = 0;
    virtual bool Visit(CImageElement& image) = 0;
    virtual bool Visit(CTextElement& text) = 0;
    virtual ~ILayoutElementVisitor() = default;
};

// Lays out every box of a subtree once, children before their parents, collecting the children it
// moved into the set it was given (when not null).
class CLayoutValidator : public ILayoutElementVisitor
{
public:
    explicit CLayoutValidator(LayoutElementSet* changed) : m_changed(changed) {}

    bool VisitEnter(CBoxElement&) override { return true; }
    bool VisitLeave(CBoxElement& box) override;
    bool Visit(CTimerElement&) override { return true; }
    bool Visit(CImageElement&) override { return true; }
    bool Visit(CTextElement&) override { return true; }

private:
    LayoutElementSet* m_changed;
};

} // namespace MoxWixo
