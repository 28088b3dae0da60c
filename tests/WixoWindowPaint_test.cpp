// The main window's pixels on an Xvfb of its own, read back with XGetImage: commands posted from
// another thread become pixels at the window's scale, painted straight into the window's shared
// surface, the offline indicator (veil and label) shows
// exactly the colours it is made of and goes again, the tab strip's headers follow activation,
// blinking and the idle return on the test's clock, a resized window paints at its new scale, a
// paint without back buffer keeps its dirty rectangles for the next one (logged once), and a client
// area without pixels keeps the last scale.
// Expected pixels are computed here from the design rectangles and the scale rule (products
// rounded half away from zero), and from the blending formula of the veil.

#include "WixoWindowFixture.h"

#include "MoxWIXO/Display/Resources/WixoFontCache.h"
#include "platform/Bitmap.h"
#include "platform/DeviceContext.h"
#include "window/EventArgs.h"
#include "window/GraphicsLog.h"

#include <cmath>
#include <string>
#include <vector>

namespace MoxWixo::WindowTesting
{
namespace
{

const CColor kFill(10, 20, 30), kBox(200, 40, 60), kOther(30, 170, 90);

// What the scale rule makes of a design coordinate, computed apart from the window's code.
std::int32_t Scaled(std::int32_t value, double factor)
{
    const double product = double(float(value) * float(factor));
    return std::int32_t(product > 0 ? std::floor(product + 0.5) : std::ceil(product - 0.5));
}

// The veil: black at alpha 96 over the destination, each channel d × 159 / 255 rounded.
std::uint32_t Veiled(std::uint32_t rgb)
{
    std::uint32_t out = 0;
    for (int shift : {16, 8, 0})
        out |= ((((rgb >> shift) & 0xFF) * 159 + 127) / 255) << shift;
    return out;
}

class WixoWindowPaint : public WixoWindowTest
{
protected:
    // One tab without strip, one compositor over the whole design filled with kFill and a box.
    std::unique_ptr<Protobuf::Command> Screen(const CColor& box = kBox)
    {
        auto batch = Batch();
        AddCreateWindow(*batch, kDesignWidth, kDesignHeight, {1});
        AddFilledCompositor(*batch, 1, 1, CRectangle(0, 0, kDesignWidth, kDesignHeight), kFill,
                            {{5, CRectangle(100, 100, 100, 50), box}});
        return batch;
    }
    std::unique_ptr<Protobuf::Command> Recolour(std::int32_t element, const CRectangle& bounds, const CColor& colour)
    {
        auto command = std::make_unique<Protobuf::Command>();
        auto* modify = SetCommand<Protobuf::ModifyElementCommand>(*command);
        modify->set_operation(Protobuf::ModifyElementCommand::UPDATE_ELEMENT);
        modify->set_tab_id(1);
        modify->set_compositor_id(1);
        modify->set_element_id(element);
        FixedBox(modify->mutable_updated_element(), element, bounds, colour);
        return command;
    }
};

TEST_F(WixoWindowPaint, CommandsPostedFromAnotherThreadBecomePixelsAtTheWindowsScale)
{
    OpenWindow();
    PostFromAnotherThread(Screen());
    // (100, 100)-(200, 150) at 1920/1024 × 1080/768: 187.5 → 188, 140.625 → 141, 375, 210.9375 → 211.
    const double sx = 1.875, sy = 1.40625;
    const CRectangle box = CRectangle::FromSides(Scaled(100, sx), Scaled(100, sy), Scaled(200, sx), Scaled(150, sy));
    ASSERT_EQ(box, CRectangle::FromSides(188, 141, 375, 211));
    ASSERT_TRUE(WaitForPixel(box.left + 10, box.top + 10, Rgb(kBox)));
    EXPECT_EQ(m_window->GetScale(), CScale(1.875f, 1.40625f));
    EXPECT_EQ(m_window->GetDesignRectangle(), CRectangle(0, 0, 1024, 768));

    const Capture capture = Grab(CRectangle::FromSides(box.left - 2, box.top - 2, box.right + 2, box.bottom + 2));
    for (std::int32_t y = capture.area.top; y < capture.area.bottom; ++y)
        for (std::int32_t x = capture.area.left; x < capture.area.right; ++x)
            ASSERT_EQ(capture.At(x, y), box.Contains(x, y) && x < box.right && y < box.bottom ? Rgb(kBox) : Rgb(kFill))
                << x << "," << y;
    EXPECT_EQ(Pixel(0, 0), Rgb(kFill));
    EXPECT_EQ(Pixel(kScreenWidth - 1, kScreenHeight - 1), Rgb(kFill));

    // Single commands in a row, each from the other thread: the last one shows.
    std::vector<std::unique_ptr<Protobuf::Command>> changes;
    changes.push_back(Recolour(5, CRectangle(100, 100, 100, 50), kOther));
    changes.push_back(Recolour(5, CRectangle(300, 400, 10, 10), kBox));
    PostFromAnotherThread(std::move(changes));
    const CRectangle moved = CRectangle::FromSides(Scaled(300, sx), Scaled(400, sy), Scaled(310, sx), Scaled(410, sy));
    ASSERT_TRUE(WaitForPixel(moved.left, moved.top, Rgb(kBox)));
    EXPECT_EQ(Pixel(moved.right - 1, moved.bottom - 1), Rgb(kBox));
    EXPECT_EQ(Pixel(moved.right, moved.bottom), Rgb(kFill));
    EXPECT_EQ(Pixel(box.left + 10, box.top + 10), Rgb(kFill)); // the old place is repainted
}

// The window paints straight into its surface, the shared memory the X server shows from: the
// context of every paint holds the bitmap that GetDC hands out, no back buffer of its own that
// would have to be copied there.
TEST_F(WixoWindowPaint, PaintsGoStraightIntoTheWindowsSurface)
{
    struct CRecordingWindow : CWixoWindow
    {
        LResult OnPaint(CPaintEventArgs* args) override
        {
            if (args && args->GetDeviceContext())
                painted.push_back(args->GetDeviceContext()->GetBitmap().get());
            return CWixoWindow::OnPaint(args);
        }
        std::vector<const Platform::Bitmap*> painted;
    };
    auto owned = std::make_unique<CRecordingWindow>();
    CRecordingWindow& window = *owned;
    OpenWindow(nullptr, CTabControlSettings(), std::move(owned));
    PostFromAnotherThread(Screen());
    ASSERT_TRUE(WaitForPixel(0, 0, Rgb(kFill)));
    Platform::DeviceContext* surface = Platform::GetDC(window.GetHandle());
    ASSERT_NE(surface, nullptr);
    const Platform::Bitmap* bitmap = surface->GetBitmap().get();
    Platform::ReleaseDC(window.GetHandle(), surface);
    ASSERT_NE(bitmap, nullptr);
    ASSERT_FALSE(window.painted.empty());
    for (const Platform::Bitmap* painted : window.painted)
        EXPECT_EQ(painted, bitmap);
}

TEST_F(WixoWindowPaint, TheOfflineIndicatorVeilsEverythingUnderARedLabelAndGoesWhenOnline)
{
    OpenWindow();
    PostFromAnotherThread(Screen());
    ASSERT_TRUE(WaitForPixel(0, 0, Rgb(kFill)));

    std::thread([&] { m_window->PostConnectionState(true); }).join();
    ASSERT_TRUE(WaitForPixel(0, 0, Veiled(Rgb(kFill))));
    Drain();

    // The label: "Station Offline" sized to its text, centred by integer division, at the scale.
    const CSize text = MeasureText("Station Offline", L"Roboto Mono", kFontStyleBold, 16);
    ASSERT_GT(text.width, 0);
    const std::int32_t left = (kDesignWidth - text.width) / 2, top = (kDesignHeight - text.height) / 2;
    const CRectangle label =
        CRectangle::FromSides(Scaled(left, 1.875), Scaled(top, 1.40625), Scaled(left + text.width, 1.875),
                              Scaled(top + text.height, 1.40625));
    const Capture screen = Grab(CRectangle(0, 0, kScreenWidth, kScreenHeight));
    ASSERT_EQ(screen.pixels.size(), std::size_t(kScreenWidth) * kScreenHeight);
    const std::uint32_t red = 0xE01B1B, white = 0xFFFFFF;
    std::int32_t whiteLeft = kScreenWidth, whiteRight = -1, whiteCount = 0;
    for (std::int32_t y = 0; y < kScreenHeight; ++y)
        for (std::int32_t x = 0; x < kScreenWidth; ++x)
        {
            const std::uint32_t pixel = screen.At(x, y);
            const bool inLabel = x >= label.left && x < label.right && y >= label.top && y < label.bottom;
            if (!inLabel)
            {
                const bool underBox = x >= 188 && x < 375 && y >= 141 && y < 211;
                ASSERT_EQ(pixel, Veiled(Rgb(underBox ? kBox : kFill))) << x << "," << y;
                continue;
            }
            if (pixel == white)
            {
                whiteLeft = std::min(whiteLeft, x);
                whiteRight = std::max(whiteRight, x + 1);
                ++whiteCount;
            }
        }
    // The label's corners are its background; its text is white, in its middle.
    for (auto [x, y] : {std::pair{label.left, label.top}, std::pair{label.right - 1, label.top},
                        std::pair{label.left, label.bottom - 1}, std::pair{label.right - 1, label.bottom - 1}})
        EXPECT_EQ(screen.At(x, y), red) << x << "," << y;
    EXPECT_GT(whiteCount, 100);
    EXPECT_LE(std::abs((whiteLeft + whiteRight) - (label.left + label.right)), 6)
        << "text " << whiteLeft << ".." << whiteRight << " in label " << label.left << ".." << label.right;

    // Painted plainly (black, every region, the veil blended over all of it), the screen is the
    // same: the veil folded into the fills beneath it changes no pixel.
    m_window->SetPlainPainting(true);
    CWixoTabControl::CInvalidateEventArgs everything(m_window->GetDesignRectangle(), false);
    m_window->OnTabControlInvalidated(nullptr, &everything);
    Drain();
    m_window->SetPlainPainting(false);
    EXPECT_GT(m_window->GetLastPaintArea(), 2 * std::int64_t(kScreenWidth) * kScreenHeight);
    const Capture plain = Grab(CRectangle(0, 0, kScreenWidth, kScreenHeight));
    EXPECT_TRUE(plain.pixels == screen.pixels);

    // A change under the veil is painted veiled, the label stays on top.
    PostFromAnotherThread(Recolour(5, CRectangle(100, 100, 100, 50), kOther));
    ASSERT_TRUE(WaitForPixel(200, 150, Veiled(Rgb(kOther))));
    EXPECT_EQ(Pixel(label.left, label.top), red);

    std::thread([&] { m_window->PostConnectionState(false); }).join();
    ASSERT_TRUE(WaitForPixel(0, 0, Rgb(kFill)));
    Drain();
    EXPECT_EQ(Pixel(label.left, label.top), Rgb(kFill));
    EXPECT_EQ(Pixel((label.left + label.right) / 2, (label.top + label.bottom) / 2), Rgb(kFill));
    EXPECT_EQ(Pixel(200, 150), Rgb(kOther));
}

TEST_F(WixoWindowPaint, HeadersFollowActivationBlinkingAndTheIdleReturnOnTheTestsClock)
{
    CManualTimerManager& clock = m_clock;
    OpenWindow(&clock);
    const CColor active(0, 160, 0), inactive(0, 0, 160), notified(230, 200, 0);
    auto batch = Batch();
    auto* window = AddCreateWindow(*batch, kDesignWidth, kDesignHeight, {1, 2, 3});
    auto* settings = window->mutable_tab_control_settings();
    settings->set_tab_position(Protobuf::TabControlSettings::TOP);
    settings->set_tab_width(200);
    settings->set_tab_height(40);
    Solid(settings->mutable_active_tab_font()->mutable_background(), active);
    Solid(settings->mutable_inactive_tab_font()->mutable_background(), inactive);
    Solid(settings->mutable_notification_tab_font()->mutable_background(), notified);
    settings->set_default_tab_id(1);
    settings->set_default_tab_timeout_seconds(30);
    for (std::int32_t tab : {1, 2, 3})
        AddFilledCompositor(*batch, tab, 1, CRectangle(0, 40, kDesignWidth, kDesignHeight - 40), kFill);
    PostFromAnotherThread(std::move(batch));

    // Header i: (200 i, 0)-(200 (i + 1), 40), at 1.875 × 1.40625: 375 i wide, 56 high.
    auto header = [&](std::int32_t index) { return Pixel(Scaled(200 * index, 1.875) + 2, 2); };
    ASSERT_TRUE(PumpUntil([&] { return header(0) == Rgb(active); }));
    EXPECT_EQ(header(1), Rgb(inactive));
    EXPECT_EQ(header(2), Rgb(inactive));
    EXPECT_EQ(Pixel(Scaled(600, 1.875) + 2, 2), 0u);      // no fourth header: the window's black
    EXPECT_EQ(Pixel(5, Scaled(40, 1.40625)), Rgb(kFill)); // the compositor right below

    auto post = [&](auto fill) {
        auto command = std::make_unique<Protobuf::Command>();
        fill(*command);
        PostFromAnotherThread(std::move(command));
        Drain();
    };
    post([](Protobuf::Command& c) { SetCommand<Protobuf::NotifyTabCommand>(c)->set_tab_id(2); });
    ASSERT_TRUE(PumpUntil([&] { return header(1) == Rgb(notified); }));
    clock.Advance(999);
    Drain();
    EXPECT_EQ(header(1), Rgb(notified));
    clock.Advance(1);
    ASSERT_TRUE(PumpUntil([&] { return header(1) == Rgb(inactive); }));
    clock.Advance(1000);
    ASSERT_TRUE(PumpUntil([&] { return header(1) == Rgb(notified); }));

    post([](Protobuf::Command& c) {
        auto* activate = SetCommand<Protobuf::ActivateTabCommand>(c);
        activate->set_mode(Protobuf::ActivateTabCommand::ID);
        activate->set_value(3);
    });
    ASSERT_TRUE(PumpUntil([&] { return header(2) == Rgb(active); }));
    EXPECT_EQ(header(0), Rgb(inactive));
    EXPECT_EQ(m_window->GetActiveTabId(), 3);

    // 30 s without input: the default tab is back; the notified header still blinks.
    clock.Advance(29000);
    Drain();
    EXPECT_EQ(m_window->GetActiveTabId(), 3);
    clock.Advance(1000);
    ASSERT_TRUE(PumpUntil([&] { return header(0) == Rgb(active); }));
    EXPECT_EQ(header(2), Rgb(inactive));
    EXPECT_EQ(m_window->GetActiveTabId(), 1);
    const std::uint32_t before = header(1);
    clock.Advance(1000);
    ASSERT_TRUE(PumpUntil([&] { return header(1) != before; }));
}

TEST_F(WixoWindowPaint, AResizedWindowPaintsEverythingAtItsNewScale)
{
    m_window = std::make_unique<CWixoWindow>();
    ASSERT_TRUE(m_window->Create(400, 300, CTabControlSettings(), 0, kClassName, kTitle,
                                 Platform::kStylePopup | Platform::kStyleVisible, 0, 0, 400, 300, {}, nullptr, nullptr,
                                 true));
    ASSERT_TRUE(PumpUntil([&] { return Viewable(); }));
    auto batch = Batch();
    AddCreateWindow(*batch, 400, 300, {1});
    AddFilledCompositor(*batch, 1, 1, CRectangle(0, 0, 400, 300), kFill, {{5, CRectangle(100, 100, 50, 20), kBox}});
    PostFromAnotherThread(std::move(batch));
    ASSERT_TRUE(WaitForPixel(100, 100, Rgb(kBox)));
    EXPECT_EQ(Pixel(150, 100), Rgb(kFill));

    m_window->SetBounds(0, 0, 800, 600);
    ASSERT_TRUE(WaitForPixel(299, 239, Rgb(kBox)));
    EXPECT_EQ(m_window->GetScale(), CScale(2.0f, 2.0f));
    EXPECT_EQ(Pixel(200, 200), Rgb(kBox));
    EXPECT_EQ(Pixel(300, 200), Rgb(kFill));
    EXPECT_EQ(Pixel(199, 200), Rgb(kFill));
    EXPECT_EQ(Pixel(799, 599), Rgb(kFill));
}

std::vector<std::wstring> g_graphicsLog;
void RecordGraphicsText(const std::wstring& text)
{
    g_graphicsLog.push_back(text);
}

TEST_F(WixoWindowPaint, APaintWithoutBackBufferKeepsItsWorkAndAZeroClientKeepsTheScale)
{
    OpenWindow();
    PostFromAnotherThread(Screen());
    ASSERT_TRUE(WaitForPixel(0, 0, Rgb(kFill)));
    Drain();

    // Offline: the whole design becomes dirty. The window's paint is taken here instead, as the
    // system would make it: the window validated, then no surface to draw on.
    m_window->PostConnectionState(true);
    ASSERT_TRUE(PumpUntil([&] { return m_window->IsOffline(); }));
    ASSERT_EQ(m_window->GetDirtyRectangles(), std::vector<CRectangle>{CRectangle(0, 0, kDesignWidth, kDesignHeight)});
    ASSERT_TRUE(Platform::ValidateRect(m_window->GetHandle(), nullptr));
    g_graphicsLog.clear();
    SetGraphicsLogCallback(&RecordGraphicsText);
    CPaintEventArgs noBuffer(CRectangle(0, 0, kScreenWidth, kScreenHeight), nullptr);
    m_window->OnPaint(&noBuffer);
    m_window->OnPaint(&noBuffer);
    SetGraphicsLogCallback(nullptr);
    ASSERT_EQ(g_graphicsLog.size(), 1u);
    EXPECT_EQ(g_graphicsLog[0], L"CWixoWindow::OnPaint() - No back buffer of 1920 x 1080 pixels; nothing painted");
    EXPECT_EQ(m_window->GetDirtyRectangles(), std::vector<CRectangle>{CRectangle(0, 0, kDesignWidth, kDesignHeight)});
    Drain();
    EXPECT_EQ(Pixel(0, 0), Rgb(kFill)); // nothing painted, nothing asked for

    // The next invalidation, however small, brings back what the failed paint kept.
    PostFromAnotherThread(Recolour(5, CRectangle(100, 100, 100, 50), kOther));
    ASSERT_TRUE(WaitForPixel(0, 0, Veiled(Rgb(kFill))));
    EXPECT_EQ(Pixel(kScreenWidth - 1, kScreenHeight - 1), Veiled(Rgb(kFill)));
    EXPECT_EQ(Pixel(200, 150), Veiled(Rgb(kOther)));
    EXPECT_TRUE(m_window->GetDirtyRectangles().empty());

    // A client area without pixels (minimised) gives no scale: the last one stays.
    for (Platform::LParam size :
         {Platform::MakeLParam(0, 0), Platform::MakeLParam(800, 0), Platform::MakeLParam(0, 600)})
    {
        Platform::SendMessage(m_window->GetHandle(), WM_SIZE, 0, size);
        EXPECT_EQ(m_window->GetScale(), CScale(1.875f, 1.40625f));
    }
}

// A CREATE_WINDOW without a design size builds its tabs on the design the window has (1024 × 768
// from Create, at its scale): the compositors created for them next are shown.
TEST_F(WixoWindowPaint, AWindowCommandWithoutASizeStillShowsItsTabsCompositors)
{
    OpenWindow();
    auto batch = Batch();
    AddCreateWindow(*batch, 0, 0, {3});
    AddFilledCompositor(*batch, 3, 1, CRectangle(0, 0, kDesignWidth, kDesignHeight), kFill,
                        {{5, CRectangle(100, 100, 100, 50), kBox}});
    PostFromAnotherThread(std::move(batch));
    const CRectangle box = Device(CRectangle(100, 100, 100, 50));
    ASSERT_TRUE(WaitForPixel(box.left + 1, box.top + 1, Rgb(kBox))) << "the tab's compositor is not shown";
    EXPECT_EQ(Pixel(0, 0), Rgb(kFill));
    EXPECT_EQ(Pixel(kScreenWidth - 1, kScreenHeight - 1), Rgb(kFill));
    EXPECT_EQ(m_window->GetActiveTabId(), 3);
}

} // namespace
} // namespace MoxWixo::WindowTesting
