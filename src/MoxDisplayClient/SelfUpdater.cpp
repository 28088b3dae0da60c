/*
 * Replaces the running executable with a received body and starts the new file.
 * InstallClientUpdate takes the instance mutex through GetExecutablePath, vets the body, and
 * writes it to a locked temporary beside the executable. It then gives the old file a second .bak
 * name, renames the temporary over the path and calls RestartApplication. That starts the path
 * with the original arguments and asks the application to close. Once an instance has been
 * started, m_started makes each later install or restart start nothing.
 */
#include "MoxDisplayClient/SelfUpdater.h"

#include "MoxDisplayClient/ClientInstallation.h"
#include "MoxLogManager/LogMessage.h"
#include "common/FileReplacement.h"
#include "common/FileUtils.h"
#include "common/FileVersionInfo.h"
#include "common/Process.h"
#include "common/StringUtils.h"
#include "platform/Win32Error.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// The new executable is written to "<executable>.new-XXXXXX".
const std::string kUpdateTemporaryInfix = ".new-";

// Loops until every byte is written: a short write advances the data (4096 of 10000 leaves 5904),
// EINTR retries, and a zero return becomes EIO so the loop cannot spin.
bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
        {
            errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

CSelfUpdater::CSelfUpdater(std::wstring executablePath, std::vector<std::string> arguments,
                           std::function<void()> closeApplication)
    : m_executablePath(std::move(executablePath)), m_arguments(std::move(arguments)),
      m_closeApplication(std::move(closeApplication))
{}

CSelfUpdater::~CSelfUpdater() = default;

std::wstring CSelfUpdater::GetBackupPath(const std::wstring& executablePath)
{
    return executablePath + L".bak";
}

std::wstring CSelfUpdater::GetExecutablePath()
{
    // The mutex is waited for only on the first call and then kept in m_updateMutex for the
    // updater's lifetime; an empty path takes no mutex.
    if (!m_executablePath.empty() && !m_updateMutex)
    {
        m_updateMutex = std::make_unique<CNamedMutex>(MakeInstanceMutexName(m_executablePath));
        m_updateMutex->Wait();
    }
    return m_executablePath;
}

bool CSelfUpdater::InstallClientUpdate(const std::string& body)
{
    const std::wstring path = GetExecutablePath();
    if (path.empty())
    {
        MOX_LOG(LogLevelCritical, L"Failed to find currently running executable");
        return false;
    }
    // Refused once a new instance has been started, since the file at the path is already the one
    // that instance runs.
    if (m_started.load())
    {
        MOX_LOG(LogLevelCritical, L"A new instance has already been started; client installation ignored");
        return false;
    }
    const ClientInstallationCheck check = CheckClientInstallation(body);
    if (check != ClientInstallationCheck::Accepted)
    {
        MOX_LOG(LogLevelCritical, L"Client installation refused (%d bytes): %s", body.size(),
                DescribeClientInstallationCheck(check));
        return false;
    }
    {
        // Removed again, unless renamed into place, when it goes.
        CLockedTemporary temporary;
        if (!writeNewExecutable(path, body, temporary) || !replaceExecutable(path, temporary))
            return false;
    }
    // Reached only when both steps succeeded; a failure in either leaves the old executable at the
    // path and starts nothing.
    return RestartApplication();
}

bool CSelfUpdater::writeNewExecutable(const std::wstring& path, const std::string& body, CLockedTemporary& temporary)
{
    // Beside the executable, so the final rename stays within one file system; locked until it
    // has been renamed, so that a starting instance takes it for abandoned only once we are gone.
    const std::string executable = WideToUtf8(path);
    temporary = CreateLockedTemporary(executable, kUpdateTemporaryInfix);
    if (!temporary.IsOpen())
    {
        MOX_LOG(LogLevelCritical, L"Failed to open file '%s' for writing",
                Utf8ToWide(executable + kUpdateTemporaryInfix + "XXXXXX"));
        return false;
    }
    const int fd = temporary.Descriptor();
    struct stat old
    {};
    // Keeps the old file's permission bits and adds owner read and execute, e.g. 0644 gives 0744;
    // 0755 when the old file cannot be stat'ed.
    const mode_t mode = ::stat(executable.c_str(), &old) == 0 ? (old.st_mode & 0777) | 0500 : 0755;
    // Keeps the first failure's errno; later steps are skipped, but Close still runs on every
    // path.
    int error = 0;
    if (::fchmod(fd, mode) != 0)
        error = errno;
    if (error == 0 && !WriteAll(fd, body.data(), body.size()))
        error = errno;
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (!temporary.Close() && error == 0)
        error = errno;
    if (error != 0)
    {
        MOX_LOG(LogLevelCritical, L"Failed to write file '%s' : %d", Utf8ToWide(temporary.Path()),
                Win32ErrorFromErrno(error));
        return false;
    }
    // Read back what the disk holds now, not what we meant to write.
    const CFileVersionInfo written(Utf8ToWide(temporary.Path()).c_str());
    std::wstring name;
    // Only a file whose InternalName reads MoxDisplayClient is accepted; a note that cannot be
    // read fails as well.
    if (!written.GetStringValue(name, L"InternalName") || name != L"MoxDisplayClient")
    {
        MOX_LOG(LogLevelCritical, L"Failed to write file '%s' : the written file has no version note of ours",
                Utf8ToWide(temporary.Path()));
        return false;
    }
    return true;
}

bool CSelfUpdater::replaceExecutable(const std::wstring& path, CLockedTemporary& temporary)
{
    const std::string target = WideToUtf8(path);
    const std::wstring backup = GetBackupPath(path);
    const std::string backupPath = WideToUtf8(backup);
    // The old executable keeps a second name; the path itself is never without a file.
    if ((::unlink(backupPath.c_str()) != 0 && errno != ENOENT) || ::link(target.c_str(), backupPath.c_str()) != 0)
    {
        MOX_LOG(LogLevelCritical, L"Failed to copy old executable to %s : %d", backup, Win32ErrorFromErrno(errno));
        return false;
    }
    // The temporary takes the path while the old file stays reachable as .bak; if this fails, the
    // path still holds the old executable.
    if (!temporary.RenameOver(target))
    {
        MOX_LOG(LogLevelCritical, L"Failed to move the new executable to '%s' : %d", path, Win32ErrorFromErrno(errno));
        return false;
    }
    // A failed folder sync is only logged: the new file is already in place, so the install counts
    // as done.
    if (const int error = SyncFolderOf(target); error != 0)
        MOX_LOG(LogLevelCritical, L"Failed to sync folder '%s' : %d", GetDirectoryName(path),
                Win32ErrorFromErrno(error));
    return true;
}

void CSelfUpdater::RemoveAbandonedUpdates() const
{
    // Leftovers are named after the executable plus kUpdateTemporaryInfix; with an empty path
    // there is nothing to look for.
    if (!m_executablePath.empty())
        RemoveAbandonedTemporaries(WideToUtf8(m_executablePath), kUpdateTemporaryInfix);
}

bool CSelfUpdater::RestartApplication()
{
    const std::wstring path = GetExecutablePath();
    if (path.empty())
    {
        MOX_LOG(LogLevelCritical, L"Failed to find currently running executable");
        return false;
    }
    if (m_started.load())
    {
        MOX_LOG(LogLevelCritical, L"A new instance has already been started; restart ignored");
        // Counts as success, unlike InstallClientUpdate's refusal, because a new instance is
        // already running.
        return true;
    }
    uint32_t error = 0;
    if (!RunProgramArguments(WideToUtf8(path), m_arguments, error))
    {
        MOX_LOG(LogLevelCritical, L"Failed to start new process : %d", error);
        return false;
    }
    // Set only after a successful start, so a failed start can be tried again.
    m_started.store(true);
    // The callback is optional; without one, the running application is not asked to close.
    if (m_closeApplication)
        m_closeApplication();
    return true;
}
