/*
 * Lets one thread wait until a ticket's completion has run. Begin creates a ticket with its own
 * completed flag and the shared mutex and condition. Running the completion sets the flag under
 * that mutex and wakes waiters. Wait blocks until the flag is set or Stop is called, then returns
 * the flag. Stop wakes every waiter.
 */
#include "MoxDisplayClient/ManifestHandOver.h"

struct CManifestHandOver::CTicket::CState
{
    // The completion may outlive the hand-over object (the window may still hold it), so it holds
    // the shared part rather than the object.
    std::shared_ptr<CManifestHandOver::CShared> shared;
    bool completed = false;
};

CManifestHandOver::CManifestHandOver() : m_shared(std::make_shared<CShared>()) {}

CManifestHandOver::Completion CManifestHandOver::CTicket::GetCompletion() const
{
    return Completion(CCompletionHandler(*this));
}

void CManifestHandOver::CCompletionHandler::operator()() const
{
    if (!m_state)
        return;
    {
        std::lock_guard<std::mutex> lock(m_state->shared->mutex);
        m_state->completed = true;
    }
    // Notifying after the lock is released lets a woken waiter take the mutex straight away.
    m_state->shared->changed.notify_all();
}

CManifestHandOver::CTicket CManifestHandOver::Begin()
{
    CTicket ticket;
    ticket.m_state = std::make_shared<CTicket::CState>();
    ticket.m_state->shared = m_shared;
    return ticket;
}

bool CManifestHandOver::Wait(const CTicket& ticket)
{
    if (!ticket.m_state)
        return false;
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    // Stop also ends the wait, so a ticket not yet completed when Stop is called makes Wait return
    // false.
    m_shared->changed.wait(lock, [&] { return ticket.m_state->completed || m_shared->stopping; });
    return ticket.m_state->completed;
}

void CManifestHandOver::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->stopping = true;
    }
    m_shared->changed.notify_all();
}

bool CManifestHandOver::IsStopping() const
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->stopping;
}
