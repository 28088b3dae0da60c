/*
 * These tests drive a GLibPollSource only through the message loop's GetMessage and PeekMessage,
 * and each GLib callback posts a message, so the message that arrives shows which source ran. They
 * cover a pipe descriptor waking a blocked GetMessage, timeouts and an idle run in due order, a
 * context held by another thread staying unacquired, and a destroyed source no longer iterating
 * its context.
 */
#include "platform/GLibPollSource.h"

#include "platform/MessageLoop.h"

#include <glib-unix.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace Platform
{
namespace
{

// Each test runs on a thread of its own (its own message queue) with a context of its own.
void onOwnThread(const std::function<void()>& body)
{
    std::thread thread(body);
    thread.join();
}

TEST(GLibPollSource, ADescriptorOfTheContextWakesTheMessageLoop)
{
    onOwnThread([] {
        GMainContext* context = g_main_context_new();
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        {
            GLibPollSource source(context);
            ASSERT_TRUE(source.IsAcquired());
            // The callback posts WM_USER and removes itself, so that message can only come from
            // GLib dispatching once the pipe is readable.
            GSource* watch = g_unix_fd_source_new(fds[0], G_IO_IN);
            g_source_set_callback(watch, G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer) -> gboolean {
                                      PostMessage(WindowHandle(), WM_USER, 0, 0);
                                      return G_SOURCE_REMOVE;
                                  }),
                                  nullptr, nullptr);
            g_source_attach(watch, context);
            g_source_unref(watch);

            // Nothing else wakes the loop but the pipe, or a time-out 5 s later that fails the test.
            GSource* late = g_timeout_source_new(5000);
            g_source_set_callback(
                late,
                +[](gpointer) -> gboolean {
                    PostMessage(WindowHandle(), WM_USER + 1, 0, 0);
                    return G_SOURCE_REMOVE;
                },
                nullptr, nullptr);
            g_source_attach(late, context);
            std::thread writer([&] {
                // The delay lets GetMessage reach its wait first, so the wait is ended by the pipe
                // descriptor rather than by a source already pending.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                EXPECT_EQ(write(fds[1], "x", 1), 1);
            });
            Message message;
            ASSERT_EQ(GetMessage(&message), 1);
            writer.join();
            // The first posted message must be the pipe's WM_USER, not the time-out's WM_USER + 1.
            EXPECT_EQ(message.message, WM_USER);
            // The time-out source was attached without being unreffed, so it is destroyed and
            // released here, before the source and context go.
            g_source_destroy(late);
            g_source_unref(late);
        }
        close(fds[0]);
        close(fds[1]);
        g_main_context_unref(context);
    });
}

TEST(GLibPollSource, TimeoutsAndIdleSourcesRunFromGetMessageInOrder)
{
    onOwnThread([] {
        GMainContext* context = g_main_context_new();
        GLibPollSource source(context);
        ASSERT_TRUE(source.IsAcquired());
        std::vector<int> order;
        auto add = [&](GSource* s, int tag) {
            struct Call
            {
                std::vector<int>* order;
                int tag;
            };
            g_source_set_callback(
                s,
                +[](gpointer data) -> gboolean {
                    auto* call = static_cast<Call*>(data);
                    call->order->push_back(call->tag);
                    if (call->tag == 3)
                        PostMessage(WindowHandle(), WM_USER + 3, 0, 0);
                    return G_SOURCE_REMOVE;
                },
                new Call{&order, tag}, [](gpointer data) { delete static_cast<Call*>(data); });
            g_source_attach(s, context);
            g_source_unref(s);
        };
        // Far enough apart that a loaded machine still reaches the loop before the first is due.
        add(g_timeout_source_new(1000), 3);
        add(g_timeout_source_new(500), 2);
        // The idle is ready at once, the 500 ms time-out next and the 1000 ms one last; only tag 3
        // posts a message, so GetMessage returns after all three ran, in order 1, 2, 3.
        add(g_idle_source_new(), 1);
        Message message;
        ASSERT_EQ(GetMessage(&message), 1);
        EXPECT_EQ(message.message, WM_USER + 3);
        EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
        g_main_context_unref(context);
    });
}

TEST(GLibPollSource, AContextOwnedByAnotherThreadIsNotRunHere)
{
    GMainContext* context = g_main_context_new();
    // The test thread owns the context, so the first source cannot acquire it; after the release
    // the second one can.
    ASSERT_TRUE(g_main_context_acquire(context));
    onOwnThread([context] {
        GLibPollSource source(context);
        EXPECT_FALSE(source.IsAcquired());
    });
    g_main_context_release(context);
    onOwnThread([context] {
        GLibPollSource source(context);
        EXPECT_TRUE(source.IsAcquired());
    });
    g_main_context_unref(context);
}

TEST(GLibPollSource, ARemovedSourceIsNoLongerDispatched)
{
    onOwnThread([] {
        GMainContext* context = g_main_context_new();
        int calls = 0;
        GSource* idle = g_idle_source_new();
        g_source_set_callback(
            idle,
            +[](gpointer data) -> gboolean {
                ++*static_cast<int*>(data);
                return G_SOURCE_CONTINUE;
            },
            &calls, nullptr);
        g_source_attach(idle, context);
        {
            GLibPollSource source(context);
            Message message;
            // No message is queued, so the peek answers false, yet the idle, kept alive by
            // G_SOURCE_CONTINUE, has been dispatched during it.
            EXPECT_FALSE(PeekMessage(&message, true));
            EXPECT_GE(calls, 1);
        }
        // The destructor removed the source from the loop and released the context, so a second
        // peek must leave the count unchanged.
        int before = calls;
        Message message;
        EXPECT_FALSE(PeekMessage(&message, true));
        EXPECT_EQ(calls, before);
        g_source_destroy(idle);
        g_source_unref(idle);
        g_main_context_unref(context);
    });
}

} // namespace
} // namespace Platform
