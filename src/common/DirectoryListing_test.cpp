/*
 * Tests the directory listing against a real folder of mixed entries made inside a temporary
 * folder. Listings are built with ListDirectory and wildcard patterns, and each test checks which
 * entries land in folders and files, in what order, and with what size, attributes and last-write
 * time. Other tests run DeleteAll and MoveAll and inspect the folder afterwards, build
 * CFileInformation from paths and CDirectoryListing from patterns, and read drive lists from a
 * handwritten mount table. SetUp rebuilds the folder for each fixture test, so tests that delete
 * or move entries do not affect one another.
 */
#include "common/DirectoryListing.h"

#include "common/DateTime.h"
#include "platform/TestFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;
using MoxPlatform::Testing::TestFolder;

// Keeps list order, so one comparison checks both content and order. A null name becomes "<null>"
// instead of building a string from a null pointer.
std::vector<std::wstring> namesOf(const CFileInfoList& list)
{
    std::vector<std::wstring> names;
    for (const CFileInformation* entry : list)
        names.emplace_back(entry->name ? entry->name : L"<null>");
    return names;
}

// Returns the first entry whose name equals name exactly, with case counting here unlike in the
// listing's patterns, or null when none does. Entries with a null name are skipped.
const CFileInformation* find(const CFileInfoList& list, const std::wstring& name)
{
    for (const CFileInformation* entry : list)
        if (entry->name && name == entry->name)
            return entry;
    return nullptr;
}

// Creates or truncates the file. The default one-byte text gives each plain file a size above
// zero.
void touch(const fs::path& path, const std::string& text = "x")
{
    std::ofstream(path, std::ios::binary) << text;
}

// A folder with an entry of every kind: plain files, a hidden file, a hidden folder, a
// sub-folder with contents, a pipe, a socket, a symbolic link to a file and a sparse 5 GB file.
class DirectoryListingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Working one level below the test folder lets the delete tests check that the folder
        // above root survives.
        root = folder.Path() / "fonts";
        fs::create_directories(root / "Sub" / "deeper");
        fs::create_directories(root / ".cache");
        touch(root / "A.TTF");
        touch(root / "b.txt", "hello");
        touch(root / ".hidden.ttf");
        touch(root / "Sub" / "deeper" / "inner.ttf");
        // The pipe's name matches *.ttf, so the pattern tests show that an entry which is neither
        // a regular file nor a folder is left out even when its name matches.
        ASSERT_EQ(::mkfifo((root / "pipe.ttf").c_str(), 0600), 0);
        // The target is relative, so the link resolves to b.txt beside it, whose 5 bytes the
        // listing test expects as the link's size.
        fs::create_symlink("b.txt", root / "link.txt");
        {
            const int fd = ::open((root / "big.bin").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            // Extending an empty file to kBig without writing any data gives a large file with
            // holes. It tests a size past 32 bits and the sparse attribute.
            ASSERT_EQ(::ftruncate(fd, kBig), 0);
            ::close(fd);
        }
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string socketPath = (root / "sock").string();
        // The path and its terminating zero must fit sun_path. The zero-initialised address
        // supplies that zero, because copy writes none.
        if (socketPath.size() < sizeof address.sun_path)
        {
            socketPath.copy(address.sun_path, socketPath.size());
            // Binding creates the socket's entry in the folder, and the entry stays after the
            // socket is closed.
            ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        }
        ::close(s);
        // A known last-write time, to check the conversion to local time.
        const timespec times[2] = {{0, UTIME_OMIT}, {kWritten, 0}};
        // UTIME_OMIT leaves the access time as it is. Only the modification time is set, to
        // kWritten seconds.
        ASSERT_EQ(::utimensat(AT_FDCWD, (root / "b.txt").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }

    std::wstring pattern(const std::wstring& names) const { return root.wstring() + L"/" + names; }

    // 5 × 1024³ = 5,368,709,120 bytes, which is above 2³² = 4,294,967,296.
    static constexpr off_t kBig = 5LL * 1024 * 1024 * 1024;
    static constexpr time_t kWritten = 1591012800; // 2020-06-01 12:00:00 UTC
    TestFolder folder;
    fs::path root;
};

// With "*", names starting with a dot are dropped except "." and "..". The pipe and the socket are
// dropped, and the symbolic link is listed among the files. "b.txt" precedes "big.bin" because '.'
// sorts below 'i'.
TEST_F(DirectoryListingTest, ListsVisibleEntriesByNameWithoutRegardToCase)
{
    std::unique_ptr<CDirectoryListing> listing(ListDirectory(pattern(L"*").c_str()));
    EXPECT_EQ(listing->pattern, pattern(L"*"));
    // The folder is root itself, without the trailing '/' that pattern adds.
    EXPECT_EQ(listing->folder, root.wstring());
    EXPECT_EQ(namesOf(listing->folders), (std::vector<std::wstring>{L".", L"..", L"Sub"}));
    EXPECT_EQ(namesOf(listing->files), (std::vector<std::wstring>{L"A.TTF", L"b.txt", L"big.bin", L"link.txt"}));

    const CFileInformation* big = find(listing->files, L"big.bin");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->size, std::uint64_t(kBig));
    // The sparse flag is one bit among others, so only that bit is tested.
    EXPECT_TRUE(big->attributes & FILE_ATTRIBUTE_SPARSE_FILE);

    const CFileInformation* text = find(listing->files, L"b.txt");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->size, 5u);
    // A plain file reports exactly FILE_ATTRIBUTE_NORMAL, with no other bit set.
    EXPECT_EQ(text->attributes, FILE_ATTRIBUTE_NORMAL);
    // The expected value goes through CDateTime rather than being a fixed number, so it follows
    // the time zone of the machine running the test.
    const std::uint64_t localWritten =
        CDateTime(2020, 6, 1, 12, 0, 0, 0, CDateTime::Kind::Utc).ToLocalTime().ToFileTime();
    EXPECT_EQ(FileTimeToUInt64(text->lastWrite), localWritten);

    const CFileInformation* link = find(listing->files, L"link.txt");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->size, 5u); // the file it points to
    // The link is marked as a reparse point, while its size comes from the target.
    EXPECT_TRUE(link->attributes & FILE_ATTRIBUTE_REPARSE_POINT);

    const CFileInformation* sub = find(listing->folders, L"Sub");
    ASSERT_NE(sub, nullptr);
    // A folder reports exactly FILE_ATTRIBUTE_DIRECTORY, without the normal bit.
    EXPECT_EQ(sub->attributes, FILE_ATTRIBUTE_DIRECTORY);
}

// Each case lists with one pattern. "sub" finds "Sub", and "*.ttf" finds "A.TTF", so names match
// without regard to case. ".." fits "?.*" because its second character is the dot.
TEST_F(DirectoryListingTest, PatternsMatchWithoutRegardToCase)
{
    struct Case
    {
        const wchar_t* names;
        std::vector<std::wstring> folders, files;
    };
    const Case cases[] = {
        {L"*.ttf", {}, {L"A.TTF"}},              // the hidden file and the pipe match but are left out
        {L"?.*", {L".."}, {L"A.TTF", L"b.txt"}}, // "." is too short for "?."
        {L"sub", {L"Sub"}, {}},
        {L"*.none", {}, {}},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<CDirectoryListing> listing(ListDirectory(pattern(c.names).c_str()));
        EXPECT_EQ(namesOf(listing->folders), c.folders) << c.names;
        EXPECT_EQ(namesOf(listing->files), c.files) << c.names;
    }
}

// A pattern's folder is the text before its last '/', so "/x" gives an empty folder. A pattern
// with no '/' keeps the whole text.
TEST(DirectoryListing, FolderOfPatternAndSearchesThatFindNothing)
{
    const std::pair<std::wstring, std::wstring> folders[] = {
        {L"*.ttf", L"*.ttf"}, {L"/usr/share/fonts/*", L"/usr/share/fonts"}, {L"/x", L""}, {L"", L""}};
    for (const auto& [patternText, folder] : folders)
        EXPECT_EQ(CDirectoryListing(patternText).folder, folder) << patternText;

    TestFolder temp;
    // A missing folder, a pattern that ends in '/', and an empty pattern each still return a
    // listing, and that listing is empty.
    for (const std::wstring& missing :
         {temp.Path().wstring() + L"/none/*", temp.Path().wstring() + L"/", std::wstring()})
    {
        std::unique_ptr<CDirectoryListing> listing(ListDirectory(missing.c_str()));
        ASSERT_NE(listing, nullptr);
        EXPECT_TRUE(listing->folders.IsEmpty() && listing->files.IsEmpty()) << missing;
    }
    // A null pattern behaves like the empty one.
    std::unique_ptr<CDirectoryListing> none(ListDirectory(nullptr));
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->folders.IsEmpty() && none->files.IsEmpty());
}

// Only what "*" listed is deleted. Hidden entries, the pipe and the socket stay, while "Sub" goes
// along with "deeper" and its file, so a listed folder is removed with its contents.
TEST_F(DirectoryListingTest, DeleteAllLeavesTheFolderItsParentAndHiddenEntries)
{
    std::unique_ptr<CDirectoryListing> listing(ListDirectory(pattern(L"*").c_str()));
    EXPECT_TRUE(listing->DeleteAll());
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(root))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".cache", ".hidden.ttf", "pipe.ttf", "sock"}));
    EXPECT_TRUE(fs::exists(folder.Path()));

    // Nothing listed any more but ".", "..": still a success, and still nothing above is touched.
    std::unique_ptr<CDirectoryListing> again(ListDirectory(pattern(L"*").c_str()));
    // This listing holds only "." and "..", which DeleteAll skips, and with nothing deleted it
    // still returns true.
    EXPECT_TRUE(again->DeleteAll());
    EXPECT_TRUE(fs::exists(root / ".cache"));
}

// b.txt is removed after it was listed, so deleting it fails and DeleteAll returns false.
TEST_F(DirectoryListingTest, DeleteAllReportsAFailure)
{
    std::unique_ptr<CDirectoryListing> listing(ListDirectory(pattern(L"b.txt").c_str()));
    fs::remove(root / "b.txt");
    EXPECT_FALSE(listing->DeleteAll());
}

// Everything "*" listed is moved into target, with "Sub" taking its nested file along. Hidden
// entries stay in root.
TEST_F(DirectoryListingTest, MoveAllMovesFilesAndFoldersButNotDotEntries)
{
    const fs::path target = folder.Path() / "moved";
    fs::create_directory(target);
    std::unique_ptr<CDirectoryListing> listing(ListDirectory(pattern(L"*").c_str()));
    EXPECT_TRUE(listing->MoveAll(target.wstring()));
    for (const char* name : {"A.TTF", "b.txt", "big.bin", "link.txt", "Sub/deeper/inner.ttf"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(target / name))) << name;
    EXPECT_TRUE(fs::exists(root / ".hidden.ttf"));
    EXPECT_FALSE(fs::exists(root / "Sub"));

    // A second listing of the same names cannot move them again: a move never replaces.
    touch(root / "A.TTF");
    std::unique_ptr<CDirectoryListing> clash(ListDirectory(pattern(L"A.TTF").c_str()));
    // target already holds A.TTF, so the move fails, MoveAll returns false and the source file
    // stays.
    EXPECT_FALSE(clash->MoveAll(target.wstring()));
    EXPECT_TRUE(fs::exists(root / "A.TTF"));
}

// A pattern with no '/' is matched in the current folder, both for listing and for deleting. Of
// the .ttf names, only A.TTF is a visible regular file.
TEST_F(DirectoryListingTest, PatternWithoutFolderActsInTheCurrentFolder)
{
    const fs::path before = fs::current_path();
    fs::current_path(root);
    std::unique_ptr<CDirectoryListing> listing(ListDirectory(L"*.ttf"));
    const bool deleted = listing->DeleteAll();
    // The current folder is restored before any check, so later tests do not run inside root.
    fs::current_path(before);
    EXPECT_EQ(namesOf(listing->files), std::vector<std::wstring>{L"A.TTF"});
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(fs::exists(root / "A.TTF"));
}

TEST_F(DirectoryListingTest, FileInformationFromAPath)
{
    // Built from a path, the name keeps the whole path, not only its last part.
    const CFileInformation big((root / "big.bin").wstring().c_str());
    EXPECT_EQ(std::wstring(big.name), (root / "big.bin").wstring());
    EXPECT_EQ(big.size, std::uint64_t(kBig));

    // A path that does not exist keeps its name but has zero size and no attributes.
    const CFileInformation missing((root / "missing").wstring().c_str());
    EXPECT_EQ(std::wstring(missing.name), (root / "missing").wstring());
    EXPECT_EQ(missing.size, 0u);
    EXPECT_EQ(missing.attributes, 0u);

    const CFileInformation hidden((root / ".hidden.ttf").wstring().c_str());
    // A leading dot in the name sets the hidden attribute.
    EXPECT_TRUE(hidden.attributes & FILE_ATTRIBUTE_HIDDEN);

    // The cast picks the wide-string constructor for a null argument. The result has no name and a
    // size of zero.
    const CFileInformation empty(static_cast<const wchar_t*>(nullptr));
    EXPECT_EQ(empty.name, nullptr);
    EXPECT_EQ(empty.size, 0u);
}

// Of the eight table lines, only the ext4 and xfs disks give drives. The network share, CD-ROM,
// RAM disk and proc lines are left out, "/gone" was never created, the repeated sda1 line yields
// one drive, and "\040" becomes a space. Each root ends in '/'.
TEST(DriveList, LocalDisksOfTheMountTable)
{
    TestFolder temp;
    const fs::path base = temp.Path();
    for (const char* name : {"disk", "share", "cdrom", "ram", "space dir"})
        fs::create_directory(base / name);
    const std::string b = base.string();
    std::ofstream(base / "mounts") << "/dev/sda1 " << b << "/disk ext4 rw 0 0\n"
                                   << "server:/export " << b << "/share nfs4 rw 0 0\n"
                                   << "/dev/sr0 " << b << "/cdrom iso9660 ro 0 0\n"
                                   << "tmpfs " << b << "/ram tmpfs rw 0 0\n"
                                   << "/dev/sdb1 " << b << "/space\\040dir xfs rw 0 0\n"
                                   << "/dev/sdc1 " << b << "/gone ext4 rw 0 0\n"
                                   << "/dev/sda1 " << b << "/disk ext4 rw 0 0\n"
                                   << "proc /proc proc rw 0 0\n";
    std::unique_ptr<CDriveInformationList> drives(GetFixedDriveListFrom((base / "mounts").wstring()));
    std::vector<std::wstring> roots;
    for (const CDriveInformation* drive : *drives)
    {
        roots.emplace_back(drive->root);
        EXPECT_GT(drive->totalBytes, 0u);
        // Each drive keeps available ≤ free ≤ total.
        EXPECT_LE(drive->freeBytes, drive->totalBytes);
        EXPECT_LE(drive->availableBytes, drive->freeBytes);
    }
    EXPECT_EQ(roots, (std::vector<std::wstring>{base.wstring() + L"/disk/", base.wstring() + L"/space dir/"}));

    // A mount table that does not exist gives an empty list, not null.
    std::unique_ptr<CDriveInformationList> none(GetFixedDriveListFrom((base / "no-table").wstring()));
    EXPECT_TRUE(none->IsEmpty());
    std::unique_ptr<CDriveInformationList> cards(GetStorageCardList());
    EXPECT_TRUE(cards->IsEmpty());
    // This machine's own table: whatever it holds, the root file system is a fixed drive.
    std::unique_ptr<CDriveInformationList> system(GetDriveList());
    ASSERT_FALSE(system->IsEmpty());
    EXPECT_EQ(std::wstring(system->GetAt(0)->root).back(), L'/');
}

TEST(DriveList, DriveInformationCopiesItsRoot)
{
    std::wstring text = L"/mnt/data/";
    // The sum 3 + 2 + 1 = 6 checks that all three sizes were stored, whatever their order.
    const CDriveInformation drive(text.c_str(), 3, 2, 1);
    // Changing the source text after construction must not change the root.
    text[1] = L'x';
    EXPECT_EQ(std::wstring(drive.root), L"/mnt/data/");
    EXPECT_EQ(drive.totalBytes + drive.freeBytes + drive.availableBytes, 6u);
    const CDriveInformation nameless(nullptr, 0, 0, 0);
    EXPECT_EQ(nameless.root, nullptr);
}

} // namespace
