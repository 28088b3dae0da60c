/*
 * Implements registry access by text path. Each call parses the path into a root and a sub-key. A
 * read asks the live sources first and falls back to the folder store; existence checks consult
 * both, while writes, deletes and enumerations go to the store alone. A CRegistryValue owns a
 * new[] copy of its name and a CByteBuffer with its data, which every setter replaces whole. The
 * values, keys and lists returned here are new objects that the caller deletes.
 */
#include "sysinfo/Registry.h"

#include "sysinfo/OwnedText.h"
#include "sysinfo/RegistrySources.h"
#include "sysinfo/RegistryStore.h"

#include <cstring>
#include <cwchar>

namespace
{
CRegistryValue* newValue(const std::wstring& name, const RegistryData& data)
{
    return new CRegistryValue(name.c_str(), data.Type, data.Bytes.data(), static_cast<int>(data.Bytes.size()));
}

// Fails when no root name appears in the path.
std::optional<RegistryKeyPath> parse(const wchar_t* path)
{
    RegistryRootKey root = RegistryRootKey::None;
    const wchar_t* subKey = nullptr;
    if (!ParseRegistryPath(path, &root, &subKey))
    {
        return std::nullopt;
    }
    return MakeRegistryKeyPath(root, subKey);
}

// The first matching entry wins in both lookups, so the order of this table decides which root
// ParseRegistryPath reports.
const struct
{
    RegistryRootKey Root;
    const wchar_t* Name;
} RootNames[] = {
    {RegistryRootKey::LocalMachine, L"HKEY_LOCAL_MACHINE"},
    {RegistryRootKey::CurrentUser, L"HKEY_CURRENT_USER"},
    {RegistryRootKey::ClassesRoot, L"HKEY_CLASSES_ROOT"},
    {RegistryRootKey::Users, L"HKEY_USERS"},
};
} // namespace

const wchar_t* RegistryRootName(RegistryRootKey root)
{
    for (const auto& entry : RootNames)
    {
        if (entry.Root == root)
        {
            return entry.Name;
        }
    }
    return L"";
}

// ----- CRegistryValue -----

CRegistryValue::CRegistryValue(const wchar_t* name) : m_name(NewWideText(name)) {}

CRegistryValue::CRegistryValue(const wchar_t* name, RegistryType type, const void* data, int length)
    : m_name(NewWideText(name))
{
    setData(type, data, length);
}

CRegistryValue::~CRegistryValue()
{
    delete[] m_name;
    delete m_data;
}

const unsigned char* CRegistryValue::GetData() const
{
    return m_data ? m_data->GetData() : nullptr;
}

int CRegistryValue::GetDataLength() const
{
    return m_data ? m_data->GetLength() : 0;
}

std::wstring CRegistryValue::GetString() const
{
    // Odd trailing bytes are dropped: with a 4-byte wchar_t, 10 bytes give 2 characters. Copying
    // into a string means data without a terminator is still read safely, and find returns npos in
    // that case, so the whole text is kept.
    std::size_t count = static_cast<std::size_t>(GetDataLength()) / sizeof(wchar_t);
    std::wstring text(count, L'\0');
    if (count > 0)
    {
        std::memcpy(text.data(), GetData(), count * sizeof(wchar_t));
    }
    return text.substr(0, text.find(L'\0'));
}

// Reads the first four bytes in host byte order and ignores any further bytes.
std::uint32_t CRegistryValue::GetDword() const
{
    if (GetDataLength() < 4)
    {
        return 0;
    }
    std::uint32_t value = 0;
    std::memcpy(&value, GetData(), sizeof value);
    return value;
}

// The walk stops at an empty entry or at the end of the data: "a\0bc\0\0" gives {"a", "bc"}, and
// so does "a\0bc" without terminators. Empty data or "\0\0" gives an empty vector, not null.
std::vector<wchar_t*>* CRegistryValue::GetMultiString() const
{
    if (m_type != REG_MULTI_SZ)
    {
        return nullptr;
    }
    auto* entries = new std::vector<wchar_t*>;
    std::size_t count = static_cast<std::size_t>(GetDataLength()) / sizeof(wchar_t);
    std::wstring text(count, L'\0');
    if (count > 0)
    {
        std::memcpy(text.data(), GetData(), count * sizeof(wchar_t));
    }
    // The data's length bounds the walk: an entry the data cuts off before its NUL still counts.
    std::size_t start = 0;
    while (start < text.size() && text[start] != L'\0')
    {
        std::size_t end = text.find(L'\0', start);
        if (end == std::wstring::npos)
        {
            end = text.size();
        }
        entries->push_back(NewWideText(text.substr(start, end - start).c_str()));
        start = end + 1;
    }
    return entries;
}

void CRegistryValue::SetName(const wchar_t* name)
{
    // Copying before deleting keeps SetName(GetName()) working.
    wchar_t* copy = NewWideText(name);
    delete[] m_name;
    m_name = copy;
}

void CRegistryValue::setData(RegistryType type, const void* data, int length)
{
    // Building the new buffer before freeing the old one keeps SetBinary(*GetBuffer()) working.
    // Null data gives an empty buffer whatever the length.
    auto* buffer = new CByteBuffer(data, data ? length : 0);
    delete m_data;
    m_data = buffer;
    m_type = type;
}

void CRegistryValue::SetString(const std::wstring& text)
{
    // The length counts the terminating NUL.
    setData(REG_SZ, text.c_str(), static_cast<int>((text.size() + 1) * sizeof(wchar_t)));
}

void CRegistryValue::SetDword(std::uint32_t value)
{
    setData(REG_DWORD, &value, sizeof value);
}

// The low word is stored first, so on a little-endian host the bytes read back as one 64-bit
// value.
void CRegistryValue::SetQword(std::uint32_t low, std::uint32_t high)
{
    std::uint32_t words[2] = {low, high};
    setData(REG_QWORD, words, sizeof words);
}

// Null texts are skipped and each entry ends in a NUL before the final NUL: {"a", "b"} becomes
// "a\0b\0\0".
void CRegistryValue::SetMultiString(const std::vector<const wchar_t*>& texts)
{
    std::wstring data;
    for (const wchar_t* text : texts)
    {
        if (text)
        {
            data += text;
            data += L'\0';
        }
    }
    data += L'\0';
    if (texts.empty())
    {
        data += L'\0'; // an empty list is two NUL characters
    }
    setData(REG_MULTI_SZ, data.data(), static_cast<int>(data.size() * sizeof(wchar_t)));
}

void CRegistryValue::SetBinary(const void* data, int length)
{
    setData(REG_BINARY, data, length);
}

void CRegistryValue::SetBinary(const CByteBuffer& buffer)
{
    setData(REG_BINARY, buffer.GetData(), buffer.GetLength());
}

// ----- CRegistryKey -----

CRegistryKey::CRegistryKey(const wchar_t* name) : m_name(NewWideText(name)) {}

CRegistryKey::~CRegistryKey()
{
    delete[] m_name;
}

void CRegistryKey::SetName(const wchar_t* name)
{
    wchar_t* copy = NewWideText(name);
    delete[] m_name;
    m_name = copy;
}

// ----- operations -----

bool ParseRegistryPath(const wchar_t* path, RegistryRootKey* root, const wchar_t** subKey)
{
    // A null or empty path fails.
    if (!path || !*path)
    {
        return false;
    }
    for (const auto& entry : RootNames)
    {
        // wcsstr matches the name anywhere in the path, and the table order decides ties, so a
        // path containing both HKEY_USERS and HKEY_LOCAL_MACHINE parses as local machine.
        const wchar_t* found = std::wcsstr(path, entry.Name);
        if (found)
        {
            const wchar_t* rest = found + std::wcslen(entry.Name);
            // Skipping every backslash means the sub-key never starts with one; a bare root name
            // gives an empty sub-key.
            while (*rest == L'\\')
            {
                ++rest;
            }
            if (root)
            {
                *root = entry.Root;
            }
            if (subKey)
            {
                *subKey = rest;
            }
            return true;
        }
    }
    return false;
}

CRegistryValue* ReadRegistryValue(const wchar_t* path, const wchar_t* valueName)
{
    auto key = parse(path);
    if (!key || !valueName)
    {
        return nullptr;
    }
    // A present outer result means a source owns this value, so an empty inner result means absent
    // and the store is not consulted.
    if (auto sourced = ReadSourcedRegistryValue(*key, valueName))
    {
        return *sourced ? newValue(valueName, **sourced) : nullptr;
    }
    auto data = CRegistryStore::ReadValue(*key, valueName);
    return data ? newValue(valueName, *data) : nullptr;
}

bool RegistryKeyExists(const wchar_t* path)
{
    auto key = parse(path);
    // A path naming only a root always exists.
    return key && (key->Keys.empty() || SourcedRegistryKeyExists(*key) || CRegistryStore::KeyExists(*key));
}

bool WriteRegistryValue(const wchar_t* path, const CRegistryValue* value)
{
    auto key = parse(path);
    // A value without data, or with zero bytes of it, is refused. A value with a null name is
    // written under the empty name.
    if (!key || !value || value->GetDataLength() == 0)
    {
        return false;
    }
    RegistryData data;
    data.Type = value->GetType();
    data.Bytes.assign(value->GetData(), value->GetData() + value->GetDataLength());
    return CRegistryStore::WriteValue(*key, value->GetName() ? value->GetName() : L"", data);
}

bool DeleteRegistryValue(const wchar_t* valueName, const wchar_t* path, int /*view*/)
{
    auto key = parse(path);
    return key && CRegistryStore::DeleteValue(*key, valueName ? valueName : L"");
}

bool CreateRegistryKey(const wchar_t* path, int /*view*/)
{
    auto key = parse(path);
    return key && CRegistryStore::CreateKey(*key);
}

bool DeleteRegistryKey(const wchar_t* path, int /*view*/)
{
    auto key = parse(path);
    return key && CRegistryStore::DeleteKey(*key);
}

CRegistryKeyList* EnumRegistrySubKeys(const wchar_t* path, int /*view*/)
{
    auto key = parse(path);
    auto names = key ? CRegistryStore::SubKeys(*key) : std::nullopt;
    if (!names)
    {
        return nullptr;
    }
    auto* list = new CRegistryKeyList;
    for (const auto& name : *names)
    {
        // Names are cut to 259 characters; EnumRegistryValues does the same with value names.
        list->Add(new CRegistryKey(name.substr(0, 259).c_str()));
    }
    return list;
}

CRegistryValueList* EnumRegistryValues(const wchar_t* path, int /*view*/)
{
    auto key = parse(path);
    auto values = key ? CRegistryStore::Values(*key) : std::nullopt;
    if (!values)
    {
        return nullptr;
    }
    auto* list = new CRegistryValueList;
    for (const auto& [name, data] : *values)
    {
        list->Add(newValue(name.substr(0, 259), data));
    }
    return list;
}

bool ReplaceFirstListEntry(std::vector<wchar_t*>* list, const wchar_t* text)
{
    if (!list || list->empty() || !text)
    {
        return false;
    }
    // The old first entry is freed with delete[], so the list must hold new[] texts such as those
    // from GetMultiString.
    delete[](*list)[0];
    (*list)[0] = NewWideText(text);
    return true;
}
