#pragma once
// A font selected into a device context for the life of the object: the font (and, with the other
// constructors, the text colour and the background) goes in at construction, and the font that it
// replaced goes back at destruction. Selecting no font (null) selects nothing and restores
// nothing.

#include "platform/DeviceContext.h"
#include "window/Color.h"

#include <memory>

class CGdiFont
{
public:
    using Font = std::shared_ptr<const Platform::Font>;

    CGdiFont(Platform::DeviceContext* deviceContext, Font font);
    // Transparent background, then the text colour, then the font.
    CGdiFont(Platform::DeviceContext* deviceContext, Font font, Platform::ColorRef textColor);
    // A background colour marked none makes the background transparent; any other is set as the
    // background colour with the background mode left as it is. Then the text colour and the font.
    CGdiFont(Platform::DeviceContext* deviceContext, Font font, const CColor& textColor, const CColor& backgroundColor);
    CGdiFont(const CGdiFont&) = delete;
    CGdiFont& operator=(const CGdiFont&) = delete;
    virtual ~CGdiFont();

private:
    void select(Font font);

    Platform::DeviceContext* m_deviceContext;
    Font m_previous;
    bool m_selected = false;
};
