#pragma once
// SIGTERM and SIGINT (a service manager stopping the station, Ctrl+C in a terminal) end the client
// the way closing its window does: the signal only counts itself on an eventfd (all a signal
// handler may safely do), and the main thread, which polls that eventfd with its window messages,
// asks the main window to close. The message loop then ends and the application shuts down
// cleanly, saving its settings, with exit status 0.
//
// The handlers are installed once for the process and stay: a signal that comes while no source
// is registered (before the window exists, during the tear-down) is counted and acted on by the
// next source, or by nobody when the process is ending anyway. Started programs get the default
// dispositions back with exec.

#include "platform/MessageLoop.h"

#include <functional>

// Installs the handlers of SIGTERM and SIGINT (once; later calls do nothing); false when the
// eventfd or a handler could not be set up (the signals then keep their default action).
bool InstallShutdownSignals();

// The number of shutdown signals received and not yet taken by a source.
unsigned long long TakeShutdownSignals();

// Joins the calling thread's message wait while it exists and calls `onSignal` on that thread
// for every wake-up that found shutdown signals. Constructed and destroyed on the thread whose
// messages it joins.
class CShutdownSignalSource : public Platform::IPollSource
{
public:
    explicit CShutdownSignalSource(std::function<void()> onSignal);
    ~CShutdownSignalSource() override;
    CShutdownSignalSource(const CShutdownSignalSource&) = delete;
    CShutdownSignalSource& operator=(const CShutdownSignalSource&) = delete;

    void Prepare(std::vector<pollfd>& descriptors, int& timeoutMs) override;
    void Dispatch(const pollfd* descriptors, std::size_t count) override;

private:
    std::function<void()> m_onSignal;
    bool m_registered = false;
};
