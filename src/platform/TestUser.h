// Running part of a test as the unprivileged user "nobody", to see what a station owner sees who
// runs the client as an ordinary user: files and folders that user may not write. Only root can
// change user; where the tests run as anybody else they skip with WhyNotAsNobody()'s reason.
// Header only, for tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace MoxPlatform::Testing
{

struct TestUser
{
    uid_t uid = 0;
    gid_t gid = 0;
};

// The user "nobody" with its primary group; uid 0 when the system has no such user.
inline TestUser Nobody()
{
    const passwd* entry = ::getpwnam("nobody");
    return entry != nullptr ? TestUser{entry->pw_uid, entry->pw_gid} : TestUser{};
}

// Empty when the test may act as nobody, otherwise why it cannot.
inline std::string WhyNotAsNobody()
{
    if (::geteuid() != 0)
        return "only root can run part of a test as another user";
    if (Nobody().uid == 0)
        return "the system has no user \"nobody\"";
    return {};
}

// Runs body in a forked child as nobody (its primary group, no supplementary groups) and answers
// the child's exit status: body's result (0 to 255), 254 when the child could not change user,
// or 1000 + the signal that ended it. Keep body to plain work on files: the child is a copy of
// a possibly multi-threaded process, and exits without running destructors or exit handlers.
inline int RunAsNobody(const std::function<int()>& body)
{
    const TestUser nobody = Nobody();
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody.gid) != 0 || ::setuid(nobody.uid) != 0)
            ::_exit(254);
        ::_exit(body() & 0xFF);
    }
    if (pid < 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
    {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// The command that runs a program as nobody in place of the caller (util-linux's setpriv); the
// program and its arguments follow.
inline std::vector<std::string> AsNobodyCommand()
{
    const TestUser nobody = Nobody();
    return {"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody.uid), "--regid=" + std::to_string(nobody.gid),
            "--clear-groups", "--"};
}

// Gives the path, and everything under it when it is a folder, to nobody.
inline void GiveToNobody(const std::filesystem::path& path)
{
    const TestUser nobody = Nobody();
    ::lchown(path.c_str(), nobody.uid, nobody.gid);
    if (std::filesystem::is_directory(path) && !std::filesystem::is_symlink(path))
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
            ::lchown(entry.path().c_str(), nobody.uid, nobody.gid);
}

// A copy of a program in the folder, executable by everyone: the build tree may lie where nobody
// cannot reach it (a checkout under root's home).
inline std::filesystem::path CopyProgramForNobody(const std::filesystem::path& program,
                                                  const std::filesystem::path& folder)
{
    const std::filesystem::path copy = folder / program.filename();
    std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
    return copy;
}

// The leak checker of the sanitizer build reads the suppressions file that LSAN_OPTIONS names and
// stops the program when it cannot: the file copied into the folder for nobody to read, and the
// "LSAN_OPTIONS=..." entry that names the copy; empty when LSAN_OPTIONS names no file.
inline std::string LeakSuppressionsForNobody(const std::filesystem::path& folder)
{
    const char* options = std::getenv("LSAN_OPTIONS");
    const std::string key = "suppressions=";
    const std::string text = options != nullptr ? options : "";
    const size_t at = text.find(key);
    if (at == std::string::npos)
        return {};
    const size_t end = text.find(':', at);
    const std::string file =
        text.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
    const std::filesystem::path copy = folder / "lsan.supp";
    std::error_code error;
    std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing, error);
    std::filesystem::permissions(copy,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_read | std::filesystem::perms::others_read,
                                 error);
    return "LSAN_OPTIONS=" + text.substr(0, at) + key + copy.string() +
           (end == std::string::npos ? std::string() : text.substr(end));
}

} // namespace MoxPlatform::Testing
