/*
 * Opens shared libraries with dlopen, releases them with dlclose and looks up their symbols with
 * dlsym. Release and lookup accept a null handle without calling the loader.
 */
#include "sysinfo/MakerLibrary.h"

#include "sysinfo/SystemFiles.h"

#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <system_error>

void* LoadMakerLibrary(const char* fileName)
{
    // An empty configured folder falls back to the running executable's folder. read_symlink with
    // an error code does not throw; if it fails, the empty path leaves the folder empty and only
    // the bare-name search is tried.
    std::string folder = GetSystemFileRoots().LibraryFolder;
    if (folder.empty())
    {
        std::error_code error;
        folder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path().string();
    }
    if (!folder.empty())
    {
        // RTLD_NOW makes missing symbols fail the load itself, and RTLD_LOCAL keeps this library's
        // symbols from resolving those of libraries loaded later.
        if (void* handle = dlopen((folder + "/" + fileName).c_str(), RTLD_NOW | RTLD_LOCAL))
        {
            return handle;
        }
    }
    return dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
}

void FreeMakerLibrary(void* handle)
{
    if (handle)
    {
        dlclose(handle);
    }
}

void* FindMakerLibraryExport(void* handle, const char* name)
{
    return handle ? dlsym(handle, name) : nullptr;
}
