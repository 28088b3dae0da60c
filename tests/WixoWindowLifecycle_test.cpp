// The main window's life on an Xvfb of its own: its X properties before it is mapped, the command
// queue filled from another thread, the notifications (online, offline, manifest) and their
// completions, teardown with work still queued, the message loop's ends, and the command handlers'
// rules and refusals.

// Before Xlib's headers, whose macros (None, Success) would rename what these declare.
#include <gtest/gtest.h>

#include "MoxLogManager/LogMessage.h"
#include "MoxLogManager/LogTestSupport.h"

#include "WixoWindowFixture.h"

#include "MoxWIXO/Display/Layout/BoxElement.h"
#include "MoxWIXO/Display/Regions/Compositor.h"
#include "MoxWIXO/Display/Regions/CompositorLayoutManager.h"
#include "MoxWIXO/Display/Regions/TimerRegion.h"
#include "MoxWIXO/Display/Window/Tab.h"
#include "common/WaitHandle.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>

namespace MoxWixo::WindowTesting
{
namespace
{

// Counts how often the window takes its queue and which take each command came in.
class CCountingWindow : public CWixoWindow
{
public:
    CCountingWindow(std::vector<int>* commandTakes, int* takes) : m_commandTakes(commandTakes), m_takes(takes) {}
    LResult OnWixoCommands(WindowHandle window, WParam wParam, LParam lParam) override
    {
        ++*m_takes;
        return CWixoWindow::OnWixoCommands(window, wParam, lParam);
    }
    using CWixoWindow::Process;
    bool Process(const Protobuf::Command& command) override
    {
        m_commandTakes->push_back(*m_takes);
        return CWixoWindow::Process(command);
    }

private:
    std::vector<int>* m_commandTakes;
    int* m_takes;
};

class WixoWindowLifecycle : public WixoWindowTest
{
protected:
    std::vector<std::string> StateAtoms()
    {
        std::vector<std::string> names;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_reader, NativeWindow(), XInternAtom(m_reader, "_NET_WM_STATE", False), 0, 16, False,
                               XA_ATOM, &type, &format, &count, &after, &data) == Success &&
            data)
        {
            for (unsigned long i = 0; i < count; ++i)
                if (char* name = XGetAtomName(m_reader, reinterpret_cast<Atom*>(data)[i]))
                {
                    names.push_back(name);
                    XFree(name);
                }
            XFree(data);
        }
        return names;
    }
    // Takes and dispatches the next posted message of the window, without painting.
    bool DispatchOne(std::uint32_t message)
    {
        Platform::Message taken;
        if (!Platform::PeekMessage(&taken, false) || taken.message != message)
            return false;
        Platform::PeekMessage(&taken, true);
        Platform::DispatchMessage(taken);
        return true;
    }
    std::unique_ptr<Protobuf::Command> Activate(Protobuf::ActivateTabCommand::Mode mode, std::int32_t value = 0)
    {
        auto command = std::make_unique<Protobuf::Command>();
        auto* activate = SetCommand<Protobuf::ActivateTabCommand>(*command);
        activate->set_mode(mode);
        activate->set_value(value);
        return command;
    }
    void CreateTabs(const std::vector<std::int32_t>& tabs, std::int32_t defaultTab = 0)
    {
        Protobuf::CreateWindowCommand command;
        command.set_width(kDesignWidth);
        command.set_height(kDesignHeight);
        command.mutable_tab_control_settings()->set_default_tab_id(defaultTab);
        for (std::int32_t id : tabs)
            command.add_tabs()->set_id(id);
        ASSERT_TRUE(m_window->Process(command));
    }
};

TEST_F(WixoWindowLifecycle, TheWindowIsNamedClassedAndFullScreenBeforeItIsMapped)
{
    m_window = std::make_unique<CWixoWindow>();
    ASSERT_TRUE(m_window->Create(kDesignWidth, kDesignHeight, CTabControlSettings(), Platform::kExStyleTopMost,
                                 kClassName, kTitle, Platform::kStylePopup, 0, 0, kScreenWidth, kScreenHeight, {},
                                 nullptr, nullptr, true));
    Platform::SynchronizeDisplay();
    EXPECT_FALSE(Viewable());
    XClassHint hint{};
    ASSERT_TRUE(XGetClassHint(m_reader, NativeWindow(), &hint));
    EXPECT_STREQ(hint.res_name, "MoxDisplayClient");
    EXPECT_STREQ(hint.res_class, "MOXDISPLAYCLIENT");
    XFree(hint.res_name);
    XFree(hint.res_class);
    XTextProperty name{};
    ASSERT_TRUE(XGetWMName(m_reader, NativeWindow(), &name));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name.value), name.nitems), "Station 7 - MOX Display Client");
    XFree(name.value);
    std::vector<std::string> state = StateAtoms();
    std::sort(state.begin(), state.end());
    EXPECT_EQ(state, (std::vector<std::string>{"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_FULLSCREEN"}));

    m_window->Activate();
    ASSERT_TRUE(PumpUntil([&] { return Viewable(); }));
    XWindowAttributes attributes{};
    XGetWindowAttributes(m_reader, NativeWindow(), &attributes);
    EXPECT_EQ(attributes.x, 0);
    EXPECT_EQ(attributes.y, 0);
    EXPECT_EQ(attributes.width, kScreenWidth);
    EXPECT_EQ(attributes.height, kScreenHeight);
    EXPECT_EQ(m_window->GetWindowRectangle(), (Platform::Rect{0, 0, kScreenWidth, kScreenHeight}));

    // A window that is not as large as the screen stays windowed; a design side of 0 takes the
    // window's size.
    CWixoWindow windowed;
    ASSERT_TRUE(windowed.Create(0, 768, CTabControlSettings(), 0, kClassName, kTitle, Platform::kStylePopup, 10, 20,
                                800, 600, {}, nullptr, nullptr, true));
    EXPECT_EQ(windowed.GetDesignRectangle(), CRectangle(0, 0, 800, 600));
    EXPECT_EQ(windowed.GetWindowRectangle(), (Platform::Rect{10, 20, 810, 620}));
}

TEST_F(WixoWindowLifecycle, CommandsPostedBeforeTheWindowRunsAreTakenInOrderByOneWakeUp)
{
    std::vector<int> commandTakes;
    int takes = 0;
    m_window = std::make_unique<CCountingWindow>(&commandTakes, &takes);
    ASSERT_TRUE(m_window->Create(kDesignWidth, kDesignHeight, CTabControlSettings(), 0, kClassName, kTitle,
                                 Platform::kStylePopup | Platform::kStyleVisible, 0, 0, 640, 480, {}, nullptr, nullptr,
                                 true));
    Drain();
    std::unique_ptr<Protobuf::Command> none;
    EXPECT_FALSE(m_window->PostWixoCommand(none));

    auto create = Batch();
    AddCreateWindow(*create, kDesignWidth, kDesignHeight, {1, 2});
    std::vector<std::unique_ptr<Protobuf::Command>> commands;
    commands.push_back(std::move(create));
    commands.push_back(Activate(Protobuf::ActivateTabCommand::ID, 2));
    PostFromAnotherThread(std::move(commands));
    Drain();
    EXPECT_EQ(takes, 2);
    // The batch, the command inside it, then the second command: all from the first wake-up.
    EXPECT_EQ(commandTakes, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(m_window->GetActiveTabId(), 2);
}

TEST_F(WixoWindowLifecycle, OnlineAndOfflineFlipTheIndicatorAndRepaintOnlyOnAChange)
{
    OpenWindow();
    Drain();
    std::thread([&] { m_window->PostConnectionState(false); }).join();
    ASSERT_TRUE(DispatchOne(CWixoWindow::kNotificationMessage));
    Platform::Rect update;
    EXPECT_FALSE(m_window->IsOffline());
    EXPECT_TRUE(m_window->GetDirtyRectangles().empty());
    EXPECT_FALSE(Platform::GetUpdateRect(m_window->GetHandle(), &update));

    std::thread([&] { m_window->PostConnectionState(true); }).join();
    ASSERT_TRUE(DispatchOne(CWixoWindow::kNotificationMessage));
    EXPECT_TRUE(m_window->IsOffline());
    EXPECT_EQ(m_window->GetDirtyRectangles(), std::vector<CRectangle>{CRectangle(0, 0, kDesignWidth, kDesignHeight)});
    EXPECT_TRUE(Platform::GetUpdateRect(m_window->GetHandle(), &update));

    // Back online before any paint: the whole window is repainted once, without the indicator.
    std::thread([&] { m_window->PostConnectionState(false); }).join();
    ASSERT_TRUE(DispatchOne(CWixoWindow::kNotificationMessage));
    EXPECT_FALSE(m_window->IsOffline());
    EXPECT_EQ(m_window->GetDirtyRectangles(), std::vector<CRectangle>{CRectangle(0, 0, kDesignWidth, kDesignHeight)});
    Drain();
    EXPECT_TRUE(m_window->GetDirtyRectangles().empty());
    EXPECT_EQ(Pixel(960, 540), 0u);
}

TEST_F(WixoWindowLifecycle, AManifestResetsTheTabsBeforeItReleasesTheWaitingThread)
{
    OpenWindow();
    auto batch = Batch();
    AddCreateWindow(*batch, kDesignWidth, kDesignHeight, {1, 2})->mutable_tab_control_settings()->set_tab_height(30);
    PostFromAnotherThread(std::move(batch));
    Drain();
    ASSERT_EQ(m_window->GetTabControl()->GetTabCount(), 2);

    std::atomic<int> tabsAtCompletion{-1};
    std::atomic<bool> released{false};
    CWaitHandle done(true, false);
    std::thread io([&] {
        auto notification = std::make_unique<CWixoWindow::CNotification>(
            CWixoWindow::CNotification::kManifestReceived, CWixoWindow::CNotification::Completion([&] {
                tabsAtCompletion = m_window->GetTabControl()->GetTabCount();
                done.Set();
            }));
        ASSERT_TRUE(m_window->PostNotification(notification));
        EXPECT_EQ(notification, nullptr);
        released = done.Wait(10000);
    });
    ASSERT_TRUE(PumpUntil([&] { return tabsAtCompletion.load() != -1; }));
    io.join();
    EXPECT_TRUE(released);
    EXPECT_EQ(tabsAtCompletion, 0);
    EXPECT_EQ(m_window->GetTabControl()->GetSettings(), CTabControlSettings());
    EXPECT_EQ(m_window->GetActiveTabId(), -1);

    // The next CREATE_WINDOW builds the tabs again.
    auto again = Batch();
    AddCreateWindow(*again, kDesignWidth, kDesignHeight, {4});
    PostFromAnotherThread(std::move(again));
    Drain();
    EXPECT_EQ(m_window->GetActiveTabId(), 4);
}

TEST_F(WixoWindowLifecycle, WorkStillQueuedAtTeardownIsDroppedAndNobodyWaitsForever)
{
    std::vector<int> commandTakes;
    int takes = 0;
    m_window = std::make_unique<CCountingWindow>(&commandTakes, &takes);
    ASSERT_TRUE(m_window->Create(kDesignWidth, kDesignHeight, CTabControlSettings(), 0, kClassName, kTitle,
                                 Platform::kStylePopup | Platform::kStyleVisible, 0, 0, 640, 480, {}, nullptr, nullptr,
                                 true));
    Drain();
    CWaitHandle posted(true, false), done(true, false);
    std::atomic<bool> released{false};
    std::thread io([&] {
        auto command = Batch();
        AddCreateWindow(*command, 100, 100, {1});
        EXPECT_TRUE(m_window->PostWixoCommand(command));
        auto notification = std::make_unique<CWixoWindow::CNotification>(
            CWixoWindow::CNotification::kManifestReceived, CWixoWindow::CNotification::Completion([&] { done.Set(); }));
        EXPECT_TRUE(m_window->PostNotification(notification));
        posted.Set();
        released = done.Wait(10000);
    });
    // The window goes without taking its messages: the command is dropped unprocessed and the
    // notification completes without acting.
    ASSERT_TRUE(posted.Wait(10000));
    m_window.reset();
    io.join();
    EXPECT_TRUE(released);
    EXPECT_TRUE(commandTakes.empty());
}

TEST_F(WixoWindowLifecycle, TheLoopIgnoresAStrayQuitAndEndsAfterClose)
{
    CLogRecorder log;
    OpenWindow();
    Drain();
    Platform::PostQuitMessage(3);
    const Platform::WindowHandle handle = m_window->GetHandle();
    std::thread closer([&] {
        // Bounded either way: without the line the window is closed all the same, and the test fails.
        EXPECT_TRUE(log.WaitFor(L"spurious WM_QUIT received - ignoring"));
        Platform::PostMessage(handle, WM_CLOSE, 0, 0);
    });
    const int exitCode = m_window->MessageLoop();
    closer.join();
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(log.WaitFor(L"WM_QUIT received after WM_CLOSE - exiting"));
    EXPECT_FALSE(Platform::IsWindow(handle));
    EXPECT_EQ(m_window->GetWindowRectangle(), (Platform::Rect{0, 0, kScreenWidth, kScreenHeight}));

    // Nothing can be posted to a window that is gone: the notification goes back to the caller.
    auto notification = std::make_unique<CWixoWindow::CNotification>(CWixoWindow::CNotification::kOffline);
    EXPECT_FALSE(m_window->PostNotification(notification));
    EXPECT_NE(notification, nullptr);
    m_window->PostConnectionState(true);
}

TEST_F(WixoWindowLifecycle, CreateWindowSetsTheDesignTheTabsAndTheTabToShow)
{
    CLogRecorder log;
    OpenWindow();
    // Without a usable design size the tabs are built all the same, on the design size and scale
    // the window has; one line in the log, however often it comes.
    Protobuf::CreateWindowCommand sizeless;
    for (auto [width, height] : {std::pair{0, 768}, std::pair{1024, 0}, std::pair{-5, 768}, std::pair{1024, -1}})
    {
        sizeless.set_width(width);
        sizeless.set_height(height);
        sizeless.clear_tabs();
        sizeless.add_tabs()->set_id(width + height);
        EXPECT_TRUE(m_window->Process(sizeless)) << width << "x" << height;
        EXPECT_EQ(m_window->GetActiveTabId(), width + height);
        EXPECT_EQ(m_window->GetDesignRectangle(), CRectangle(0, 0, kDesignWidth, kDesignHeight));
        EXPECT_EQ(m_window->GetScale(), CScale(1.875f, 1.40625f));
    }
    const std::wstring logged =
        L"CREATE_WINDOW without a usable design size (0 x 768): the design size stays 1024 x 768";
    EXPECT_TRUE(log.WaitFor(logged));
    const std::vector<std::wstring> messages = log.Messages();
    EXPECT_EQ(
        std::count_if(messages.begin(), messages.end(),
                      [](const std::wstring& m) { return m.find(L"CREATE_WINDOW without") != std::wstring::npos; }),
        1);

    CreateTabs({5, 7, 9}, 7);
    EXPECT_EQ(m_window->GetActiveTabId(), 7);
    CreateTabs({5, 7, 9}, 3);
    EXPECT_EQ(m_window->GetActiveTabId(), 5);
    CreateTabs({}, 3);
    EXPECT_EQ(m_window->GetActiveTabId(), -1);
    CreateTabs({4, 4});
    EXPECT_EQ(m_window->GetTabControl()->GetTabCount(), 1);

    Protobuf::CreateWindowCommand smaller;
    smaller.set_width(800);
    smaller.set_height(600);
    ASSERT_TRUE(m_window->Process(smaller));
    EXPECT_EQ(m_window->GetScale(), CScale(2.4f, 1.8f));
    EXPECT_EQ(m_window->GetOfflineIndicator()->GetBounds(), CRectangle(0, 0, 800, 600));
    EXPECT_EQ(m_window->GetDirtyRectangles(), std::vector<CRectangle>{CRectangle(0, 0, 800, 600)});
}

TEST_F(WixoWindowLifecycle, ActivateTabWalksTheTabsAndBringsTheWindowForward)
{
    OpenWindow();
    using Mode = Protobuf::ActivateTabCommand;
    auto activate = [&](Mode::Mode mode, std::int32_t value = 0) {
        return m_window->Process(*Activate(mode, value)->mutable_activate_tab());
    };
    // No tabs: NEXT and PREVIOUS find nothing to go to.
    CreateTabs({});
    EXPECT_FALSE(activate(Mode::NEXT));
    EXPECT_FALSE(activate(Mode::PREVIOUS));

    CreateTabs({1, 2, 3}, 3);
    EXPECT_EQ(m_window->GetActiveTabId(), 3);
    EXPECT_TRUE(activate(Mode::NEXT));
    EXPECT_EQ(m_window->GetActiveTabId(), 1);
    EXPECT_TRUE(activate(Mode::PREVIOUS));
    EXPECT_EQ(m_window->GetActiveTabId(), 3);
    EXPECT_TRUE(activate(Mode::INDEX, 1));
    EXPECT_EQ(m_window->GetActiveTabId(), 2);
    EXPECT_FALSE(activate(Mode::INDEX, 3));
    EXPECT_FALSE(activate(Mode::ID, 2));
    EXPECT_FALSE(activate(Mode::ID, 8));
    EXPECT_TRUE(HasFocus());
}

TEST_F(WixoWindowLifecycle, CompositorAndElementCommandsCheckTheirTabAndCompositor)
{
    OpenWindow();
    CreateTabs({1});
    Protobuf::CreateCompositorCommand create;
    create.set_tab_id(2);
    create.set_compositor_id(1);
    create.set_width(300);
    create.set_height(200);
    EXPECT_FALSE(m_window->Process(create)); // no such tab
    create.set_tab_id(1);
    // A scale nothing can be drawn at: the compositor is made at scale 1.0 (and logged), so hit
    // tests and element commands find it.
    CLogRecorder log;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::int32_t id = 100;
    for (auto [x, y] : {std::pair{nan, 1.0f}, std::pair{2.0f, nan}, std::pair{inf, 1.0f}, std::pair{0.0f, 1.0f},
                        std::pair{1.0f, -1.0f}})
    {
        create.set_compositor_id(++id);
        create.set_scale_x(x);
        create.set_scale_y(y);
        EXPECT_TRUE(m_window->Process(create)) << x << " " << y;
        CCompositor* made = m_window->GetTabControl()->GetTab(1)->GetCompositor(id);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->GetScale(), CScale(1.0f, 1.0f));
    }
    EXPECT_TRUE(log.WaitFor(L"CREATE_COMPOSITOR with an unusable scale (2, nan), tab ID=1, compositor ID=102: made "
                            L"with scale 1.0"));
    EXPECT_EQ(m_window->GetFontCacheCount(), 1u); // all on the cache of scale (1, 1)
    for (std::int32_t made = 101; made <= id; ++made)
    {
        Protobuf::DeleteCompositorCommand remove;
        remove.set_tab_id(1);
        remove.set_compositor_id(made);
        ASSERT_TRUE(m_window->Process(remove));
    }
    create.set_compositor_id(1);
    create.set_scale_x(1.0f);
    create.set_scale_y(1.0f);
    ASSERT_TRUE(m_window->Process(create));
    EXPECT_FALSE(m_window->Process(create)); // the id is taken
    CTab* tab = m_window->GetTabControl()->GetTab(1);
    ASSERT_EQ(tab->GetCompositors().size(), 1u);
    // Without a root element: an empty box of the compositor's size.
    const CLayoutElement* root = tab->GetCompositor(1)->GetLayoutManager()->GetRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetType(), LayoutElementType::Box);
    EXPECT_EQ(root->GetChildCount(), 0);
    EXPECT_EQ(root->GetBoxSize(CLayoutElement::ContentBox), CSize(300, 200));

    auto insert = [&](std::int32_t index, std::vector<std::int32_t> ids) {
        Protobuf::ModifyElementCommand modify;
        modify.set_operation(Protobuf::ModifyElementCommand::INSERT_CHILDREN);
        modify.set_tab_id(1);
        modify.set_compositor_id(1);
        modify.set_element_id(0);
        modify.set_index(index);
        for (std::int32_t id : ids)
            FixedBox(modify.add_elements(), id, CRectangle(0, 0, 5, 5), CColor::Red);
        return m_window->Process(modify);
    };
    ASSERT_TRUE(insert(-1, {1, 2}));
    ASSERT_TRUE(insert(2, {10, 11, 12})); // at 2, 3 and 4
    ASSERT_TRUE(insert(-1, {20, 21}));
    ASSERT_TRUE(insert(99, {30})); // refused by the layout manager, still answered true
    std::vector<std::int32_t> children;
    for (std::int32_t i = 0; i < root->GetChildCount(); ++i)
        children.push_back(root->GetChild(std::uint32_t(i))->GetId());
    EXPECT_EQ(children, (std::vector<std::int32_t>{1, 2, 10, 11, 12, 20, 21}));

    Protobuf::ModifyElementCommand missing;
    missing.set_tab_id(1);
    missing.set_compositor_id(9);
    EXPECT_FALSE(m_window->Process(missing));
    Protobuf::ModifyElementsCommand replace;
    replace.set_operation(Protobuf::ModifyElementsCommand::REPLACE_CHILDREN);
    replace.set_tab_id(1);
    replace.set_compositor_id(1);
    EXPECT_TRUE(m_window->Process(replace));
    EXPECT_EQ(root->GetChildCount(), 7);

    Protobuf::DeleteCompositorCommand remove;
    remove.set_tab_id(1);
    remove.set_compositor_id(9);
    EXPECT_TRUE(m_window->Process(remove));
    EXPECT_EQ(tab->GetCompositors().size(), 1u);
    remove.set_compositor_id(1);
    EXPECT_TRUE(m_window->Process(remove));
    EXPECT_TRUE(tab->GetCompositors().empty());
    remove.set_tab_id(5);
    EXPECT_FALSE(m_window->Process(remove));

    Protobuf::DeleteWebBrowserCommand browser;
    browser.set_tab_id(1);
    browser.set_web_browser_id(3);
    EXPECT_TRUE(m_window->Process(browser));
    Protobuf::NavigateWebBrowserCommand navigate;
    navigate.set_tab_id(1);
    navigate.set_web_browser_id(3);
    EXPECT_FALSE(m_window->Process(navigate));
    Protobuf::NotifyTabCommand notify;
    notify.set_tab_id(42);
    EXPECT_TRUE(m_window->Process(notify));
    Protobuf::SetTabTextCommand text;
    text.set_tab_id(42);
    EXPECT_TRUE(m_window->Process(text));
}

// Commands the I/O thread posts for a tab, compositor or web browser the window does not have
// change nothing. The first of each kind of target since the last manifest is logged, the rest
// are not, and a manifest starts the count again.
TEST_F(WixoWindowLifecycle, CommandsForMissingTargetsAreLoggedOncePerKindAndManifest)
{
    CLogRecorder log;
    OpenWindow();
    auto screen = Batch();
    AddCreateWindow(*screen, kDesignWidth, kDesignHeight, {1});
    AddCreateCompositor(*screen, 1, 1, CRectangle(0, 0, 100, 100));
    PostFromAnotherThread(std::move(screen));
    Drain();
    auto missing = [] {
        auto batch = Batch();
        AddCreateCompositor(*batch, 5, 2, CRectangle(0, 0, 10, 10));
        auto* modify = AddCommand<Protobuf::ModifyElementCommand>(*batch->mutable_batch());
        modify->set_tab_id(1);
        modify->set_compositor_id(9);
        auto* navigate = AddCommand<Protobuf::NavigateWebBrowserCommand>(*batch->mutable_batch());
        navigate->set_tab_id(1);
        navigate->set_web_browser_id(3);
        navigate->set_url("example.invalid");
        auto* remove = AddCommand<Protobuf::DeleteCompositorCommand>(*batch->mutable_batch());
        remove->set_tab_id(1);
        remove->set_compositor_id(8);
        AddCommand<Protobuf::SetTabTextCommand>(*batch->mutable_batch())->set_tab_id(6);
        return batch;
    };
    // Every line logged before the marker has been recorded once the marker has.
    int markers = 0;
    auto missingLines = [&] {
        const std::wstring marker = L"test marker " + std::to_wstring(++markers);
        MOX_LOG(LogLevelGeneral, L"%s", marker);
        EXPECT_TRUE(log.WaitFor(marker));
        std::vector<std::wstring> lines;
        for (const std::wstring& message : log.Messages())
            if (message.find(L"does not exist") != std::wstring::npos)
                lines.push_back(message);
        return lines;
    };
    const std::wstring later = L": ignored; the next ones are not logged before the next manifest";
    const std::vector<std::wstring> once{
        L"CREATE_COMPOSITOR for a tab that does not exist, tab ID=5" + later,
        L"MODIFY_ELEMENT for a compositor that does not exist, tab ID=1, compositor ID=9" + later,
        L"NAVIGATE_WEB_BROWSER for a web browser that does not exist, tab ID=1, web browser ID=3" + later,
    };

    PostFromAnotherThread(missing());
    Drain();
    EXPECT_EQ(missingLines(), once);
    CTab* tab = m_window->GetTabControl()->GetTab(1);
    EXPECT_EQ(tab->GetCompositors().size(), 1u);
    EXPECT_EQ(tab->GetName(), "Tab 1");
    PostFromAnotherThread(missing());
    Drain();
    EXPECT_EQ(missingLines(), once);

    CWaitHandle completed(true, false);
    std::thread io([&] {
        auto manifest = std::make_unique<CWixoWindow::CNotification>(
            CWixoWindow::CNotification::kManifestReceived,
            CWixoWindow::CNotification::Completion([&] { completed.Set(); }));
        EXPECT_TRUE(m_window->PostNotification(manifest));
    });
    io.join();
    ASSERT_TRUE(PumpUntil([&] { return completed.Wait(0); }));
    PostFromAnotherThread(Activate(Protobuf::ActivateTabCommand::ID, 7));
    Drain();
    std::vector<std::wstring> again = once;
    again.push_back(L"ACTIVATE_TAB for a tab that does not exist, tab ID=7" + later);
    EXPECT_EQ(missingLines(), again);
}

// A font cache of a compositor scale goes once no compositor of that scale is left; the cache of
// scale (1, 1), which the tab strip and the offline indicator use, stays.
TEST_F(WixoWindowLifecycle, FontCachesOfScalesNoCompositorUsesAreLetGo)
{
    OpenWindow();
    auto batch = Batch();
    AddCreateWindow(*batch, kDesignWidth, kDesignHeight, {1, 2});
    for (auto [tab, id, scale] : {std::tuple{1, 1, 2.0f}, std::tuple{1, 2, 1.5f}, std::tuple{2, 3, 2.0f}})
    {
        auto* compositor = AddCreateCompositor(*batch, tab, id, CRectangle(0, 0, 100, 100));
        compositor->set_scale_x(scale);
        compositor->set_scale_y(scale);
    }
    PostFromAnotherThread(std::move(batch));
    Drain();
    EXPECT_EQ(m_window->GetFontCacheCount(), 3u);

    auto remove = [&](std::int32_t tab, std::int32_t id) {
        auto command = std::make_unique<Protobuf::Command>();
        auto* deletion = SetCommand<Protobuf::DeleteCompositorCommand>(*command);
        deletion->set_tab_id(tab);
        deletion->set_compositor_id(id);
        PostFromAnotherThread(std::move(command));
        Drain();
    };
    remove(1, 2);
    EXPECT_EQ(m_window->GetFontCacheCount(), 2u);
    remove(1, 1);
    EXPECT_EQ(m_window->GetFontCacheCount(), 2u); // tab 2 has a compositor of scale 2 still
    remove(2, 3);
    EXPECT_EQ(m_window->GetFontCacheCount(), 1u);

    // A manifest deletes every tab, and with them the compositors.
    auto again = Batch();
    AddCreateWindow(*again, kDesignWidth, kDesignHeight, {1});
    AddCreateCompositor(*again, 1, 1, CRectangle(0, 0, 100, 100))->set_scale_x(3.0f);
    PostFromAnotherThread(std::move(again));
    Drain();
    EXPECT_EQ(m_window->GetFontCacheCount(), 2u);
    auto manifest = std::make_unique<CWixoWindow::CNotification>(CWixoWindow::CNotification::kManifestReceived);
    ASSERT_TRUE(m_window->PostNotification(manifest));
    ASSERT_TRUE(PumpUntil([&] { return m_window->GetTabControl()->GetTabCount() == 0; }));
    EXPECT_EQ(m_window->GetFontCacheCount(), 1u);
}

// The I/O thread waits for a manifest's completion: it comes also when handling the manifest throws.
TEST_F(WixoWindowLifecycle, AManifestWhoseHandlingThrowsStillReleasesTheWaitingThread)
{
    OpenWindow();
    CreateTabs({1, 2});
    // Resetting the tabs raises the tab control's invalidation; a handler of it throws.
    m_window->GetTabControl()->AddInvalidateHandler(CWixoTabControl::InvalidateHandler(
        [](void*, CWixoTabControl::CInvalidateEventArgs*) { throw std::runtime_error("handler failed"); }));
    CWaitHandle done(true, false);
    std::atomic<bool> released{false};
    std::thread io([&] {
        auto notification = std::make_unique<CWixoWindow::CNotification>(
            CWixoWindow::CNotification::kManifestReceived, CWixoWindow::CNotification::Completion([&] { done.Set(); }));
        ASSERT_TRUE(m_window->PostNotification(notification));
        released = done.Wait(20000);
    });
    PumpUntil([&] { return released.load(); }, 20000);
    io.join();
    EXPECT_TRUE(released) << "the waiting thread was not released";
    // The window goes on: the next CREATE_WINDOW builds its tabs.
    CreateTabs({4});
    EXPECT_EQ(m_window->GetActiveTabId(), 4);
}

// WM_SIZE stores the client size as the window's own, then scales: at 1.5 × 1.0 an invalidation of
// (10, 10)–(20, 20) grown by one unit becomes the client rectangle (14, 9)–(32, 21).
TEST_F(WixoWindowLifecycle, ASizeIsStoredAndScalesWhatIsInvalidated)
{
    OpenWindow();
    CreateTabs({1});
    Drain();
    Platform::SendMessage(m_window->GetHandle(), WM_SIZE, 0, Platform::MakeLParam(1536, 768));
    EXPECT_EQ(m_window->GetClientBounds(), CRectangle(0, 0, 1536, 768));
    EXPECT_EQ(m_window->GetScale(), CScale(1.5f, 1.0f));
    ASSERT_TRUE(Platform::ValidateRect(m_window->GetHandle(), nullptr));
    ASSERT_TRUE(m_window->Invalidate(CRectangle::FromSides(10, 10, 20, 20), false));
    Platform::Rect invalid{};
    ASSERT_TRUE(Platform::GetUpdateRect(m_window->GetHandle(), &invalid));
    EXPECT_EQ(invalid, (Platform::Rect{14, 9, 32, 21}));
}

// A default tab's idle timeout of 50 days waits: it used to keep the low 32 bits of its
// milliseconds and fire after 704 ms of every 49.7 days.
TEST_F(WixoWindowLifecycle, AnIdleTimeoutOfFiftyDaysDoesNotFireWithinASecond)
{
    OpenWindow(); // on the window's own timers
    for (std::int32_t days : {50, 0})
    {
        SCOPED_TRACE(days);
        Protobuf::CreateWindowCommand command;
        command.set_width(kDesignWidth);
        command.set_height(kDesignHeight);
        command.mutable_tab_control_settings()->set_default_tab_id(1);
        command.mutable_tab_control_settings()->set_default_tab_timeout_seconds(days * 86400);
        command.add_tabs()->set_id(1);
        command.add_tabs()->set_id(2);
        ASSERT_TRUE(m_window->Process(command));
        ASSERT_TRUE(m_window->GetTabControl()->ActivateTabAt(1));
        // 4 294 968 s of the old wrap is 50 days less a few hundred seconds: both wait.
        EXPECT_FALSE(PumpUntil([&] { return m_window->GetActiveTabId() != 2; }, 1200));
    }
}

// Every half second the timers of the active tab are brought up to date, and only those: a hidden
// tab's timers catch up when it is shown.
TEST_F(WixoWindowLifecycle, TheRefreshTimerBringsOnlyTheActiveTabsTimersUpToDate)
{
    OpenWindow(&m_clock);
    const std::int64_t now = TimerTimeToMessage(CDateTime::UtcNow());
    auto batch = Batch();
    AddCreateWindow(*batch, kDesignWidth, kDesignHeight, {1, 2});
    for (std::int32_t tab : {1, 2})
    {
        Protobuf::LayoutElement* root =
            AddCreateCompositor(*batch, tab, 1, CRectangle(0, 0, 200, 100))->mutable_root_element();
        FixedBox(root, 0, CRectangle(0, 0, 200, 100), CColor::White);
        Protobuf::LayoutElement* timer = root->add_children();
        timer->set_type(Protobuf::LayoutElement::TIMER);
        timer->set_id(5);
        timer->set_width(100);
        timer->set_height(30);
        timer->set_timer_type(Protobuf::LayoutElement::ELAPSE);
        timer->set_current_time(now);
        timer->set_target_time(now);
    }
    PostFromAnotherThread(std::move(batch));
    Drain();
    auto text = [&](std::int32_t tab) {
        const CRegion* region = m_window->GetTabControl()->GetTab(tab)->GetCompositor(1)->FindRegion(5);
        return static_cast<const CTimerRegion*>(region)->GetTextRegion().GetText();
    };
    ASSERT_EQ(text(1), L"00:00");
    ASSERT_EQ(text(2), L"00:00");
    // A second and more of real time: the timers' clocks run on the tick count.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(text(1), L"00:00"); // nothing refreshes them before the refresh timer
    m_clock.Advance(500);
    EXPECT_NE(text(1), L"00:00");
    EXPECT_EQ(text(2), L"00:00");
    m_clock.Advance(500);
    EXPECT_EQ(text(2), L"00:00");
    ASSERT_TRUE(m_window->GetTabControl()->ActivateTabAt(1));
    EXPECT_NE(text(2), L"00:00");
}

#if defined(MOX_THREAD_CHECKS)
// The window belongs to the thread that made it: a window-thread call from another thread fails.
TEST(WixoWindowDeathTest, AWindowThreadCallFromAnotherThreadAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            CWixoWindow window;
            std::thread([&] { window.GetFontCache(1.0f, 1.0f); }).join();
        },
        "CWixoWindow::GetFontCache\\(float, float\\) called on thread");
}
#endif

} // namespace
} // namespace MoxWixo::WindowTesting
