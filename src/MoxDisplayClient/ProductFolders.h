#pragma once
// The product folders that the client shares with the maker's other applications on the station:
// the product root <common application data>/Velmora/Tessaweave/, where the "Common" application
// folder's "Data" folder keeps the machine identity. The common application-data folder is
// $PROGRAMDATA, else /var/lib.
//
// Paths use '/'. A folder text counts as ending in a separator when it ends in '/' (a backslash is
// an ordinary character in a Linux file name).

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

// Application folder numbers: 1 is "Common"; 0 and every other number add no folder name.
inline constexpr std::int32_t kApplicationFolderNone = 0;
inline constexpr std::int32_t kApplicationFolderCommon = 1;
// Data folder numbers: 1 is "Data"; 0 and every other number add no folder name.
inline constexpr std::int32_t kDataFolderNone = 0;
inline constexpr std::int32_t kDataFolderData = 1;

// The process-wide product folder record: the product root, fixed when it is first asked for,
// and the application folder number of BuildApplicationPath (1 until SetApplicationFolder).
class CProductFolder
{
public:
    explicit CProductFolder(std::wstring root) : m_root(std::move(root)) {}
    CProductFolder(const CProductFolder&) = delete;
    CProductFolder& operator=(const CProductFolder&) = delete;

    const std::wstring& GetRoot() const { return m_root; }
    std::int32_t GetApplicationFolder() const { return m_applicationFolder.load(); }
    void SetApplicationFolder(std::int32_t number) { m_applicationFolder.store(number); }

private:
    const std::wstring m_root;
    std::atomic<std::int32_t> m_applicationFolder{kApplicationFolderCommon};
};

// commonAppDataFolder + "/Velmora/Tessaweave/".
std::wstring BuildProductRoot(const std::wstring& commonAppDataFolder);

// The record, made at the first call from the environment of that moment and kept for the
// whole process (later changes of PROGRAMDATA do not move it).
CProductFolder& GetProductRoot();
void SetApplicationFolder(std::int32_t number);

// root, then the application folder's name and a separator (when the number is not 0), then the
// data folder's name and a separator (when that number is not 0), then the file name when one is
// given. The separator is added only when the text so far is not empty and does not end in one.
std::wstring BuildProductPath(const std::wstring& root, std::int32_t applicationFolder, std::int32_t dataFolder,
                              const wchar_t* fileName = nullptr);
// BuildProductPath under the product root in the "Common" application folder.
std::wstring BuildCommonPath(std::int32_t dataFolder, const wchar_t* fileName = nullptr);
// BuildProductPath under the product root in the record's application folder.
std::wstring BuildApplicationPath(std::int32_t dataFolder, const wchar_t* fileName = nullptr);

// The data root's own folders, each ending in '/': the log ("Log/"), the station's data files
// ("Data/") and the fonts the display server sends ("Fonts/"). A root without its trailing '/'
// gets one.
std::wstring GetLogFolder(const std::wstring& dataRoot);
std::wstring GetDataFolder(const std::wstring& dataRoot);
std::wstring GetFontsFolder(const std::wstring& dataRoot);

// Appends '/' unless the text is empty or already ends in '/'.
void AddTrailingBackslash(std::wstring& folder);
// folder := source, then AddTrailingBackslash.
void AssignFolderPath(std::wstring& folder, const std::wstring& source);
