// The splash window on an X server of this test's own, watched through a second X connection the
// way any other client would see it: found by its WM_CLASS, transient for the main window, its
// pixels read back and checked by formula against the picture's own decoded pixels, the grey
// ground and the two text lines; gone once its time is up, with the main window's messages served
// meanwhile.
#include "MoxDisplayClient/SplashWindow.h"

#include "MoxVersion.h"
#include "MoxWIXO/Display/Resources/WixoTextUtils.h"
#include "MoxWIXO/Display/Resources/WixoUtils.h"
#include "platform/DeviceContext.h"
#include "platform/FontTestSupport.h"
#include "platform/MessageLoop.h"
#include "platform/WindowTestSupport.h"
#include "window/TextUtils.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
using Platform::Test::RunOnOwnThread;

constexpr std::uint32_t kCountMessage = WM_USER + 1; // counted by the main window
constexpr std::uint32_t kEndSplash = WM_USER + 3;    // makes the main window end the splash
constexpr std::uint32_t kMainGround = 0x00A000;      // the main window's own paint, 0xRRGGBB

// Stands in for the main window: paints itself green, counts kCountMessage (and whether the
// splash was up when each arrived) and, on kEndSplash, hands the splash the timer message that
// ends it, so a test need not sit out a long splash once it has seen what it came for.
class MainWindowStandIn : public CWindow
{
public:
    LResult InstanceProc(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam) override
    {
        if (message == kCountMessage)
        {
            ++counted;
            if (splash && Platform::IsWindow(splash->GetHandle()))
                ++countedDuringSplash;
            return 1;
        }
        if (message == kEndSplash)
        {
            if (splash)
                Platform::PostMessage(splash->GetHandle(), WM_TIMER, kSplashTimerId, 0);
            return 1;
        }
        return CWindow::InstanceProc(window, message, wParam, lParam);
    }
    LResult OnPaint(CPaintEventArgs* args) override
    {
        MoxWixo::FillRectangle(args->GetDeviceContext(), args->GetRectangle(),
                               CColor::FromRgb(kMainGround).GetColorRef());
        ++paints;
        return 1;
    }

    CSplashWindow* splash = nullptr;
    int counted = 0;
    int countedDuringSplash = 0;
    int paints = 0;
};

// What the watcher saw of the splash, read on its own connection.
struct Sighting
{
    bool found = false;
    std::string className;
    std::string instanceName;
    unsigned long transientFor = 0;
    std::vector<std::string> windowState;
    CRectangle geometry;                    // on the screen
    std::vector<std::uint32_t> pixels;      // 0xRRGGBB, row by row
    std::optional<std::uint32_t> mainPixel; // the main window at a point the splash leaves free
    bool matched = false;                   // the pixels met the test's condition
};

std::string atomName(Display* display, Atom atom)
{
    char* name = XGetAtomName(display, atom);
    std::string text = name ? name : "";
    XFree(name);
    return text;
}

// The viewable top-level window of class "SplashWindow", or 0.
::Window findSplash(Display* display)
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    ::Window found = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return 0;
    for (unsigned int i = 0; i < count && !found; ++i)
    {
        XClassHint hint{};
        if (!XGetClassHint(display, children[i], &hint))
            continue;
        XWindowAttributes attributes{};
        if (std::string(hint.res_class) == "SplashWindow" && XGetWindowAttributes(display, children[i], &attributes) &&
            attributes.map_state == IsViewable)
            found = children[i];
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    XFree(children);
    return found;
}

bool anySplashWindow(Display* display)
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    bool any = false;
    XSync(display, False);
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return false;
    for (unsigned int i = 0; i < count; ++i)
    {
        XClassHint hint{};
        if (XGetClassHint(display, children[i], &hint))
        {
            any = any || std::string(hint.res_class) == "SplashWindow";
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
    }
    XFree(children);
    return any;
}

void readSighting(Display* display, ::Window window, Sighting& sighting)
{
    sighting.found = true;
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint))
    {
        sighting.className = hint.res_class;
        sighting.instanceName = hint.res_name;
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    XGetTransientForHint(display, window, &sighting.transientFor);
    sighting.windowState.clear();
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), 0, 16, False, XA_ATOM, &type,
                           &format, &count, &after, &data) == Success &&
        data)
    {
        for (unsigned long i = 0; i < count; ++i)
            sighting.windowState.push_back(atomName(display, reinterpret_cast<Atom*>(data)[i]));
        XFree(data);
    }
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    sighting.geometry = CRectangle(attributes.x, attributes.y, attributes.width, attributes.height);
    sighting.pixels.clear();
    if (XImage* image = XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                                  AllPlanes, ZPixmap))
    {
        for (int y = 0; y < attributes.height; ++y)
            for (int x = 0; x < attributes.width; ++x)
                sighting.pixels.push_back(std::uint32_t(XGetPixel(image, x, y)) & 0xFFFFFF);
        XDestroyImage(image);
    }
}

// Watches the screen from a second connection until `done` accepts what it sees (or 20 s pass),
// posting `posts` count messages to the main window on the way; then asks the main window to end
// the splash.
Sighting watch(const std::string& displayName, Platform::WindowHandle mainWindow, unsigned long mainXWindow,
               const std::function<bool(const Sighting&)>& done, int posts, bool endSplash)
{
    Sighting sighting;
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display)
        return sighting;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    int posted = 0;
    while (Clock::now() < deadline)
    {
        if (::Window window = findSplash(display))
        {
            readSighting(display, window, sighting);
            for (; posted < posts; ++posted)
                Platform::PostMessage(mainWindow, kCountMessage, 0, 0);
            XWindowAttributes attributes{};
            XGetWindowAttributes(display, window, &attributes);
            // A point of the main window beside the splash, when there is one.
            if (attributes.x > 0)
                if (XImage* image = XGetImage(display, mainXWindow, 0, 0, 1, 1, AllPlanes, ZPixmap))
                {
                    sighting.mainPixel = std::uint32_t(XGetPixel(image, 0, 0)) & 0xFFFFFF;
                    XDestroyImage(image);
                }
            sighting.matched = done(sighting);
            if (sighting.matched)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (endSplash)
        Platform::PostMessage(mainWindow, kEndSplash, 0, 0);
    XCloseDisplay(display);
    return sighting;
}

int channel(std::uint32_t rgb, int shift)
{
    return int((rgb >> shift) & 0xFF);
}

// Where the text may put ink: the measured line, two pixels wider all round for anti-aliasing,
// inside the picture (the text is clipped to it).
struct TextBoxes
{
    std::int32_t textHeight = 0;
    CRectangle version;
    CRectangle legal;
};

TextBoxes textBoxes(const CRectangle& picture)
{
    Platform::DeviceContext dc;
    Platform::FontHandle font = MoxWixo::CreateFontW(L"Arial", 0, -MoxWixo::MulDiv(8, dc.LogPixelsY(), 72), 0);
    const CRectangle first = CalcTextRect(dc, SplashVersionLine(), font);
    const CRectangle second = CalcTextRect(dc, SplashLegalLine(), font);
    TextBoxes boxes;
    boxes.textHeight = first.GetHeight();
    const std::int32_t x = picture.left + 16;
    auto box = [&](std::int32_t y, const CRectangle& measured) {
        CRectangle r = CRectangle::FromSides(x - 2, y - 2, x + measured.GetWidth() + 2, y + boxes.textHeight + 2);
        return CRectangle::FromSides(std::max(r.left, picture.left), std::max(r.top, picture.top),
                                     std::min(r.right, picture.right), std::min(r.bottom, picture.bottom));
    };
    boxes.version = box(picture.bottom - 4 * boxes.textHeight, first);
    boxes.legal = box(picture.bottom - std::int32_t(2.75 * boxes.textHeight), second);
    return boxes;
}

bool contains(const CRectangle& r, std::int32_t x, std::int32_t y)
{
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// The splash's pixels against the formula: grey outside the picture, the picture's own pixel
// (picture x − left, y − top) wherever no text can be, and in each text box only ink, each
// channel between the picture's and the text colour's, with solid strokes (a pixel within 8 of
// the text colour). `why` says what failed first.
struct Verdict
{
    bool ok = true;
    std::string why;
    int versionInk = 0;
    int legalInk = 0;
    int black = 0;
};

Verdict judge(const Sighting& sighting, const CRectangle& picture, const Platform::Bitmap& bitmap,
              const TextBoxes& boxes)
{
    Verdict verdict;
    const std::int32_t width = sighting.geometry.GetWidth();
    const std::int32_t height = sighting.geometry.GetHeight();
    if (sighting.pixels.size() != std::size_t(width) * std::size_t(height))
        return Verdict{false, "no pixels read"};
    const std::uint32_t text = 0x99CCFF;
    bool versionSolid = false, legalSolid = false;
    for (std::int32_t y = 0; y < height && verdict.ok; ++y)
        for (std::int32_t x = 0; x < width && verdict.ok; ++x)
        {
            const std::uint32_t seen = sighting.pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
            verdict.black += seen == 0;
            if (!contains(picture, x, y))
            {
                if (seen != 0x808080)
                    verdict = Verdict{false, "ground not grey at " + std::to_string(x) + "," + std::to_string(y)};
                continue;
            }
            const std::uint32_t expected = bitmap.Row(y - picture.top)[x - picture.left] & 0xFFFFFF;
            const bool inVersion = contains(boxes.version, x, y), inLegal = contains(boxes.legal, x, y);
            if (!inVersion && !inLegal)
            {
                if (seen != expected)
                    verdict = Verdict{false, "picture differs at " + std::to_string(x) + "," + std::to_string(y)};
                continue;
            }
            if (seen == expected)
                continue;
            bool between = true, solid = true;
            for (int shift : {0, 8, 16})
            {
                const int low = std::min(channel(expected, shift), channel(text, shift)) - 2;
                const int high = std::max(channel(expected, shift), channel(text, shift)) + 2;
                between = between && channel(seen, shift) >= low && channel(seen, shift) <= high;
                solid = solid && std::abs(channel(seen, shift) - channel(text, shift)) <= 8;
            }
            if (!between)
                verdict = Verdict{false, "ink not between picture and text colour at " + std::to_string(x) + "," +
                                             std::to_string(y)};
            (inVersion ? verdict.versionInk : verdict.legalInk)++;
            (inVersion ? versionSolid : legalSolid) |= solid;
        }
    if (verdict.ok && (verdict.versionInk < 20 || !versionSolid))
        verdict = Verdict{false, "no version text", verdict.versionInk, verdict.legalInk};
    if (verdict.ok && (verdict.legalInk < 20 || !legalSolid))
        verdict = Verdict{false, "no legal notice", verdict.versionInk, verdict.legalInk};
    return verdict;
}

// An X server of this suite's own: the splash is looked for among the root's windows.
class SplashWindowTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The faces the font tests measure, whatever else the machine has installed.
        Platform::FontTests::PinTestFonts();
        s_server = new Platform::Test::PrivateXServer("1024x768x24");
        s_display = new Platform::Test::ScopedDisplay(s_server->Name());
    }
    static void TearDownTestSuite()
    {
        delete s_display;
        delete s_server;
        s_display = nullptr;
        s_server = nullptr;
    }
    void SetUp() override { ASSERT_FALSE(s_server->Name().empty()) << "Xvfb did not start"; }

    static Platform::Test::PrivateXServer* s_server;
    static Platform::Test::ScopedDisplay* s_display;
};

Platform::Test::PrivateXServer* SplashWindowTest::s_server = nullptr;
Platform::Test::ScopedDisplay* SplashWindowTest::s_display = nullptr;

bool createMainWindow(MainWindowStandIn& main)
{
    return main.Create(0, L"MainWindowStandIn", L"Station", Platform::kStylePopup | Platform::kStyleVisible, 0, 0, 1024,
                       768, Platform::WindowHandle(), nullptr, true);
}

TEST(SplashPicture, TheExecutableCarriesTheCommittedPicture)
{
    std::ifstream file(MOX_SOURCE_DIR "/src/MoxDisplayClient/SplashPicture.png", std::ios::binary);
    const std::string committed((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::size_t size = 0;
    const std::uint8_t* bytes = GetSplashPictureBytes(size);
    ASSERT_EQ(size, committed.size());
    EXPECT_TRUE(std::equal(committed.begin(), committed.end(), reinterpret_cast<const char*>(bytes)));

    std::shared_ptr<Platform::Bitmap> picture = LoadSplashPicture();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->Width(), 480);
    EXPECT_EQ(picture->Height(), 320);
}

TEST(SplashPicture, TextLinesAndTheirPlaces)
{
    EXPECT_EQ(SplashVersionLine(), L"Version " + std::wstring(L"" MOX_VERSION_TEXT));
    EXPECT_EQ(SplashLegalLine(), L"" MOX_LEGAL_COPYRIGHT);
    // 8 points on a 96-DPI screen: a character height of 11 pixels (10.67 rounded).
    EXPECT_EQ(MoxWixo::MulDiv(8, Platform::kLogPixels, 72), 11);
    // With a text height of 14 the lines start 56 and 38 pixels above the picture's bottom.
    EXPECT_EQ(SplashFirstLineRise(14), 56);
    EXPECT_EQ(SplashSecondLineRise(14), 38);
    EXPECT_EQ(SplashSecondLineRise(13), 35);
    EXPECT_EQ(kSplashDuration.TotalMilliseconds(), 1000.0);
}

TEST_F(SplashWindowTest, WindowedIsThePictureCentredTransientForTheMainWindow)
{
    RunOnOwnThread([] {
        MainWindowStandIn main;
        ASSERT_TRUE(createMainWindow(main));
        const unsigned long mainXWindow = Platform::GetNativeWindow(main.GetHandle());

        CXmlMoxDisplayClient settings;
        settings.Mode = kWindowModeWindowed;
        CSplashWindow splash(settings);
        main.splash = &splash;
        EXPECT_EQ(splash.GetWindowRectangle(), CRectangle((1024 - 480) / 2, (768 - 320) / 2, 480, 320));
        EXPECT_EQ(splash.GetPictureRectangle(), CRectangle(0, 0, 480, 320));
        EXPECT_EQ(splash.GetExStyle(), 0u);

        std::shared_ptr<Platform::Bitmap> picture = LoadSplashPicture();
        ASSERT_NE(picture, nullptr);
        const TextBoxes boxes = textBoxes(splash.GetPictureRectangle());
        EXPECT_GE(boxes.textHeight, 11);
        EXPECT_LE(boxes.textHeight, 16);
        Verdict verdict;
        auto done = [&](const Sighting& s) {
            verdict = judge(s, CRectangle(0, 0, 480, 320), *picture, boxes);
            return verdict.ok && s.mainPixel == kMainGround;
        };
        Sighting sighting;
        std::thread watcher([&] { sighting = watch(s_server->Name(), main.GetHandle(), mainXWindow, done, 3, true); });
        splash.ShowFor(CTimeSpan::FromSeconds(60), main.GetHandle());
        watcher.join();

        ASSERT_TRUE(sighting.found) << "no window of class SplashWindow appeared";
        EXPECT_EQ(sighting.className, "SplashWindow");
        EXPECT_EQ(sighting.transientFor, mainXWindow);
        EXPECT_TRUE(sighting.windowState.empty());
        EXPECT_EQ(sighting.geometry, CRectangle(272, 224, 480, 320));
        EXPECT_TRUE(verdict.ok) << verdict.why << " (version ink " << verdict.versionInk << ", legal ink "
                                << verdict.legalInk << ")";
        EXPECT_EQ(verdict.black, 0);
        // The main window was painted and its messages handled while the splash was up.
        EXPECT_EQ(sighting.mainPixel, std::optional<std::uint32_t>(kMainGround));
        EXPECT_EQ(main.countedDuringSplash, 3);
        EXPECT_FALSE(Platform::IsWindow(splash.GetHandle()));
        main.splash = nullptr;
    });
}

TEST_F(SplashWindowTest, FullScreenIsTopMostWithThePictureCentredOnGrey)
{
    RunOnOwnThread([] {
        MainWindowStandIn main;
        ASSERT_TRUE(createMainWindow(main));
        const unsigned long mainXWindow = Platform::GetNativeWindow(main.GetHandle());

        CXmlMoxDisplayClient settings;
        settings.Mode = kWindowModeFull;
        CSplashWindow splash(settings);
        main.splash = &splash;
        const CRectangle picture((1024 - 480) / 2, (768 - 320) / 2, 480, 320);
        EXPECT_EQ(splash.GetWindowRectangle(), CRectangle(0, 0, 1024, 768));
        EXPECT_EQ(splash.GetPictureRectangle(), picture);
        EXPECT_EQ(splash.GetExStyle(), Platform::kExStyleTopMost);

        std::shared_ptr<Platform::Bitmap> bitmap = LoadSplashPicture();
        ASSERT_NE(bitmap, nullptr);
        const TextBoxes boxes = textBoxes(picture);
        Verdict verdict;
        auto done = [&](const Sighting& s) {
            verdict = judge(s, picture, *bitmap, boxes);
            return verdict.ok;
        };
        Sighting sighting;
        std::thread watcher([&] { sighting = watch(s_server->Name(), main.GetHandle(), mainXWindow, done, 0, true); });
        splash.ShowFor(CTimeSpan::FromSeconds(60), main.GetHandle());
        watcher.join();

        ASSERT_TRUE(sighting.found);
        EXPECT_EQ(sighting.transientFor, mainXWindow);
        EXPECT_EQ(sighting.windowState, std::vector<std::string>{"_NET_WM_STATE_ABOVE"});
        EXPECT_EQ(sighting.geometry, CRectangle(0, 0, 1024, 768));
        EXPECT_TRUE(verdict.ok) << verdict.why;
        EXPECT_EQ(verdict.black, 0);
        main.splash = nullptr;
    });
}

TEST_F(SplashWindowTest, GoneAfterItsSecondWithTheMainWindowServedMeanwhile)
{
    RunOnOwnThread([] {
        MainWindowStandIn main;
        ASSERT_TRUE(createMainWindow(main));
        const unsigned long mainXWindow = Platform::GetNativeWindow(main.GetHandle());
        CXmlMoxDisplayClient settings;
        settings.Mode = kWindowModeWindowed;
        CSplashWindow splash(settings);
        main.splash = &splash;

        // The watcher only needs to see the splash once; the splash ends by its own timer.
        Sighting sighting;
        std::thread watcher([&] {
            sighting = watch(
                s_server->Name(), main.GetHandle(), mainXWindow, [](const Sighting&) { return true; }, 5, false);
        });
        const auto start = Clock::now();
        splash.ShowFor(kSplashDuration, main.GetHandle());
        const auto elapsed = Clock::now() - start;
        watcher.join();

        EXPECT_TRUE(sighting.found);
        EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
        EXPECT_LT(elapsed, std::chrono::seconds(30));
        EXPECT_FALSE(Platform::IsWindow(splash.GetHandle()));
        // Posted while the splash was up (the watcher saw it first) and handled before it went.
        EXPECT_EQ(main.countedDuringSplash, 5);

        // Whatever this thread's connection still holds reaches the server, then a second client
        // finds no splash window at all, mapped or not.
        Platform::SynchronizeDisplay();
        Display* display = XOpenDisplay(s_server->Name().c_str());
        ASSERT_NE(display, nullptr);
        EXPECT_FALSE(anySplashWindow(display));
        XCloseDisplay(display);
        main.splash = nullptr;
    });
}

// On a screen smaller than the picture the picture starts left of and above the screen: the
// window in windowed mode, the picture inside the covering window in Full mode.
TEST(SplashWindowSmallScreen, APictureLargerThanTheScreenStartsOffIt)
{
    Platform::Test::PrivateXServer server("320x240x24");
    ASSERT_FALSE(server.Name().empty());
    Platform::Test::ScopedDisplay display(server.Name());
    RunOnOwnThread([] {
        CXmlMoxDisplayClient settings;
        settings.Mode = kWindowModeWindowed;
        CSplashWindow windowed(settings);
        EXPECT_EQ(windowed.GetWindowRectangle(), CRectangle(-80, -40, 480, 320));
        EXPECT_EQ(windowed.GetPictureRectangle(), CRectangle(0, 0, 480, 320));
        settings.Mode = kWindowModeFull;
        CSplashWindow full(settings);
        EXPECT_EQ(full.GetWindowRectangle(), CRectangle(0, 0, 320, 240));
        EXPECT_EQ(full.GetPictureRectangle(), CRectangle(-80, -40, 480, 320));
    });
}

} // namespace
