/*
 * Checks product-name parsing, list equality by role rather than by position, and the list's add,
 * remove, index, copy and XML round trip.
 */
#include "MoxDisplayClient/NetworkConfiguration.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

TEST(NetworkProduct, TheKitchenServersAreKnownByNameWithoutRegardToCase)
{
    EXPECT_EQ(ParseNetworkProduct(L"PrimaryKitchen"), NetworkProduct_PrimaryKitchen);
    EXPECT_EQ(ParseNetworkProduct(L"pRIMARYkITCHEN"), NetworkProduct_PrimaryKitchen);
    EXPECT_EQ(ParseNetworkProduct(L"SecondaryKitchen"), NetworkProduct_SecondaryKitchen);
    // No trimming is done: a trailing space makes the name unknown.
    EXPECT_EQ(ParseNetworkProduct(L"PrimaryKitchen "), NetworkProduct_None);
    EXPECT_EQ(ParseNetworkProduct(L""), NetworkProduct_None);
    EXPECT_EQ(NetworkProductName(NetworkProduct_PrimaryKitchen), L"PrimaryKitchen");
    EXPECT_EQ(NetworkProductName(NetworkProduct_SecondaryKitchen), L"SecondaryKitchen");
    EXPECT_EQ(NetworkProductName(0), L"");
    EXPECT_EQ(NetworkProductName(3), L"");
}

TEST(NetworkConfigurationList, ListsAreEqualWhenEachRoleFindsTheSameAddress)
{
    // Builds a heap list from role-address pairs, handing each new entry to Add, which owns it.
    auto make = [](std::initializer_list<std::pair<std::int32_t, const wchar_t*>> entries) {
        auto list = std::make_unique<CNetworkConfigurationList>();
        for (const auto& [role, address] : entries)
            list->Add(new CNetworkConfiguration(role, address));
        return list;
    };
    const auto a = make({{1, L"10.0.0.1"}, {2, L"10.0.0.2"}});
    // The same entries in another order are equal both ways, since lookup goes by role.
    const auto b = make({{2, L"10.0.0.2"}, {1, L"10.0.0.1"}});
    EXPECT_TRUE(*a == b.get());
    EXPECT_TRUE(*b == a.get());
    // Two empty lists are equal: same count and nothing to look up.
    EXPECT_TRUE(*make({}) == make({}).get());
    EXPECT_FALSE(*a == nullptr);
    EXPECT_FALSE(*a == make({{1, L"10.0.0.1"}}).get());
    EXPECT_FALSE(*a == make({{1, L"10.0.0.1"}, {2, L"10.0.0.9"}}).get());
    // Every lookup finds the first entry of a role, so two role-1 entries never match, not even
    // in the same list; neither does an entry of role 0.
    const auto twice = make({{1, L"x"}, {1, L"y"}});
    EXPECT_FALSE(*twice == twice.get());
    const auto withNone = make({{0, L"x"}});
    EXPECT_FALSE(*withNone == withNone.get());

    const CNetworkConfiguration entry(1, L"a");
    EXPECT_FALSE(entry == a->GetAt(0));
    EXPECT_TRUE(CNetworkConfiguration(1, L"10.0.0.1") == a->GetAt(0));
    EXPECT_FALSE(CNetworkConfiguration(1, L"10.0.0.1 ") == a->GetAt(0));
    EXPECT_FALSE(entry == nullptr);
    // The pointer constructor copies role and address, so the copy compares equal to its source.
    const CNetworkConfiguration copied(a->GetAt(1));
    EXPECT_TRUE(copied == a->GetAt(1));
    const CNetworkConfiguration empty(static_cast<const CNetworkConfiguration*>(nullptr));
    EXPECT_EQ(empty.Role, 0);
    EXPECT_TRUE(empty.IpAddress.empty());
}

TEST(NetworkConfigurationList, EntriesAreAddedRemovedAndReachedByIndex)
{
    CNetworkConfigurationList list;
    list.Add(nullptr);
    EXPECT_EQ(list.GetCount(), 0u);
    list.Add(new CNetworkConfiguration(1, L"a"));
    list.Add(new CNetworkConfiguration(2, L"b"));
    list.Add(new CNetworkConfiguration(1, L"c"));
    EXPECT_EQ(list.GetAt(-1), nullptr);
    EXPECT_EQ(list.GetAt(3), nullptr);
    EXPECT_EQ(list.GetAt(2)->IpAddress, L"c");

    const CNetworkConfigurationList copy(&list);
    EXPECT_EQ(copy.GetCount(), 3u);
    // Distinct pointers: the copy made its own entries rather than sharing the list's.
    EXPECT_NE(copy.GetAt(0), list.GetAt(0));
    EXPECT_EQ(CNetworkConfigurationList(nullptr).GetCount(), 0u);

    // Removes both role-1 entries, a and c, leaving b at index 0.
    list.Remove(1);
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.GetAt(0)->IpAddress, L"b");
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_EQ(copy.GetAt(2)->IpAddress, L"c"); // the copy owns its own entries

    EXPECT_FALSE(list.ReadXml(nullptr));
    TiXmlElement empty("NetworkConfigurations");
    // An element with no NetworkConfiguration children appends nothing, so ReadXml returns false.
    EXPECT_FALSE(list.ReadXml(&empty));
    std::unique_ptr<TiXmlElement> written(copy.WriteXml());
    // WriteXml and then ReadXml into the now empty list give back the three entries in order,
    // compared one by one below.
    EXPECT_TRUE(list.ReadXml(written.get()));
    ASSERT_EQ(list.GetCount(), 3u);
    for (std::ptrdiff_t i = 0; i < 3; ++i)
        EXPECT_TRUE(*list.GetAt(i) == copy.GetAt(i)) << i;
}

} // namespace
