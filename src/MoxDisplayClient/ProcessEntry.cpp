/*
 * Runs a client process from main to exit. The executable's path is read, the instance mutex is
 * waited for, and the file's version is compared with the running one, which may hand the start to
 * a newer file. The command line then fixes the data root, whose Log/ and Data/ folders are
 * created and checked. The crash reporter and log manager are set up around the application step
 * and torn down in reverse order. One startFailure text, filled before or by the application step,
 * decides the exit status and the report.
 */
#include "MoxDisplayClient/ProcessEntry.h"

#include "MoxDisplayClient/CrashReporter.h"
#include "MoxDisplayClient/NamedMutex.h"
#include "MoxDisplayClient/ProductFolders.h"
#include "MoxDisplayClient/StartFailure.h"
#include "MoxLogManager/LogManager.h"
#include "MoxLogManager/LogMessage.h"
#include "common/ComInitializer.h"
#include "common/FileUtils.h"
#include "common/FileVersionInfo.h"
#include "common/Process.h"
#include "common/StringUtils.h"

#include <memory>

std::wstring GetDefaultDataRoot()
{
    // GetRoot ends in '/' (BuildProductRoot's form), so the client's folder name is appended
    // directly.
    return GetProductRoot().GetRoot() + L"MoxDisplayClient/";
}

std::wstring SettleDataRoot(const CommandLineOptions& options)
{
    // An empty DataRoot option means none was given; a given root is used as typed, relative or
    // not, and only gets a trailing '/'.
    std::wstring root = options.DataRoot.empty() ? GetDefaultDataRoot() : options.DataRoot;
    AddTrailingBackslash(root);
    return root;
}

bool PassInstanceAndVersionChecks(const std::wstring& executablePath, const std::vector<std::string>& arguments)
{
    if (executablePath.empty())
    {
        // Logging has not started yet: this line is recorded nowhere.
        MOX_LOG(LogLevelCritical, L"Failed to find currently running executable");
        return false;
    }
    // Held by an older instance that restarts this one until its application object is gone.
    CNamedMutex mutex(MakeInstanceMutexName(executablePath));
    // Blocks before the file's version is read, so the file compared is the one left once an older
    // instance has finished with the mutex.
    mutex.Wait();

    // A file whose version cannot be read is not taken for a newer one: starting it again would
    // only find the same unreadable file, over and over.
    const CFileVersionInfo file(executablePath.c_str());
    const CFileVersionInfo running;
    CVersion fileVersion = file.GetVersion(1);
    // Example: a file at 2.1 while 2.0 runs is started; a file equal to the running version, or
    // one read as a default CVersion, lets this process go on.
    if (fileVersion != CVersion() && fileVersion != running.GetVersion(1))
    {
        uint32_t error = 0;
        // The restart gets the byte-for-byte argument vector; on success, false makes
        // RunProcessEntry return 0 before logging starts, and on failure this process runs on as
        // it is.
        if (RunProgramArguments(WideToUtf8(executablePath), arguments, error))
        {
            MOX_LOG(LogLevelCritical, L"Updated display client files found, Restarting.");
            return false;
        }
        MOX_LOG(LogLevelCritical, L"Failed to restart due to error (%d), after update performed. continuing boot",
                error);
    }
    return true;
}

int RunProcessEntry(int argc, char** argv, const ApplicationStep& application)
{
    CProcessStart start;
    start.ExecutablePath = GetModuleFilePath();
    std::vector<std::wstring> wideArguments;
    for (int i = 0; i < argc; ++i)
    {
        // Kept twice: raw bytes to hand on at a restart, wide text for parsing and for the log's
        // command-line line.
        start.Arguments.emplace_back(argv[i]);
        wideArguments.push_back(Utf8ToWide(argv[i]));
    }
    // Checked here so the failure reaches standard error; PassInstanceAndVersionChecks could only
    // log it, before logging exists.
    if (start.ExecutablePath.empty())
    {
        ReportStartFailure(L"MoxDisplayClient", L"cannot find the path of the running executable", L"");
        return kStartFailedExitStatus;
    }
    if (!PassInstanceAndVersionChecks(start.ExecutablePath, start.Arguments))
        return 0;

    start.Options = ParseCommandLine(wideArguments);
    start.DataRoot = SettleDataRoot(start.Options);

    const CFileVersionInfo version;
    std::wstring internalName, legalNotice, productVersion;
    version.GetStringValue(internalName, L"InternalName");
    version.GetStringValue(legalNotice, L"LegalCopyright");
    version.GetProductVersionText(productVersion);
    const std::wstring logFolder = GetLogFolder(start.DataRoot);
    const std::wstring dataFolder = GetDataFolder(start.DataRoot);
    uint32_t ignored = 0;
    // Whether they are there is checked below, failure or not.
    (void)CreateDirectoryTree(logFolder, ignored);
    (void)CreateDirectoryTree(dataFolder, ignored);
    // Without its log, its data root and its data folder the client cannot run as a station.
    const std::wstring logFile = logFolder + internalName + L".log";
    // FolderFailure gives empty text for a usable folder; the data folder is tested only when the
    // root passed, so startFailure names the first of the two that failed.
    std::wstring startFailure = FolderFailure(L"the data root", start.DataRoot);
    if (startFailure.empty() && !DirectoryExists(dataFolder))
        startFailure = FolderFailure(L"the data folder", dataFolder);
    if (const std::wstring logFailure = FolderFailure(L"the log folder", logFolder); !logFailure.empty())
    {
        // Nothing can be logged: the data root's failure, when there is one, is the cause.
        ReportStartFailure(internalName, startFailure.empty() ? logFailure : startFailure, L"");
        return kStartFailedExitStatus;
    }

    // Constructed before the log manager and reset only after its shutdown, so it spans the whole
    // logged run.
    std::unique_ptr<CCrashReporter> crashReporter;
    if (start.Options.CrashReporter)
    {
        crashReporter = std::make_unique<CCrashReporter>(internalName, productVersion, logFolder, dataFolder,
                                                         start.Options.MinidumpType, start.Options.ReportAtStart,
                                                         start.Options.ReportAtExit);
    }
    // The same folder and name as logFile, the path handed to the final report.
    CLogManager::Initialize(logFolder, internalName + L".log", LogLevelAll);

    MOX_LOG(LogLevelCritical, L"---------- %s %s Starting ----------", internalName, productVersion);
    MOX_LOG(LogLevelCritical, legalNotice);
    MOX_LOG(LogLevelCritical, L"CommandLine: %s", CommandLineLogText(wideArguments));
    if (crashReporter)
    {
        if (crashReporter->IsInstalled())
            MOX_LOG(LogLevelCritical,
                    L"CrashRpt installed. Crash reports will be saved to '%s'. CrashRpt logs will be saved to '%s'",
                    logFolder, logFolder + L"Logs");
        else
            MOX_LOG(LogLevelCritical, L"Failed to install CrashRpt: %s", crashReporter->GetErrorText());
    }

    {
        CComInitializer com(false, false);
        std::shared_ptr<void> applicationObject;
        // A data-folder failure does not stop the log: the start lines are written, the step is
        // skipped, the failure is logged and then reported with logFile. A null step with no
        // failure ends with 0.
        if (application && startFailure.empty())
        {
            CApplicationResult result = application(start);
            applicationObject = std::move(result.Object);
            startFailure = std::move(result.StartFailure);
        }
        if (!startFailure.empty())
            MOX_LOG(LogLevelCritical, L"Start-up failed: %s", startFailure);
        MOX_LOG(LogLevelCritical, L"---------- %s Shutting Down ----------", internalName);
        // Destroyed after the shut-down line, inside the COM initializer's scope and before
        // CLogManager::Shutdown.
        applicationObject.reset();
    }
    CLogManager::Shutdown();
    crashReporter.reset();
    if (!startFailure.empty())
    {
        // The log exists by now, so its path goes with the report.
        ReportStartFailure(internalName, startFailure, logFile);
        return kStartFailedExitStatus;
    }
    return 0;
}
