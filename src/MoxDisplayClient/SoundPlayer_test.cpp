/*
 * Tests the alert sound player against SDL's dummy audio driver, with WAV files written by
 * Python's wave module as an independent reader and writer. Each test builds a CSoundPlayer,
 * starts sounds through PlayBuiltIn, PlayFile or PlayAlertSound, then checks the current device,
 * the current sound's name and the error codes while polling IsPlaying until the device closes.
 * Generated files go into a per-fixture test folder, so nothing outlives a test.
 */
#include "MoxDisplayClient/SoundPlayer.h"

#include "MoxLogManager/LogTestSupport.h"
#include "common/Process.h"
#include "platform/TestFolder.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace
{

namespace fs = std::filesystem;

// Python's wave module, a reader and writer that knows nothing of ours.
std::string RunPython(const std::string& script, const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{"/usr/bin/python3", "-c", script};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::string output;
    int status = -1;
    uint32_t error = 0;
    // EXPECT rather than ASSERT because the helper returns a value; a failed run still yields
    // whatever output it gathered, and a non-zero status prints that output.
    EXPECT_TRUE(RunProgramAndWait(command, output, status, error));
    EXPECT_EQ(status, 0) << output;
    return output;
}

class Sounds : public testing::Test
{
protected:
    void SetUp() override
    {
        // Tests play into SDL's dummy driver (scripts/test.sh sets it for every test too).
        ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    }
    // Polls every 10 ms; returns false after 20 s so a sound that never stops fails the test
    // instead of hanging it.
    bool WaitUntilSilent(CSoundPlayer& player)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (player.IsPlaying())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // A WAV file written by Python: frames of silence at the given rate, channels and sample width.
    fs::path PythonWav(const std::string& name, int seconds10, int rate, int channels, int width)
    {
        const fs::path path = m_root / name;
        // The frame count is rate times tenths divided by 10, and the byte count multiplies that
        // by channels and sample width: 8000 Hz over 600 tenths gives 480000 frames, or 960000
        // bytes mono 16-bit.
        RunPython(
            "import sys, wave\n"
            "w = wave.open(sys.argv[1], 'wb')\n"
            "w.setnchannels(int(sys.argv[3])); w.setsampwidth(int(sys.argv[4])); w.setframerate(int(sys.argv[2]))\n"
            "w.writeframes(b'\\0' * (int(sys.argv[2]) * int(sys.argv[5]) // 10 * int(sys.argv[3]) * "
            "int(sys.argv[4])))\n"
            "w.close()\n",
            {path.string(), std::to_string(rate), std::to_string(channels), std::to_string(width),
             std::to_string(seconds10)});
        return path;
    }

    MoxPlatform::Testing::TestFolder m_folder;
    // Declared after m_folder, so the folder exists before its path is read.
    const fs::path m_root = m_folder.Path();
};

TEST_F(Sounds, TheBuiltInBeepIsAWaveFilePythonReads)
{
    const fs::path path = m_root / "beep.wav";
    const std::string wav = MakeBuiltInBeepWav();
    std::ofstream(path, std::ios::binary) << wav;
    const std::string description = RunPython(
        "import sys, wave\n"
        "w = wave.open(sys.argv[1], 'rb')\n"
        "frames = w.readframes(w.getnframes())\n"
        "peak = max(abs(int.from_bytes(frames[i:i+2], 'little', signed=True)) for i in range(0, len(frames), 2))\n"
        "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(), len(frames), peak > 8000)\n",
        {path.string()});
    // Mono, 2-byte samples, 22050 Hz, 5292 frames (0.24 s) and 10584 bytes, with a peak above 8000
    // so the beep is audible and not silence.
    EXPECT_EQ(description, "1 2 22050 5292 10584 True\n");
}

TEST_F(Sounds, PlaysAsynchronouslyAndClosesTheDeviceWhenDone)
{
    CSoundPlayer player;
    // Starts at 99 so the test sees PlayBuiltIn write 0 on success.
    uint32_t error = 99;
    ASSERT_TRUE(player.PlayBuiltIn(error)) << SDL_GetError();
    EXPECT_EQ(error, 0u);
    EXPECT_TRUE(player.IsPlaying()) << "returned before the end of the sound";
    EXPECT_EQ(player.GetCurrentSound(), L"");
    ASSERT_TRUE(WaitUntilSilent(player));
    // A device id of 0 shows the device was closed once the sound played out.
    EXPECT_EQ(player.GetCurrentDevice(), 0u);

    // Files in the formats a sound editor writes.
    for (const auto& [rate, channels, width] :
         {std::tuple{8000, 1, 1}, std::tuple{44100, 2, 2}, std::tuple{48000, 1, 2}})
    {
        // Each 0.1 s file replaces the one before, so only the last needs to finish.
        const fs::path wav = PythonWav('s' + std::to_string(rate) + ".wav", 1, rate, channels, width);
        EXPECT_TRUE(player.PlayFile(Utf8ToWide(wav.string()), error)) << wav;
        EXPECT_EQ(player.GetCurrentSound(), Utf8ToWide(wav.string()));
    }
    EXPECT_TRUE(WaitUntilSilent(player));
}

TEST_F(Sounds, ANewSoundReplacesTheOneStillPlaying)
{
    CSoundPlayer player;
    const fs::path longSound = PythonWav("long.wav", 600, 8000, 1, 2); // a minute
    uint32_t error = 0;
    ASSERT_TRUE(player.PlayFile(Utf8ToWide(longSound.string()), error));
    ASSERT_NE(player.GetCurrentDevice(), 0u);
    ASSERT_TRUE(player.PlayBuiltIn(error));
    EXPECT_EQ(player.GetCurrentSound(), L"");
    // The player still reports the new sound's device as playing, so replacing did not close the
    // device that is now current.
    EXPECT_EQ(SDL_GetAudioDeviceStatus(player.GetCurrentDevice()), SDL_AUDIO_PLAYING);
    // Silent long before the minute is over: the long sound went with its device.
    EXPECT_TRUE(WaitUntilSilent(player));
    player.Stop();
}

TEST_F(Sounds, FilesThatAreNoSoundAreRefusedWithACode)
{
    CSoundPlayer player;
    std::ofstream(m_root / "text.wav") << "this is no sound";
    uint32_t error = 0;
    EXPECT_FALSE(player.PlayFile(Utf8ToWide((m_root / "text.wav").string()), error));
    // 11 is ERROR_BAD_FORMAT, which the header gives for content SDL cannot read as WAV.
    EXPECT_EQ(error, 11u);
    EXPECT_FALSE(player.PlayFile(Utf8ToWide((m_root / "missing.wav").string()), error));
    // A missing file reports the read's own failure code rather than ERROR_BAD_FORMAT.
    EXPECT_EQ(error, 2u);
    EXPECT_FALSE(player.IsPlaying());
}

TEST_F(Sounds, TheAlertPlaysTheFileBesideTheExecutableElseTheBuiltInSound)
{
    CLogRecorder log;
    CSoundPlayer player;
    const std::wstring executable = Utf8ToWide((m_root / "MoxDisplayClient").string());
    const std::wstring sound = GetAlertSoundPath(executable);
    EXPECT_EQ(sound, Utf8ToWide((m_root / "MoxBeep.wav").string()));

    // With no file present, the built-in sound plays and its name is empty.
    EXPECT_TRUE(PlayAlertSound(player, 0x2004, sound)); // no file: ours
    EXPECT_EQ(player.GetCurrentSound(), L"");
    EXPECT_FALSE(PlayAlertSound(player, 0x1002, sound)); // that model only beeps its keypad
    PythonWav("MoxBeep.wav", 1, 22050, 1, 2);
    EXPECT_TRUE(PlayAlertSound(player, 0x2004, sound));
    EXPECT_EQ(player.GetCurrentSound(), sound);

    // Truncates the valid file so the same path now holds text, exercising the logged failure.
    std::ofstream(m_root / "MoxBeep.wav", std::ios::trunc) << "not a sound";
    EXPECT_FALSE(PlayAlertSound(player, 0x2004, sound));
    // The log writes the code in hex, so 11 appears as 0xb.
    EXPECT_TRUE(log.WaitFor(L"::PlaySound() failed, file='" + sound + L"', error=0xb"));
}

} // namespace
