// The main window's inbox: the command queue and the notifications, under one lock.
#include "MoxWIXO/Display/Window/WixoWindowInbox.h"

#include <algorithm>
#include <utility>

namespace MoxWixo
{

CWixoWindowInbox::CNotification::CNotification(std::int32_t kind, const Completion& completion)
    : m_kind(kind), m_completion(completion)
{}

// The completion is moved out and the member reset before it runs, so any later call, even one
// made from inside the completion, finds it empty and calls nothing.
void CWixoWindowInbox::CNotification::Complete()
{
    Completion completion = std::move(m_completion);
    m_completion = Completion();
    if (!completion.IsEmpty())
        completion();
}

void CWixoWindowInbox::PushCommand(std::unique_ptr<Protobuf::Command> command)
{
    CScopedLock lock(m_lock);
    m_commands.push_back(std::move(command));
}

// The swap hands the whole queue over in one locked step, so the commands are handled with no lock
// held. A command pushed while a batch is being handled waits for the next call: with three taken
// and one pushed meanwhile, the next call returns that one.
std::vector<std::unique_ptr<Protobuf::Command>> CWixoWindowInbox::TakeCommands()
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    std::vector<std::unique_ptr<Protobuf::Command>> commands;
    {
        CScopedLock lock(m_lock);
        commands.swap(m_commands);
    }
    return commands;
}

void CWixoWindowInbox::DropCommands()
{
    CScopedLock lock(m_lock);
    m_commands.clear();
}

void CWixoWindowInbox::PushNotification(std::unique_ptr<CNotification> notification)
{
    CScopedLock lock(m_lock);
    m_notifications.push_back(std::move(notification));
}

// Entries are matched by address alone and `posted` is never dereferenced, so a pointer to a
// notification the window already took just gives null.
std::unique_ptr<CWixoWindowInbox::CNotification> CWixoWindowInbox::WithdrawNotification(const CNotification* posted)
{
    CScopedLock lock(m_lock);
    auto found = std::find_if(m_notifications.begin(), m_notifications.end(),
                              [posted](const std::unique_ptr<CNotification>& entry) { return entry.get() == posted; });
    if (found == m_notifications.end())
        return nullptr;
    std::unique_ptr<CNotification> notification = std::move(*found);
    m_notifications.erase(found);
    return notification;
}

// Returns one notification per call, oldest first.
std::unique_ptr<CWixoWindowInbox::CNotification> CWixoWindowInbox::TakeNotification()
{
    MOX_CHECK_SEQUENCE(m_windowThread);
    std::unique_ptr<CNotification> notification;
    CScopedLock lock(m_lock);
    if (!m_notifications.empty())
    {
        notification = std::move(m_notifications.front());
        m_notifications.pop_front();
    }
    return notification;
}

void CWixoWindowInbox::AbandonNotifications()
{
    std::deque<std::unique_ptr<CNotification>> pending;
    {
        // A notification pushed while these are being completed stays queued for a later take or
        // abandon.
        CScopedLock lock(m_lock);
        pending.swap(m_notifications);
    }
    // Completed outside the lock: the completion may take locks of its own.
    for (auto& notification : pending)
        notification->Complete();
}

} // namespace MoxWixo
