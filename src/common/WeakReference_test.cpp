// The weak token: bound calls reach their owner until it revokes the token, then are dropped;
// revoking waits for a call running on another thread, and a call may end its own owner.
#include "common/WeakReference.h"

#include "common/Event.h"
#include "common/Functor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace
{

using namespace std::chrono_literals;

// Bounds every wait of these tests.
constexpr auto kWait = 10s;

class COwner
{
public:
    ~COwner() { m_lifetime.Revoke(); }

    void Count(int step) { m_total += step; }
    int Twice(int value) { return 2 * value; }
    int Total() const { return m_total; }
    const CWeakToken& Lifetime() const { return m_lifetime; }

private:
    int m_total = 0;
    CWeakToken m_lifetime;
};

TEST(WeakReference, CallsReachTheOwnerUntilItRevokesThenAreDropped)
{
    auto owner = std::make_unique<COwner>();
    const CDelegate<void (*)(int)> count(owner->Lifetime().Bind(owner.get(), &COwner::Count));
    const CDelegate<int (*)(int)> twice(owner->Lifetime().Bind(owner.get(), &COwner::Twice));
    count(3);
    count(4);
    EXPECT_EQ(owner->Total(), 7);
    EXPECT_EQ(twice(21), 42);
    EXPECT_FALSE(owner->Lifetime().IsRevoked());

    owner.reset();
    // The owner's memory is gone: a call through it would be a use after free, which the
    // sanitizer build reports. The bound calls do nothing and give a default result.
    count(5);
    EXPECT_EQ(twice(21), 0);
}

TEST(WeakReference, RevokingWaitsForACallRunningOnAnotherThread)
{
    CWeakToken token;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> callEnded{false};
    struct CBlocker
    {
        std::promise<void>* entered;
        std::shared_future<void> released;
        std::atomic<bool>* ended;
        void Run()
        {
            entered->set_value();
            released.wait_for(kWait);
            ended->store(true);
        }
    } blocker{&entered, released, &callEnded};
    const CDelegate<void (*)()> call(token.Bind(&blocker, &CBlocker::Run));

    std::thread caller([&] { call(); });
    ASSERT_EQ(entered.get_future().wait_for(kWait), std::future_status::ready);
    std::atomic<bool> revoked{false};
    std::thread revoker([&] {
        token.Revoke();
        // Revoke returns only after the call has ended.
        EXPECT_TRUE(callEnded.load());
        revoked.store(true);
    });
    // However long this look takes, the call is still held, so Revoke cannot have returned.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(revoked.load());
    release.set_value();
    caller.join();
    revoker.join();
    EXPECT_TRUE(revoked.load());
    EXPECT_TRUE(token.IsRevoked());
}

// An owner whose callback destroys it (as a closed handler may): the call revokes the token from
// inside itself on the same thread, and the delegate that made the call goes with the owner.
class CSelfEnding
{
public:
    explicit CSelfEnding(std::unique_ptr<CSelfEnding>& holder) : m_holder(holder) {}
    ~CSelfEnding() { m_lifetime.Revoke(); }

    void Bind() { m_callback = CDelegate<void (*)()>(m_lifetime.Bind(this, &CSelfEnding::End)); }
    CDelegate<void (*)()>& Callback() { return m_callback; }
    void End() { m_holder.reset(); } // the last thing it does

private:
    std::unique_ptr<CSelfEnding>& m_holder;
    CDelegate<void (*)()> m_callback;
    CWeakToken m_lifetime;
};

TEST(WeakReference, ACallMayEndItsOwnOwner)
{
    std::unique_ptr<CSelfEnding> owner;
    owner = std::make_unique<CSelfEnding>(owner);
    owner->Bind();
    // The delegate called here is the owner's own member: it is destroyed during its call.
    owner->Callback()();
    EXPECT_EQ(owner, nullptr);
}

TEST(WeakReference, BoundCallsCompareByOwnerMethodAndToken)
{
    COwner first;
    COwner second;
    using Handler = CEvent<int>::Handler;
    struct CListener
    {
        int calls = 0;
        void OnEvent(void*, int*) { ++calls; }
    } listener, other;
    const Handler a(first.Lifetime().Bind(&listener, &CListener::OnEvent));
    EXPECT_TRUE(a == Handler(first.Lifetime().Bind(&listener, &CListener::OnEvent)));
    EXPECT_FALSE(a == Handler(second.Lifetime().Bind(&listener, &CListener::OnEvent)));
    EXPECT_FALSE(a == Handler(first.Lifetime().Bind(&other, &CListener::OnEvent)));

    CEvent<int> event;
    event.AddHandler(a);
    event.AddHandler(Handler(first.Lifetime().Bind(&other, &CListener::OnEvent)));
    event.RemoveHandler(Handler(first.Lifetime().Bind(&listener, &CListener::OnEvent)));
    int value = 0;
    event.Raise(nullptr, &value);
    EXPECT_EQ(listener.calls, 0);
    EXPECT_EQ(other.calls, 1);
}

// Callbacks on several threads while the owner goes on another: each call either runs whole on a
// live owner or is dropped (the ThreadSanitizer build checks that nothing races).
TEST(WeakReference, CallsOnOtherThreadsNeverMeetAGoneOwner)
{
    for (int round = 0; round < 20; ++round)
    {
        auto owner = std::make_unique<COwner>();
        const CDelegate<void (*)(int)> count(owner->Lifetime().Bind(owner.get(), &COwner::Count));
        std::atomic<bool> start{false};
        std::vector<std::thread> callers;
        for (int t = 0; t < 3; ++t)
            callers.emplace_back([&] {
                while (!start.load())
                    std::this_thread::yield();
                for (int i = 0; i < 200; ++i)
                    count(1);
            });
        start.store(true);
        std::this_thread::yield();
        owner.reset();
        for (std::thread& caller : callers)
            caller.join();
    }
}

} // namespace
