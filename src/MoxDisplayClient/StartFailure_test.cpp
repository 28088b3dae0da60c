/*
 * Checks the start-failure texts against real folders made in a TestFolder, against the line
 * builder's output, and against the main-window text with DISPLAY set and unset. The permission
 * case runs its checks through RunAsNobody and is skipped when WhyNotAsNobody gives a reason. The
 * DISPLAY test restores the variable afterwards, so later tests see the environment they started
 * with.
 */
#include "MoxDisplayClient/StartFailure.h"

#include "platform/TestFolder.h"
#include "platform/TestUser.h"
#include "platform/Win32Error.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace
{

namespace fs = std::filesystem;
using MoxPlatform::Testing::TestFolder;

// Adds the trailing slash that callers' folders carry, so FolderFailure's trimming is exercised;
// the expected texts keep the slash because the folder is named as passed.
std::wstring Folder(const fs::path& path)
{
    return path.wstring() + L"/";
}

TEST(StartFailure, AFolderThatCannotHoldTheClientsFilesIsNamedWithTheReason)
{
    TestFolder folder;
    // A plain file lets two cases hit a non-folder: at the path itself, where stat succeeds and
    // the text is "not a folder", and as a parent, where stat fails with ENOTDIR rather than
    // ENOENT, so there is no ancestor walk and the text says "cannot create".
    std::ofstream(folder.Path() / "file") << "in the way";
    fs::create_directories(folder.Path() / "root");
    const struct
    {
        const char* what;
        fs::path path;
        std::wstring expected;
    } cases[] = {
        {"a folder it may write", folder.Path() / "root", L""},
        {"a folder that was not made", folder.Path() / "root" / "new" / "Log",
         L"cannot create the log folder " + Folder(folder.Path() / "root" / "new" / "Log") +
             L" (No such file or directory)"},
        {"a file in its place", folder.Path() / "file",
         L"cannot write to the log folder " + Folder(folder.Path() / "file") + L" (not a folder)"},
        {"a file on its way", folder.Path() / "file" / "Log",
         L"cannot create the log folder " + Folder(folder.Path() / "file" / "Log") + L" (Not a directory)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FolderFailure(L"the log folder", Folder(c.path)), c.expected);
    }
}

TEST(StartFailure, AsAnOrdinaryUserRootsFoldersCannotHoldItsFiles)
{
    if (const std::string why = MoxPlatform::Testing::WhyNotAsNobody(); !why.empty())
        GTEST_SKIP() << why;
    TestFolder folder;
    // Mode 755 lets the other user enter and read the folder but not create in it. The root check
    // fails in faccessat, and the missing station/Log walks up to this folder for the same reason.
    fs::permissions(folder.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    const std::wstring root = Folder(folder.Path());
    const std::wstring missing = Folder(folder.Path() / "station" / "Log");
    const std::wstring expectedRoot = L"cannot write to the data root " + root + L" (Permission denied)";
    const std::wstring expectedMissing = L"cannot create the log folder " + missing + L" (Permission denied)";
    const int result = MoxPlatform::Testing::RunAsNobody([&] {
        if (FolderFailure(L"the data root", root) != expectedRoot)
            return 1;
        if (FolderFailure(L"the log folder", missing) != expectedMissing)
            return 2;
        return 0;
    });
    EXPECT_EQ(result, 0) << "1: root's folder, 2: a folder under it";
}

TEST(StartFailure, TheLineNamesTheProgramTheFailureAndTheLog)
{
    EXPECT_EQ(StartFailureLine(L"MoxDisplayClient", L"cannot write to the data root /r/ (Permission denied)",
                               L"/r/Log/MoxDisplayClient.log"),
              "MoxDisplayClient: cannot write to the data root /r/ (Permission denied); see "
              "/r/Log/MoxDisplayClient.log\n");
    EXPECT_EQ(StartFailureLine(L"MoxDisplayClient", L"cannot create the log folder /r/Log/ (Permission denied)", L""),
              "MoxDisplayClient: cannot create the log folder /r/Log/ (Permission denied); nothing was logged\n");
    // A folder name with a line break still gives one line, in UTF-8.
    EXPECT_EQ(StartFailureLine(L"MoxDisplayClient", L"cannot create the log folder /K\u00fcche\n/Log/ (x)", L""),
              "MoxDisplayClient: cannot create the log folder /K\xC3\xBC"
              "che /Log/ (x); nothing was logged\n");
}

TEST(StartFailure, TheMainWindowsFailureSaysWhetherThereWasADisplay)
{
    // Copies the value before unsetenv and setenv, which may invalidate the pointer getenv
    // returned. The failures are EXPECTs, so the restore at the end still runs.
    const char* saved = std::getenv("DISPLAY");
    const std::optional<std::string> display = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::unsetenv("DISPLAY");
    EXPECT_EQ(MainWindowFailure(ERROR_NOT_CONNECTED_TO_DISPLAY),
              L"cannot open the main window: no X display (DISPLAY is not set)");
    ::setenv("DISPLAY", ":77", 1);
    EXPECT_EQ(MainWindowFailure(ERROR_NOT_CONNECTED_TO_DISPLAY),
              L"cannot open the main window: cannot connect to the X display \":77\"");
    // Any code other than the display one gives the bare numeric form.
    EXPECT_EQ(MainWindowFailure(ERROR_NOT_ENOUGH_MEMORY), L"cannot open the main window (error 8)");
    if (display)
        ::setenv("DISPLAY", display->c_str(), 1);
    else
        ::unsetenv("DISPLAY");
}

} // namespace
