// A writer of a temporary in a process of its own, for tests of what writers leave behind: it
// makes a temporary of the file with CreateLockedTemporary and writes to it, then either is
// killed before its rename, as a save or an update killed at that moment is (nothing of it runs
// after the kill: the temporary stays, recorded, and its lock goes), or holds it until the test
// kills it; a save killed at its very rename; the calls a file system does not have refused to
// them, and a kill at a chosen call (seccomp filters). Beside it a folder on tmpfs, where
// temporaries are told apart by their marks (FileIdentity.h), an overlay file system mounted in a
// test's folder that can be mounted anew under another device number (as btrfs and overlayfs are
// at each boot), a loop-mounted file system whose power can be cut, a folder on bindfs (FUSE),
// and a recorder of what the file helpers report (FileReport.h). Header only, for tests.
#pragma once

#include "common/FileReplacement.h"
#include "common/FileReport.h"
#include "common/StringUtils.h"
#include "common/XmlDocument.h"
#include "platform/TestUser.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/ioctl.h>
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

// A call the kernel treats otherwise for this process from now on (a seccomp filter, which the
// process cannot drop again): every call of the number, or only those whose argument (its low 32
// bits) has any of the bits set, answered with the action (SECCOMP_RET_ERRNO | an errno, or
// SECCOMP_RET_KILL_PROCESS).
struct CSyscallRule
{
    long Number = -1;
    int Argument = -1; // -1: every call
    std::uint32_t Bits = 0;
    std::uint32_t Action = SECCOMP_RET_ALLOW;
};

// Installs the rules; false where they cannot be (not x86-64).
inline bool InstallSyscallRules(const std::vector<CSyscallRule>& rules)
{
#if defined(__x86_64__)
    std::vector<sock_filter> filter{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    for (const CSyscallRule& rule : rules)
    {
        const bool tested = rule.Argument >= 0;
        // To the next rule when the number differs: past the test of the argument and the action.
        const std::uint8_t toNext = tested ? 3 : 1;
        filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(rule.Number), 0, toNext));
        if (tested)
        {
            filter.push_back(BPF_STMT(
                BPF_LD | BPF_W | BPF_ABS,
                static_cast<std::uint32_t>(offsetof(seccomp_data, args) + sizeof(std::uint64_t) * rule.Argument)));
            filter.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, rule.Bits, 0, 1));
        }
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, rule.Action));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
    (void)rules;
    return false;
#endif
}

// Empty when a process can be given rules of calls here, otherwise why not: tried in a process of
// its own, which the rules would outlive otherwise.
inline std::string WhyNoSyscallRules()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(InstallSyscallRules({}) ? 0 : 1);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "no seccomp filter can be set here (x86-64 and a kernel with seccomp only)";
    return {};
}

// Makes the kernel refuse unnamed files (open and openat with O_TMPFILE) to this process from now
// on, with EOPNOTSUPP, as a file system without them answers (a FUSE file system, NFS). False
// where it cannot be set (not x86-64).
inline bool RefuseUnnamedFiles()
{
    constexpr std::uint32_t kUnnamed = __O_TMPFILE & ~O_DIRECTORY;
    constexpr std::uint32_t kRefused = SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA);
    return InstallSyscallRules({{__NR_openat, 2, kUnnamed, kRefused}, {__NR_open, 1, kUnnamed, kRefused}});
}

// Makes the kernel refuse renames without replacing (renameat2 with RENAME_NOREPLACE) to this
// process from now on, with EINVAL, as a FUSE file system that does not implement them answers
// (bindfs, sshfs). False where it cannot be set (not x86-64).
inline bool RefuseRenamesWithoutReplacing()
{
    return InstallSyscallRules(
        {{__NR_renameat2, 4, RENAME_NOREPLACE, SECCOMP_RET_ERRNO | (EINVAL & SECCOMP_RET_DATA)}});
}

// Kills this process at its first call of any of these numbers, before the call does anything: as
// a kill, or a power cut, at that very moment would. Its death leaves no core file.
inline bool KillAtCalls(const std::vector<long>& numbers)
{
    std::vector<CSyscallRule> rules;
    for (const long number : numbers)
        rules.push_back({number, -1, 0, SECCOMP_RET_KILL_PROCESS});
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && InstallSyscallRules(rules);
}

// What a writer's kernel refuses, as a file system without it does.
struct CRefusedCalls
{
    // Unnamed files (O_TMPFILE), with EOPNOTSUPP; see RefuseUnnamedFiles.
    bool UnnamedFiles = false;
    // Renames without replacing (RENAME_NOREPLACE), with EINVAL; see RefuseRenamesWithoutReplacing.
    bool RenamesWithoutReplacing = false;
};

class CTemporaryWriter
{
public:
    enum class EEnd
    {
        KilledBeforeItsRename,
        HoldsUntilKilled,
        // Killed at its first unlink, before the unlink does anything: where its record is made by
        // name and linked into place (renames without replacing refused), between the link and
        // the removal of the record's first name. It reports nothing then: Path() is empty.
        KilledAtItsFirstUnlink,
    };

    // asNobody: the writer runs as the user nobody (the test must run as root).
    CTemporaryWriter(const std::filesystem::path& file, const std::string& infix, EEnd end, bool asNobody = false,
                     CRefusedCalls refused = {})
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
            if ((refused.UnnamedFiles && !RefuseUnnamedFiles()) ||
                (refused.RenamesWithoutReplacing && !RefuseRenamesWithoutReplacing()) ||
                (end == EEnd::KilledAtItsFirstUnlink && !KillAtCalls({__NR_unlink, __NR_unlinkat})))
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
        if (end != EEnd::HoldsUntilKilled)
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

// Saves a small XML document over the file in a process of its own that is killed at its rename,
// before the rename does anything, as a save killed (or cut short by a power cut) at that moment
// is: its temporary stays, written and synced, and nothing of the save runs after. True when it
// was killed there.
inline bool SaveKilledAtItsRename(const std::filesystem::path& file)
{
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        if (!KillAtCalls({__NR_rename, __NR_renameat, __NR_renameat2}))
            ::_exit(1);
        TiXmlDocument document;
        document.LinkEndChild(new TiXmlElement("New"));
        ::_exit(SaveXmlFile(document, Utf8ToWide(file.string()).c_str(), true, false) ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return false;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS;
}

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

// A file system of its own in an image file under the test's folder, loop-mounted at "mounted"
// there, whose power can be cut: ext4 with blocks of 1 KiB or 4 KiB (mkfs.ext4, e2fsprogs), or
// XFS (mkfs.xfs, xfsprogs). The loop device is the one mount finds free and goes with the mount
// (autoclear), so that tests running at once (ctest -j, two trees) each have their own and none
// is left behind: unmounted at the end on every path. Where it cannot be made (not root, no such
// tool or file system) Why() says why and Path() is empty.
class LoopFileSystem
{
public:
    enum class EKind
    {
        Ext4With1KiBBlocks,
        Ext4With4KiBBlocks,
        Xfs,
    };

    LoopFileSystem(const std::filesystem::path& folder, EKind kind) : m_folder(folder), m_kind(kind)
    {
        if (::geteuid() != 0)
        {
            m_why = "only root can mount a file system";
            return;
        }
        std::error_code error;
        std::filesystem::create_directories(folder / "mounted", error);
        const bool xfs = kind == EKind::Xfs;
        const char* tool = xfs ? "mkfs.xfs" : "mkfs.ext4";
        if (::access((std::string("/usr/sbin/") + tool).c_str(), X_OK) != 0 &&
            ::access((std::string("/sbin/") + tool).c_str(), X_OK) != 0)
        {
            m_why = std::string(tool) + " is not installed (" + (xfs ? "xfsprogs" : "e2fsprogs") + ")";
            return;
        }
        // XFS takes no less than 300 MiB; the image is sparse.
        const std::string image = (folder / "image").string();
        const std::string make =
            "truncate -s " + std::string(xfs ? "320M" : "32M") + " '" + image + "' && PATH=/usr/sbin:/sbin:$PATH " +
            (xfs ? "mkfs.xfs -q -f '" + image + "'"
                 : "mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 -b " +
                       std::string(kind == EKind::Ext4With1KiBBlocks ? "1024" : "4096") + " '" + image + "'") +
            " >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0)
        {
            m_why = std::string(tool) + " cannot make a file system here";
            return;
        }
        if (!mount())
            m_why = std::string(xfs ? "xfs" : "ext4") + " cannot be loop-mounted here";
    }
    ~LoopFileSystem()
    {
        if (m_mounted && ::umount2((m_folder / "mounted").c_str(), 0) != 0)
            ::umount2((m_folder / "mounted").c_str(), MNT_DETACH);
    }
    LoopFileSystem(const LoopFileSystem&) = delete;
    LoopFileSystem& operator=(const LoopFileSystem&) = delete;

    // The mounted folder; empty when not mounted.
    std::filesystem::path Path() const { return m_mounted ? m_folder / "mounted" : std::filesystem::path(); }
    const std::string& Why() const { return m_why; }

    // Puts everything written so far on the device (syncfs).
    bool Flush() const
    {
        const int fd = ::open(Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool done = fd >= 0 && ::syncfs(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        return done;
    }

    // Cuts the power: the file system stops at once, and what it had not put on its device by then
    // never gets there; its journal is not flushed either. ext4's EXT4_IOC_SHUTDOWN and XFS's
    // XFS_IOC_GOINGDOWN (the same request) with their flag for that (NOLOGFLUSH).
    bool CutPower() const
    {
        constexpr unsigned long kShutdown = _IOR('X', 125, std::uint32_t);
        constexpr std::uint32_t kWithoutFlushingTheLog = 2;
        std::uint32_t flags = kWithoutFlushingTheLog;
        const int fd = ::open(Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool done = fd >= 0 && ::ioctl(fd, kShutdown, &flags) == 0;
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        errno = error;
        return done;
    }

    // Unmounts it and mounts it again, as the next boot does: the journal is replayed.
    bool MountAgain()
    {
        if (!m_mounted || ::umount2((m_folder / "mounted").c_str(), 0) != 0)
            return false;
        m_mounted = false;
        return mount();
    }

private:
    bool mount()
    {
        const std::string command = "mount -t " + std::string(m_kind == EKind::Xfs ? "xfs" : "ext4") + " -o loop '" +
                                    (m_folder / "image").string() + "' '" + (m_folder / "mounted").string() +
                                    "' 2>/dev/null";
        m_mounted = std::system(command.c_str()) == 0;
        return m_mounted;
    }

    std::filesystem::path m_folder;
    EKind m_kind;
    std::string m_why;
    bool m_mounted = false;
};

// A folder mirrored by bindfs (a FUSE file system) at "mounted" under the test's folder, as a
// station's data folder may be: it has no unnamed files (O_TMPFILE) and no renames without
// replacing, and libfuse keeps a file unlinked while open under a hidden name of its own
// (".fuse_hidden...") until it is closed. Unmounted at the end (its daemon goes with it). Where it
// cannot be mounted (not root, bindfs not installed, no /dev/fuse) Why() says why and Path() is
// empty.
class BindfsFolder
{
public:
    explicit BindfsFolder(const std::filesystem::path& folder) : m_folder(folder)
    {
        if (::geteuid() != 0)
        {
            m_why = "only root can mount a FUSE file system for others";
            return;
        }
        if (::access("/usr/bin/bindfs", X_OK) != 0)
        {
            m_why = "bindfs is not installed";
            return;
        }
        std::error_code error;
        std::filesystem::create_directories(folder / "source", error);
        std::filesystem::create_directories(folder / "mounted", error);
        const std::string command = "/usr/bin/bindfs '" + (folder / "source").string() + "' '" +
                                    (folder / "mounted").string() + "' >/dev/null 2>&1";
        m_mounted = std::system(command.c_str()) == 0;
        if (!m_mounted)
            m_why = "bindfs cannot mount here (no /dev/fuse?)";
    }
    ~BindfsFolder()
    {
        if (m_mounted && ::umount2((m_folder / "mounted").c_str(), 0) != 0)
            ::umount2((m_folder / "mounted").c_str(), MNT_DETACH);
    }
    BindfsFolder(const BindfsFolder&) = delete;
    BindfsFolder& operator=(const BindfsFolder&) = delete;

    std::filesystem::path Path() const { return m_mounted ? m_folder / "mounted" : std::filesystem::path(); }
    const std::string& Why() const { return m_why; }

private:
    std::filesystem::path m_folder;
    std::string m_why;
    bool m_mounted = false;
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
