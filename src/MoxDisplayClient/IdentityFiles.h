#pragma once
// The identity files: "ApplicationID.xml" (in the data root's Data/ folder) keeps the identifier
// of this installation of the client, "MachineID.xml" (in the product's Common/Data/ folder,
// shared with the maker's other applications) that of the machine. Each holds one GUID:
//
//   <?xml version="1.0" encoding="utf-16" ?>
//   <!--Velmora-->
//   <ApplicationID.xml>
//     <ApplicationID>0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0</ApplicationID>
//   </ApplicationID.xml>
//
// UTF-16LE with a byte-order mark when written; read with or without one, or as UTF-8.

#include "MoxDisplayClient/Guid.h"

#include <string>

inline constexpr const wchar_t* kApplicationIdFileName = L"ApplicationID.xml";
inline constexpr const wchar_t* kMachineIdFileName = L"MachineID.xml";

// True when the file exists and loads as XML, even when it holds no usable GUID. When it has the
// root and identifier elements, out := the GUID of the identifier's text, or the null GUID when
// that text is not a GUID (ParseGuid); otherwise out is left as it was. False for an empty path,
// a missing file and a file that does not load.
bool ReadApplicationId(const std::wstring& path, GUID& out);
bool ReadMachineId(const std::wstring& path, GUID& out);

// Writes the file anew (temporary file, sync, rename: a failed write leaves the old file). The
// result is that of the save.
[[nodiscard]] bool WriteApplicationId(const GUID& guid, const std::wstring& path);
[[nodiscard]] bool WriteMachineId(const GUID& guid, const std::wstring& path);

// The identity kept in the file; when the file cannot be read or holds no GUID (missing,
// damaged, the null GUID, a text that is not exactly a GUID), a new GUID, written to the file.
// A failed write logs "Failed to save <path>, using a new identity for this run only" (level
// Critical): the new GUID serves this run and the next start makes another. The null GUID only
// when no new GUID could be made.
GUID ReadOrCreateApplicationId(const std::wstring& path);
GUID ReadOrCreateMachineId(const std::wstring& path);
