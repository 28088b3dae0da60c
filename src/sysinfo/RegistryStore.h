#pragma once
// The folder store behind the registry: under the store's root a folder per root key
// ("HKEY_LOCAL_MACHINE"), a folder per key below it and a file per value. Key and value names
// match without regard to case; ".", "..", "/" and NUL are refused in names. A value file
// holds its type on the first line ("REG_SZ", "REG_MULTI_SZ", "REG_DWORD", ... or a decimal
// type number), then the data: UTF-8 text for the string types (one entry per line for
// REG_MULTI_SZ), the raw bytes otherwise. The unnamed (default) value is the file "@".
#include "sysinfo/Registry.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

// A value's type and data as the registry functions hand it out: string types as wide
// characters with their NUL terminators, other types as raw bytes.
struct RegistryData
{
    RegistryType Type = REG_NONE;
    std::vector<unsigned char> Bytes;
};

// Larger value files are refused.
constexpr std::size_t MaxRegistryValueBytes = 1024 * 1024;

struct RegistryKeyPath
{
    RegistryRootKey Root = RegistryRootKey::None;
    std::vector<std::wstring> Keys; // sub-key names from the root down
};

bool IsValidRegistryName(const std::wstring& name);
// The sub-key text split at backslashes (empty parts dropped); nothing when a name is refused.
std::optional<RegistryKeyPath> MakeRegistryKeyPath(RegistryRootKey root, const wchar_t* subKey);
// Whether a and b name the same key or value (without regard to case).
bool SameRegistryName(const std::wstring& a, const std::wstring& b);

// The value file format (see above), both ways; nothing for a malformed file or data that
// cannot be written in it.
std::optional<RegistryData> DecodeRegistryValueFile(const std::string& file);
std::optional<std::string> EncodeRegistryValueFile(const RegistryData& data);

class CRegistryStore
{
public:
    static bool KeyExists(const RegistryKeyPath& key);
    static std::optional<RegistryData> ReadValue(const RegistryKeyPath& key, const std::wstring& name);
    static bool WriteValue(const RegistryKeyPath& key, const std::wstring& name, const RegistryData& data);
    static bool DeleteValue(const RegistryKeyPath& key, const std::wstring& name);
    static bool CreateKey(const RegistryKeyPath& key);
    // Only a key without sub-keys can be deleted (its values go with it).
    static bool DeleteKey(const RegistryKeyPath& key);
    static std::optional<std::vector<std::wstring>> SubKeys(const RegistryKeyPath& key);
    static std::optional<std::vector<std::pair<std::wstring, RegistryData>>> Values(const RegistryKeyPath& key);
};
