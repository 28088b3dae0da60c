#pragma once
// Process entry: everything between main and the application object, in this order:
//  1. the executable's path, read once at start (without one the process ends at once);
//  2. the instance mutex, waited for, so an older instance that restarts this one has finished;
//  3. the version test: when the file at our path now carries another product version than the
//     one running (an update was written while we waited), that file is started with our
//     argument vector and this process ends;
//  4. the command line, the data root and its Log/ and Data/ folders;
//  5. the crash reporter when "/d" asks for it, then the log manager with every level on, and the
//     start lines of the log;
//  6. the application step, then the shut-down line and the tear-down in reverse order.
// A start-up that cannot go on (no executable path, a data root or log folder that cannot be
// created or written, an application that could not open its window) ends with one line on
// standard error and a non-zero exit status (StartFailure.h).

#include "MoxDisplayClient/CommandLineOptions.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// What the application needs to know of how the process was started.
struct CProcessStart
{
    // The executable as it was at start: an update may move the file away while we run.
    std::wstring ExecutablePath;
    // The argument vector as main got it, byte for byte: a restart hands on exactly these.
    std::vector<std::string> Arguments;
    CommandLineOptions Options;
    // Always ends with '/'.
    std::wstring DataRoot;
};

// What the application step hands back: the object, which process entry destroys after the
// shut-down line, first in the tear-down (null: nothing to destroy), and, when the start-up could
// not go on, what failed (empty when the run was a normal one).
struct CApplicationResult
{
    std::shared_ptr<void> Object;
    std::wstring StartFailure;
};

// The application step: constructs the application object and runs it until the client closes.
using ApplicationStep = std::function<CApplicationResult(const CProcessStart& start)>;

// The default data root: <common application data>/Velmora/Tessaweave/MoxDisplayClient/.
std::wstring GetDefaultDataRoot();

// The data root the options ask for (the default when they name none), ending with '/'.
std::wstring SettleDataRoot(const CommandLineOptions& options);

// Steps 1 to 3; true when this process is to go on, false when it is to end (no path, or the
// updated file was started in its place).
bool PassInstanceAndVersionChecks(const std::wstring& executablePath, const std::vector<std::string>& arguments);

// The whole of process entry; the process's exit status: 0 for a normal end and for an instance
// that started the updated file in its place, kStartFailedExitStatus for a start-up that could
// not go on.
int RunProcessEntry(int argc, char** argv, const ApplicationStep& application);
