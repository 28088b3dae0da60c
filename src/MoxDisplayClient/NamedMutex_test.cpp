#include "MoxDisplayClient/NamedMutex.h"

#include "common/Process.h"
#include "platform/TestFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

namespace
{

// Points XDG_RUNTIME_DIR at a folder of the test's own for the life of the object.
class ScopedRuntimeFolder
{
public:
    ScopedRuntimeFolder()
    {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
            m_old = old;
        ::setenv("XDG_RUNTIME_DIR", m_folder.Path().c_str(), 1);
    }
    ~ScopedRuntimeFolder()
    {
        if (m_old.empty())
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", m_old.c_str(), 1);
    }
    std::string Folder() const { return m_folder.Path().string(); }

private:
    MoxPlatform::Testing::TestFolder m_folder;
    std::string m_old;
};

// util-linux's flock(1), a peer that knows nothing of our code: 0 when it got the lock at once.
int PeerTryLock(const std::string& path)
{
    std::string output;
    int status = -1;
    uint32_t error = 0;
    RunProgramAndWait({"flock", "--nonblock", "--exclusive", path, "true"}, output, status, error);
    return status;
}

TEST(NamedMutex, NameAndLockFileFollowTheExecutablePath)
{
    ScopedRuntimeFolder runtime;
    EXPECT_EQ(MakeInstanceMutexName(L"/opt/mox/MoxDisplayClient"), L"Global\\/opt/mox/MoxDisplayClient");
    EXPECT_EQ(MakeInstanceMutexName(L"/opt/a\\b"), L"Global\\/opt/a/b");
    const std::string a = NamedMutexLockFilePath(L"Global\\/opt/a/MoxDisplayClient");
    const std::string b = NamedMutexLockFilePath(L"Global\\/opt/b/MoxDisplayClient");
    EXPECT_NE(a, b);
    EXPECT_EQ(a, NamedMutexLockFilePath(L"Global\\/opt/a/MoxDisplayClient"));
    EXPECT_EQ(a.rfind(runtime.Folder() + "/MoxDisplayClient-", 0), 0u) << a;
    EXPECT_EQ(a.substr(a.size() - 5), ".lock");
    // A path far longer than a file name may be still gives a short name.
    EXPECT_LT(NamedMutexLockFilePath(std::wstring(4000, L'x')).size(), runtime.Folder().size() + 64);
}

TEST(NamedMutex, ExcludesOtherHoldersUntilReleased)
{
    ScopedRuntimeFolder runtime;
    const std::wstring name = MakeInstanceMutexName(L"/opt/test/MoxDisplayClient");
    CNamedMutex first(name);
    ASSERT_TRUE(first.IsOpen());
    EXPECT_FALSE(first.IsHeld());
    EXPECT_EQ(PeerTryLock(first.GetPath()), 0); // free: the peer gets it

    ASSERT_TRUE(first.Wait());
    EXPECT_TRUE(first.Wait());                  // held already
    EXPECT_EQ(PeerTryLock(first.GetPath()), 1); // another process cannot have it

    // A second holder in this process waits too, until the first lets go.
    CNamedMutex second(name);
    EXPECT_FALSE(second.TryWait());
    std::atomic<bool> taken{false};
    auto waiter = std::async(std::launch::async, [&] {
        const bool ok = second.Wait();
        taken = true;
        return ok;
    });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_FALSE(taken.load());
    first.Release();
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
    EXPECT_TRUE(second.IsHeld());
    EXPECT_FALSE(first.TryWait());
}

TEST(NamedMutex, DestructionReleasesAndTheFileClosesOnExec)
{
    ScopedRuntimeFolder runtime;
    const std::wstring name = MakeInstanceMutexName(L"/opt/test2/MoxDisplayClient");
    std::string path;
    {
        CNamedMutex mutex(name);
        ASSERT_TRUE(mutex.Wait());
        path = mutex.GetPath();
        EXPECT_EQ(PeerTryLock(path), 1);
        int descriptors = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        {
            std::error_code error;
            if (std::filesystem::read_symlink(entry.path(), error).string() != path)
                continue;
            ++descriptors;
            EXPECT_NE(::fcntl(std::stoi(entry.path().filename().string()), F_GETFD) & FD_CLOEXEC, 0);
        }
        EXPECT_EQ(descriptors, 1);
    }
    EXPECT_EQ(PeerTryLock(path), 0);
}

TEST(NamedMutex, AnUnopenableLockFileIsReported)
{
    ScopedRuntimeFolder runtime;
    const std::wstring name = L"Global\\/x";
    // A link where the lock file should be is not followed.
    ASSERT_EQ(::symlink("/dev/null", NamedMutexLockFilePath(name).c_str()), 0);
    CNamedMutex mutex(name);
    EXPECT_FALSE(mutex.IsOpen());
    EXPECT_NE(mutex.GetError(), 0u);
    EXPECT_FALSE(mutex.Wait());
    EXPECT_FALSE(mutex.IsHeld());
}

} // namespace
