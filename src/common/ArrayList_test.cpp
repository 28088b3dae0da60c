#include "common/ArrayList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Notes its name in a shared record when it is deleted.
struct Recorder
{
    Recorder(std::vector<std::string>& deleted, std::string name) : m_deleted(deleted), m_name(std::move(name)) {}
    ~Recorder() { m_deleted.push_back(m_name); }
    std::vector<std::string>& m_deleted;
    std::string m_name;
};

TEST(OwningArrayList, DeletesItsElementsFirstToLast)
{
    std::vector<std::string> deleted;
    {
        COwningArrayList<Recorder> list;
        for (const char* name : {"a", "b", "c"})
            list.Add(new Recorder(deleted, name));
        delete list.RemoveFirst(); // taken out: the caller's to delete
        EXPECT_EQ(list.GetCount(), 2u);
        EXPECT_EQ(list.GetAt(0)->m_name, "b");
        EXPECT_EQ(list.GetAt(2), nullptr); // past the end: the default value
    }
    EXPECT_EQ(deleted, (std::vector<std::string>{"a", "b", "c"}));
    COwningArrayList<Recorder> empty;
    EXPECT_EQ(empty.RemoveFirst(), nullptr);
}

} // namespace
