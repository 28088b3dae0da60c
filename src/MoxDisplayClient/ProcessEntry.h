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

// The application step: constructs the application object and runs it until the client closes.
// It hands the object back, and process entry destroys it after the shut-down line, first in the
// tear-down (null: nothing to destroy).
using ApplicationStep = std::function<std::shared_ptr<void>(const CProcessStart& start)>;

// The default data root: <common application data>/Velmora/Tessaweave/MoxDisplayClient/.
std::wstring GetDefaultDataRoot();

// The data root the options ask for (the default when they name none), ending with '/'.
std::wstring SettleDataRoot(const CommandLineOptions& options);

// Steps 1 to 3; true when this process is to go on, false when it is to end (no path, or the
// updated file was started in its place).
bool PassInstanceAndVersionChecks(const std::wstring& executablePath, const std::vector<std::string>& arguments);

// The whole of process entry; the process's exit status (always 0).
int RunProcessEntry(int argc, char** argv, const ApplicationStep& application);
