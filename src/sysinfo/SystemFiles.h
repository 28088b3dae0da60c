#pragma once
// Where the machine-information code finds the Linux files it reads in place of the Windows
// interfaces (/sys, /proc, /etc, /run, /usr/lib), the registry store and the maker's libraries.
// Tests point these at fixture trees in a temporary folder; the program keeps the defaults.
#include <cstddef>
#include <optional>
#include <string>

struct SystemFileRoots
{
    // Prefix put before every absolute system path: "" means the real "/sys", "/proc"... ;
    // "/tmp/x" makes "/sys/class/net" read as "/tmp/x/sys/class/net".
    std::string FileSystemRoot;
    // Folder of the registry store (a folder per key, a file per value).
    std::string RegistryRoot;
    // Folder searched first for the maker's libraries ("" = the executable's folder).
    std::string LibraryFolder;
};

// The defaults: the real file system, the registry store under $MOX_REGISTRY_ROOT or else
// <common application data>/Velmora/Tessaweave/Registry, the executable's folder.
SystemFileRoots DefaultSystemFileRoots();
SystemFileRoots GetSystemFileRoots();
void SetSystemFileRoots(const SystemFileRoots& roots);

// The path of an absolute system path ("/sys/class/net") under the current root.
std::string SystemPath(const std::string& absolutePath);

// Reads a whole file of at most maxBytes bytes; nothing when it cannot be read or is larger.
std::optional<std::string> ReadFileLimited(const std::string& path, std::size_t maxBytes);

// A one-line /sys or /proc attribute (at most 4096 bytes) with its trailing newline removed.
std::optional<std::string> ReadSystemAttribute(const std::string& path);

// The value of KEY in a shell-style assignment file (os-release, machine-info): KEY=value,
// KEY="value" or KEY='value', with the backslash escapes that those files allow.
std::optional<std::string> ReadAssignment(const std::string& fileText, const std::string& key);
