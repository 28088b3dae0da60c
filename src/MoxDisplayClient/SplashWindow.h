#pragma once
// CSplashWindow: the picture the client shows for a moment right after its main window has been
// created, with the program's version and legal notice written over its lower left part. It runs
// its own message loop on the main thread until its timer destroys it; that loop dispatches the
// main window's messages too, so the station-information page is processed and drawn behind it.
//
// The picture is our own (scripts/make-splash-picture.py draws it), carried in the executable as
// the bytes of a PNG file and decoded once per splash.
//
// In Full mode the window covers the screen, top-most, grey around the centred picture; otherwise
// it is exactly the picture's size, centred on the screen. Its X window is a top-level window of
// class "SplashWindow" (WM_CLASS), transient for the main window.

#include "MoxDisplayClient/XmlMoxDisplayClient.h"
#include "common/TimeSpan.h"
#include "platform/Bitmap.h"
#include "window/Color.h"
#include "window/Rectangle.h"
#include "window/Window.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

inline constexpr const wchar_t* kSplashWindowClassName = L"SplashWindow";
// How long the application shows the splash: one second.
inline constexpr CTimeSpan kSplashDuration{CTimeSpan::TicksPerSecond};
inline constexpr std::uintptr_t kSplashTimerId = 1;
// WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN.
inline constexpr std::uint32_t kSplashWindowStyle = 0x96000000;

// Drawing: the ground around the picture, the text's colour, face and size in points, and where
// the two text lines go: 16 pixels right of the picture's left edge, 4 and 2.75 text heights above
// its bottom edge.
inline constexpr CColor kSplashGroundColor = CColor(128, 128, 128);
inline constexpr CColor kSplashTextColor = CColor(153, 204, 255);
inline constexpr const wchar_t* kSplashFontFace = L"Arial";
inline constexpr std::int32_t kSplashFontPoints = 8;
inline constexpr std::int32_t kSplashTextIndent = 16;

// The picture's PNG bytes as the executable carries them (generated from SplashPicture.png).
const std::uint8_t* GetSplashPictureBytes(std::size_t& size);
// The picture decoded into a bitmap of its own; null when it does not decode.
std::shared_ptr<Platform::Bitmap> LoadSplashPicture();

// The two text lines: "Version " and the running program's file version as four numbers (nothing
// after the blank without a version), and its legal notice (empty without one).
std::wstring SplashVersionLine();
std::wstring SplashLegalLine();
// Top of the first and second line above the picture's bottom edge, for a text height: 4 × height
// and 2.75 × height truncated toward zero.
std::int32_t SplashFirstLineRise(std::int32_t textHeight);
std::int32_t SplashSecondLineRise(std::int32_t textHeight);

class CSplashWindow : public CWindow
{
public:
    // Prepares the window without creating it: the picture decoded, the window and picture
    // rectangles placed for the settings' window mode and the screen's size.
    explicit CSplashWindow(const CXmlMoxDisplayClient& settings);
    // The same with the picture LoadSplashPicture gave, decoded ahead (on another thread while the
    // program started).
    CSplashWindow(const CXmlMoxDisplayClient& settings, std::shared_ptr<Platform::Bitmap> picture);
    ~CSplashWindow() override;

    // Creates the window (its class registered when it does not exist yet), shows and activates
    // it, paints it at once (before what the loop finds waiting for the main window), and runs the
    // thread's messages until the timer of the given duration has destroyed it. Returns at once
    // when the window cannot be created.
    void ShowFor(const CTimeSpan& duration, WindowHandle parent);

    // WM_TIMER (any id) ends the splash: timer stopped, window destroyed, loop ended by the base.
    LResult InstanceProc(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam) override;
    // Grey ground, the picture, then the two text lines clipped to the picture.
    LResult OnPaint(CPaintEventArgs* args) override;

    // Where the window goes on the screen and where the picture lies inside it.
    const CRectangle& GetWindowRectangle() const { return m_windowRectangle; }
    const CRectangle& GetPictureRectangle() const { return m_pictureRectangle; }
    std::uint32_t GetExStyle() const { return m_exStyle; }

private:
    std::shared_ptr<Platform::Bitmap> m_bitmap;
    CRectangle m_windowRectangle;
    CRectangle m_pictureRectangle;
    std::uint32_t m_style = kSplashWindowStyle;
    std::uint32_t m_exStyle = 0;
};
