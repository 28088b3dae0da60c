/*
 * Tests CEvent with Observer objects, which append their names to a log string carried in the
 * event arguments, so a raise's result shows which handlers ran and in what order. Single-thread
 * tests cover subscription order, duplicate handlers, removal, handlers that change or re-raise
 * the event during a raise, throwing handlers, and handler copies that fail. Two threaded tests
 * use wait handles and concurrent loops. They check that a removal on another thread does not stop
 * a raise already running, and that raising while others subscribe loses no call.
 */
#include "common/Event.h"
#include "common/WaitHandle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

namespace
{

struct Args
{
    // Each RaiseAndLog owns the string this points to, so nested and concurrent raises keep
    // separate logs.
    std::string* log;
};
using TestEvent = CEvent<Args>;

// An observer that notes each call, and can act on the event from inside its handler.
struct Observer
{
    explicit Observer(std::string n, TestEvent* e = nullptr) : name(std::move(n)), event(e) {}
    std::string name;
    // Needed only by handlers that change or raise the event from onCall. It stays null otherwise.
    TestEvent* event;
    std::function<void(Observer&)> onCall;
    void* lastSender = nullptr;
    int calls = 0;

    // Two handlers made from the same observer and member compare equal, which is how
    // RemoveHandler(a.Handler()) finds the copy added earlier.
    TestEvent::Handler Handler() { return TestEvent::Handler(this, &Observer::Handle); }
    // The call is counted and logged before onCall runs, so a handler that removes itself or
    // throws still appears in the log.
    void Handle(void* sender, Args* args)
    {
        lastSender = sender;
        ++calls;
        *args->log += name;
        if (onCall)
            onCall(*this);
    }
};

std::string RaiseAndLog(TestEvent& event, void* sender = nullptr)
{
    std::string log;
    Args args{&log};
    event.Raise(sender, &args);
    return log;
}

TEST(Event, RaisingWithoutHandlersDoesNothing)
{
    TestEvent event;
    EXPECT_EQ(RaiseAndLog(event), "");
    event.RemoveAllHandlers();
    EXPECT_EQ(RaiseAndLog(event), "");
}

TEST(Event, CallsHandlersInSubscriptionOrderWithSenderAndArgs)
{
    TestEvent event;
    Observer a{"a"}, b{"b"}, c{"c"};
    event.AddHandler(b.Handler());
    event.AddHandler(a.Handler());
    event.AddHandler(c.Handler());
    int sender = 0;
    // The log follows subscription order b, a, c, not the observers' names.
    EXPECT_EQ(RaiseAndLog(event, &sender), "bac");
    EXPECT_EQ(a.lastSender, &sender);
    EXPECT_EQ(c.lastSender, &sender);
}

TEST(Event, AddAndRemove)
{
    Observer a{"a"}, b{"b"};
    struct Case
    {
        const char* name;
        std::function<void(TestEvent&)> change;
        const char* expected;
    };
    // Each case starts from a then b, so "abaa" is those two followed by the two added copies of
    // a. "b" shows that one removal took out both copies of a.
    const Case cases[] = {
        {"same handler twice is called twice",
         [&](TestEvent& e) {
             e.AddHandler(a.Handler());
             e.AddHandler(a.Handler());
         },
         "abaa"},
        {"removing it once removes every copy",
         [&](TestEvent& e) {
             e.AddHandler(a.Handler());
             e.RemoveHandler(a.Handler());
         },
         "b"},
        {"removing an unknown handler does nothing",
         [&](TestEvent& e) {
             Observer other{"x"};
             e.RemoveHandler(other.Handler());
         },
         "ab"},
        {"removing from an emptied event does nothing",
         [&](TestEvent& e) {
             e.RemoveAllHandlers();
             e.RemoveHandler(a.Handler());
         },
         ""},
        {"remove all, then add again",
         [&](TestEvent& e) {
             e.RemoveAllHandlers();
             e.AddHandler(b.Handler());
         },
         "b"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestEvent event;
        event.AddHandler(a.Handler());
        event.AddHandler(b.Handler());
        c.change(event);
        EXPECT_EQ(RaiseAndLog(event), c.expected);
    }
}

TEST(Event, HandlersChangingTheEventDuringARaise)
{
    Observer added{"+"};
    struct Case
    {
        const char* name;
        std::function<void(Observer& self, Observer& other)> firstDoes; // the first handler's action
        const char* firstRaise;
        const char* secondRaise;
    };
    const Case cases[] = {
        {"a handler removes itself: called by this raise, not the next",
         [](Observer& self, Observer&) { self.event->RemoveHandler(self.Handler()); }, "12", "2"},
        {"a handler removes a later one: that one still runs in this raise",
         [](Observer& self, Observer& other) { self.event->RemoveHandler(other.Handler()); }, "12", "1"},
        {"a handler adds another: it runs from the next raise on",
         [&added](Observer& self, Observer&) {
             // The add happens only during the first raise, and that raise still logs "12" because
             // it walks the list it found when it began.
             if (self.calls == 1)
                 self.event->AddHandler(added.Handler());
         },
         "12", "12+"},
        {"a handler removes every handler", [](Observer& self, Observer&) { self.event->RemoveAllHandlers(); }, "12",
         ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestEvent event;
        Observer first{"1", &event}, second{"2", &event};
        // first and second are rebuilt for each case, so earlier cases' calls and handlers carry
        // over nowhere.
        first.onCall = [&](Observer& self) { c.firstDoes(self, second); };
        event.AddHandler(first.Handler());
        event.AddHandler(second.Handler());
        EXPECT_EQ(RaiseAndLog(event), c.firstRaise);
        EXPECT_EQ(RaiseAndLog(event), c.secondRaise);
    }
}

// The outer raise calls a at depth 1, which raises again. The nested a at depth 2 raises once
// more, and at depth 3 it stops. Each nested raise logs "ab" into its own string, so the outer log
// stays "ab".
TEST(Event, AHandlerMayRaiseTheSameEventAgain)
{
    TestEvent event;
    int depth = 0;
    Observer a{"a", &event}, b{"b", &event};
    a.onCall = [&](Observer& self) {
        if (++depth < 3)
        {
            std::string inner;
            Args nested{&inner};
            self.event->Raise(nullptr, &nested);
            EXPECT_EQ(inner, "ab");
        }
    };
    event.AddHandler(a.Handler());
    event.AddHandler(b.Handler());
    EXPECT_EQ(RaiseAndLog(event), "ab");
    EXPECT_EQ(depth, 3);
}

TEST(Event, AThrowingHandlerEndsTheRaise)
{
    TestEvent event;
    Observer a{"a"}, b{"b"}, c{"c"};
    b.onCall = [](Observer&) { throw std::runtime_error("handler failed"); };
    event.AddHandler(a.Handler());
    event.AddHandler(b.Handler());
    event.AddHandler(c.Handler());
    std::string log;
    Args args{&log};
    EXPECT_THROW(event.Raise(nullptr, &args), std::runtime_error);
    // c never ran, because b's exception ended the raise and reached the caller.
    EXPECT_EQ(log, "ab");

    b.onCall = nullptr;
    // This frees the replaced list only if the raise that threw was counted out while the
    // exception unwound.
    event.RemoveHandler(a.Handler()); // the event still works, and frees what it replaced
    EXPECT_EQ(RaiseAndLog(event), "bc");
}

// A handler object whose copies fail once asked to, as when memory runs out.
struct FailingCopyHandler
{
    // The flag is shared, so every copy, including the one stored in the event, sees it switch.
    std::shared_ptr<bool> fail = std::make_shared<bool>(false);
    FailingCopyHandler() = default;
    FailingCopyHandler(const FailingCopyHandler& other) : fail(other.fail)
    {
        if (*fail)
            throw std::bad_alloc();
    }
    void operator()(void*, Args* args) const { *args->log += "f"; }
};

TEST(Event, AFailedAddLeavesTheHandlersUnchanged)
{
    TestEvent event;
    Observer a{"a"};
    event.AddHandler(a.Handler());

    FailingCopyHandler failing;
    // The flag is still false here, so this copy succeeds.
    TestEvent::Handler failingHandler(failing);
    *failing.fail = true;
    EXPECT_THROW(event.AddHandler(failingHandler), std::bad_alloc);
    EXPECT_EQ(RaiseAndLog(event), "a");

    // Once such a handler is in the list, a failing copy of the list is refused as a whole too.
    *failing.fail = false;
    event.AddHandler(failingHandler);
    *failing.fail = true;
    Observer b{"b"};
    // Adding b copies the whole list, including the failing handler, so the add throws and "af" is
    // still what a raise logs.
    EXPECT_THROW(event.AddHandler(b.Handler()), std::bad_alloc);
    EXPECT_EQ(RaiseAndLog(event), "af");
    *failing.fail = false;
}

// The raise stops inside first's handler until the other thread has removed second. The 20-second
// waits only bound the test if a signal never comes.
TEST(Event, AHandlerRemovedOnAnotherThreadDuringARaiseIsStillCalledOnce)
{
    TestEvent event;
    CWaitHandle entered(false, false), removed(false, false);
    Observer first{"1"}, second{"2"};
    first.onCall = [&](Observer&) {
        entered.Set();
        EXPECT_TRUE(removed.Wait(20000)) << "the other thread removed no handler within 20 s";
    };
    event.AddHandler(first.Handler());
    event.AddHandler(second.Handler());

    std::thread remover([&] {
        EXPECT_TRUE(entered.Wait(20000)) << "the raise reached no handler within 20 s";
        event.RemoveHandler(second.Handler()); // does not wait for the raise
        removed.Set();
    });
    EXPECT_EQ(RaiseAndLog(event), "12");
    remover.join();
    first.onCall = nullptr;
    EXPECT_EQ(RaiseAndLog(event), "1");
}

// Two threads raise 3000 times each while a third thread keeps adding and removing another
// handler. steady must run exactly 2 × 3000 = 6000 times, whichever list each raise read.
TEST(Event, RaisesAndSubscriptionsOnSeveralThreads)
{
    TestEvent event;
    std::atomic<int> steadyCalls{0};
    auto steady = [&steadyCalls](void*, Args*) { steadyCalls.fetch_add(1); };
    event.AddHandler(TestEvent::Handler(steady));

    constexpr int kRaises = 3000;
    std::atomic<bool> raising{true};
    std::thread churn([&] {
        // Two raises may call it at once (Event.h): it must be safe for that, as Observer is not.
        struct CConcurrentObserver
        {
            std::atomic<int> calls{0};
            void Handle(void*, Args*) { calls.fetch_add(1); }
            TestEvent::Handler Handler() { return TestEvent::Handler(this, &CConcurrentObserver::Handle); }
        } comer;
        while (raising.load())
        {
            event.AddHandler(comer.Handler());
            event.RemoveHandler(comer.Handler());
        }
    });
    std::thread raisers[2];
    for (auto& t : raisers)
        t = std::thread([&] {
            for (int i = 0; i < kRaises; ++i)
            {
                std::string log;
                Args args{&log};
                event.Raise(nullptr, &args);
            }
        });
    for (auto& t : raisers)
        t.join();
    // The churn thread stops only after both raisers finish, so subscriptions change for the whole
    // run.
    raising.store(false);
    churn.join();
    EXPECT_EQ(steadyCalls.load(), 2 * kRaises);
}

} // namespace
