/*
 * Removes a window by copying every other pointer into a new list, which replaces the stored one
 * only when a match occurred.
 */
#include "window/WindowList.h"

bool CWindowList::Remove(CWindow* window)
{
    CArrayList<CWindow*> kept;
    bool removed = false;
    for (CWindow* item : m_windows)
    {
        if (!removed && item == window)
            removed = true;
        else
            kept.Add(item);
    }
    if (removed)
        m_windows = kept;
    return removed;
}
