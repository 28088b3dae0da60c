/*
 * Stores registry keys as folders and values as files below the registry root that
 * GetSystemFileRoots names, with one folder per root key. Every lookup goes through keyFolder,
 * which walks the root name and then each sub-key name with findEntry, matching exactly first and
 * then case-insensitively. DecodeRegistryValueFile and EncodeRegistryValueFile convert between a
 * value file (a type line, then the payload) and RegistryData, whose string types hold wide
 * characters with NUL terminators. WriteValue writes a temporary file and renames it over the
 * target, and DeleteKey checks SubKeys first so only leaf keys are removed.
 */
#include "sysinfo/RegistryStore.h"

#include "common/StringUtils.h"
#include "sysinfo/SystemFiles.h"

#include <boost/algorithm/string/predicate.hpp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace
{

struct TypeName
{
    RegistryType Type;
    const char* Name;
};
// Used in both directions; a type not listed here is written and read as its decimal number.
const TypeName TypeNames[] = {{REG_NONE, "REG_NONE"},     {REG_SZ, "REG_SZ"},       {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
                              {REG_BINARY, "REG_BINARY"}, {REG_DWORD, "REG_DWORD"}, {REG_MULTI_SZ, "REG_MULTI_SZ"},
                              {REG_QWORD, "REG_QWORD"}};

bool isStringType(RegistryType type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Adds the raw wide-character bytes only, without a terminator; callers append the L'\0'
// themselves.
void appendWide(std::vector<unsigned char>& bytes, const std::wstring& text)
{
    const auto* raw = reinterpret_cast<const unsigned char*>(text.data());
    bytes.insert(bytes.end(), raw, raw + text.size() * sizeof(wchar_t));
}

std::wstring wideFromBytes(const std::vector<unsigned char>& bytes)
{
    // Trailing bytes that do not fill a whole wchar_t are dropped: with a 4-byte wchar_t, 9 bytes
    // give 2 characters.
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
    return text;
}

fs::path storeRoot()
{
    return fs::path(GetSystemFileRoots().RegistryRoot);
}

std::wstring entryName(const fs::directory_entry& entry)
{
    return Utf8ToWide(entry.path().filename().string());
}

// The entry of a folder whose name matches without regard to case (an exact match first, so
// that two entries differing only in case still reach each).
std::optional<fs::path> findEntry(const fs::path& folder, const std::wstring& name, bool wantFolder)
{
    std::error_code error;
    fs::path exact = folder / WideToUtf8(name);
    if ((wantFolder ? fs::is_directory(exact, error) : fs::is_regular_file(exact, error)))
    {
        return exact;
    }
    fs::directory_iterator it(folder, error);
    if (error)
    {
        return std::nullopt;
    }
    // Otherwise the first case-insensitive match in directory order is returned; an entry whose
    // status cannot be read counts as neither folder nor file.
    for (const auto& entry : it)
    {
        bool isFolder = entry.is_directory(error);
        bool isFile = entry.is_regular_file(error);
        if ((wantFolder ? isFolder : isFile) && SameRegistryName(entryName(entry), name))
        {
            return entry.path();
        }
    }
    return std::nullopt;
}

std::optional<fs::path> keyFolder(const RegistryKeyPath& key)
{
    const wchar_t* rootName = RegistryRootName(key.Root);
    // An unknown root has an empty name and therefore no folder.
    if (!*rootName)
    {
        return std::nullopt;
    }
    auto folder = findEntry(storeRoot(), rootName, true);
    // Stops as soon as one level is missing, leaving folder empty.
    for (std::size_t i = 0; folder && i < key.Keys.size(); ++i)
    {
        folder = findEntry(*folder, key.Keys[i], true);
    }
    return folder;
}

std::wstring valueFileName(const std::wstring& name)
{
    // The unnamed default value is kept in the file "@"; Values maps that file back to the empty
    // name.
    return name.empty() ? std::wstring(L"@") : name;
}
} // namespace

bool IsValidRegistryName(const std::wstring& name)
{
    // The empty name is accepted because it names the default value; the 255 limit counts wide
    // characters, not UTF-8 bytes.
    return name != L"." && name != L".." && name.find(L'/') == std::wstring::npos &&
           name.find(L'\0') == std::wstring::npos && name.size() <= 255;
}

bool SameRegistryName(const std::wstring& a, const std::wstring& b)
{
    // boost::algorithm::iequals compares character by character under the default locale, so the
    // lengths must also match.
    return boost::algorithm::iequals(a, b);
}

std::optional<RegistryKeyPath> MakeRegistryKeyPath(RegistryRootKey root, const wchar_t* subKey)
{
    RegistryKeyPath path;
    path.Root = root;
    // A null subKey gives the root key itself, with no sub-key names.
    std::wstring rest = subKey ? subKey : L"";
    std::wstringstream parts(rest);
    for (std::wstring part; std::getline(parts, part, L'\\');)
    {
        // Repeated, leading or trailing backslashes produce empty parts, which are skipped: A\\\\B
        // gives {A, B}.
        if (part.empty())
        {
            continue;
        }
        if (!IsValidRegistryName(part))
        {
            // One refused part, such as "..", rejects the whole path rather than being dropped.
            return std::nullopt;
        }
        path.Keys.push_back(part);
    }
    return path;
}

std::optional<RegistryData> DecodeRegistryValueFile(const std::string& file)
{
    std::size_t newline = file.find('\n');
    if (newline == std::string::npos)
    {
        return std::nullopt;
    }
    std::string header = file.substr(0, newline);
    // A trailing carriage return is tolerated, so files saved with CRLF line ends still decode.
    if (!header.empty() && header.back() == '\r')
    {
        header.pop_back();
    }
    RegistryData data;
    bool known = false;
    for (const auto& [type, name] : TypeNames)
    {
        if (header == name)
        {
            data.Type = type;
            known = true;
        }
    }
    if (!known)
    {
        // At most ten digits keeps std::stoull from overflowing; the range check then limits the
        // type to 32 bits, so 99 becomes type 99 and 4294967296 is refused.
        if (header.empty() || header.size() > 10 || header.find_first_not_of("0123456789") != std::string::npos)
        {
            return std::nullopt;
        }
        unsigned long long number = std::stoull(header);
        if (number > 0xFFFFFFFFull)
        {
            return std::nullopt;
        }
        data.Type = static_cast<RegistryType>(number);
    }
    std::string payload = file.substr(newline + 1);
    if (!isStringType(data.Type))
    {
        // Non-string payloads keep every byte, including a trailing newline.
        data.Bytes.assign(payload.begin(), payload.end());
        return data;
    }
    if (data.Type != REG_MULTI_SZ)
    {
        if (!payload.empty() && payload.back() == '\n')
        {
            payload.pop_back(); // the line's end, which editors add
        }
        appendWide(data.Bytes, Utf8ToWide(payload) + L'\0');
        return data;
    }
    // Each line becomes one NUL-terminated entry and a final NUL closes the list: the lines first
    // and second give first NUL second NUL NUL.
    std::istringstream lines(payload);
    for (std::string line; std::getline(lines, line);)
    {
        appendWide(data.Bytes, Utf8ToWide(line) + L'\0');
    }
    appendWide(data.Bytes, std::wstring(1, L'\0'));
    return data;
}

std::optional<std::string> EncodeRegistryValueFile(const RegistryData& data)
{
    std::string file;
    for (const auto& [type, name] : TypeNames)
    {
        if (type == data.Type)
        {
            file = name;
        }
    }
    if (file.empty())
    {
        file = std::to_string(data.Type);
    }
    file += '\n';
    if (!isStringType(data.Type))
    {
        file.append(data.Bytes.begin(), data.Bytes.end());
        return file;
    }
    std::wstring text = wideFromBytes(data.Bytes);
    if (data.Type != REG_MULTI_SZ)
    {
        // Only the text up to the first NUL is written and no line end is added;
        // DecodeRegistryValueFile accepts the file with or without one.
        file += WideToUtf8(text.substr(0, text.find(L'\0')));
        return file;
    }
    std::size_t start = 0;
    while (start < text.size())
    {
        std::size_t end = text.find(L'\0', start);
        std::wstring entry = text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        // An empty entry ends the list, and so does the end of the data when no NUL follows.
        if (entry.empty())
        {
            break;
        }
        if (entry.find(L'\n') != std::wstring::npos)
        {
            return std::nullopt; // one entry per line: a line break cannot be stored
        }
        file += WideToUtf8(entry) + "\n";
        if (end == std::wstring::npos)
        {
            break;
        }
        start = end + 1;
    }
    return file;
}

bool CRegistryStore::KeyExists(const RegistryKeyPath& key)
{
    // A root key with no sub-keys exists whenever its root has a name, even before its folder has
    // been created.
    return key.Keys.empty() ? *RegistryRootName(key.Root) != L'\0' : keyFolder(key).has_value();
}

std::optional<RegistryData> CRegistryStore::ReadValue(const RegistryKeyPath& key, const std::wstring& name)
{
    if (!IsValidRegistryName(name))
    {
        return std::nullopt;
    }
    auto folder = keyFolder(key);
    if (!folder)
    {
        return std::nullopt;
    }
    auto file = findEntry(*folder, valueFileName(name), false);
    if (!file)
    {
        return std::nullopt;
    }
    // Reads are capped at MaxRegistryValueBytes; the tests expect an oversized file to read as no
    // value.
    auto content = ReadFileLimited(file->string(), MaxRegistryValueBytes);
    return content ? DecodeRegistryValueFile(*content) : std::nullopt;
}

bool CRegistryStore::WriteValue(const RegistryKeyPath& key, const std::wstring& name, const RegistryData& data)
{
    auto folder = keyFolder(key);
    auto content = EncodeRegistryValueFile(data);
    if (!folder || !content || !IsValidRegistryName(name) || content->size() > MaxRegistryValueBytes)
    {
        return false;
    }
    std::error_code error;
    auto existing = findEntry(*folder, valueFileName(name), false);
    // Reusing a case-insensitive match overwrites that file instead of adding a second file whose
    // name differs only in case.
    fs::path target = existing ? *existing : *folder / WideToUtf8(valueFileName(name));
    if (fs::is_directory(target, error))
    {
        return false; // a sub-key of that name holds the place
    }
    // Written beside and renamed over, so a reader never sees half a value.
    fs::path temporary = target;
    temporary += ".tmp~";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out.write(content->data(), static_cast<std::streamsize>(content->size())) || !out.flush())
        {
            fs::remove(temporary, error);
            return false;
        }
    }
    // The rename replaces the target in one step; on failure the temporary file is removed and the
    // old value stays.
    fs::rename(temporary, target, error);
    if (error)
    {
        fs::remove(temporary, error);
        return false;
    }
    return true;
}

bool CRegistryStore::DeleteValue(const RegistryKeyPath& key, const std::wstring& name)
{
    auto folder = keyFolder(key);
    if (!folder || !IsValidRegistryName(name))
    {
        return false;
    }
    auto file = findEntry(*folder, valueFileName(name), false);
    std::error_code error;
    return file && fs::remove(*file, error);
}

bool CRegistryStore::CreateKey(const RegistryKeyPath& key)
{
    const wchar_t* rootName = RegistryRootName(key.Root);
    if (!*rootName)
    {
        return false;
    }
    std::error_code error;
    fs::path folder = storeRoot();
    // The store root itself is created first, with errors ignored; a failure then shows up when
    // the first level cannot be made.
    fs::create_directories(folder, error);
    std::vector<std::wstring> names{rootName};
    names.insert(names.end(), key.Keys.begin(), key.Keys.end());
    for (const auto& name : names)
    {
        auto found = findEntry(folder, name, true);
        if (found)
        {
            folder = *found;
            continue;
        }
        folder /= WideToUtf8(name);
        // create_directory returns false for a folder that already exists, so the call fails only
        // when the path is neither new nor a folder, such as a value file of that name.
        if (!fs::create_directory(folder, error) && !fs::is_directory(folder, error))
        {
            return false;
        }
    }
    return true;
}

bool CRegistryStore::DeleteKey(const RegistryKeyPath& key)
{
    // Root keys themselves can never be deleted.
    if (key.Keys.empty())
    {
        return false;
    }
    auto folder = keyFolder(key);
    auto subKeys = SubKeys(key);
    if (!folder || !subKeys || !subKeys->empty())
    {
        return false;
    }
    std::error_code error;
    // remove_all takes the value files with the folder; a count of zero or any error is reported
    // as failure.
    return fs::remove_all(*folder, error) > 0 && !error;
}

std::optional<std::vector<std::wstring>> CRegistryStore::SubKeys(const RegistryKeyPath& key)
{
    auto folder = keyFolder(key);
    if (!folder)
    {
        return std::nullopt;
    }
    std::vector<std::wstring> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(*folder, error))
    {
        // Only folders count as sub-keys, in directory iteration order, which is unspecified.
        if (entry.is_directory(error))
        {
            names.push_back(entryName(entry));
        }
    }
    return names;
}

std::optional<std::vector<std::pair<std::wstring, RegistryData>>> CRegistryStore::Values(const RegistryKeyPath& key)
{
    auto folder = keyFolder(key);
    if (!folder)
    {
        return std::nullopt;
    }
    std::vector<std::pair<std::wstring, RegistryData>> values;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(*folder, error))
    {
        // Files that cannot be read or decoded are skipped silently instead of failing the whole
        // listing.
        if (!entry.is_regular_file(error))
        {
            continue;
        }
        std::wstring name = entryName(entry);
        auto content = ReadFileLimited(entry.path().string(), MaxRegistryValueBytes);
        auto data = content ? DecodeRegistryValueFile(*content) : std::nullopt;
        if (data)
        {
            values.emplace_back(name == L"@" ? std::wstring() : name, std::move(*data));
        }
    }
    return values;
}
