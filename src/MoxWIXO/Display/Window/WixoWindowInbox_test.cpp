// The main window's inbox: commands from several threads arrive whole and in each sender's order,
// notifications come out oldest first, a notification can be taken back only while it is queued,
// and abandoned notifications are completed outside the lock.

#include "MoxWIXO/Display/Window/WixoWindowInbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace
{

using MoxWixo::CWixoWindowInbox;
using Notification = CWixoWindowInbox::CNotification;

std::unique_ptr<MoxWixo::Protobuf::Command> NotifyTab(std::int32_t tabId)
{
    auto command = std::make_unique<MoxWixo::Protobuf::Command>();
    command->set_type(MoxWixo::Protobuf::Command::NOTIFY_TAB);
    command->mutable_notify_tab()->set_tab_id(tabId);
    return command;
}

TEST(WixoWindowInbox, CommandsOfSeveralSendersArriveWholeAndInEachSendersOrder)
{
    constexpr int kSenders = 4, kPerSender = 2000;
    CWixoWindowInbox inbox;
    std::vector<std::thread> senders;
    for (int sender = 0; sender < kSenders; ++sender)
        senders.emplace_back([&inbox, sender] {
            for (int i = 0; i < kPerSender; ++i)
                inbox.PushCommand(NotifyTab(sender * kPerSender + i));
        });
    // Taken while the senders are still at work, as the window thread does.
    std::map<int, int> nextOfSender;
    int taken = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (taken < kSenders * kPerSender && std::chrono::steady_clock::now() < deadline)
    {
        for (const auto& command : inbox.TakeCommands())
        {
            const int id = command->notify_tab().tab_id();
            EXPECT_EQ(id % kPerSender, nextOfSender[id / kPerSender]) << "sender " << id / kPerSender;
            nextOfSender[id / kPerSender] = id % kPerSender + 1;
            ++taken;
        }
        std::this_thread::yield();
    }
    for (std::thread& sender : senders)
        sender.join();
    EXPECT_EQ(taken, kSenders * kPerSender) << "not every command arrived within 60 s";
    EXPECT_TRUE(inbox.TakeCommands().empty());

    inbox.PushCommand(NotifyTab(1));
    inbox.DropCommands();
    EXPECT_TRUE(inbox.TakeCommands().empty());
}

TEST(WixoWindowInbox, ANotificationIsTakenBackOnlyWhileQueued)
{
    CWixoWindowInbox inbox;
    std::vector<const Notification*> posted;
    for (std::int32_t kind : {Notification::kManifestReceived, Notification::kOnline, Notification::kOffline})
    {
        auto notification = std::make_unique<Notification>(kind);
        posted.push_back(notification.get());
        inbox.PushNotification(std::move(notification));
    }
    // The middle one taken back leaves the others in order.
    auto back = inbox.WithdrawNotification(posted[1]);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetKind(), Notification::kOnline);
    EXPECT_EQ(inbox.WithdrawNotification(posted[1]), nullptr);

    auto first = inbox.TakeNotification();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetKind(), Notification::kManifestReceived);
    // Once the window has it, the sender cannot take it back.
    EXPECT_EQ(inbox.WithdrawNotification(posted[0]), nullptr);
    auto second = inbox.TakeNotification();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetKind(), Notification::kOffline);
    EXPECT_EQ(inbox.TakeNotification(), nullptr);
}

TEST(WixoWindowInbox, AbandonedNotificationsCompleteOnceEachOutsideTheLock)
{
    CWixoWindowInbox inbox;
    int completions = 0;
    int otherThreadGotIn = 0;
    // Joined after the inbox let go of the lock whatever happened, so a failure cannot hang.
    std::vector<std::thread> others;
    for (int i = 0; i < 3; ++i)
    {
        auto notification =
            std::make_unique<Notification>(Notification::kManifestReceived, Notification::Completion([&] {
                                               ++completions;
                                               // A completion that waits for another thread using the inbox (the I/O thread
                                               // posting) would hang for ever if it ran under the lock.
                                               auto pushed = std::make_shared<std::promise<void>>();
                                               std::future<void> done = pushed->get_future();
                                               others.emplace_back([&inbox, pushed] {
                                                   inbox.PushCommand(NotifyTab(7));
                                                   pushed->set_value();
                                               });
                                               if (done.wait_for(std::chrono::seconds(30)) == std::future_status::ready)
                                                   ++otherThreadGotIn;
                                           }));
        inbox.PushNotification(std::move(notification));
    }
    inbox.AbandonNotifications();
    for (std::thread& other : others)
        other.join();
    EXPECT_EQ(completions, 3);
    EXPECT_EQ(otherThreadGotIn, 3) << "a completion ran with the inbox locked";
    EXPECT_EQ(inbox.TakeCommands().size(), 3u);
    EXPECT_EQ(inbox.TakeNotification(), nullptr);
    inbox.AbandonNotifications();
    EXPECT_EQ(completions, 3);
}

#if defined(MOX_THREAD_CHECKS)
// What the window thread takes, no other thread may: the first one to take owns the window side.
TEST(WixoWindowInboxDeathTest, TakingOnAnotherThreadThanTheWindowsAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            CWixoWindowInbox inbox;
            inbox.TakeCommands();
            std::thread([&] { inbox.TakeNotification(); }).join();
        },
        "CWixoWindowInbox::TakeNotification\\(\\) called on thread");
}
#endif

} // namespace
