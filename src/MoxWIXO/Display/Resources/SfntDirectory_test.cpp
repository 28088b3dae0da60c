#include "MoxWIXO/Display/Resources/SfntDirectory.h"

#include "common/StringUtils.h"
#include "platform/FontTestSupport.h"
#include "platform/TestFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <vector>

namespace MoxWixo
{
namespace
{

using Bytes = std::vector<std::uint8_t>;

// Whole or cut short, a font file is judged as its bytes are; a file that cannot be mapped (none
// there, empty, a folder) is no whole font.
TEST(SfntDirectory, FilesAreReadAsTheirBytes)
{
    MoxPlatform::Testing::TestFolder folder;
    const Bytes font = Platform::FontTests::FixtureFontBytes("MoxFixture-Regular.ttf");
    const auto write = [&](const std::string& name, const Bytes& bytes) {
        std::ofstream(folder.Path() / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return Utf8ToWide((folder.Path() / name).string());
    };
    EXPECT_TRUE(IsWholeSfntFile(write("whole.ttf", font)));
    EXPECT_FALSE(IsWholeSfntFile(write("cut.ttf", Bytes(font.begin(), font.begin() + font.size() * 9 / 10))));
    EXPECT_FALSE(IsWholeSfntFile(write("empty.ttf", Bytes())));
    EXPECT_FALSE(IsWholeSfntFile(Utf8ToWide((folder.Path() / "missing.ttf").string())));
    EXPECT_FALSE(IsWholeSfntFile(Utf8ToWide(folder.Path().string())));

    // A named pipe nobody writes is answered at once, not waited on.
    const std::string pipe = (folder.Path() / "pipe.ttf").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::future<bool> answer = std::async(std::launch::async, [&] { return IsWholeSfntFile(Utf8ToWide(pipe)); });
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    {
        ADD_FAILURE() << "the check waits for a writer of the pipe";
        ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)); // lets it go on
    }
    EXPECT_FALSE(answer.get());
}

} // namespace
} // namespace MoxWixo
