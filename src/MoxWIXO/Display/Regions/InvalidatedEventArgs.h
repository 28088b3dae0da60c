#pragma once
// The argument of the invalidation events that compositors and tabs raise upward to the window: the
// object that raised it and the rectangle, in the window's design coordinates, that needs
// repainting.

#include "window/Rectangle.h"

namespace MoxWixo
{

template <class TSender>
class CInvalidatedEventArgs
{
public:
    CInvalidatedEventArgs(TSender* sender, const CRectangle& rectangle) : m_sender(sender), m_rectangle(rectangle) {}

    TSender* GetSender() const { return m_sender; }
    const CRectangle& GetRectangle() const { return m_rectangle; }

private:
    TSender* m_sender;
    CRectangle m_rectangle;
};

} // namespace MoxWixo
