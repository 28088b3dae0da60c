// A writer of a temporary in a process of its own, for tests of what writers leave behind: it
// makes a temporary of the file with CreateLockedTemporary and writes to it, then either is
// killed before its rename, as a save or an update killed at that moment is (nothing of it runs
// after the kill: the temporary stays, recorded, and its lock goes), or holds it until the test
// kills it. Beside it a folder on tmpfs, where temporaries are told apart by their marks
// (FileIdentity.h), an overlay file system mounted in a test's folder that can be mounted anew
// under another device number (as btrfs and overlayfs are at each boot), and a recorder of what
// the file helpers report (FileReport.h). Header only, for tests.
#pragma once

#include "common/FileReplacement.h"
#include "common/FileReport.h"
#include "platform/TestUser.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <vector>

#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/magic.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace MoxCommonTesting
{

// Makes the kernel refuse unnamed files (open and openat with O_TMPFILE) to this process from now
// on, with EOPNOTSUPP, as a file system without them answers (a FUSE file system, NFS): a seccomp
// filter, which the process cannot drop again. False where it cannot be set (not x86-64).
inline bool RefuseUnnamedFiles()
{
#if defined(__x86_64__)
    // The flags are the third argument of openat and the second of open; their low 32 bits.
    constexpr std::uint32_t kUnnamed = __O_TMPFILE & ~O_DIRECTORY;
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 1),
        BPF_JUMP(BPF_JMP | BPF_JA, 3, 0, 0), // to the flags of openat
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_open, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JA, 1, 0, 0), // past the flags of openat
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kUnnamed, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
    return false;
#endif
}

class CTemporaryWriter
{
public:
    enum class EEnd
    {
        KilledBeforeItsRename,
        HoldsUntilKilled,
    };

    // asNobody: the writer runs as the user nobody (the test must run as root).
    // withoutUnnamedFiles: the writer's kernel refuses unnamed files (O_TMPFILE) as a file system
    // without them does (EOPNOTSUPP); see RefuseUnnamedFiles.
    CTemporaryWriter(const std::filesystem::path& file, const std::string& infix, EEnd end, bool asNobody = false,
                     bool withoutUnnamedFiles = false)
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
            if (withoutUnnamedFiles && !RefuseUnnamedFiles())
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

// A file system mounted in "mounted" under the test's folder that can be mounted anew under
// another device number, as btrfs and overlayfs are at each boot; unmounted at the end:
//  - Overlay: an overlay (as a kiosk's root often is: a read-only image and a writable layer),
//    its layers beside it. The upper layer lies on the folder's file system, so an overlay over
//    ext4 gives files no inode generation and ext4's room for their extended attributes.
//  - Btrfs: a loop-mounted btrfs image, where mkfs.btrfs is installed.
// Where it cannot be mounted (not root, no such file system, no mkfs.btrfs) Why() says why and
// Path() is empty.
class RemountableFileSystem
{
public:
    enum class EKind
    {
        Overlay,
        Btrfs,
    };

    RemountableFileSystem(const std::filesystem::path& folder, EKind kind) : m_folder(folder), m_kind(kind)
    {
        if (::geteuid() != 0)
        {
            m_why = "only root can mount a file system";
            return;
        }
        std::error_code error;
        for (const char* layer : {"lower", "upper", "work", "mounted"})
            std::filesystem::create_directories(folder / layer, error);
        if (kind == EKind::Btrfs)
        {
            const std::string image = (folder / "btrfs.img").string();
            if (::access("/usr/sbin/mkfs.btrfs", X_OK) != 0 && ::access("/sbin/mkfs.btrfs", X_OK) != 0)
            {
                m_why = "mkfs.btrfs is not installed (btrfs-progs)";
                return;
            }
            const std::string make = "truncate -s 160M '" + image + "' && PATH=/usr/sbin:/sbin:$PATH mkfs.btrfs -q '" +
                                     image + "' >/dev/null 2>&1";
            if (std::system(make.c_str()) != 0)
            {
                m_why = "mkfs.btrfs cannot make a file system here";
                return;
            }
        }
        if (!mount())
            m_why = std::string(kind == EKind::Btrfs ? "btrfs" : "overlay") + " cannot be mounted here";
    }
    ~RemountableFileSystem()
    {
        if (m_mounted)
            ::umount2((m_folder / "mounted").c_str(), MNT_DETACH);
        for (const std::filesystem::path& spacer : m_spacers)
            ::umount2(spacer.c_str(), MNT_DETACH);
    }
    RemountableFileSystem(const RemountableFileSystem&) = delete;
    RemountableFileSystem& operator=(const RemountableFileSystem&) = delete;

    // The mounted folder; empty when not mounted.
    std::filesystem::path Path() const { return m_mounted ? m_folder / "mounted" : std::filesystem::path(); }
    const std::string& Why() const { return m_why; }
    dev_t Device() const
    {
        struct stat st
        {};
        return m_mounted && ::stat(Path().c_str(), &st) == 0 ? st.st_dev : 0;
    }

    // Unmounts it and mounts it again, as a reboot does, under another device number: the kernel
    // gives a file system mounted anew the lowest free number, so a small tmpfs is mounted first
    // in the old one's place, and more while the number comes back the same. False when it
    // cannot be done.
    bool MountAnewUnderAnotherDevice()
    {
        const dev_t before = Device();
        if (!m_mounted || ::umount2((m_folder / "mounted").c_str(), 0) != 0)
            return false;
        m_mounted = false;
        for (int spacer = 0; spacer < 16; ++spacer)
        {
            const std::filesystem::path path = m_folder / ("spacer-" + std::to_string(m_spacers.size()));
            std::error_code error;
            std::filesystem::create_directories(path, error);
            if (::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k") != 0)
                return false;
            m_spacers.push_back(path);
            if (!mount())
                return false;
            if (Device() != before)
                return true;
            ::umount2((m_folder / "mounted").c_str(), 0);
            m_mounted = false;
        }
        return false;
    }

private:
    bool mount()
    {
        const std::filesystem::path target = m_folder / "mounted";
        if (m_kind == EKind::Btrfs)
        {
            const std::string command =
                "mount -o loop '" + (m_folder / "btrfs.img").string() + "' '" + target.string() + "' 2>/dev/null";
            m_mounted = std::system(command.c_str()) == 0;
            return m_mounted;
        }
        const std::string options = "lowerdir=" + (m_folder / "lower").string() +
                                    ",upperdir=" + (m_folder / "upper").string() +
                                    ",workdir=" + (m_folder / "work").string();
        m_mounted = ::mount("overlay", target.c_str(), "overlay", 0, options.c_str()) == 0;
        return m_mounted;
    }

    std::filesystem::path m_folder;
    EKind m_kind;
    std::string m_why;
    bool m_mounted = false;
    std::vector<std::filesystem::path> m_spacers;
};

// Collects what the file helpers report while it lives (one at a time).
class FileReportRecorder
{
public:
    FileReportRecorder()
    {
        Texts().clear();
        SetFileReportCallback(&record);
    }
    ~FileReportRecorder() { SetFileReportCallback(nullptr); }
    FileReportRecorder(const FileReportRecorder&) = delete;
    FileReportRecorder& operator=(const FileReportRecorder&) = delete;

    std::vector<std::wstring> Reports() const
    {
        std::lock_guard<std::mutex> lock(Lock());
        return Texts();
    }
    // How many reports hold the text.
    std::size_t Count(const std::wstring& part) const
    {
        std::size_t count = 0;
        for (const std::wstring& text : Reports())
            count += text.find(part) != std::wstring::npos ? 1 : 0;
        return count;
    }

private:
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::vector<std::wstring>& Texts()
    {
        static std::vector<std::wstring> texts;
        return texts;
    }
    static void record(const std::wstring& text)
    {
        std::lock_guard<std::mutex> lock(Lock());
        Texts().push_back(text);
    }
};

} // namespace MoxCommonTesting
