#pragma once
// Self-update and restart: the display server can hand the client a new build of its executable
// and can order a restart. Both start the executable again with the process's original argument
// vector and ask the main window to close; the update mutex, taken before either and held until
// this object is gone (the application's destruction), makes the new instance wait in process
// entry until the old one has finished.
//
// An update is installed only when it passes CheckClientInstallation. It is written to a
// temporary file beside the executable, "<executable>.new-XXXXXX", which this process keeps
// locked and recorded until it is renamed (FileReplacement.h; checked writes, fsync), checked
// again as written, the old
// executable is kept as "<executable>.bak" (a second name of the same file, so the executable's
// path never goes missing, not even after a power cut), and the new file is renamed into place
// and its folder synced. Any failure leaves the old executable where it was and is
// logged; the client then goes on as if no update had been offered.
//
// Once a new instance has been started, later restarts and updates of the same run are logged
// and do nothing: one new instance per run.
//
// Both operations run on the I/O thread; the callback that asks the window to close must only
// post to it.

#include "MoxDisplayClient/NamedMutex.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CLockedTemporary;

class CSelfUpdater
{
public:
    // executablePath: the path read at start (after an update the running file has moved to the
    // backup name, and /proc/self/exe names that). arguments: the original argument vector.
    // closeApplication: asks the main window to close; called once a new instance runs.
    CSelfUpdater(std::wstring executablePath, std::vector<std::string> arguments,
                 std::function<void()> closeApplication);
    // Releases the update mutex when held.
    ~CSelfUpdater();
    CSelfUpdater(const CSelfUpdater&) = delete;
    CSelfUpdater& operator=(const CSelfUpdater&) = delete;

    // The executable's path; the first call with a path takes the update mutex and keeps it.
    std::wstring GetExecutablePath();

    // The client-installation body the WIXO client downloaded (complete: its length met and its
    // inflation ended). True when the new executable is in place and started and the client is
    // closing; false when the update did not happen.
    bool InstallClientUpdate(const std::string& body);

    // Starts a new instance and asks the application to close. True when a new instance was
    // started now or before in this run.
    bool RestartApplication();

    bool HasStartedNewInstance() const { return m_started.load(); }
    bool HoldsUpdateMutex() const { return m_updateMutex && m_updateMutex->IsHeld(); }

    // Removes the temporaries "<executable>.new-XXXXXX" that updates killed before their rename
    // recorded and left behind; one that a running instance is writing is kept, and no file an
    // update did not make is ever taken. Called at start.
    void RemoveAbandonedUpdates() const;

    // "<executable>.bak"
    static std::wstring GetBackupPath(const std::wstring& executablePath);

private:
    // Writes the new executable to a temporary beside the old one, which stays locked as long as
    // temporary holds it: until it has been renamed into place.
    bool writeNewExecutable(const std::wstring& path, const std::string& body, CLockedTemporary& temporary);
    bool replaceExecutable(const std::wstring& path, CLockedTemporary& temporary);

    const std::wstring m_executablePath;
    const std::vector<std::string> m_arguments;
    const std::function<void()> m_closeApplication;
    std::unique_ptr<CNamedMutex> m_updateMutex;
    std::atomic<bool> m_started{false};
};
