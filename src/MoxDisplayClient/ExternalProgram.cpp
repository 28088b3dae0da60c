#include "MoxDisplayClient/ExternalProgram.h"

#include "MoxLogManager/LogMessage.h"
#include "common/CommandLine.h"
#include "common/Process.h"
#include "common/StringUtils.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// "scheme:" as RFC 3986 §3.1 spells a scheme; one letter would be a Windows drive, not a URL.
bool IsUrl(const std::string& name)
{
    const size_t colon = name.find(':');
    if (colon == std::string::npos || colon < 2)
        return false;
    for (size_t i = 0; i < colon; ++i)
    {
        const char c = name[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!(letter || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))))
            return false;
    }
    return true;
}

bool IsExecutableFile(const std::string& path)
{
    struct stat info
    {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool Exists(const std::string& path)
{
    struct stat info
    {};
    return ::stat(path.c_str(), &info) == 0;
}

// Whether PATH holds an executable file of that name, as posix_spawnp will look for it.
bool FoundInPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/bin:/usr/bin";
    size_t start = 0;
    for (;;)
    {
        const size_t end = folders.find(':', start);
        std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (folder.empty())
            folder = '.';
        if (IsExecutableFile(folder + "/" + name))
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

} // namespace

CExternalProgramLaunch PlanExternalProgram(const std::wstring& applicationName, const std::wstring& commandLine)
{
    const std::string name = WideToUtf8(applicationName);
    bool document = false;
    if (IsUrl(name) && !Exists(name))
        document = true;
    else if (name.find('/') != std::string::npos)
        document = Exists(name) && !IsExecutableFile(name);
    else if (!name.empty() && !FoundInPath(name))
        document = Exists(name);

    CExternalProgramLaunch launch;
    launch.IsDocument = document;
    if (document)
    {
        launch.File = "xdg-open";
        launch.Arguments = {"xdg-open", name};
        return launch;
    }
    launch.File = name;
    launch.Arguments.push_back(name);
    for (const std::wstring& argument : SplitArgumentText(commandLine))
        launch.Arguments.push_back(WideToUtf8(argument));
    return launch;
}

bool RunExternalProgram(const std::wstring& applicationName, const std::wstring& commandLine)
{
    const CExternalProgramLaunch launch = PlanExternalProgram(applicationName, commandLine);
    uint32_t error = 0;
    if (RunProgramArguments(launch.File, launch.Arguments, error))
        return true;
    MOX_LOG(LogLevelCritical, L"External program command failed, error=%#x, application name='%s', command line='%s'",
            error, applicationName, commandLine);
    return false;
}
