// A writer of a temporary in a process of its own, for tests of what writers leave behind: it
// makes a temporary of the file with CreateLockedTemporary and writes to it, then either is
// killed before its rename, as a save or an update killed at that moment is (nothing of it runs
// after the kill: the temporary stays, recorded, and its lock goes), or holds it until the test
// kills it. Beside it a folder on tmpfs, where temporaries are told apart by their marks
// (FileIdentity.h). Header only, for tests.
#pragma once

#include "common/FileReplacement.h"
#include "platform/TestUser.h"

#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <linux/magic.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace MoxCommonTesting
{

class CTemporaryWriter
{
public:
    enum class EEnd
    {
        KilledBeforeItsRename,
        HoldsUntilKilled,
    };

    // asNobody: the writer runs as the user nobody (the test must run as root).
    CTemporaryWriter(const std::filesystem::path& file, const std::string& infix, EEnd end, bool asNobody = false)
    {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::close(pipe[0]);
            const MoxPlatform::Testing::TestUser nobody = MoxPlatform::Testing::Nobody();
            if (asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(nobody.gid) != 0 || ::setuid(nobody.uid) != 0))
                ::_exit(1);
            CLockedTemporary temporary = CreateLockedTemporary(file.string(), infix);
            const std::string report =
                (temporary.IsOpen() ? temporary.Path() : std::string()) + (temporary.IsRecorded() ? "+" : "-") + "\n";
            if (temporary.IsOpen())
                (void)!::write(temporary.Descriptor(), "left", 4);
            (void)!::write(pipe[1], report.data(), report.size());
            while (end == EEnd::HoldsUntilKilled)
                ::pause();
            ::kill(::getpid(), SIGKILL);
        }
        ::close(pipe[1]);
        std::string report;
        char c = 0;
        pollfd wait{pipe[0], POLLIN, 0};
        while (::poll(&wait, 1, 10000) == 1 && ::read(pipe[0], &c, 1) == 1 && c != '\n')
            report.push_back(c);
        ::close(pipe[0]);
        if (!report.empty())
        {
            m_recorded = report.back() == '+';
            m_path = report.substr(0, report.size() - 1);
        }
        if (end == EEnd::KilledBeforeItsRename)
            Kill();
    }
    ~CTemporaryWriter() { Kill(); }
    CTemporaryWriter(const CTemporaryWriter&) = delete;
    CTemporaryWriter& operator=(const CTemporaryWriter&) = delete;

    // The temporary's path; empty when none was made.
    const std::string& Path() const { return m_path; }
    // Whether it was noted in its record.
    bool Recorded() const { return m_recorded; }
    void Kill()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    std::string m_path;
    bool m_recorded = false;
};

// A folder on tmpfs (/dev/shm), which gives no inode generation, removed with everything in it at
// the end; none (an empty path) where /dev/shm is not tmpfs.
class TmpfsFolder
{
public:
    TmpfsFolder()
    {
        struct statfs fs
        {};
        std::string pattern = "/dev/shm/mox-test-XXXXXX";
        if (::statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS_MAGIC && ::mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~TmpfsFolder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    TmpfsFolder(const TmpfsFolder&) = delete;
    TmpfsFolder& operator=(const TmpfsFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace MoxCommonTesting
