/*
 * Keeps a font selected into a device context for the object's life: each constructor sets any
 * colours first, then select() swaps the font in and keeps the font SelectFont handed back, which
 * the destructor selects again.
 */
#include "window/GdiFont.h"

#include <utility>

CGdiFont::CGdiFont(Platform::DeviceContext* deviceContext, Font font) : m_deviceContext(deviceContext)
{
    select(std::move(font));
}

CGdiFont::CGdiFont(Platform::DeviceContext* deviceContext, Font font, Platform::ColorRef textColor)
    : m_deviceContext(deviceContext)
{
    if (m_deviceContext)
    {
        // The colours are set even when the font is null and nothing is selected; the destructor
        // never undoes them.
        m_deviceContext->SetBkMode(Platform::kBkModeTransparent);
        m_deviceContext->SetTextColor(textColor);
    }
    select(std::move(font));
}

CGdiFont::CGdiFont(Platform::DeviceContext* deviceContext, Font font, const CColor& textColor,
                   const CColor& backgroundColor)
    : m_deviceContext(deviceContext)
{
    if (m_deviceContext)
    {
        if (backgroundColor.IsNone())
            m_deviceContext->SetBkMode(Platform::kBkModeTransparent);
        else
            m_deviceContext->SetBkColor(backgroundColor.GetColorRef());
        m_deviceContext->SetTextColor(textColor.GetColorRef());
    }
    select(std::move(font));
}

void CGdiFont::select(Font font)
{
    if (!m_deviceContext || !font)
        return;
    m_previous = m_deviceContext->SelectFont(std::move(font));
    // The destructor restores only when this is set, so a null context is never dereferenced
    // there.
    m_selected = true;
}

CGdiFont::~CGdiFont()
{
    if (m_selected)
        m_deviceContext->SelectFont(std::move(m_previous));
}
