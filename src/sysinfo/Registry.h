#pragma once
// Registry access by full text paths ("HKEY_LOCAL_MACHINE\SYSTEM\..."), backed by a folder
// store (RegistryStore.h) and, for the values whose truth lives elsewhere on Linux, by those
// sources (RegistrySources.h). Every call opens what it needs and closes it before returning;
// failures are null or false results only.
#include "common/ArrayList.h"
#include "common/ByteBuffer.h"

#include <cstdint>
#include <string>
#include <vector>

using RegistryType = std::uint32_t;
constexpr RegistryType REG_NONE = 0;
constexpr RegistryType REG_SZ = 1;
constexpr RegistryType REG_EXPAND_SZ = 2;
constexpr RegistryType REG_BINARY = 3;
constexpr RegistryType REG_DWORD = 4;
constexpr RegistryType REG_MULTI_SZ = 7;
constexpr RegistryType REG_QWORD = 11;

enum class RegistryRootKey
{
    None,
    LocalMachine,
    CurrentUser,
    ClassesRoot,
    Users,
};

// The long name of a root ("HKEY_LOCAL_MACHINE"); empty for None.
const wchar_t* RegistryRootName(RegistryRootKey root);

// Registry views select the WOW64 view on Windows; there is one view here.
constexpr int RegistryViewDefault = 0;
constexpr int RegistryView32 = 1;
constexpr int RegistryView64 = 2;

class CRegistryValue
{
public:
    explicit CRegistryValue(const wchar_t* name = nullptr);
    CRegistryValue(const wchar_t* name, RegistryType type, const void* data, int length);
    virtual ~CRegistryValue();
    CRegistryValue(const CRegistryValue&) = delete;
    CRegistryValue& operator=(const CRegistryValue&) = delete;

    const wchar_t* GetName() const { return m_name; }
    RegistryType GetType() const { return m_type; }
    const CByteBuffer* GetBuffer() const { return m_data; }
    const unsigned char* GetData() const;
    int GetDataLength() const;
    // REG_SZ-style data as text: up to its first NUL, or its whole length without one.
    std::wstring GetString() const;
    std::uint32_t GetDword() const;
    // For REG_MULTI_SZ only (else null): the entries up to the first empty one or the end of the
    // data, whichever comes first. The caller deletes each text with delete[] and the vector.
    std::vector<wchar_t*>* GetMultiString() const;

    void SetName(const wchar_t* name);
    void SetString(const std::wstring& text);
    void SetDword(std::uint32_t value);
    void SetQword(std::uint32_t low, std::uint32_t high);
    void SetMultiString(const std::vector<const wchar_t*>& texts);
    void SetBinary(const void* data, int length);
    void SetBinary(const CByteBuffer& buffer);

private:
    void setData(RegistryType type, const void* data, int length);

    wchar_t* m_name = nullptr;
    RegistryType m_type = REG_NONE;
    CByteBuffer* m_data = nullptr;
};

class CRegistryKey
{
public:
    explicit CRegistryKey(const wchar_t* name);
    virtual ~CRegistryKey();
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;

    const wchar_t* GetName() const { return m_name; }
    void SetName(const wchar_t* name);

private:
    wchar_t* m_name = nullptr;
};

class CRegistryValueList : public COwningArrayList<CRegistryValue>
{};

class CRegistryKeyList : public COwningArrayList<CRegistryKey>
{};

// Finds the first of the four long root names (tried in the order local machine, current
// user, classes root, users; case-sensitive, anywhere in the path); the sub-key starts after
// it and its following backslashes and points into path.
bool ParseRegistryPath(const wchar_t* path, RegistryRootKey* root, const wchar_t** subKey);

CRegistryValue* ReadRegistryValue(const wchar_t* path, const wchar_t* valueName);
bool RegistryKeyExists(const wchar_t* path);
bool WriteRegistryValue(const wchar_t* path, const CRegistryValue* value);
bool DeleteRegistryValue(const wchar_t* valueName, const wchar_t* path, int view);
bool CreateRegistryKey(const wchar_t* path, int view);
bool DeleteRegistryKey(const wchar_t* path, int view);
CRegistryKeyList* EnumRegistrySubKeys(const wchar_t* path, int view);
CRegistryValueList* EnumRegistryValues(const wchar_t* path, int view);

// Frees the first text of the list and puts a new[] copy of text in its place.
bool ReplaceFirstListEntry(std::vector<wchar_t*>* list, const wchar_t* text);
