#pragma once
// Checks a wide printf format against the types of its arguments while the program is compiled.
//
// The rules are the C library's (ISO C 7.29.2.1), not Windows': %s takes narrow text (a char
// pointer, converted to wide characters as the current locale says), %ls wide text; %c takes an
// int and %lc a wint_t; an integer conversion takes the promoted type its length modifier names
// (none, hh or h: 32 bits; l, ll, j, z or t: 64 bits); e, f, g and a take a double, with L a long
// double; %p takes any pointer. GCC checks only narrow formats, so CWidePrintfFormat does it for
// wide ones: a format that does not fit its arguments does not compile, and the error names the
// fault (PrintfFormatError_...).
//
// Refused outright: %n (it writes through its argument), positional arguments (%1$d) and %S and
// %C, which mean narrow text in Windows' wide printf but wide text in the C library's.

#include <cstddef>
#include <type_traits>

namespace MoxPrintf
{

enum class EArgumentKind
{
    Integer,
    Floating,
    LongDouble,
    NarrowText,
    WideText,
    Pointer,
    Unsupported,
};

// An argument as it travels through "...": its kind and its size after the default argument
// promotions.
struct CArgumentType
{
    EArgumentKind kind;
    std::size_t size;
};

template <class T>
constexpr CArgumentType ArgumentTypeOf()
{
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_integral_v<U>)
        return {EArgumentKind::Integer, sizeof(U) < sizeof(int) ? sizeof(int) : sizeof(U)};
    else if constexpr (std::is_same_v<U, float> || std::is_same_v<U, double>)
        return {EArgumentKind::Floating, sizeof(double)};
    else if constexpr (std::is_same_v<U, long double>)
        return {EArgumentKind::LongDouble, sizeof(long double)};
    else if constexpr (std::is_pointer_v<U>)
    {
        using Pointee = std::remove_cv_t<std::remove_pointer_t<U>>;
        if constexpr (std::is_same_v<Pointee, char> || std::is_same_v<Pointee, signed char> ||
                      std::is_same_v<Pointee, unsigned char>)
            return {EArgumentKind::NarrowText, sizeof(U)};
        else if constexpr (std::is_same_v<Pointee, wchar_t>)
            return {EArgumentKind::WideText, sizeof(U)};
        else
            return {EArgumentKind::Pointer, sizeof(U)};
    }
    else if constexpr (std::is_null_pointer_v<U>)
        return {EArgumentKind::Pointer, sizeof(void*)};
    else
        return {EArgumentKind::Unsupported, 0}; // enumerations and classes: convert them first
}

enum class EFormatError
{
    None,
    TooFewArguments,
    TooManyArguments,
    IncompleteDirective,
    UnknownConversion,
    WrongArgumentType,
    WritesThroughArgument,
    PositionalArgument,
    WindowsTextDirective,
};

namespace Detail
{

constexpr bool IsDigit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

enum class ELength
{
    None,
    Short, // h or hh
    Long,  // l
    Wide,  // ll, j, z, t
    LongDouble,
};

struct CReader
{
    const CArgumentType* types;
    std::size_t count;
    std::size_t next = 0;
    EFormatError error = EFormatError::None;

    // Takes the next argument and checks that it is one of the accepted kinds (and, for integers,
    // of the given size).
    constexpr void Take(EArgumentKind kind, std::size_t size = 0)
    {
        if (error != EFormatError::None)
            return;
        if (next == count)
        {
            error = EFormatError::TooFewArguments;
            return;
        }
        const CArgumentType& type = types[next++];
        bool fits = type.kind == kind;
        if (kind == EArgumentKind::Integer)
            fits = fits && type.size == size;
        if (kind == EArgumentKind::Pointer)
            fits = type.kind == EArgumentKind::Pointer || type.kind == EArgumentKind::NarrowText ||
                   type.kind == EArgumentKind::WideText;
        if (!fits)
            error = EFormatError::WrongArgumentType;
    }
};

} // namespace Detail

// The first fault of the format for arguments of the given types, or None.
constexpr EFormatError CheckFormat(const wchar_t* format, const CArgumentType* types, std::size_t count)
{
    using namespace Detail;
    if (format == nullptr)
        return EFormatError::IncompleteDirective;
    CReader reader{types, count};
    std::size_t i = 0;
    while (format[i] != L'\0' && reader.error == EFormatError::None)
    {
        if (format[i++] != L'%')
            continue;
        if (format[i] == L'%')
        {
            ++i;
            continue;
        }
        std::size_t digits = i;
        while (IsDigit(format[digits]))
            ++digits;
        if (digits > i && format[digits] == L'$')
            return EFormatError::PositionalArgument;
        while (format[i] == L'-' || format[i] == L'+' || format[i] == L' ' || format[i] == L'#' || format[i] == L'0' ||
               format[i] == L'\'')
            ++i;
        if (format[i] == L'*')
        {
            reader.Take(EArgumentKind::Integer, sizeof(int));
            ++i;
        }
        while (IsDigit(format[i]))
            ++i;
        if (format[i] == L'.')
        {
            ++i;
            if (format[i] == L'*')
            {
                reader.Take(EArgumentKind::Integer, sizeof(int));
                ++i;
            }
            while (IsDigit(format[i]))
                ++i;
        }
        ELength length = ELength::None;
        switch (format[i])
        {
        case L'h':
            length = ELength::Short;
            i += format[i + 1] == L'h' ? 2 : 1;
            break;
        case L'l':
            length = format[i + 1] == L'l' ? ELength::Wide : ELength::Long;
            i += format[i + 1] == L'l' ? 2 : 1;
            break;
        case L'j':
        case L'z':
        case L't':
            length = ELength::Wide;
            ++i;
            break;
        case L'L':
            length = ELength::LongDouble;
            ++i;
            break;
        default:
            break;
        }
        const wchar_t conversion = format[i];
        if (conversion == L'\0')
            return EFormatError::IncompleteDirective;
        ++i;
        switch (conversion)
        {
        case L'd':
        case L'i':
        case L'o':
        case L'u':
        case L'x':
        case L'X':
            if (length == ELength::LongDouble)
                return EFormatError::UnknownConversion;
            reader.Take(EArgumentKind::Integer, length == ELength::Long   ? sizeof(long)
                                                : length == ELength::Wide ? sizeof(long long)
                                                                          : sizeof(int));
            break;
        case L'c':
            if (length != ELength::None && length != ELength::Long)
                return EFormatError::UnknownConversion;
            reader.Take(EArgumentKind::Integer, sizeof(int)); // int or wint_t
            break;
        case L's':
            if (length != ELength::None && length != ELength::Long)
                return EFormatError::UnknownConversion;
            reader.Take(length == ELength::Long ? EArgumentKind::WideText : EArgumentKind::NarrowText);
            break;
        case L'e':
        case L'E':
        case L'f':
        case L'F':
        case L'g':
        case L'G':
        case L'a':
        case L'A':
            if (length != ELength::None && length != ELength::Long && length != ELength::LongDouble)
                return EFormatError::UnknownConversion;
            reader.Take(length == ELength::LongDouble ? EArgumentKind::LongDouble : EArgumentKind::Floating);
            break;
        case L'p':
            if (length != ELength::None)
                return EFormatError::UnknownConversion;
            reader.Take(EArgumentKind::Pointer);
            break;
        case L'n':
            return EFormatError::WritesThroughArgument;
        case L'S':
        case L'C':
            return EFormatError::WindowsTextDirective;
        default:
            return EFormatError::UnknownConversion;
        }
    }
    if (reader.error != EFormatError::None)
        return reader.error;
    return reader.next < count ? EFormatError::TooManyArguments : EFormatError::None;
}

template <class... Args>
constexpr EFormatError CheckFormatFor(const wchar_t* format)
{
    // One entry more than there are arguments: an array may not be empty.
    constexpr CArgumentType types[] = {ArgumentTypeOf<Args>()..., {EArgumentKind::Unsupported, 0}};
    return CheckFormat(format, types, sizeof...(Args));
}

// Never defined: a call in a constant evaluation is a compile error that names the fault.
void PrintfFormatError_TooFewArguments();
void PrintfFormatError_TooManyArguments();
void PrintfFormatError_IncompleteDirective();
void PrintfFormatError_UnknownConversion();
void PrintfFormatError_WrongArgumentType();
void PrintfFormatError_PercentNIsRefused();
void PrintfFormatError_PositionalArgumentsAreRefused();
void PrintfFormatError_UseLsForWideTextAndSForNarrow();

} // namespace MoxPrintf

// A constant wide printf format checked against Args when the call is compiled.
template <class... Args>
class CWidePrintfFormat
{
public:
    consteval CWidePrintfFormat(const wchar_t* format) : m_format(format)
    {
        using namespace MoxPrintf;
        switch (CheckFormatFor<Args...>(format))
        {
        case EFormatError::None:
            break;
        case EFormatError::TooFewArguments:
            PrintfFormatError_TooFewArguments();
            break;
        case EFormatError::TooManyArguments:
            PrintfFormatError_TooManyArguments();
            break;
        case EFormatError::IncompleteDirective:
            PrintfFormatError_IncompleteDirective();
            break;
        case EFormatError::UnknownConversion:
            PrintfFormatError_UnknownConversion();
            break;
        case EFormatError::WrongArgumentType:
            PrintfFormatError_WrongArgumentType();
            break;
        case EFormatError::WritesThroughArgument:
            PrintfFormatError_PercentNIsRefused();
            break;
        case EFormatError::PositionalArgument:
            PrintfFormatError_PositionalArgumentsAreRefused();
            break;
        case EFormatError::WindowsTextDirective:
            PrintfFormatError_UseLsForWideTextAndSForNarrow();
            break;
        }
    }

    const wchar_t* Get() const { return m_format; }

private:
    const wchar_t* m_format;
};
