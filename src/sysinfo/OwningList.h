#pragma once
// A list of heap objects that it deletes, first to last, when destroyed.
#include <cstddef>
#include <vector>

template <typename T>
class COwningList
{
public:
    COwningList() = default;
    virtual ~COwningList()
    {
        for (T* item : m_list)
        {
            delete item;
        }
    }
    COwningList(const COwningList&) = delete;
    COwningList& operator=(const COwningList&) = delete;

    void Add(T* item) { m_list.push_back(item); }
    int GetCount() const { return static_cast<int>(m_list.size()); }
    T* Get(int index) const { return m_list[static_cast<std::size_t>(index)]; }

private:
    std::vector<T*> m_list;
};
