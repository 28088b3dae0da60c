/*
 * Checks at compile time that FindQualifiedName picks the qualified function name out of
 * compiler-generated function texts. It skips return types, static and virtual, parameter lists,
 * cv and ref qualifiers, "[with ...]" suffixes and lambda parts. At run time it checks that
 * MOX_FUNCTION_NAME gives the enclosing function's name for static, member, lambda, class-template
 * and free functions.
 */
#include "MoxLogManager/FunctionName.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace
{

// constexpr so that static_assert can run it; the range holds offsets into pretty, with end one
// past the last character of the name.
constexpr std::string_view NameIn(std::string_view pretty)
{
    const MoxLogDetail::NameRange range = MoxLogDetail::FindQualifiedName(pretty);
    return pretty.substr(range.begin, range.end - range.begin);
}

// Texts as g++ and clang spell them.
static_assert(NameIn("int main()") == "main");
static_assert(NameIn("void CLogManager::RunEndOfDay()") == "CLogManager::RunEndOfDay");
static_assert(NameIn("static void CLogManager::RunEndOfDay()") == "CLogManager::RunEndOfDay");
static_assert(NameIn("virtual bool MoxHttpd::CHttpClient::Send(const char*, int) const") ==
              "MoxHttpd::CHttpClient::Send");
static_assert(NameIn("MoxWixo::CWixoClient::CWixoClient(IIoService*)") == "MoxWixo::CWixoClient::CWixoClient");
static_assert(NameIn("virtual MoxWixo::CWixoClient::~CWixoClient()") == "MoxWixo::CWixoClient::~CWixoClient");
static_assert(NameIn("void NS::CFoo<T>::Bar(int) const [with T = std::pair<int, char>]") == "NS::CFoo<T>::Bar");
static_assert(NameIn("static std::pair<int, int> NS::CFoo<T>::S() [with T = int]") == "NS::CFoo<T>::S");
static_assert(NameIn("std::map<int, std::vector<int> > CCache::Get(int) &&") == "CCache::Get");
// A lambda's text yields the function that encloses it, as the LambdaName test below also expects
// at run time.
static_assert(NameIn("NS::CFoo<std::pair<int, char> >::Bar(int) const::<lambda(int)>") ==
              "NS::CFoo<std::pair<int, char> >::Bar");
static_assert(NameIn("auto NS::CFoo<int>::Bar(int)::(anonymous class)::operator()(int) const") == "NS::CFoo<int>::Bar");
static_assert(NameIn("NS::CFoo<T>::operator bool() const [with T = int]") == "NS::CFoo<T>::operator bool");
// Parentheses, '<' and '>' that belong to an operator's name stay in the result rather than being
// read as a parameter list or template brackets.
static_assert(NameIn("void CTimer::operator()(int)") == "CTimer::operator()");
static_assert(NameIn("bool CKey::operator<(const CKey&) const") == "CKey::operator<");
static_assert(NameIn("CStream& CStream::operator<<(int)") == "CStream::operator<<");
static_assert(NameIn("void CList<T>::operator->*(int) [with T = char]") == "CList<T>::operator->*");
// Empty text gives an empty range.
static_assert(NameIn("") == "");

} // namespace

namespace Samples
{

class CArchiver
{
public:
    static std::string StaticName() { return MOX_FUNCTION_NAME; }
    std::string MemberName() const { return MOX_FUNCTION_NAME; }
    std::string LambdaName() const
    {
        return [] { return std::string(MOX_FUNCTION_NAME); }();
    }
};

template <class T>
struct CHolder
{
    std::string Name() { return MOX_FUNCTION_NAME; }
};

std::string FreeFunctionName()
{
    return MOX_FUNCTION_NAME;
}

} // namespace Samples

namespace
{

using namespace Samples;

TEST(FunctionNameTest, NameOfTheEnclosingFunction)
{
    EXPECT_EQ(CArchiver::StaticName(), "Samples::CArchiver::StaticName");
    EXPECT_EQ(CArchiver().MemberName(), "Samples::CArchiver::MemberName");
    EXPECT_EQ(CArchiver().LambdaName(), "Samples::CArchiver::LambdaName");
#if defined(__clang__)
    // clang names a member of a class template with the template's arguments.
    EXPECT_EQ(CHolder<int>().Name(), "Samples::CHolder<int>::Name");
#else
    // g++ keeps the template parameter name; its "[with T = int]" suffix is dropped.
    EXPECT_EQ(CHolder<int>().Name(), "Samples::CHolder<T>::Name");
#endif
    // The enclosing namespace is part of the name.
    EXPECT_EQ(FreeFunctionName(), "Samples::FreeFunctionName");
}

} // namespace
