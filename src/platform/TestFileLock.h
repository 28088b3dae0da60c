// A process of its own that holds an exclusive flock on a file until it is killed, as a writer
// holds the temporary it is writing: util-linux's flock, which becomes the waiting program itself
// (--no-fork), so that the lock goes exactly when the process is killed. Header only, for tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fcntl.h>

extern char** environ;

namespace MoxPlatform::Testing
{

// Whether some open file of any process holds the file's lock (ours cannot be had at once).
inline bool IsFileLocked(const std::filesystem::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

class FileLockHolder
{
public:
    // Creates the file when it is missing; Held() tells whether the lock was taken within 10 s.
    explicit FileLockHolder(const std::filesystem::path& file)
    {
        std::vector<std::string> arguments{"/usr/bin/flock", "--no-fork",      "--exclusive",
                                           file.string(),    "/usr/bin/sleep", "600"};
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        {
            m_pid = -1;
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(m_held = IsFileLocked(file)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~FileLockHolder() { Kill(); }
    FileLockHolder(const FileLockHolder&) = delete;
    FileLockHolder& operator=(const FileLockHolder&) = delete;

    bool Held() const { return m_held; }
    // Ends the holder as a killed writer ends: the kernel drops its lock.
    void Kill()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        m_held = false;
    }

private:
    pid_t m_pid = -1;
    bool m_held = false;
};

} // namespace MoxPlatform::Testing
