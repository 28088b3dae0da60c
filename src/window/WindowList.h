#pragma once
// A window's child windows: a list of pointers to windows it does not own.

#include "common/ArrayList.h"

#include <cstddef>

class CWindow;

class CWindowList
{
public:
    CWindowList() = default;
    CWindowList(const CWindowList&) = delete;
    CWindowList& operator=(const CWindowList&) = delete;
    virtual ~CWindowList() = default;

    void Add(CWindow* window) { m_windows.Add(window); }
    // Removes the first occurrence; false when the window is not in the list.
    bool Remove(CWindow* window);
    std::size_t GetCount() const { return m_windows.GetCount(); }
    CWindow* GetAt(std::size_t index) const { return m_windows.GetAt(index); }

    auto begin() const { return m_windows.begin(); }
    auto end() const { return m_windows.end(); }

private:
    CArrayList<CWindow*> m_windows;
};
