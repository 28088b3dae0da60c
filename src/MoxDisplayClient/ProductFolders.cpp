/*
 * Builds the product's folder paths. A process-wide record holds the product root, made from the
 * common application-data folder at first use, and the application folder number that
 * BuildApplicationPath adds. Paths are assembled by appending folder names, with a '/' added only
 * where the text does not already end in one.
 */
#include "MoxDisplayClient/ProductFolders.h"

#include "common/FileUtils.h"

#include <memory>

namespace
{

const wchar_t* ApplicationFolderName(std::int32_t number)
{
    // Any number but Common gives empty text, so BuildProductPath adds at most a separator, e.g.
    // root "/pd" with 7 gives "/pd/".
    return number == kApplicationFolderCommon ? L"Common" : L"";
}

const wchar_t* DataFolderName(std::int32_t number)
{
    return number == kDataFolderData ? L"Data" : L"";
}

} // namespace

std::wstring BuildProductRoot(const std::wstring& commonAppDataFolder)
{
    return CombinePath(commonAppDataFolder, L"Velmora/Tessaweave/");
}

CProductFolder& GetProductRoot()
{
    // A function-local static, so it is built once, on the first call, with initialization made
    // thread-safe by the language; every later call returns the same record.
    static CProductFolder record([] {
        const std::unique_ptr<wchar_t[]> common(GetCommonAppDataFolder());
        // A null result from GetCommonAppDataFolder hands BuildProductRoot empty text.
        return BuildProductRoot(common ? std::wstring(common.get()) : std::wstring());
    }());
    return record;
}

void SetApplicationFolder(std::int32_t number)
{
    GetProductRoot().SetApplicationFolder(number);
}

namespace
{

std::wstring DataRootFolder(const std::wstring& dataRoot, const wchar_t* name)
{
    std::wstring folder = dataRoot;
    AddTrailingBackslash(folder);
    return folder + name;
}

} // namespace

std::wstring GetLogFolder(const std::wstring& dataRoot)
{
    return DataRootFolder(dataRoot, L"Log/");
}

std::wstring GetDataFolder(const std::wstring& dataRoot)
{
    return DataRootFolder(dataRoot, L"Data/");
}

std::wstring GetFontsFolder(const std::wstring& dataRoot)
{
    return DataRootFolder(dataRoot, L"Fonts/");
}

void AddTrailingBackslash(std::wstring& folder)
{
    // Empty text stays empty, so a path built from nothing does not turn into the file system
    // root.
    if (!folder.empty() && folder.back() != L'/')
        folder += L'/';
}

void AssignFolderPath(std::wstring& folder, const std::wstring& source)
{
    folder = source;
    AddTrailingBackslash(folder);
}

std::wstring BuildProductPath(const std::wstring& root, std::int32_t applicationFolder, std::int32_t dataFolder,
                              const wchar_t* fileName)
{
    std::wstring path = root;
    // Each name is followed by AddTrailingBackslash, so a number whose name is empty adds only a
    // '/'; with an empty root and unnamed numbers the result stays empty.
    if (applicationFolder != kApplicationFolderNone)
    {
        path += ApplicationFolderName(applicationFolder);
        AddTrailingBackslash(path);
    }
    if (dataFolder != kDataFolderNone)
    {
        path += DataFolderName(dataFolder);
        AddTrailingBackslash(path);
    }
    if (fileName != nullptr)
        path += fileName;
    return path;
}

std::wstring BuildCommonPath(std::int32_t dataFolder, const wchar_t* fileName)
{
    return BuildProductPath(GetProductRoot().GetRoot(), kApplicationFolderCommon, dataFolder, fileName);
}

std::wstring BuildApplicationPath(std::int32_t dataFolder, const wchar_t* fileName)
{
    const CProductFolder& record = GetProductRoot();
    return BuildProductPath(record.GetRoot(), record.GetApplicationFolder(), dataFolder, fileName);
}
