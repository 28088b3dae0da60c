#pragma once
// The named mutex that orders two instances of the client across a restart: an advisory lock
// (flock) on a lock file named from the mutex name. An instance that restarts itself holds it
// until its application object is gone; the new instance waits for it in process entry.
//
// The lock belongs to the open file, not to a thread, so it stays held whichever thread took it
// until Release or destruction. The file is opened O_CLOEXEC (and children get only descriptors
// 0 to 2), so a started instance never inherits the lock. Two objects of the same name in one
// process exclude each other like two processes do.

#include <cstdint>
#include <string>

// "Global\" followed by the executable path with every backslash turned into a slash.
std::wstring MakeInstanceMutexName(const std::wstring& executablePath);

// The lock file standing for a mutex name: "MoxDisplayClient-<64-bit FNV-1a of the name's UTF-8,
// in hex>.lock" (a path may be longer than a file name may be, and holds slashes) in
// $XDG_RUNTIME_DIR, the user's private run-time folder, else in the temporary folder.
std::string NamedMutexLockFilePath(const std::wstring& name);

class CNamedMutex
{
public:
    // Opens (creating when missing) the lock file; the mutex is not taken.
    explicit CNamedMutex(const std::wstring& name);
    // Releases the mutex when held and closes the file.
    ~CNamedMutex();
    CNamedMutex(const CNamedMutex&) = delete;
    CNamedMutex& operator=(const CNamedMutex&) = delete;

    // False when the lock file could not be opened; GetError tells why (a Win32 code).
    bool IsOpen() const { return m_fd >= 0; }
    std::uint32_t GetError() const { return m_error; }
    const std::string& GetPath() const { return m_path; }

    // Waits without time-out until the mutex is ours. True at once when already held.
    bool Wait();
    // Takes the mutex only when it is free.
    bool TryWait();
    void Release();
    bool IsHeld() const { return m_held; }

private:
    bool lock(bool wait);

    std::string m_path;
    int m_fd = -1;
    bool m_held = false;
    std::uint32_t m_error = 0;
};
