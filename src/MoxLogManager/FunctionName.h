#pragma once
// The qualified name of the function a log call sits in ("Class::Method", namespaces included),
// cut at compile time out of the compiler's __PRETTY_FUNCTION__, which also spells the return
// type, the parameters, qualifiers and template arguments.

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace MoxLogDetail
{

// [begin, end) of the qualified name inside a __PRETTY_FUNCTION__ text.
struct NameRange
{
    std::size_t begin;
    std::size_t end;
};

constexpr NameRange FindQualifiedName(std::string_view pretty)
{
    // "void C<T>::F() [with T = int]": the template arguments trail in brackets.
    if (std::size_t with = pretty.find(" [with "); with != std::string_view::npos)
        pretty = pretty.substr(0, with);
    // Inside a lambda the text names the enclosing function, then "::<lambda(...)>" (g++) or
    // "::(anonymous class)::operator()" (clang): the enclosing function is the useful name.
    for (std::string_view lambdaMark : {std::string_view("::<lambda"), std::string_view("::(anonymous class)")})
        if (std::size_t lambda = pretty.find(lambdaMark); lambda != std::string_view::npos)
            pretty = pretty.substr(0, lambda);

    // The name ends where its parameter list begins: match the last ")" back to its "(", which
    // skips trailing qualifiers (const, &, noexcept) and the parentheses of operator().
    std::size_t end = pretty.size();
    if (std::size_t close = pretty.rfind(')'); close != std::string_view::npos)
    {
        int depth = 0;
        for (std::size_t i = close + 1; i-- > 0;)
        {
            if (pretty[i] == ')')
                ++depth;
            else if (pretty[i] == '(' && --depth == 0)
            {
                end = i;
                break;
            }
        }
    }

    // The name begins after the last blank outside template arguments and parentheses (what
    // precedes is the return type and "static" or "virtual"). An operator's own characters
    // (operator<, operator(), operator bool) are not brackets, so the search starts before it.
    std::size_t scanFrom = end;
    if (std::size_t op = pretty.substr(0, end).rfind("operator");
        op != std::string_view::npos && (op == 0 || pretty[op - 1] == ':' || pretty[op - 1] == ' '))
        scanFrom = op;
    int depth = 0;
    std::size_t begin = 0;
    for (std::size_t i = scanFrom; i-- > 0;)
    {
        const char c = pretty[i];
        if (c == '>' || c == ')')
            ++depth;
        else if (c == '<' || c == '(')
            --depth;
        else if (c == ' ' && depth == 0)
        {
            begin = i + 1;
            break;
        }
    }
    return {begin, end};
}

template <std::size_t N>
struct CFunctionName
{
    char text[N] = {};
    constexpr const char* c_str() const { return text; }
};

template <std::size_t N>
constexpr CFunctionName<N> QualifiedFunctionName(const char (&pretty)[N])
{
    CFunctionName<N> name;
    const NameRange range = FindQualifiedName(std::string_view(pretty, N - 1));
    for (std::size_t i = range.begin; i < range.end; ++i)
        name.text[i - range.begin] = pretty[i];
    return name;
}

} // namespace MoxLogDetail

namespace MoxLogDetail
{

// A template parameter object has static storage, so the name it holds outlives every call.
template <CFunctionName Name>
constexpr const char* StaticFunctionName()
{
    return Name.text;
}

} // namespace MoxLogDetail

// The qualified name of the enclosing function as a NUL-terminated narrow text with static
// storage, computed when the code is compiled.
#define MOX_FUNCTION_NAME                                                                                              \
    (::MoxLogDetail::StaticFunctionName<::MoxLogDetail::QualifiedFunctionName(__PRETTY_FUNCTION__)>())
