/*
 * Shows the start-up splash: it decodes the embedded PNG into a bitmap, places the window and
 * picture rectangles from the window mode and the screen size, then creates the window. It arms a
 * timer and runs a message loop until WM_TIMER destroys the window. Each paint fills the grey
 * ground, copies the picture, and writes the version and legal lines from the file version
 * resource. The lines are placed from the version line's measured height and clipped to the
 * picture.
 */
#include "MoxDisplayClient/SplashWindow.h"

#include "MoxWIXO/Display/Resources/WixoTextUtils.h"
#include "MoxWIXO/Display/Resources/WixoUtils.h"
#include "common/FileVersionInfo.h"
#include "platform/DeviceContext.h"
#include "platform/Drawing.h"
#include "platform/GdiText.h"
#include "platform/MessageLoop.h"
#include "platform/Window.h"
#include "window/GraphicImage.h"
#include "window/TextUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Returns null when decoding fails, yields no bitmap, or the copy cannot be allocated.
std::shared_ptr<Platform::Bitmap> LoadSplashPicture()
{
    std::size_t size = 0;
    const std::uint8_t* bytes = GetSplashPictureBytes(size);
    std::unique_ptr<CGraphicImage> image = CGraphicImage::FromBytes(bytes, std::int64_t(size));
    if (!image || !image->GetBitmap())
        return nullptr;
    // The decoded picture is shared and never written; the splash keeps a bitmap of its own to
    // select into its memory context, as it would keep a loaded bitmap resource.
    const Platform::Bitmap& decoded = *image->GetBitmap();
    std::shared_ptr<Platform::Bitmap> bitmap = Platform::Bitmap::CreateForOverwrite(decoded.Width(), decoded.Height());
    if (!bitmap)
        return nullptr;
    // Copies four bytes per pixel row by row: a 480-pixel row is 1920 bytes, done 320 times for a
    // 480×320 picture.
    for (std::int32_t y = 0; y < decoded.Height(); ++y)
        std::memcpy(bitmap->Row(y), decoded.Row(y), std::size_t(decoded.Width()) * 4);
    return bitmap;
}

std::wstring SplashVersionLine()
{
    CFileVersionInfo versionInfo;
    std::wstring version;
    // Cleared on failure so nothing a failed lookup wrote reaches the text, which then reads just
    // "Version ".
    if (!versionInfo.GetFileVersionText(version))
        version.clear();
    return L"Version " + version;
}

std::wstring SplashLegalLine()
{
    CFileVersionInfo versionInfo;
    std::wstring legal;
    if (!versionInfo.GetStringValue(legal, L"LegalCopyright"))
        legal.clear();
    return legal;
}

// For a text height of 14 the first line's top lies 56 pixels above the picture's bottom.
std::int32_t SplashFirstLineRise(std::int32_t textHeight)
{
    return 4 * textHeight;
}

std::int32_t SplashSecondLineRise(std::int32_t textHeight)
{
    // Truncation toward zero: 2.75 × 14 = 38.5 gives 38 and 2.75 × 13 = 35.75 gives 35, leaving
    // the second line about 1.25 heights below the first.
    return std::int32_t(2.75 * double(textHeight));
}

// This overload decodes the picture on the calling thread.
CSplashWindow::CSplashWindow(const CXmlMoxDisplayClient& settings) : CSplashWindow(settings, LoadSplashPicture()) {}

CSplashWindow::CSplashWindow(const CXmlMoxDisplayClient& settings, std::shared_ptr<Platform::Bitmap> picture)
    : m_bitmap(std::move(picture))
{
    const bool fullScreen = settings.Mode == kWindowModeFull;
    m_exStyle = fullScreen ? Platform::kExStyleTopMost : 0;

    std::int32_t screenWidth = 0, screenHeight = 0;
    Platform::GetScreenSize(&screenWidth, &screenHeight);
    m_windowRectangle = CRectangle(0, 0, screenWidth, screenHeight);

    const CSize pictureSize = GetBitmapSize(m_bitmap);
    // Centred on the screen; a picture larger than the screen starts left of or above it.
    m_pictureRectangle = CRectangle((screenWidth - pictureSize.width) / 2, (screenHeight - pictureSize.height) / 2,
                                    pictureSize.width, pictureSize.height);
    if (!fullScreen)
    {
        // The window is the picture, centred on the screen.
        m_windowRectangle = m_pictureRectangle;
        // In windowed mode the picture fills the window, so it is drawn from the window's origin.
        m_pictureRectangle.SetLocation(CPoint(0, 0));
    }
}

CSplashWindow::~CSplashWindow()
{
    // Releases this window's share of the picture before the base CWindow destructor runs.
    m_bitmap.reset();
}

void CSplashWindow::ShowFor(const CTimeSpan& duration, WindowHandle parent)
{
    // On failure no timer is set and no loop runs.
    if (!Create(m_exStyle, kSplashWindowClassName, nullptr, m_style, m_windowRectangle.left, m_windowRectangle.top,
                m_windowRectangle.GetWidth(), m_windowRectangle.GetHeight(), parent, nullptr, true))
        return;
    // Whole milliseconds, truncated; a negative span is no wait at all rather than a huge one.
    const double milliseconds = std::clamp(std::trunc(duration.TotalMilliseconds()), 0.0, double(0x7FFFFFFF));
    // Uses the same id InstanceProc kills; kSplashDuration becomes 1000 ms, and the clamp keeps
    // the cast in range.
    Platform::SetTimer(GetHandle(), kSplashTimerId, std::uint32_t(milliseconds));
    Activate();
    // Shown now: the loop would take the main window's commands and paint first (the
    // station-information page, which the splash covers).
    Platform::UpdateWindow(GetHandle());
    MessageLoop();
}

CWindow::LResult CSplashWindow::InstanceProc(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam)
{
    // Any WM_TIMER ends the splash regardless of its id, and the base handler never sees it.
    if (message == WM_TIMER)
    {
        Platform::KillTimer(GetHandle(), kSplashTimerId);
        DestroyWindow();
        return 1;
    }
    return CWindow::InstanceProc(window, message, wParam, lParam);
}

CWindow::LResult CSplashWindow::OnPaint(CPaintEventArgs* args)
{
    Platform::DeviceContext* dc = args->GetDeviceContext();
    // The ground covers the whole update area first; the picture is then drawn over it, so only
    // the margin stays grey.
    MoxWixo::FillRectangle(dc, args->GetRectangle(), Platform::CreateSolidBrush(kSplashGroundColor.GetColorRef()));

    if (m_bitmap)
    {
        Platform::DeviceContext memory;
        memory.SelectBitmap(m_bitmap);
        // Source origin (0, 0) copies the picture whole; a negative left or top leaves its edges
        // off the window.
        MoxWixo::BitBltRect(dc, m_pictureRectangle, &memory, CPoint(0, 0), Platform::kSrcCopy);
    }

    const std::wstring versionLine = SplashVersionLine();
    const std::wstring legalLine = SplashLegalLine();

    // The negative height asks for character height: 8 points at 96 DPI is MulDiv(8, 96, 72) = 11
    // pixels.
    Platform::FontHandle font =
        MoxWixo::CreateFontW(kSplashFontFace, 0, -MoxWixo::MulDiv(kSplashFontPoints, dc->LogPixelsY(), 72), 0);
    // The previous mode, colour and font are kept so they can be restored at the end, leaving the
    // context as it was handed in.
    const int previousMode = dc->SetBkMode(Platform::kBkModeTransparent);
    const Platform::ColorRef previousColor = dc->SetTextColor(kSplashTextColor.GetColorRef());
    std::shared_ptr<const Platform::Font> previousFont = dc->SelectFont(font);

    // Both lines are placed by the first line's height.
    const std::int32_t textHeight = CalcTextRect(*dc, versionLine, font).GetHeight();
    // Clipping to the picture keeps the text off the grey ground.
    const Platform::Rect clip = m_pictureRectangle.ToRect();
    const std::int32_t x = m_pictureRectangle.left + kSplashTextIndent;
    Platform::ExtTextOut(*dc, x, m_pictureRectangle.bottom - SplashFirstLineRise(textHeight), Platform::kEtoClipped,
                         &clip, versionLine);
    Platform::ExtTextOut(*dc, x, m_pictureRectangle.bottom - SplashSecondLineRise(textHeight), Platform::kEtoClipped,
                         &clip, legalLine);

    dc->SelectFont(std::move(previousFont));
    dc->SetBkMode(previousMode);
    dc->SetTextColor(previousColor);
    return 1;
}
