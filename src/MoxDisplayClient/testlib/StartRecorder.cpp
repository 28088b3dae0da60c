// A program for the restart and update tests. It carries our version note (so it passes as a
// client installation) and, each time it starts, appends one line to the file named by
// $MOX_RECORD_FILE: its working folder, each argument in brackets, and how many descriptors
// above 2 it was given.
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    const char* file = std::getenv("MOX_RECORD_FILE");
    if (file == nullptr)
        return 2;
    std::string line = "cwd=";
    char folder[4096];
    if (::getcwd(folder, sizeof folder) != nullptr)
        line += folder;
    line += " args=";
    for (int i = 1; i < argc; ++i)
        line += '[' + std::string(argv[i]) + ']';
    int extra = 0;
    if (DIR* fds = ::opendir("/proc/self/fd"))
    {
        while (const dirent* entry = ::readdir(fds))
        {
            const int fd = std::atoi(entry->d_name);
            if (fd > 2 && fd != ::dirfd(fds))
                ++extra;
        }
        ::closedir(fds);
    }
    line += " fds=" + std::to_string(extra) + "\n";
    const int out = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0)
        return 3;
    const bool written = ::write(out, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(out);
    return written ? 0 : 4;
}
