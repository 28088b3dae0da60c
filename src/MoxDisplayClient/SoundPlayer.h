#pragma once
// The alert sound of the play-sound command, through SDL2's audio (SDL_AUDIODRIVER=dummy plays
// into nothing, for tests). A sound plays asynchronously; a new one stops the one still playing.
// Once a sound has played out its device is closed again, so an idle client keeps no audio thread
// running.
//
// The sound is "MoxBeep.wav" beside the executable when that file exists, else a short beep of
// our own made in code.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/Thread.h"

// WAV files larger than this are refused: the alert is a short sound.
inline constexpr std::size_t kMaxSoundFileSize = 16u * 1024 * 1024;

// The built-in beep as the bytes of a WAV file (16-bit PCM, mono).
std::string MakeBuiltInBeepWav();

class CSoundPlayer
{
public:
    CSoundPlayer();
    // Stops the sound and closes SDL's audio.
    ~CSoundPlayer();
    CSoundPlayer(const CSoundPlayer&) = delete;
    CSoundPlayer& operator=(const CSoundPlayer&) = delete;

    // Starts playing; false with a Win32 code when the sound cannot be played (the file cannot
    // be read: its code; not a WAV file SDL can read: ERROR_BAD_FORMAT; no audio device:
    // ERROR_NOT_READY).
    bool PlayFile(const std::wstring& path, std::uint32_t& error);
    bool PlayBuiltIn(std::uint32_t& error);
    void Stop();

    // Whether a sound's device is open (the sound is playing or just ending), and the name of
    // the file it came from (empty for the built-in sound).
    bool IsPlaying();
    std::wstring GetCurrentSound();
    // SDL's id of the device the current sound plays on; 0 when none.
    std::uint32_t GetCurrentDevice();

private:
    bool play(const std::string& wav, const std::wstring& name, std::uint32_t& error);
    void closeDeviceLocked();
    void closeWhenDone();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_audioStarted = false;
    bool m_stopping = false;
    std::uint32_t m_device = 0;
    std::wstring m_sound;
    std::int64_t m_endMs = 0; // when the current sound has played out, on the steady clock
    CThread m_closer;
};

// The play-sound command's sound: none on the maker's model 0x1002 (its keypad still beeps);
// otherwise the file when it exists, else the built-in sound. A sound that cannot be
// played logs "::PlaySound() failed, file='<path>', error=<code>" or, for the built-in sound,
// "::PlaySound() failed, error=<code>". True when a sound started.
bool PlayAlertSound(CSoundPlayer& player, std::uint32_t platformCode, const std::wstring& soundFile);

// The sound file's place: "MoxBeep.wav" in the executable's folder.
std::wstring GetAlertSoundPath(const std::wstring& executablePath);
