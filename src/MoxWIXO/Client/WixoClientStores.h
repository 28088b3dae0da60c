#pragma once
// What the WIXO client asks of the station's two process-wide stores and of the system's fonts:
// the font manager (downloaded font files and the manifest's font entries), the image cache
// (decoded pictures by name) and the installed face names. Kept in one place so that the client
// itself depends only on these few operations.

#include "MoxWIXO/Display/Resources/WixoFontEntry.h"

#include <optional>
#include <set>
#include <string>

namespace MoxWixo::ClientStores
{

// "/" followed by the name of every font file the font manager holds.
std::set<std::string> GetDownloadedFonts();
// Stores a copy of the manifest's entry under the font name, replacing one stored there.
void SetFontEntry(const std::string& name, const CWixoFontEntry& entry);
// Unregisters and deletes the font's file, then erases its entry.
void RemoveFont(const std::string& name);
// Writes and registers a downloaded font file; false when that fails (the font manager logs).
bool AddFont(const std::string& name, const std::string& bytes);
// Whether the name can become a file of the font folder: "/" followed by one path component.
bool IsSafeFontName(const std::string& name);
// Family, full and face names of every installed font, as UTF-8.
void GetSystemFaceNames(std::set<std::string>& names);

enum class EImageStore
{
    Stored,    // in the cache under the name
    Undecoded, // no picture with a size by its header
    Refused,   // a picture, but the cache did not take it (an empty name, no cache)
};
// Puts the file in the image cache under the name, replacing any picture stored there (one the
// screen shows once the new one's pixels have decoded). Only its header is read here: the pixels
// are decoded by the cache's workers, not on the network's thread nor under the client's lock.
EImageStore StoreImage(const std::wstring& cacheName, const std::string& bytes);
// Whether the image cache holds a picture under the name: one whose pixels were refused (beyond the
// decode's bounds, or not decoding) included, so that it is asked for conditionally and, unchanged,
// neither fetched nor decoded nor logged again.
bool HasImage(const std::wstring& cacheName);
// A new manifest came, listing these pictures (their cache names): the image cache keeps them until
// the page has opened and its screen pins what it shows, and logs the pictures it drops by name
// again.
void NoteManifest(std::set<std::wstring> pictures);
// Pictures whose file's end cannot be judged from its bytes are judged by their decode: the cache
// decodes the picture on a worker (after what the screen waits for) and remembers whether the
// decoder saw it whole. IsDecodedWhole: true or false once decoded, nothing while not yet known.
void JudgeWhole(const std::wstring& cacheName);
std::optional<bool> IsDecodedWhole(const std::wstring& cacheName);

} // namespace MoxWixo::ClientStores
