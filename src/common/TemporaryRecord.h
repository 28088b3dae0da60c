#pragma once
// The record a writer keeps of the temporaries it makes beside a file, so that the leftovers of a
// writer killed before its rename can be removed later without ever taking a file it did not
// make. Names alone cannot tell: a station's owner may keep "MoxDisplayClient.xml.save-backup"
// beside the file, which has the very form of a temporary's name. So every temporary is noted,
// as soon as it is made and locked, with an identity that tells the file that was made from any
// file made later under its name (FileIdentity.h), and only a file that still is that file is
// ever taken for a leftover. A temporary whose identity tells nothing apart is not noted.
//
// One record for each file and kind of temporary, a hidden file in the same folder:
// ".<file name><infix>record". It lives only while it names something: the last entry taken out
// removes it. It is trusted only when it is a regular file of our own user with one name, its
// text begins with kRecordHeader, and each entry carries its checksum: a record another user
// made, a link, a file the owner happens to keep under that name, or a line a killed rewrite cut
// or mixed is never read (nor written into). Entries name files of the same folder only. The only
// second names a record of ours may have lie beside it and are its own: the name it was made under
// ("<record>-XXXXXX"), which a kill between its link and the removal of that name leaves, and which
// its next use removes; and libfuse's hidden name of it (".fuse_hidden..."), which goes once it is
// closed.
//
// Every change is on the disk before the save it protects goes on (fdatasync, and fsync of the
// folder for a name made or removed): an entry before its temporary is written and renamed, so
// that a power cut leaves no temporary its record does not name; its removal after the rename is.
//
// The record is locked (flock) for each reading and change, so that two instances (an old one
// finishing while an updated one starts) keep one consistent record; a writer waits for it as
// long as its caller allows, however often other instances remove it or make it anew meanwhile,
// and whatever holds it (a lease on it too), asleep between its looks.
// A record is made whole or not at all: written unnamed and then linked in (O_TMPFILE), or where
// the file system has no unnamed files, written under a name of its own and renamed into place
// without replacing anything (or linked, and its first name removed, where it cannot rename so).
// What stands at the name and can never be a record of ours in use (an empty file, one without
// the header, a FIFO, a folder, a link) is set aside under a name of its own beside it,
// "<record>.aside", else "<record>.aside-XXXXXX", never over an earlier one, and a new record
// made; each set-aside is reported, once (FileReport.h): it is never left to keep temporaries
// from being noted. Paths and names are the system's (UTF-8).
//
// Records of the previous form (header "MoxDisplayClient temporaries 1") noted device, inode and
// birth time only, which cannot tell a leftover from a file the owner made under its name after
// it was removed: their entries are never acted on. Such a record, once ours, is taken over in
// this form without them, and the files they name stay where they are.

#include "common/FileIdentity.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* kRecordHeader = "MoxDisplayClient temporaries 2\n";
// A record holds a few entries (one for each temporary of a writer killed since the last start);
// one larger than this is read only up to it.
inline constexpr std::size_t kRecordMaxSize = 64 * 1024;

// Why a record was not opened.
enum class ERecordFailure
{
    NoFailure,  // opened, or there is none (and none was to be made)
    Busy,       // another instance held it, or kept removing and making it, past the wait
    NotOurs,    // another user's, or a file with a second name: neither read nor set aside
    CannotMake, // it could not be made, or what stands at its name could not be set aside
    CannotRead, // it could not be opened or read
};

struct CTemporaryEntry
{
    std::string Name; // in the record's folder
    CFileIdentity Identity;

    bool operator==(const CTemporaryEntry&) const = default;
};

// ".<file name><infix>record"
std::string TemporaryRecordName(const std::string& fileName, const std::string& infix);

class CTemporaryRecord
{
public:
    // The record of the folder (an open descriptor of it) by that name, locked until the object
    // goes. With create, a missing record is made (empty), and one set aside is made anew. Not
    // open (Failure() says why) when there is none, when it is not ours (above), or when it cannot
    // be had within the wait.
    static CTemporaryRecord Open(int folder, const std::string& name, bool create, std::chrono::milliseconds wait);

    CTemporaryRecord() = default;
    CTemporaryRecord(CTemporaryRecord&& other) noexcept;
    CTemporaryRecord& operator=(CTemporaryRecord&& other) noexcept;
    ~CTemporaryRecord();
    CTemporaryRecord(const CTemporaryRecord&) = delete;
    CTemporaryRecord& operator=(const CTemporaryRecord&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    ERecordFailure Failure() const { return m_failure; }
    // The whole entries read, in order; lines that are cut, changed or not entries are left out.
    const std::vector<CTemporaryEntry>& Entries() const { return m_entries; }

    // Appends an entry. False when the name cannot be an entry (empty, a '/' or a line break in
    // it), its identity tells nothing apart, the record would grow past kRecordMaxSize, or the
    // write fails.
    [[nodiscard]] bool Add(const CTemporaryEntry& entry);
    // Writes the record anew with just these entries; without any, removes it (and is closed).
    void Keep(const std::vector<CTemporaryEntry>& entries);

private:
    enum class ERead
    {
        Whole,
        NotARecord, // empty, or without the header: left as it is, open
        Failed,     // closed
    };

    CTemporaryRecord(int folder, std::string name, int fd) : m_folder(folder), m_name(std::move(name)), m_fd(fd) {}
    static CTemporaryRecord Failed(ERecordFailure failure);
    ERead read();
    void close();

    int m_folder = -1; // not owned
    std::string m_name;
    int m_fd = -1;
    std::size_t m_size = 0;
    std::vector<CTemporaryEntry> m_entries;
    ERecordFailure m_failure = ERecordFailure::NoFailure;
};

// The failure in words, for a report: "busy", "another user's or linked elsewhere", ...
std::wstring DescribeRecordFailure(ERecordFailure failure);
