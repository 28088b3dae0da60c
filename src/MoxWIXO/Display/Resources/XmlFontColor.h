#pragma once
// The colour part of a font description: the text colour, the background drawn behind the text,
// and an extra colour record (CXmlRdsColor) that is only defaulted, copied and compared.

#include "MoxWIXO/Display/Resources/BackgroundSettings.h"
#include "window/Color.h"

#include <cstdint>
#include <memory>

namespace MoxWixo
{

class CXmlRdsColor
{
public:
    CXmlRdsColor() = default;
    CXmlRdsColor(std::int32_t first, std::int32_t second, bool flag) : first(first), second(second), flag(flag) {}
    virtual ~CXmlRdsColor() = default;
    CXmlRdsColor(const CXmlRdsColor&) = default;
    CXmlRdsColor& operator=(const CXmlRdsColor&) = default;

    void Copy(const CXmlRdsColor* source)
    {
        if (source)
            *this = *source;
    }
    friend bool operator==(const CXmlRdsColor& a, const CXmlRdsColor& b)
    {
        return a.first == b.first && a.second == b.second && a.flag == b.flag;
    }

    std::int32_t first = 7;
    std::int32_t second = 0;
    bool flag = false;
};

class CXmlFontColor
{
public:
    // Black text on a solid white background.
    CXmlFontColor();
    // The text colour whole; a solid background of the one colour at alpha 255.
    CXmlFontColor(const CColor& text, const CColor& background);
    // Black text without any background, then the source's colour part when there is one.
    explicit CXmlFontColor(const CXmlFontColor* source);
    virtual ~CXmlFontColor() = default;
    CXmlFontColor(const CXmlFontColor&) = default;
    CXmlFontColor& operator=(const CXmlFontColor&) = default;
    CXmlFontColor(CXmlFontColor&&) = default;
    CXmlFontColor& operator=(CXmlFontColor&&) = default;

    // Copies the colour part; a null source is ignored.
    virtual void Copy(const CXmlFontColor* source);
    virtual std::unique_ptr<CXmlFontColor> Clone() const;

    // The text colour as a text region takes it: none while the no-text-colour flag is set.
    CColor GetTextColor() const { return noTextColor ? CColor::None : textColor; }
    void SetTextColor(const CColor& color) { textColor = color; }
    void SetBackground(const CBackgroundSettings& settings) { background = settings; }
    void SetRdsColor(const CXmlRdsColor* source) { rdsColor.Copy(source); }
    bool IsInvisible() const;

    friend bool operator==(const CXmlFontColor& a, const CXmlFontColor& b) { return a.SameColors(b); }

    CColor textColor;
    CBackgroundSettings background;
    CXmlRdsColor rdsColor;
    bool noTextColor = false;

protected:
    bool SameColors(const CXmlFontColor& other) const;
};

} // namespace MoxWixo
