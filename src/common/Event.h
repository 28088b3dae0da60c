#pragma once
// CEvent: a multicast event that objects expose to their observers.

#include "common/CriticalSection.h"
#include "common/Functor.h"

#include <atomic>
#include <memory>
#include <vector>

// Handlers take the sender (the raising object) and a pointer to the event arguments, which the
// raiser owns for the duration of the call. The event can be subscribed to and raised from any
// thread.
//
// Raise calls the handlers that were subscribed when it began, in subscription order, and never
// holds the event's lock while a handler runs, so a handler may subscribe, unsubscribe (itself or
// another) or raise this event again without deadlock. Consequences callers rely on:
//  - a handler added while a raise is in progress is not called by that raise;
//  - a handler removed while a raise is in progress - by another thread, or by a handler of the
//    same raise - is still called once by that raise;
//  - two raises on different threads may run at once and call the same handler concurrently, so
//    such a handler must tolerate that.
// An exception thrown by a handler ends the raise (the remaining handlers are not called) and
// reaches the raiser.
//
// The subscribed handlers form an immutable list; subscribing or unsubscribing publishes a new
// list and a raise walks the list it found, so raising allocates nothing and takes no lock. A
// replaced list is freed once no raise is in progress any more. Raises therefore call the
// subscribed copy of a handler itself, not a copy of it made for the raise.
template <class TArgs>
class CEvent
{
public:
    using Handler = MoxFunctor::CFunctor<void, MoxTypeList::TypeList<void*, TArgs*>>;

    CEvent() = default;
    // The owner destroys the event only when no other thread can raise it or subscribe to it.
    ~CEvent()
    {
        delete m_handlers.load();
        FreeLists(m_retired);
    }
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    // Appends a copy of the handler (which must not be empty); the same handler added twice is
    // called twice. When copying fails the exception propagates and the list is unchanged.
    void AddHandler(const Handler& handler)
    {
        assert(!handler.IsEmpty());
        CScopedLock lock(m_lock);
        const List* current = m_handlers.load();
        auto next = std::make_unique<List>();
        next->reserve((current ? current->size() : 0) + 1);
        if (current != nullptr)
            next->assign(current->begin(), current->end());
        next->push_back(handler);
        Publish(std::move(next));
    }

    // Removes every copy that compares equal to the handler; an unknown handler is ignored.
    void RemoveHandler(const Handler& handler)
    {
        CScopedLock lock(m_lock);
        const List* current = m_handlers.load();
        if (current == nullptr)
            return;
        auto kept = std::make_unique<List>();
        for (const Handler& h : *current)
            if (!(h == handler))
                kept->push_back(h);
        if (kept->size() == current->size())
            return;
        if (kept->empty())
            kept.reset();
        Publish(std::move(kept));
    }

    // Unsubscribes everything; no handler runs.
    void RemoveAllHandlers()
    {
        CScopedLock lock(m_lock);
        if (m_handlers.load() != nullptr)
            Publish(nullptr);
    }

    void Raise(void* sender, TArgs* args)
    {
        // Counting this raise before reading the list keeps every list it may read alive until it
        // is counted out (see Reclaim).
        m_raising.fetch_add(1);
        RaiseScope scope{*this};
        if (const List* handlers = m_handlers.load())
            for (const Handler& h : *handlers)
                h(sender, args);
    }

private:
    using List = std::vector<Handler>;

    struct RaiseScope
    {
        CEvent& event;
        ~RaiseScope()
        {
            if (event.m_raising.fetch_sub(1) == 1 && event.m_hasRetired.load())
            {
                CScopedLock lock(event.m_lock);
                event.Reclaim();
            }
        }
    };

    // Installs next (null for no handlers); when it throws, nothing changed.
    void Publish(std::unique_ptr<List> next) REQUIRES(m_lock)
    {
        m_retired.reserve(m_retired.size() + 1);
        const List* previous = m_handlers.exchange(next.release());
        if (previous != nullptr)
        {
            m_retired.push_back(previous);
            m_hasRetired.store(true);
        }
        Reclaim();
    }

    // A retired list was unpublished before it was retired, so a raise that can still read it
    // started before that and is still counted. Seeing no raise counted after the lists were
    // retired therefore means none of them is read any more.
    void Reclaim() REQUIRES(m_lock)
    {
        if (m_retired.empty() || m_raising.load() != 0)
            return;
        FreeLists(m_retired);
        m_retired.clear();
        m_hasRetired.store(false);
    }

    static void FreeLists(const std::vector<const List*>& lists)
    {
        for (const List* list : lists)
            delete list;
    }

    CCriticalSection m_lock;
    std::atomic<const List*> m_handlers{nullptr};
    std::atomic<int> m_raising{0};
    std::atomic<bool> m_hasRetired{false};
    std::vector<const List*> m_retired GUARDED_BY(m_lock);
};
