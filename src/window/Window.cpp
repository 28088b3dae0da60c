/*
 * Routes platform window messages to overridable C++ handlers. The static WindowProc finds the
 * object stored with the window, which Create passes as the creation parameter and WM_CREATE
 * stores, and hands each message to InstanceProc. InstanceProc's switch calls a virtual handler;
 * the handlers for paint, mouse and keyboard messages wrap WPARAM/LPARAM into event arguments for
 * the hooks, and WM_NOTIFY, WM_COMMAND and control-colour messages can be passed on to a child
 * found by handle. An answer of 0, or an exception, sends the message on to the default procedure.
 * The setters keep stored bounds that Resize applies, and MessageLoop marks the object so that
 * destroying its window posts WM_QUIT.
 */
#include "window/Window.h"

#include "platform/DeviceContext.h"
#include "platform/MessageLoop.h"
#include "platform/PlatformErrors.h"
#include "window/FontState.h"
#include "window/GraphicsLog.h"

namespace
{

// The platform's last error as an int, to fill the %d of the graphics log texts.
int lastError()
{
    return int(Platform::GetLastError());
}

// Ends the paint on every way out of the handler, exceptions included, so the paint context is
// always given back.
class PaintScope
{
public:
    explicit PaintScope(Platform::WindowHandle window) : m_window(window)
    {
        // The flag records whether BeginPaint succeeded, so DeviceContext() can answer null and
        // OnWmPaint can skip the hook when there is nothing to draw on.
        m_begun = Platform::BeginPaint(window, &m_paint);
    }
    ~PaintScope() { Platform::EndPaint(m_window, m_paint); }
    PaintScope(const PaintScope&) = delete;
    PaintScope& operator=(const PaintScope&) = delete;
    Platform::DeviceContext* DeviceContext() const { return m_begun ? m_paint.deviceContext : nullptr; }
    const Platform::Rect& Rect() const { return m_paint.paint; }

private:
    Platform::WindowHandle m_window;
    Platform::PaintInfo m_paint;
    bool m_begun = false;
};

} // namespace

// The child list and the lock exist from construction on, so FindChild and GetLock can dereference
// them without a check while the object lives.
CWindow::CWindow() : m_children(std::make_unique<CWindowList>()), m_lock(std::make_unique<CCriticalSection>()) {}

CWindow::~CWindow()
{
    // The handle is checked with IsWindow and not just for null, so a window already destroyed
    // through DestroyWindow or OnClose (both leave m_handle set) is not destroyed a second time
    // here.
    m_children.reset();
    m_className.reset();
    if (m_handle && Platform::IsWindow(m_handle))
    {
        // The derived parts of this object are gone already: the window must not find it any
        // more, neither for the WM_DESTROY below nor for messages still queued for it.
        if (Platform::GetWindowUserData(m_handle) == this)
            Platform::SetWindowUserData(m_handle, nullptr);
        Platform::RemoveWindowMessages(m_handle);
        Platform::DestroyWindow(m_handle);
        // What OnDestroy's caller would have done for a window that ran the message loop.
        if (m_loopOwner)
            Platform::PostQuitMessage(0);
    }
    m_lock.reset();
}

void CWindow::GetWindowClass(Platform::WindowClass& windowClass)
{
    // The background colour goes into the class only at registration; registerWindowClass skips
    // registering again when a class of that name already exists, so a later window of the same
    // class keeps the first colour in its class.
    windowClass = Platform::WindowClass(m_className.value_or(std::wstring()), &CWindow::WindowProc,
                                        Platform::kClassStyleHRedraw | Platform::kClassStyleVRedraw,
                                        m_backgroundColor.GetColorRef());
}

// Every default handler and hook below answers 0, so InstanceProc passes the message to the
// default window procedure unless a derived class answers non-zero.
CWindow::LResult CWindow::OnCreate(WindowHandle, WParam, LParam)
{
    return 0;
}
CWindow::LResult CWindow::OnNotify(WindowHandle, WParam, LParam)
{
    return 0;
}
CWindow::LResult CWindow::OnCommand(WindowHandle, WParam, LParam)
{
    return 0;
}
CWindow::LResult CWindow::OnDestroy(WindowHandle, WParam, LParam)
{
    return 0;
}
CWindow::LResult CWindow::OnCtlColor(Platform::DeviceContext*)
{
    return 0;
}
CWindow::LResult CWindow::OnMove(WindowHandle, WParam, LParam)
{
    return 0;
}
CWindow::LResult CWindow::OnSize(WindowHandle, WParam, LParam)
{
    return 0;
}
CWindow::LResult CWindow::OnHScroll(WindowHandle, WParam, LParam)
{
    return 0;
}
CWindow::LResult CWindow::OnVScroll(WindowHandle, WParam, LParam)
{
    return 0;
}
CWindow::LResult CWindow::OnContextMenu(WindowHandle, WParam, LParam)
{
    return 0;
}
CWindow::LResult CWindow::OnSysKeyDown(WindowHandle, WParam, LParam)
{
    return 0;
}
CWindow::LResult CWindow::OnChar(WindowHandle, WParam, LParam)
{
    return 0;
}
CWindow::LResult CWindow::OnSetFocus(WindowHandle, WParam, LParam)
{
    return 0;
}
CWindow::LResult CWindow::OnKillFocus(WindowHandle, WParam, LParam)
{
    return 0;
}
CWindow::LResult CWindow::OnCaptureChanged(WindowHandle, WParam, LParam)
{
    return 0;
}
CWindow::LResult CWindow::OnSetCursor(WindowHandle, WParam, LParam)
{
    return 0;
}
CWindow::LResult CWindow::OnPaint(CPaintEventArgs*)
{
    return 0;
}
CWindow::LResult CWindow::OnEraseBackground(CPaintEventArgs*)
{
    return 0;
}
CWindow::LResult CWindow::OnMouseDown(CMouseEventArgs*)
{
    return 0;
}
CWindow::LResult CWindow::OnMouseUp(CMouseEventArgs*)
{
    return 0;
}
CWindow::LResult CWindow::OnMouseMove(CMouseEventArgs*)
{
    return 0;
}
CWindow::LResult CWindow::OnKeyUp(CKeyboardEventArgs*)
{
    return 0;
}
CWindow::LResult CWindow::OnKeyDown(CKeyboardEventArgs*)
{
    return 0;
}
CWindow::LResult CWindow::OnReserved(WindowHandle, WParam, LParam)
{
    return 0;
}

CWindow::LResult CWindow::OnClose(WindowHandle window, WParam, LParam)
{
    // The window is destroyed before its object is forgotten, so the WM_DESTROY it sends still
    // reaches InstanceProc and OnDestroy, and posts WM_QUIT for the loop owner.
    Platform::DestroyWindow(window);
    Platform::SetWindowUserData(window, nullptr);
    return 0;
}

CWindow::LResult CWindow::OnWmPaint(WindowHandle window, WParam, LParam)
{
    // Constructed before the early return, so EndPaint runs on every way out, including when
    // OnPaint throws and InstanceProc catches the exception.
    PaintScope paint(window);
    if (!paint.DeviceContext())
        return 0;
    // The hook gets only the part to repaint, as BeginPaint reports it, not the whole client area.
    CPaintEventArgs args(CRectangle::FromRect(paint.Rect()), paint.DeviceContext());
    return OnPaint(&args);
}

CWindow::LResult CWindow::OnWmEraseBkgnd(WindowHandle, WParam wParam, LParam)
{
    // The rectangle is built from the stored width and height, which match the real client size
    // only as far as SetBounds or StoreSize kept them current; the device context comes in WPARAM.
    CPaintEventArgs args(CRectangle(0, 0, m_width, m_height), reinterpret_cast<Platform::DeviceContext*>(wParam));
    return OnEraseBackground(&args);
}

CWindow::LResult CWindow::OnLButtonDown(WindowHandle, WParam wParam, LParam lParam)
{
    // Down messages pass 1 as the third argument, while up and move messages pass 0.
    CMouseEventArgs args(wParam, lParam, 1);
    return OnMouseDown(&args);
}

// A button-up message no longer carries the released button's flag.
CWindow::LResult CWindow::OnLButtonUp(WindowHandle, WParam wParam, LParam lParam)
{
    CMouseEventArgs args(wParam, lParam, 0);
    // Right-button-up does the same with kRight below, so OnMouseUp can tell which button was
    // released from GetButton.
    args.SetButton(args.GetButton() | CMouseEventArgs::kLeft);
    return OnMouseUp(&args);
}

CWindow::LResult CWindow::OnRButtonDown(WindowHandle, WParam wParam, LParam lParam)
{
    CMouseEventArgs args(wParam, lParam, 1);
    return OnMouseDown(&args);
}

CWindow::LResult CWindow::OnRButtonUp(WindowHandle, WParam wParam, LParam lParam)
{
    CMouseEventArgs args(wParam, lParam, 0);
    args.SetButton(args.GetButton() | CMouseEventArgs::kRight);
    return OnMouseUp(&args);
}

CWindow::LResult CWindow::OnWmMouseMove(WindowHandle, WParam wParam, LParam lParam)
{
    CMouseEventArgs args(wParam, lParam, 0);
    return OnMouseMove(&args);
}

CWindow::LResult CWindow::OnWmKeyDown(WindowHandle, WParam wParam, LParam lParam)
{
    CKeyboardEventArgs args(wParam, lParam);
    return OnKeyDown(&args);
}

CWindow::LResult CWindow::OnWmKeyUp(WindowHandle, WParam wParam, LParam lParam)
{
    CKeyboardEventArgs args(wParam, lParam);
    return OnKeyUp(&args);
}

CWindow::LResult CWindow::InstanceProc(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam)
{
    // Messages outside the switch keep this 0 and so go to DefWindowProc at the end.
    LResult result = 0;
    try
    {
        switch (message)
        {
        case WM_CREATE:
            result = OnCreate(window, wParam, lParam);
            break;
        case WM_DESTROY:
            result = OnDestroy(window, wParam, lParam);
            // Only a window that ran MessageLoop ends the thread's loop; a window that never did
            // is destroyed without posting WM_QUIT.
            if (m_loopOwner)
                Platform::PostQuitMessage(0);
            break;
        case WM_MOVE:
            result = OnMove(window, wParam, lParam);
            break;
        case WM_SIZE:
            result = OnSize(window, wParam, lParam);
            break;
        case WM_SETFOCUS:
            result = OnSetFocus(window, wParam, lParam);
            break;
        case WM_KILLFOCUS:
            result = OnKillFocus(window, wParam, lParam);
            break;
        case WM_PAINT:
            result = OnWmPaint(window, wParam, lParam);
            break;
        case WM_CLOSE:
            result = OnClose(window, wParam, lParam);
            break;
        case WM_ERASEBKGND:
            result = OnWmEraseBkgnd(window, wParam, lParam);
            break;
        case WM_SETCURSOR:
            result = OnSetCursor(window, wParam, lParam);
            break;
        case WM_NOTIFY:
            result = OnNotify(window, wParam, lParam);
            // The parent gets the first chance; only when it answers 0 is the notification passed
            // to the child named in the header's window field. The child's handler receives the
            // parent's window handle, not its own.
            if (result == 0 && lParam)
                if (CWindow* child = FindChild(reinterpret_cast<const NotifyHeader*>(lParam)->window))
                    result = child->OnNotify(window, wParam, lParam);
            break;
        case WM_CONTEXTMENU:
            result = OnContextMenu(window, wParam, lParam);
            break;
        case WM_KEYDOWN:
            result = OnWmKeyDown(window, wParam, lParam);
            break;
        case WM_KEYUP:
            result = OnWmKeyUp(window, wParam, lParam);
            break;
        case WM_CHAR:
            result = OnChar(window, wParam, lParam);
            break;
        case WM_SYSKEYDOWN:
            result = OnSysKeyDown(window, wParam, lParam);
            break;
        case WM_COMMAND:
            result = OnCommand(window, wParam, lParam);
            if (result == 0)
                if (CWindow* child = FindChild(WindowHandle(std::uint64_t(lParam))))
                    result = child->OnCommand(window, wParam, lParam);
            break;
        case WM_HSCROLL:
            result = OnHScroll(window, wParam, lParam);
            break;
        case WM_VSCROLL:
            result = OnVScroll(window, wParam, lParam);
            break;
        case WM_MOUSEMOVE:
            result = OnWmMouseMove(window, wParam, lParam);
            break;
        case WM_LBUTTONDOWN:
            result = OnLButtonDown(window, wParam, lParam);
            break;
        case WM_LBUTTONUP:
            result = OnLButtonUp(window, wParam, lParam);
            break;
        case WM_RBUTTONDOWN:
            result = OnRButtonDown(window, wParam, lParam);
            break;
        case WM_RBUTTONUP:
            result = OnRButtonUp(window, wParam, lParam);
            break;
        case WM_CAPTURECHANGED:
            result = OnCaptureChanged(window, wParam, lParam);
            break;
        default:
            // The control-colour messages of the edit control through the static control go only
            // to the child that sends them (the message box's is not routed).
            if (message >= WM_CTLCOLOREDIT && message <= WM_CTLCOLORSTATIC)
                if (CWindow* child = FindChild(WindowHandle(std::uint64_t(lParam))))
                    result = child->OnCtlColor(reinterpret_cast<Platform::DeviceContext*>(wParam));
            break;
        }
    }
    catch (...)
    {
        ReportGraphicsError(L"CWindows::InstanceProc() - Exception occurred processing message %d", int(message));
        // After an exception the message still gets default handling, because a zero result falls
        // through to DefWindowProc below.
        result = 0;
    }
    // Any non-zero answer is returned as it stands and replaces default handling; a handler cannot
    // return 0 to the system and also skip DefWindowProc.
    return result != 0 ? result : Platform::DefWindowProc(window, message, wParam, lParam);
}

CWindow::LResult CWindow::WindowProc(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam)
{
    try
    {
        CWindow* self = nullptr;
        if (message == WM_CREATE)
        {
            // The creation parameter is the `this` that Create placed in
            // WindowCreation.createParam; a window created elsewhere with a null parameter stores
            // null and only ever gets default handling.
            const auto* creation = reinterpret_cast<const Platform::CreateStruct*>(lParam);
            self = creation ? static_cast<CWindow*>(creation->createParam) : nullptr;
            Platform::SetWindowUserData(window, self);
            // Handlers of WM_CREATE already work with the window (device contexts, children).
            if (self)
                self->m_handle = window;
        }
        else
        {
            // Messages sent before WM_CREATE, and any that arrive after the object was forgotten
            // through SetWindowUserData(nullptr), find null here and go to DefWindowProc.
            self = static_cast<CWindow*>(Platform::GetWindowUserData(window));
        }
        return self ? self->InstanceProc(window, message, wParam, lParam)
                    : Platform::DefWindowProc(window, message, wParam, lParam);
    }
    catch (...)
    {
        ReportGraphicsError(L"CWindows::WindowProc() - Exception occurred processing message %d", int(message));
        // Unlike InstanceProc, an exception here answers 0 without default handling.
        return 0;
    }
}

bool CWindow::registerWindowClass()
{
    // With no class name set, nothing is looked up and registration is attempted with an empty
    // name.
    if (m_className && Platform::GetWindowClassInfo(*m_className, nullptr))
        return true;
    Platform::WindowClass windowClass;
    GetWindowClass(windowClass);
    // ERROR_CLASS_ALREADY_EXISTS counts as success, so several objects that share a class name can
    // each ask for registration.
    if (Platform::RegisterWindowClass(windowClass) || Platform::GetLastError() == ERROR_CLASS_ALREADY_EXISTS)
        return true;
    ReportGraphicsError(L"CWindows::registerWindowClass() - Unable register window class Error = %d", lastError());
    return false;
}

bool CWindow::Create(std::uint32_t exStyle, const wchar_t* className, const wchar_t* windowName, std::uint32_t style,
                     std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, WindowHandle parent,
                     void* instance, bool registerClass)
{
    // The fields are stored before the window exists, so handlers run during creation, OnCreate
    // included, already see the bounds, parent and instance. Bounds set before Create are
    // overwritten here.
    m_x = x, m_y = y, m_width = width, m_height = height;
    m_parent = parent;
    m_instance = instance;
    // The class name must be set before registerWindowClass, because GetWindowClass reads it.
    SetClassName(className);
    if (registerClass && !registerWindowClass())
        return false;

    Platform::WindowCreation creation;
    creation.exStyle = exStyle;
    creation.className = m_className.value_or(std::wstring());
    creation.title = windowName ? windowName : L"";
    creation.style = style;
    creation.x = x, creation.y = y, creation.width = width, creation.height = height;
    creation.parent = parent;
    creation.createParam = this;
    // WindowProc already stored the handle during WM_CREATE; this assignment makes it null again
    // when creation failed.
    m_handle = Platform::CreateWindow(creation);

    if (m_handle && !IsFontStateSet())
    {
        // A failure leaves the state unset, so the next window tries again.
        if (Platform::DeviceContext* deviceContext = Platform::GetDC(m_handle))
        {
            InitializeFontState(*deviceContext);
            Platform::ReleaseDC(m_handle, deviceContext);
        }
        else
        {
            ReportGraphicsError(L"CWindows::Create() - Unable to create DC to initialize font cache. Error = %d",
                                lastError());
        }
    }
    return bool(m_handle);
}

int CWindow::MessageLoop()
{
    // Set before the loop, so WM_DESTROY, or the destructor when it destroys the window itself,
    // posts WM_QUIT and ends this loop.
    m_loopOwner = true;
    Platform::Message message;
    // GetMessage answers -1 when the X connection is lost: the loop ends then too, where waiting
    // on would spin.
    while (Platform::GetMessage(&message) > 0)
    {
        Platform::TranslateMessage(message);
        Platform::DispatchMessage(message);
    }
    // After WM_QUIT, wParam holds the code passed to PostQuitMessage, which is 0 from both places
    // in this class.
    return int(message.wParam);
}

void CWindow::BringToFront()
{
    if (!Platform::SetWindowPos(m_handle, Platform::ZOrder::Top, 0, 0, 0, 0,
                                Platform::kPosNoMove | Platform::kPosNoSize | Platform::kPosShow))
        ReportGraphicsError(L"CWindows::BringToFront() - Unable to bring window to foreground. Error = %d",
                            lastError());
    // Runs even when SetWindowPos failed, so the window is still shown.
    Platform::ShowWindow(m_handle, SW_SHOWNORMAL);
}

void CWindow::SendToBack()
{
    if (!Platform::SetWindowPos(m_handle, Platform::ZOrder::Bottom, 0, 0, 0, 0,
                                Platform::kPosNoMove | Platform::kPosNoSize))
        ReportGraphicsError(L"CWindows::BringToFront() - Unable to bring window to background. Error = %d",
                            lastError());
}

void CWindow::SetBackgroundColor(const CColor& color)
{
    m_backgroundColor = color;
    // Before Create there is no window to repaint; the colour then only goes into the class
    // through GetWindowClass.
    if (m_handle && !Platform::InvalidateRect(m_handle, nullptr, true))
        ReportGraphicsError(L"CWindows::SetBackgroundColor() - Unable to invalidate window. Error = %d", lastError());
}

void CWindow::CenterScreen()
{
    if (!m_handle)
        return;
    std::int32_t screenWidth = 0, screenHeight = 0;
    // The centring uses window rectangles, non-client parts included, against the full screen size
    // starting at 0,0.
    Platform::GetScreenSize(&screenWidth, &screenHeight);
    Platform::Rect windowRect;
    if (!Platform::GetWindowRect(m_handle, &windowRect))
    {
        ReportGraphicsError(L"CWindows::CenterScreen() - Unable to get window rect. Error = %d", lastError());
        return;
    }
    CRectangle centred =
        CRectangle::FromRect(windowRect).CenteredIn(CRectangle::FromSides(0, 0, screenWidth, screenHeight));
    // The final false means MoveWindow does not repaint right away.
    if (!Platform::MoveWindow(m_handle, centred.left, centred.top, centred.GetWidth(), centred.GetHeight(), false))
        ReportGraphicsError(L"CWindows::CenterScreen() - Unable to move window. Error = %d", lastError());
}

void CWindow::CenterParent()
{
    if (!m_handle || !m_parent)
        return;
    Platform::Rect parentRect, windowRect;
    // A parent that is gone leaves nothing to centre in.
    if (!Platform::GetWindowRect(m_parent, &parentRect))
        return;
    if (!Platform::GetWindowRect(m_handle, &windowRect))
    {
        ReportGraphicsError(L"CWindows::CenterParent() - Unable to get window rect. Error = %d", lastError());
        return;
    }
    CRectangle centred = CRectangle::FromRect(windowRect).CenteredIn(CRectangle::FromRect(parentRect));
    if (!Platform::MoveWindow(m_handle, centred.left, centred.top, centred.GetWidth(), centred.GetHeight(), false))
        ReportGraphicsError(L"CWindows::CenterParent() - Unable to move window. Error = %d", lastError());
}

void CWindow::AddChild(CWindow* child)
{
    m_children->Add(child);
}

void CWindow::RemoveChild(CWindow* child)
{
    m_children->Remove(child);
}

void CWindow::SetBounds(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height)
{
    m_x = x, m_y = y, m_width = width, m_height = height;
    // Each setter moves, sizes and shows the window at once through Resize; changing x and then y
    // through SetX and SetY moves it twice, where SetLocation moves it once.
    Resize();
}

void CWindow::SetBounds(const CRectangle& bounds)
{
    m_x = bounds.left, m_y = bounds.top, m_width = bounds.GetWidth(), m_height = bounds.GetHeight();
    Resize();
}

void CWindow::SetLocation(std::int32_t x, std::int32_t y)
{
    m_x = x, m_y = y;
    Resize();
}

void CWindow::SetX(std::int32_t x)
{
    m_x = x;
    Resize();
}

void CWindow::SetY(std::int32_t y)
{
    m_y = y;
    Resize();
}

void CWindow::SetWidth(std::int32_t width)
{
    m_width = width;
    Resize();
}

void CWindow::SetHeight(std::int32_t height)
{
    m_height = height;
    Resize();
}

CWindow::LResult CWindow::Resize()
{
    if (!m_handle)
        return 0;
    // Passes the stored bounds, so a window already moved by the user is put back to the last
    // values set through this class.
    const bool moved =
        Platform::SetWindowPos(m_handle, Platform::ZOrder::Unchanged, m_x, m_y, m_width, m_height, Platform::kPosShow);
    if (!moved)
        ReportGraphicsError(L"CWindows::Resize() - Unable to resize window. Error = %d", lastError());
    Platform::ShowWindow(m_handle, SW_SHOWNORMAL);
    // 1 when SetWindowPos succeeded, 0 when it failed or there is no window.
    return moved ? 1 : 0;
}

void CWindow::DestroyWindow()
{
    if (!m_handle)
        return;
    Platform::DestroyWindow(m_handle);
    // The object is forgotten only after DestroyWindow returns, so its WM_DESTROY is still handled
    // by this object.
    Platform::SetWindowUserData(m_handle, nullptr);
}

CWindow::LResult CWindow::SetIcon(LParam icon, WParam iconType)
{
    return Platform::SendMessage(m_handle, WM_SETICON, iconType, icon);
}

CWindow::LResult CWindow::GetIcon(WParam iconType)
{
    return Platform::SendMessage(m_handle, WM_GETICON, iconType, 0);
}

void CWindow::Activate()
{
    Platform::BringWindowToTop(m_handle);
    Platform::ShowWindow(m_handle, SW_SHOWNORMAL);
    Platform::SetForegroundWindow(m_handle);
    Platform::SetFocus(m_handle);
}

CWindow* CWindow::FindChild(WindowHandle window) const
{
    if (!window)
        return nullptr;
    // The search goes depth-first in list order. Example: with children A (which has child C) and
    // B, a search for C's handle checks A, recurses into A and finds C before B is checked. Null
    // entries in the list are skipped.
    for (CWindow* child : *m_children)
    {
        if (!child)
            continue;
        if (child->GetHandle() == window)
            return child;
        if (CWindow* found = child->FindChild(window))
            return found;
    }
    return nullptr;
}

CWindow::LResult CWindow::SetText(const wchar_t* text)
{
    return Platform::SendMessage(m_handle, WM_SETTEXT, 0, reinterpret_cast<LParam>(text));
}

std::unique_ptr<wchar_t[]> CWindow::GetText()
{
    const LResult length = Platform::SendMessage(m_handle, WM_GETTEXTLENGTH, 0, 0);
    // A length of 0 (an empty text) or a negative answer gives null instead of an empty string.
    if (length < 1)
        return nullptr;
    // make_unique value-initialises the array to zeros, so the text ends with a zero even when
    // WM_GETTEXT copies fewer characters. Example: "abc" gives length 3, an array of 4, and
    // WM_GETTEXT is allowed 4 characters including the zero.
    auto text = std::make_unique<wchar_t[]>(std::size_t(length) + 1);
    Platform::SendMessage(m_handle, WM_GETTEXT, WParam(length + 1), reinterpret_cast<LParam>(text.get()));
    return text;
}

// EnableWindow answers whether the window was disabled before, which is no failure; only a
// window that is not there is reported.
void CWindow::Enable(bool enable)
{
    // GetLastError is checked so that a false answer meaning "was enabled" is not taken for a
    // failure.
    if (!Platform::EnableWindow(m_handle, enable) && Platform::GetLastError() != ERROR_SUCCESS)
        ReportGraphicsError(L"CWindows::Enable(%d) - Unable to enable window. Error = %d", int(enable), lastError());
}

void CWindow::Invalidate()
{
    // With a null rectangle the whole client area is invalidated, and the background is erased.
    if (!Platform::InvalidateRect(m_handle, nullptr, true))
        ReportGraphicsError(L"CWindows::Invalidate() - Unable to invalidate window. Error = %d", lastError());
}

void CWindow::Invalidate(const Platform::Rect& rect, bool erase)
{
    if (!Platform::InvalidateRect(m_handle, &rect, erase))
        ReportGraphicsError(L"CWindows::Invalidate(RECT&) - Unable to invalidate window. Error = %d", lastError());
}

void CWindow::Invalidate(const CRectangle& rect, bool erase)
{
    const Platform::Rect asRect = rect.ToRect();
    if (!Platform::InvalidateRect(m_handle, &asRect, erase))
        ReportGraphicsError(L"CWindows::Invalidate(CRectangle&) - Unable to invalidate window. Error = %d",
                            lastError());
}

bool CWindow::Show(int showCommand)
{
    return Platform::ShowWindow(m_handle, showCommand);
}

bool CWindow::Hide()
{
    return Platform::ShowWindow(m_handle, SW_HIDE);
}

void CWindow::UpdateWindow()
{
    if (!Platform::UpdateWindow(m_handle))
        ReportGraphicsError(L"CWindows::UpdateWindow() - Unable to update window. Error = %d", lastError());
}

CWindow::WindowHandle CWindow::SetFocus()
{
    return Platform::SetFocus(m_handle);
}

CWindow::WindowHandle CWindow::ClearFocus()
{
    // A null handle removes the keyboard focus from every window.
    return Platform::SetFocus(WindowHandle());
}

CWindow::LResult CWindow::Refresh()
{
    Platform::Rect update;
    // When nothing is invalid, no WM_PAINT is sent and 0 is answered.
    if (!Platform::GetUpdateRect(m_handle, &update))
        return 0;
    // The message is sent, not posted, so the paint runs through InstanceProc and OnWmPaint before
    // Refresh returns; BeginPaint there makes the area valid again.
    return Platform::SendMessage(m_handle, WM_PAINT, 0, 0);
}

CWindow::LResult CWindow::InvalidateAndRefresh()
{
    Invalidate();
    // Because the whole window was just invalidated, GetUpdateRect finds an area and the paint
    // happens at once.
    return Refresh();
}

std::unique_ptr<CRectangle> CWindow::GetClientRectangle() const
{
    // Never null: without a window, or when GetClientRect fails, a default-constructed rectangle
    // is returned.
    auto rectangle = std::make_unique<CRectangle>();
    Platform::Rect client;
    if (m_handle && Platform::GetClientRect(m_handle, &client))
        *rectangle = CRectangle::FromRect(client);
    return rectangle;
}

void CWindow::SetClassName(const wchar_t* className)
{
    // A null name leaves the optional empty, which Create and GetWindowClass then turn into an
    // empty string.
    if (className)
        m_className = std::wstring(className);
    else
        m_className.reset();
}
