#include "MoxLogManager/LogMessage.h"

namespace MoxLogDetail
{

std::wstring WidenLatin1(std::string_view text)
{
    std::wstring wide(text.size(), L'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    return wide;
}

} // namespace MoxLogDetail
