#pragma once
// The base window class of the station's own windows (the main window, the splash window): it
// registers a window class, creates the window with itself as the window's object, runs a message
// loop and turns each message into a call of one of its virtual handlers; the handlers make event
// arguments and pass them to overridable hooks. A handler that answers 0 lets the default window
// procedure run. Failures are reported through the graphics log (GraphicsLog.h) with texts that
// begin "CWindows::". Everything runs on the thread that created the window.

#include "common/CriticalSection.h"
#include "platform/Window.h"
#include "platform/WindowMessages.h"
#include "window/Color.h"
#include "window/KeyboardEventArgs.h"
#include "window/MouseEventArgs.h"
#include "window/Rectangle.h"
#include "window/WindowList.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class CWindow
{
public:
    using WindowHandle = Platform::WindowHandle;
    using WParam = Platform::WParam;
    using LParam = Platform::LParam;
    using LResult = Platform::LResult;

    CWindow();
    CWindow(const CWindow&) = delete;
    CWindow& operator=(const CWindow&) = delete;
    // Forgets the window's object and its queued messages first, so that nothing reaches this
    // half-destroyed object, then destroys the window.
    virtual ~CWindow();

    // The class registered for the window: redraw on any resize, the static window procedure, a
    // solid background of the background colour, the class name given to Create.
    virtual void GetWindowClass(Platform::WindowClass& windowClass);

    // Message handlers (window handle, WPARAM, LPARAM); 0 lets the default procedure run.
    virtual LResult OnCreate(WindowHandle window, WParam wParam, LParam lParam);
    virtual LResult OnNotify(WindowHandle window, WParam wParam, LParam lParam);
    virtual LResult OnCommand(WindowHandle window, WParam wParam, LParam lParam);
    virtual LResult OnDestroy(WindowHandle window, WParam wParam, LParam lParam);
    virtual LResult OnCtlColor(Platform::DeviceContext* deviceContext);
    virtual LResult OnMove(WindowHandle window, WParam wParam, LParam lParam);
    virtual LResult OnSize(WindowHandle window, WParam wParam, LParam lParam);
    virtual LResult OnHScroll(WindowHandle window, WParam wParam, LParam lParam);
    virtual LResult OnVScroll(WindowHandle window, WParam wParam, LParam lParam);
    virtual LResult OnContextMenu(WindowHandle window, WParam wParam, LParam lParam);
    virtual LResult OnClose(WindowHandle window, WParam wParam, LParam lParam);
    virtual LResult OnWmPaint(WindowHandle window, WParam wParam, LParam lParam);
    virtual LResult OnWmEraseBkgnd(WindowHandle window, WParam wParam, LParam lParam);
    virtual LResult OnLButtonDown(WindowHandle window, WParam wParam, LParam lParam);
    virtual LResult OnLButtonUp(WindowHandle window, WParam wParam, LParam lParam);
    virtual LResult OnRButtonDown(WindowHandle window, WParam wParam, LParam lParam);
    virtual LResult OnRButtonUp(WindowHandle window, WParam wParam, LParam lParam);
    virtual LResult OnWmMouseMove(WindowHandle window, WParam wParam, LParam lParam);
    virtual LResult OnWmKeyDown(WindowHandle window, WParam wParam, LParam lParam);
    virtual LResult OnSysKeyDown(WindowHandle window, WParam wParam, LParam lParam);
    virtual LResult OnWmKeyUp(WindowHandle window, WParam wParam, LParam lParam);
    virtual LResult OnChar(WindowHandle window, WParam wParam, LParam lParam);
    virtual LResult OnSetFocus(WindowHandle window, WParam wParam, LParam lParam);
    virtual LResult OnKillFocus(WindowHandle window, WParam wParam, LParam lParam);
    virtual LResult OnCaptureChanged(WindowHandle window, WParam wParam, LParam lParam);
    virtual LResult OnSetCursor(WindowHandle window, WParam wParam, LParam lParam);

    // The per-window message switch.
    virtual LResult InstanceProc(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam);

    virtual void SetBounds(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
    // Stores the bounds, parent and instance and the class name, registers the class when asked
    // (a class that exists already counts as registered), and creates the window with this object
    // as its creation parameter. The first successful creation in the process also stores the
    // font state (FontState.h). True when a window exists.
    virtual bool Create(std::uint32_t exStyle, const wchar_t* className, const wchar_t* windowName, std::uint32_t style,
                        std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, WindowHandle parent,
                        void* instance, bool registerClass);
    // Runs the thread's messages until WM_QUIT (or a lost X connection) and answers WM_QUIT's
    // exit code. Afterwards the destruction of this window posts WM_QUIT.
    virtual int MessageLoop();
    virtual void BringToFront();
    virtual void SendToBack();
    virtual void SetBackgroundColor(const CColor& color);
    virtual void CenterScreen();

    // Hooks the handlers call with event arguments; 0 lets the default procedure run.
    virtual LResult OnPaint(CPaintEventArgs* args);
    virtual LResult OnEraseBackground(CPaintEventArgs* args);
    virtual LResult OnMouseDown(CMouseEventArgs* args);
    virtual LResult OnMouseUp(CMouseEventArgs* args);
    virtual LResult OnMouseMove(CMouseEventArgs* args);
    virtual LResult OnKeyUp(CKeyboardEventArgs* args);
    virtual LResult OnKeyDown(CKeyboardEventArgs* args);
    virtual LResult OnReserved(WindowHandle window, WParam wParam, LParam lParam); // no message comes here

    virtual void AddChild(CWindow* child);
    virtual void RemoveChild(CWindow* child);

    // The window procedure of every class this base registers.
    static LResult WindowProc(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam);

    // Moves and sizes the window to the stored bounds and shows it; 0 without a window.
    LResult Resize();
    // Destroys the window, then forgets the object kept with it (the stored handle stays).
    void DestroyWindow();
    LResult SetIcon(LParam icon, WParam iconType);
    LResult GetIcon(WParam iconType);
    void Activate();
    // Depth-first in list order; null when no child has the handle.
    CWindow* FindChild(WindowHandle window) const;

    LResult SetText(const wchar_t* text);
    // A new array of the text and its terminating zero; null when the text is empty.
    std::unique_ptr<wchar_t[]> GetText();
    void Enable(bool enable);
    void Invalidate();
    void Invalidate(const Platform::Rect& rect, bool erase);
    void Invalidate(const CRectangle& rect, bool erase);
    bool Show(int showCommand);
    bool Hide();
    void UpdateWindow();
    WindowHandle SetFocus();
    WindowHandle ClearFocus();
    // Sends WM_PAINT at once when part of the window is invalid; its answer, else 0.
    LResult Refresh();
    LResult InvalidateAndRefresh();
    std::unique_ptr<CRectangle> GetClientRectangle() const;
    CPoint GetLocation() const { return CPoint(m_x, m_y); }
    CRectangle GetBounds() const { return CRectangle(m_x, m_y, m_width, m_height); }
    CRectangle GetClientBounds() const { return CRectangle(0, 0, m_width, m_height); }
    WindowHandle GetParentWindow() const { return m_parent; }
    void* GetInstance() const { return m_instance; }
    void SetLocation(std::int32_t x, std::int32_t y);
    void SetX(std::int32_t x);
    void SetY(std::int32_t y);
    void SetWidth(std::int32_t width);
    void SetHeight(std::int32_t height);
    void SetBounds(const CRectangle& bounds);
    void CenterParent();
    void SetClassName(const wchar_t* className);

    WindowHandle GetHandle() const { return m_handle; }
    const CColor& GetBackgroundColor() const { return m_backgroundColor; }
    const std::optional<std::wstring>& GetClassName() const { return m_className; }

protected:
    CCriticalSection& GetLock() { return *m_lock; }
    // Stores the size without moving or sizing the window: for a size the window has already
    // taken (WM_SIZE reports it), which GetBounds and GetClientBounds then give.
    void StoreSize(std::int32_t width, std::int32_t height)
    {
        m_width = width;
        m_height = height;
    }

private:
    bool registerWindowClass();

    bool m_loopOwner = false;
    WindowHandle m_handle;
    WindowHandle m_parent;
    void* m_instance = nullptr;
    std::optional<std::wstring> m_className;
    std::unique_ptr<CWindowList> m_children;
    std::int32_t m_x = 0, m_y = 0, m_width = 0, m_height = 0;
    CColor m_backgroundColor = CColor(255, 255, 255);
    std::unique_ptr<CCriticalSection> m_lock;
};
