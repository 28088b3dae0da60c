/*
 * Runs one GLib main-context iteration split around an outside poll. Prepare calls
 * g_main_context_prepare and query, appends the context's descriptors to the caller's poll set and
 * hands back GLib's time-out. Dispatch copies the polled revents back, then runs check and
 * dispatch. The two calls must alternate, Prepare first: m_prepared refuses a Dispatch without a
 * finished Prepare, and m_descriptors, m_count and m_maxPriority carry the queried state between
 * them. Nothing runs unless the constructor acquired the context.
 */
#include "platform/GLibPollSource.h"

#include <algorithm>

namespace Platform
{

// GLib's GPollFD flags are poll(2)'s on Linux (G_IO_IN == POLLIN, ...), so they pass unchanged.
static_assert(G_IO_IN == POLLIN && G_IO_OUT == POLLOUT && G_IO_PRI == POLLPRI && G_IO_ERR == POLLERR &&
              G_IO_HUP == POLLHUP && G_IO_NVAL == POLLNVAL);

GLibPollSource::GLibPollSource(GMainContext* context)
    : m_context(g_main_context_ref(context ? context : g_main_context_default()))
{
    // Only the owning thread may iterate a context; when acquiring fails the source is never
    // added, so Prepare and Dispatch stay idle.
    m_acquired = g_main_context_acquire(m_context);
    if (m_acquired)
        AddPollSource(this);
}

GLibPollSource::~GLibPollSource()
{
    if (m_acquired)
    {
        RemovePollSource(this);
        g_main_context_release(m_context);
    }
    g_main_context_unref(m_context);
}

void GLibPollSource::Prepare(std::vector<pollfd>& descriptors, int& timeoutMs)
{
    m_prepared = false;
    if (!m_acquired)
        return;
    g_main_context_prepare(m_context, &m_maxPriority);
    int timeout = -1;
    if (m_descriptors.empty())
        m_descriptors.resize(8);
    for (;;)
    {
        m_count =
            g_main_context_query(m_context, m_maxPriority, &timeout, m_descriptors.data(), int(m_descriptors.size()));
        // Query answers the full descriptor count even when the array is too small, so a larger
        // count means grow and ask again: 11 descriptors with 8 slots resizes to 11 and repeats.
        if (m_count <= int(m_descriptors.size()))
            break;
        m_descriptors.resize(std::size_t(m_count));
    }
    for (int i = 0; i < m_count; ++i)
        descriptors.push_back(pollfd{m_descriptors[i].fd, short(m_descriptors[i].events), 0});
    timeoutMs = timeout;
    m_prepared = true;
}

void GLibPollSource::Dispatch(const pollfd* descriptors, std::size_t count)
{
    if (!m_prepared)
        return;
    m_prepared = false;
    // Entry i must be the one Prepare appended i-th; any entries the caller did not pass back are
    // checked as having no events.
    std::size_t n = std::min(count, std::size_t(m_count));
    for (std::size_t i = 0; i < n; ++i)
        m_descriptors[i].revents = gushort(descriptors[i].revents);
    for (std::size_t i = n; i < std::size_t(m_count); ++i)
        m_descriptors[i].revents = 0;
    if (g_main_context_check(m_context, m_maxPriority, m_descriptors.data(), m_count))
        g_main_context_dispatch(m_context);
}

} // namespace Platform
