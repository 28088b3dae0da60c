#pragma once
// The shared list of pointers: a vector of element pointers that frees only itself. Lists that
// own their elements derive from it and delete the elements, first to last.

#include <cstddef>
#include <vector>

template <class T>
class CArrayList
{
public:
    virtual ~CArrayList() = default;

    void Add(T item) { m_items.push_back(item); }
    std::size_t GetCount() const { return m_items.size(); }
    bool IsEmpty() const { return m_items.empty(); }
    T GetAt(std::size_t index) const { return index < m_items.size() ? m_items[index] : T(); }
    T operator[](std::size_t index) const { return GetAt(index); }
    // Removes and returns the first element; a default value when the list is empty.
    T RemoveFirst()
    {
        if (m_items.empty())
            return T();
        T first = m_items.front();
        m_items.erase(m_items.begin());
        return first;
    }

    typename std::vector<T>::const_iterator begin() const { return m_items.begin(); }
    typename std::vector<T>::const_iterator end() const { return m_items.end(); }

protected:
    // Empties the list, handing each element, first to last, to release.
    template <class Release>
    void ReleaseAll(Release release)
    {
        for (T& item : m_items)
            release(item);
        m_items.clear();
    }

private:
    std::vector<T> m_items;
};

// A CArrayList that owns its elements and deletes them, first to last, when destroyed.
template <class T>
class COwningArrayList : public CArrayList<T*>
{
public:
    COwningArrayList() = default;
    COwningArrayList(const COwningArrayList&) = delete;
    COwningArrayList& operator=(const COwningArrayList&) = delete;
    // One pass: removing from the front one by one would move the rest each time.
    ~COwningArrayList() override
    {
        this->ReleaseAll([](T* item) { delete item; });
    }
};
