#pragma once
// The test a downloaded client installation must pass before it may replace our executable. The
// display server offers no signature, so this is no proof of origin; it keeps out what cannot be
// our program: an empty or oversized body, anything but an ELF x86-64 executable, an executable
// cut short, and one without our version note naming the program "MoxDisplayClient".

#include <cstddef>
#include <string>

// Far above the size of our executable, far below what would strain the station's disk.
inline constexpr size_t kMaxClientInstallationSize = 256u * 1024 * 1024;

enum class ClientInstallationCheck
{
    Accepted,
    Empty,
    TooLarge,
    NotElf,           // no ELF identification, or not 64-bit little-endian
    NotX86_64Program, // another machine, or a library or object file rather than a program
    Incomplete,       // segments or section headers past the end of the body
    NoVersionNote,    // no readable version note
    OtherProgram,     // a version note with another internal name
};

// internalName (when not null) receives the internal name the note gives, when it has one.
ClientInstallationCheck CheckClientInstallation(const std::string& body, std::wstring* internalName = nullptr,
                                                size_t maxSize = kMaxClientInstallationSize);

// Why an installation was refused, in words for the log.
std::wstring DescribeClientInstallationCheck(ClientInstallationCheck check);
