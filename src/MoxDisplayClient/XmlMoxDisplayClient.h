#pragma once
// The client's own settings file, "MoxDisplayClient.xml" in the data root's Data/ folder: the log
// level mask and the main window's mode, top-most flag, size and position.
//
//   <?xml version="1.0" encoding="utf-16" ?>
//   <MoxDisplayClient.xml>
//     <Header><FileVersion>1.0</FileVersion></Header>
//     <DetailData>
//       <LogLevel>Critical|Network</LogLevel>
//       <Window>
//         <Mode>Windowed</Mode>                 "Full", "Windowed", anything else: mode 0
//         <TopMostWindow>true</TopMostWindow>   optional
//         <Size>1024x768</Size>                 read only when the mode is not Full
//         <Position>0,0</Position>              read only when the mode is not Full
//       </Window>
//     </DetailData>
//   </MoxDisplayClient.xml>
//
// The application loads it while it creates the main window, resets it to the defaults and writes
// it at once when it cannot be read, and saves it with the window's last rectangle at shut-down.

#include <cstdint>
#include <string>
#include <vector>

inline constexpr const wchar_t* kSettingsFileName = L"MoxDisplayClient.xml";

// Window modes; 0 (any other text) is shown like a window.
inline constexpr std::int32_t kWindowModeOther = 0;
inline constexpr std::int32_t kWindowModeWindowed = 1;
inline constexpr std::int32_t kWindowModeFull = 2;

// A window rectangle in plain 32-bit screen coordinates.
struct CSettingsWindowRectangle
{
    std::int32_t X = 0;
    std::int32_t Y = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
};

class CXmlMoxDisplayClient
{
public:
    CXmlMoxDisplayClient() = default;

    // Every field back to its default (the failures already logged stay logged).
    void SetDefaults();

    // Reads the file into the record; false, after logging why (level Critical), at the first item
    // that is missing or malformed. Fields read before that item keep their new values: callers
    // that need a consistent record call SetDefaults after a failure.
    bool LoadFile(const std::wstring& path);
    // Writes the whole record (temporary file, sync, rename: a failed save leaves the old file);
    // the result is that of the save.
    [[nodiscard]] bool SaveFile(const std::wstring& path) const;
    // The application's saving: SaveFile, and when that fails, "Failed to save <path> (<why>),
    // the window's placement is not kept" (level Critical; why: DescribeSaveFailure), once for
    // each reason in the life of the record, so that a file the start could not rewrite and the
    // shut-down cannot save for the same reason is named once. True when saved.
    bool SaveOrLogFailure(const std::wstring& path);
    // The application's reading: LoadFile, and when that fails, "Failed to load <path>, using
    // defaults" (level Critical), the defaults, and the file written anew with them at once
    // (SaveOrLogFailure), so a damaged file never stays half read. True when the file loaded.
    bool LoadOrWriteDefaults(const std::wstring& path);

    // The main window's rectangle: in Full mode at X, Y with the screen's size, otherwise the
    // saved rectangle. A side below 1 becomes 1, since an X window cannot have size 0.
    CSettingsWindowRectangle GetWindowRectangle(std::int32_t screenWidth, std::int32_t screenHeight) const;

    // The log manager's level mask (bits of LogLevel; -1 is every level).
    std::int32_t LogLevelMask = 1;
    std::int32_t Mode = kWindowModeFull;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::int32_t X = 0;
    std::int32_t Y = 0;
    // Keeps a full-screen window above all others.
    bool TopMostWindow = true;

private:
    // The errno values of the failed saves logged so far.
    std::vector<int> m_loggedSaveFailures;
};

// The LogLevel text of a mask: "All" for every bit, "None" for 0, otherwise the names of the
// levels Critical, General, Service, Network, Transaction and Trace that are set, joined by "|".
// Redundancy and Verbose are not written, so a mask of only those gives an empty text.
std::wstring SettingsLogLevelText(std::uint32_t mask);
