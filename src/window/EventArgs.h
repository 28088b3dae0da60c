#pragma once
// The window's event arguments: the base of all of them, and a paint request with its rectangle
// and the device context to paint into. Mouse and keyboard arguments have files of their own.

#include "window/Rectangle.h"

namespace Platform
{
class DeviceContext;
}

class CEventArgs
{
public:
    CEventArgs() = default;
    CEventArgs(const CEventArgs&) = default;
    CEventArgs& operator=(const CEventArgs&) = default;
    virtual ~CEventArgs() = default;
};

class CPaintEventArgs : public CEventArgs
{
public:
    CPaintEventArgs(const CRectangle& rectangle, Platform::DeviceContext* deviceContext)
        : m_rectangle(rectangle), m_deviceContext(deviceContext)
    {}

    const CRectangle& GetRectangle() const { return m_rectangle; }
    Platform::DeviceContext* GetDeviceContext() const { return m_deviceContext; }

private:
    CRectangle m_rectangle;
    Platform::DeviceContext* m_deviceContext;
};
