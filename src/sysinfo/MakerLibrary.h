#pragma once
// Loading the maker's shared libraries: the configured library folder (by default the folder of
// our executable) first, then the system's normal library search.

// A dlopen handle, or null when the library is in neither place.
void* LoadMakerLibrary(const char* fileName);
void FreeMakerLibrary(void* handle);
void* FindMakerLibraryExport(void* handle, const char* name);
