#pragma once
// What the main window's tests share: an Xvfb of their own at 1920 × 1080 (the keyboard focus and
// the pointer belong to one test program), the station's full-screen window driven by commands
// posted from another thread, the commands themselves, and the pixels the X server shows, read
// with XGetImage on a connection of the test's own. Include it once per test program.

// gtest first: Xlib's macros (None, Bool) would otherwise rename what it declares.
#include <gtest/gtest.h>

#include "MoxWIXO/Display/Layout/LayoutElementMessages.h"
#include "MoxWIXO/Display/Window/ManualTimerManager.h"
#include "MoxWIXO/Display/Window/WixoWindow.h"
#include "MoxWIXO/WixoCommands.h"
#include "platform/FontTestSupport.h"
#include "platform/MessageLoop.h"
#include "platform/Window.h"
#include "platform/WindowTestSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace MoxWixo::WindowTesting
{
using namespace Platform::Test;

constexpr std::int32_t kScreenWidth = 1920, kScreenHeight = 1080;
constexpr std::int32_t kDesignWidth = 1024, kDesignHeight = 768;
const wchar_t kClassName[] = L"MOXDISPLAYCLIENT";
const wchar_t kTitle[] = L"Station 7 - MOX Display Client";

class ScreenServer : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // The font tests' faces only: the same fonts on every machine, and no parse of the system's
        // font configuration left behind for the leak checker.
        Platform::FontTests::PinTestFonts();
        server = std::make_unique<PrivateXServer>("1920x1080x24");
        ASSERT_FALSE(server->Name().empty()) << "Xvfb did not start";
        display = std::make_unique<ScopedDisplay>(server->Name());
    }
    void TearDown() override
    {
        display.reset();
        server.reset();
    }
    static ScreenServer* instance;
    std::unique_ptr<PrivateXServer> server;
    std::unique_ptr<ScopedDisplay> display;
};
inline ScreenServer* ScreenServer::instance =
    static_cast<ScreenServer*>(::testing::AddGlobalTestEnvironment(new ScreenServer));

// 0xRRGGBB, the way the X server shows colours, from a COLORREF-style CColor.
inline std::uint32_t Rgb(const CColor& colour)
{
    return (std::uint32_t(colour.GetRed()) << 16) | (std::uint32_t(colour.GetGreen()) << 8) | colour.GetBlue();
}

// Commands as the display server sends them.
inline Protobuf::BackgroundSettings* Solid(Protobuf::BackgroundSettings* background, const CColor& colour,
                                           std::uint32_t alpha = 255)
{
    background->set_style(Protobuf::BackgroundSettings::SOLID);
    background->set_alpha(alpha);
    background->add_colors(colour.GetColorRef());
    return background;
}

inline void FixedBox(Protobuf::LayoutElement* element, std::int32_t id, const CRectangle& bounds, const CColor& colour)
{
    element->set_type(Protobuf::LayoutElement::BOX);
    element->set_id(id);
    element->set_layout_mode(Protobuf::LayoutElement::FIXED);
    element->set_x(bounds.left);
    element->set_y(bounds.top);
    element->set_width(bounds.GetWidth());
    element->set_height(bounds.GetHeight());
    Solid(element->mutable_background(), colour);
}

inline std::unique_ptr<Protobuf::Command> Batch()
{
    auto command = std::make_unique<Protobuf::Command>();
    command->set_type(Protobuf::Command::BATCH);
    command->mutable_batch();
    return command;
}

inline Protobuf::CreateWindowCommand* AddCreateWindow(Protobuf::Command& batch, std::int32_t width, std::int32_t height,
                                                      const std::vector<std::int32_t>& tabs)
{
    auto* window = AddCommand<Protobuf::CreateWindowCommand>(*batch.mutable_batch());
    window->set_width(width);
    window->set_height(height);
    for (std::int32_t id : tabs)
    {
        auto* tab = window->add_tabs();
        tab->set_id(id);
        tab->set_text("Tab " + std::to_string(id));
    }
    return window;
}

inline Protobuf::CreateCompositorCommand* AddCreateCompositor(Protobuf::Command& batch, std::int32_t tab,
                                                              std::int32_t id, const CRectangle& bounds,
                                                              std::int32_t z = 0)
{
    auto* compositor = AddCommand<Protobuf::CreateCompositorCommand>(*batch.mutable_batch());
    compositor->set_tab_id(tab);
    compositor->set_compositor_id(id);
    compositor->set_x(bounds.left);
    compositor->set_y(bounds.top);
    compositor->set_width(bounds.GetWidth());
    compositor->set_height(bounds.GetHeight());
    compositor->set_z(z);
    return compositor;
}

// A compositor whose root box fills it with one colour, with fixed boxes of their own colours.
struct ColouredBox
{
    std::int32_t id;
    CRectangle bounds; // inside the compositor
    CColor colour;
};
inline Protobuf::CreateCompositorCommand*
AddFilledCompositor(Protobuf::Command& batch, std::int32_t tab, std::int32_t id, const CRectangle& bounds,
                    const CColor& fill, const std::vector<ColouredBox>& boxes = {}, std::int32_t z = 0)
{
    auto* compositor = AddCreateCompositor(batch, tab, id, bounds, z);
    Protobuf::LayoutElement* root = compositor->mutable_root_element();
    FixedBox(root, 0, CRectangle(0, 0, bounds.GetWidth(), bounds.GetHeight()), fill);
    for (const ColouredBox& box : boxes)
        FixedBox(root->add_children(), box.id, box.bounds, box.colour);
    return compositor;
}

class WixoWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_reader = XOpenDisplay(nullptr);
        ASSERT_NE(m_reader, nullptr);
    }
    void TearDown() override
    {
        m_window.reset();
        Settle();
        if (m_reader)
            XCloseDisplay(m_reader);
    }

    // The station's window: full screen and top-most, design size 1024 × 768, on the window's own
    // timers or on the test's clock.
    // A window of the test's own kind when given, else a plain one (on the clock when given).
    void OpenWindow(ITimerManager* clock = nullptr, const CTabControlSettings& settings = CTabControlSettings(),
                    std::unique_ptr<CWixoWindow> window = nullptr)
    {
        m_window = window  ? std::move(window)
                   : clock ? std::make_unique<CWixoWindow>(clock)
                           : std::make_unique<CWixoWindow>();
        ASSERT_TRUE(m_window->Create(kDesignWidth, kDesignHeight, settings, Platform::kExStyleTopMost, kClassName,
                                     kTitle, Platform::kStylePopup, 0, 0, kScreenWidth, kScreenHeight, {}, nullptr,
                                     nullptr, true));
        m_window->Activate();
        ASSERT_TRUE(PumpUntil([&] { return Viewable() && HasFocus(); }));
        Settle();
    }
    bool Viewable()
    {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(m_reader, NativeWindow(), &attributes) && attributes.map_state == IsViewable;
    }
    bool HasFocus()
    {
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(m_reader, &focus, &revert);
        return focus == NativeWindow();
    }
    ::Window NativeWindow() { return Platform::GetNativeWindow(m_window->GetHandle()); }

    // Posts the commands from a thread of their own, as the I/O thread does.
    void PostFromAnotherThread(std::vector<std::unique_ptr<Protobuf::Command>> commands)
    {
        std::thread poster([&] {
            for (auto& command : commands)
                EXPECT_TRUE(m_window->PostWixoCommand(command));
        });
        poster.join();
    }
    void PostFromAnotherThread(std::unique_ptr<Protobuf::Command> command)
    {
        std::vector<std::unique_ptr<Protobuf::Command>> commands;
        commands.push_back(std::move(command));
        PostFromAnotherThread(std::move(commands));
    }
    // Runs the window's messages until nothing is left to do.
    void Drain()
    {
        Settle();
        Settle();
    }

    // What the screen shows, 0xRRGGBB.
    std::uint32_t Pixel(std::int32_t x, std::int32_t y)
    {
        XImage* image = XGetImage(m_reader, DefaultRootWindow(m_reader), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return 0xFFFFFFFF;
        const std::uint32_t pixel = std::uint32_t(XGetPixel(image, 0, 0)) & 0xFFFFFF;
        XDestroyImage(image);
        return pixel;
    }
    struct Capture
    {
        CRectangle area;
        std::vector<std::uint32_t> pixels;
        std::uint32_t At(std::int32_t x, std::int32_t y) const
        {
            return pixels[std::size_t(y - area.top) * std::size_t(area.GetWidth()) + std::size_t(x - area.left)];
        }
    };
    Capture Grab(const CRectangle& area)
    {
        Capture capture{area, {}};
        XImage* image = XGetImage(m_reader, DefaultRootWindow(m_reader), area.left, area.top, unsigned(area.GetWidth()),
                                  unsigned(area.GetHeight()), AllPlanes, ZPixmap);
        if (!image)
            return capture;
        capture.pixels.reserve(std::size_t(area.GetWidth()) * std::size_t(area.GetHeight()));
        for (std::int32_t y = 0; y < area.GetHeight(); ++y)
            for (std::int32_t x = 0; x < area.GetWidth(); ++x)
                capture.pixels.push_back(std::uint32_t(XGetPixel(image, x, y)) & 0xFFFFFF);
        XDestroyImage(image);
        return capture;
    }
    bool WaitForPixel(std::int32_t x, std::int32_t y, std::uint32_t rgb, int limitMs = 10000)
    {
        return PumpUntil([&] { return Pixel(x, y) == rgb; }, limitMs);
    }
    // The device rectangle of a design rectangle at the window's scale.
    CRectangle Device(const CRectangle& design) { return m_window->GetScale().ScaleRectangle(design); }

    Display* m_reader = nullptr;
    // The test's clock, for windows made on it; it outlives the window.
    CManualTimerManager m_clock;
    std::unique_ptr<CWixoWindow> m_window;
};

} // namespace MoxWixo::WindowTesting
