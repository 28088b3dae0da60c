#include "common/SpillFile.h"

#include "platform/TestFolder.h"
#include "platform/TestUser.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <random>

namespace
{

namespace fs = std::filesystem;
using MoxPlatform::Testing::TestFolder;

// Bytes that tell a piece from any other: seeded noise, NULs included.
std::string Noise(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = char(random());
    return bytes;
}

std::string ReadBack(const CSpillFile::CPiece& piece)
{
    std::string bytes;
    int error = 0;
    EXPECT_TRUE(piece.Read(bytes, error)) << error;
    return bytes;
}

// The descriptors of this process whose file lies in the folder ("/proc/self/fd/N"), with the
// name the kernel gives that file.
std::vector<std::pair<fs::path, std::string>> OpenFilesIn(const fs::path& folder)
{
    std::vector<std::pair<fs::path, std::string>> files;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
    {
        std::error_code error;
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (!error && target.rfind(folder.string() + "/", 0) == 0)
            files.emplace_back(entry.path(), target);
    }
    return files;
}

// Pieces written read back byte for byte, also a piece whose holder alone keeps it after the
// others went; places let go are used again, so the file grows only by what is held; the file has
// no name from the start and no link to it, in either way it is made.
TEST(SpillFile, PiecesReadBackAsWrittenInAnUnlinkedFileThatReusesFreedPlaces)
{
    for (CSpillFile::ENaming naming : {CSpillFile::ENaming::Unnamed, CSpillFile::ENaming::NamedThenUnlinked})
    {
        SCOPED_TRACE(naming == CSpillFile::ENaming::Unnamed ? "unnamed" : "named, then unlinked");
        TestFolder folder;
        int error = -1;
        std::shared_ptr<CSpillFile> file = CSpillFile::Open(folder.Path().string(), error, naming);
        ASSERT_NE(file, nullptr) << error;
        EXPECT_EQ(error, 0);
        EXPECT_TRUE(fs::is_empty(folder.Path()));
        const auto open = OpenFilesIn(folder.Path());
        ASSERT_EQ(open.size(), 1u);
        EXPECT_NE(open[0].second.find(" (deleted)"), std::string::npos) << open[0].second;
        struct stat status
        {};
        ASSERT_EQ(::stat(open[0].first.c_str(), &status), 0);
        EXPECT_EQ(status.st_nlink, 0u);

        const std::string a = Noise(300000, 1), b = Noise(5000, 2), c = Noise(70000, 3);
        std::shared_ptr<const CSpillFile::CPiece> pa = file->Write(a, error), pb = file->Write(b, error),
                                                  pc = file->Write(c, error), empty = file->Write("", error);
        ASSERT_TRUE(pa && pb && pc && empty);
        EXPECT_EQ(ReadBack(*pb), b);
        EXPECT_EQ(ReadBack(*empty), "");
        EXPECT_EQ(file->GetHeldBytes(), a.size() + b.size() + c.size());
        const std::uint64_t length = file->GetUsedLength();

        // A reader that still holds b reads b, whatever is written after the cache let it go.
        std::shared_ptr<const CSpillFile::CPiece> reader = pb;
        pa.reset();
        pb.reset();
        const std::string d = Noise(200000, 4), e = Noise(100000, 5);
        std::shared_ptr<const CSpillFile::CPiece> pd = file->Write(d, error), pe = file->Write(e, error);
        ASSERT_TRUE(pd && pe);
        EXPECT_EQ(ReadBack(*reader), b);
        EXPECT_EQ(ReadBack(*pc), c);
        EXPECT_EQ(ReadBack(*pd), d);
        EXPECT_EQ(ReadBack(*pe), e);
        EXPECT_EQ(file->GetUsedLength(), length) << "d and e fit where a was";

        reader.reset();
        pc.reset();
        pd.reset();
        pe.reset();
        empty.reset();
        EXPECT_EQ(file->GetHeldBytes(), 0u);
        EXPECT_EQ(file->GetUsedLength(), 0u);
        file.reset();
        EXPECT_TRUE(OpenFilesIn(folder.Path()).empty());
        EXPECT_TRUE(fs::is_empty(folder.Path()));
    }
}

// A folder that is missing, that is a file or that the user may not write gives no file, in either
// way of making one; a folder held in memory is told apart from one on disk.
TEST(SpillFile, FoldersThatTakeNoFileAreRefused)
{
    TestFolder folder;
    const fs::path plain = folder.Write("plain", {1, 2, 3});
    for (CSpillFile::ENaming naming : {CSpillFile::ENaming::Unnamed, CSpillFile::ENaming::NamedThenUnlinked})
    {
        int error = 0;
        EXPECT_EQ(CSpillFile::Open((folder.Path() / "missing").string(), error, naming), nullptr);
        EXPECT_EQ(error, ENOENT);
        EXPECT_EQ(CSpillFile::Open(plain.string(), error, naming), nullptr);
        EXPECT_EQ(error, ENOTDIR);
    }
    if (fs::exists("/dev/shm"))
    {
        EXPECT_TRUE(CSpillFile::IsHeldInMemory("/dev/shm"));
    }
    EXPECT_FALSE(CSpillFile::IsHeldInMemory("/proc"));

    if (const std::string why = MoxPlatform::Testing::WhyNotAsNobody(); !why.empty())
        GTEST_SKIP() << why;
    // root's folder, which others may enter but not write.
    fs::permissions(folder.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    const std::string path = folder.Path().string();
    const int result = MoxPlatform::Testing::RunAsNobody([&] {
        int error = 0;
        if (CSpillFile::Open(path, error, CSpillFile::ENaming::Unnamed) != nullptr || error != EACCES)
            return 1;
        if (CSpillFile::Open(path, error, CSpillFile::ENaming::NamedThenUnlinked) != nullptr || error != EACCES)
            return 2;
        return 0;
    });
    EXPECT_EQ(result, 0) << "1 an unnamed file, 2 a named one made or refused otherwise";
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1);
}

// A write the file system refuses part way (here: past the file size limit, as a full disk
// refuses it) fails whole and hands its place back; the file takes pieces again once there is room.
TEST(SpillFile, AWriteRefusedPartWayFailsAndHandsItsPlaceBack)
{
    TestFolder folder;
    int error = 0;
    std::shared_ptr<CSpillFile> file = CSpillFile::Open(folder.Path().string(), error);
    ASSERT_NE(file, nullptr) << error;
    const std::string first = Noise(100000, 6), large = Noise(400000, 7);
    std::shared_ptr<const CSpillFile::CPiece> kept = file->Write(first, error);
    ASSERT_NE(kept, nullptr);

    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit tight{256 * 1024, limit.rlim_max};
    const auto previous = std::signal(SIGXFSZ, SIG_IGN); // the write fails instead of ending us
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    std::shared_ptr<const CSpillFile::CPiece> refused = file->Write(large, error);
    const int refusal = error;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(refusal, EFBIG);
    EXPECT_EQ(file->GetHeldBytes(), first.size());
    EXPECT_EQ(file->GetUsedLength(), first.size());

    std::shared_ptr<const CSpillFile::CPiece> later = file->Write(large, error);
    ASSERT_NE(later, nullptr) << error;
    EXPECT_EQ(ReadBack(*later), large);
    EXPECT_EQ(ReadBack(*kept), first);
}

} // namespace
