#pragma once
// A GLib main context run inside the calling thread's message loop: its descriptors join the
// loop's one poll set and its sources are dispatched after the wait, the steps of one GLib
// iteration (prepare, query, poll, check, dispatch) with our poll in the middle. The loop never
// blocks inside GLib, so GTK and WebKit run without gtk_main.

#include "platform/MessageLoop.h"

#include <glib.h>

#include <vector>

namespace Platform
{

class GLibPollSource final : public IPollSource
{
public:
    // Acquires the context for the calling thread and joins its message loop; null context is
    // GLib's default one. The thread must be the one that runs the loop.
    explicit GLibPollSource(GMainContext* context = nullptr);
    ~GLibPollSource() override;
    GLibPollSource(const GLibPollSource&) = delete;
    GLibPollSource& operator=(const GLibPollSource&) = delete;

    // False when another thread owns the context (it then never runs here).
    bool IsAcquired() const { return m_acquired; }

    void Prepare(std::vector<pollfd>& descriptors, int& timeoutMs) override;
    void Dispatch(const pollfd* descriptors, std::size_t count) override;

private:
    GMainContext* m_context;
    bool m_acquired = false;
    bool m_prepared = false;
    int m_maxPriority = 0;
    std::vector<GPollFD> m_descriptors;
    int m_count = 0;
};

} // namespace Platform
