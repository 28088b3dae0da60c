#include "MoxDisplayClient/SoundPlayer.h"

#include "MoxLogManager/LogMessage.h"
#include "common/FileUtils.h"
#include "common/StringUtils.h"
#include "platform/Win32Error.h"

#include <SDL.h>
#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <mutex>
#include <type_traits>

namespace
{

// SDL2 is loaded with the first sound, not with the program: it brings some forty libraries of its
// own (sound servers, Wayland, codecs), whose loading and linking took a good part of the time
// between the start and the splash. These are the few functions the player calls; null when the
// library or one of them is missing (then no sound can play, as without an audio device).
struct CSdlAudio
{
    decltype(&SDL_SetHint) SetHint;
    decltype(&SDL_InitSubSystem) InitSubSystem;
    decltype(&SDL_QuitSubSystem) QuitSubSystem;
    decltype(&SDL_RWFromConstMem) RWFromConstMem;
    decltype(&SDL_LoadWAV_RW) LoadWAV_RW;
    decltype(&SDL_FreeWAV) FreeWAV;
    decltype(&SDL_OpenAudioDevice) OpenAudioDevice;
    decltype(&SDL_QueueAudio) QueueAudio;
    decltype(&SDL_PauseAudioDevice) PauseAudioDevice;
    decltype(&SDL_GetQueuedAudioSize) GetQueuedAudioSize;
    decltype(&SDL_CloseAudioDevice) CloseAudioDevice;
};

const CSdlAudio* Sdl()
{
    static const CSdlAudio* loaded = []() -> const CSdlAudio* {
        // Kept for the life of the process: SDL's audio thread may outlive any one player.
        void* library = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return nullptr;
        static CSdlAudio sdl;
        bool complete = true;
        auto find = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
            complete = complete && function != nullptr;
        };
        find(sdl.SetHint, "SDL_SetHint");
        find(sdl.InitSubSystem, "SDL_InitSubSystem");
        find(sdl.QuitSubSystem, "SDL_QuitSubSystem");
        find(sdl.RWFromConstMem, "SDL_RWFromConstMem");
        find(sdl.LoadWAV_RW, "SDL_LoadWAV_RW");
        find(sdl.FreeWAV, "SDL_FreeWAV");
        find(sdl.OpenAudioDevice, "SDL_OpenAudioDevice");
        find(sdl.QueueAudio, "SDL_QueueAudio");
        find(sdl.PauseAudioDevice, "SDL_PauseAudioDevice");
        find(sdl.GetQueuedAudioSize, "SDL_GetQueuedAudioSize");
        find(sdl.CloseAudioDevice, "SDL_CloseAudioDevice");
        return complete ? &sdl : nullptr;
    }();
    return loaded;
}

// The Win32 codes a failed PlaySound leaves behind for these causes.
constexpr std::uint32_t kErrorBadFormat = 11; // ERROR_BAD_FORMAT
constexpr std::uint32_t kErrorNotReady = 21;  // ERROR_NOT_READY

// The device is closed this long after the sound's end: the driver may still hold its last buffer.
constexpr std::int64_t kCloseMarginMs = 200;

// The maker's model on which the command sounds only the keypad.
constexpr std::uint32_t kPlatformKeypadOnly = 0x1002;

std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void PutLe(std::string& bytes, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.push_back(static_cast<char>(value >> (8 * i)));
}

bool ReadSmallFile(const std::wstring& path, std::string& bytes, std::uint32_t& error)
{
    std::uint64_t size = 0;
    if (!FileExists(path) || !GetFileSizeByName(path, size))
    {
        error = ERROR_FILE_NOT_FOUND;
        return false;
    }
    if (size > kMaxSoundFileSize)
    {
        error = kErrorBadFormat;
        return false;
    }
    std::ifstream in(WideToUtf8(path), std::ios::binary);
    if (!in)
    {
        error = ERROR_ACCESS_DENIED;
        return false;
    }
    bytes.assign(static_cast<size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return true;
}

} // namespace

std::string MakeBuiltInBeepWav()
{
    // Two short tones, 880 Hz then 1320 Hz, each with a soft start and end so they do not click.
    constexpr std::uint32_t kRate = 22050;
    constexpr double kToneSeconds = 0.12;
    const std::uint32_t toneFrames = static_cast<std::uint32_t>(kRate * kToneSeconds);
    std::string samples;
    for (double frequency : {880.0, 1320.0})
    {
        for (std::uint32_t i = 0; i < toneFrames; ++i)
        {
            const double edge = std::min(1.0, std::min(i, toneFrames - 1 - i) / (kRate * 0.01));
            const double value = 0.5 * edge * std::sin(2 * M_PI * frequency * i / kRate);
            PutLe(samples, static_cast<std::uint32_t>(static_cast<std::int16_t>(std::lround(value * 32767))), 2);
        }
    }
    std::string wav = "RIFF";
    PutLe(wav, static_cast<std::uint32_t>(36 + samples.size()), 4);
    wav += "WAVEfmt ";
    PutLe(wav, 16, 4); // format chunk size
    PutLe(wav, 1, 2);  // PCM
    PutLe(wav, 1, 2);  // mono
    PutLe(wav, kRate, 4);
    PutLe(wav, kRate * 2, 4); // bytes per second
    PutLe(wav, 2, 2);         // bytes per frame
    PutLe(wav, 16, 2);        // bits per sample
    wav += "data";
    PutLe(wav, static_cast<std::uint32_t>(samples.size()), 4);
    return wav + samples;
}

CSoundPlayer::CSoundPlayer()
{
    m_closer.Start(CThread::Body(this, &CSoundPlayer::closeWhenDone));
}

CSoundPlayer::~CSoundPlayer()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        closeDeviceLocked();
        m_changed.notify_all();
    }
    m_closer.Join();
    m_closer.Close();
    if (m_audioStarted)
        Sdl()->QuitSubSystem(SDL_INIT_AUDIO);
}

bool CSoundPlayer::PlayFile(const std::wstring& path, std::uint32_t& error)
{
    std::string wav;
    if (!ReadSmallFile(path, wav, error))
        return false;
    return play(wav, path, error);
}

bool CSoundPlayer::PlayBuiltIn(std::uint32_t& error)
{
    static const std::string beep = MakeBuiltInBeepWav();
    return play(beep, std::wstring(), error);
}

bool CSoundPlayer::play(const std::string& wav, const std::wstring& name, std::uint32_t& error)
{
    error = ERROR_SUCCESS;
    std::lock_guard lock(m_mutex);
    const CSdlAudio* sdl = Sdl();
    if (sdl == nullptr)
    {
        error = kErrorNotReady;
        return false;
    }
    if (!m_audioStarted)
    {
        // Audio alone: SDL must not take over SIGINT and SIGTERM, which are the application's.
        sdl->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (sdl->InitSubSystem(SDL_INIT_AUDIO) != 0)
        {
            error = kErrorNotReady;
            return false;
        }
        m_audioStarted = true;
    }
    SDL_AudioSpec spec{};
    Uint8* samples = nullptr;
    Uint32 length = 0;
    if (sdl->LoadWAV_RW(sdl->RWFromConstMem(wav.data(), static_cast<int>(wav.size())), 1, &spec, &samples, &length) ==
        nullptr)
    {
        error = kErrorBadFormat;
        return false;
    }
    std::unique_ptr<Uint8, void (*)(Uint8*)> owned(samples, sdl->FreeWAV);
    const std::uint32_t frameBytes = (SDL_AUDIO_BITSIZE(spec.format) / 8) * spec.channels;
    if (frameBytes == 0 || spec.freq <= 0)
    {
        error = kErrorBadFormat;
        return false;
    }

    closeDeviceLocked(); // a new sound replaces the one still playing
    // SDL converts from the file's format to whatever the device wants.
    const SDL_AudioDeviceID device = sdl->OpenAudioDevice(nullptr, 0, &spec, nullptr, 0);
    if (device == 0)
    {
        error = kErrorNotReady;
        return false;
    }
    if (sdl->QueueAudio(device, samples, length) != 0)
    {
        sdl->CloseAudioDevice(device);
        error = kErrorNotReady;
        return false;
    }
    sdl->PauseAudioDevice(device, 0);
    m_device = device;
    m_sound = name;
    m_endMs = NowMs() + static_cast<std::int64_t>(length / frameBytes) * 1000 / spec.freq;
    m_changed.notify_all();
    return true;
}

void CSoundPlayer::Stop()
{
    std::lock_guard lock(m_mutex);
    closeDeviceLocked();
}

void CSoundPlayer::closeDeviceLocked()
{
    // A device is open only after SDL was loaded.
    if (m_device != 0)
        Sdl()->CloseAudioDevice(m_device);
    m_device = 0;
    m_sound.clear();
}

void CSoundPlayer::closeWhenDone()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping)
    {
        if (m_device == 0)
        {
            m_changed.wait(lock);
            continue;
        }
        const std::int64_t closeAt = m_endMs + kCloseMarginMs;
        if (NowMs() >= closeAt && Sdl()->GetQueuedAudioSize(m_device) == 0)
        {
            closeDeviceLocked();
            continue;
        }
        const std::int64_t waitMs = std::max<std::int64_t>(closeAt - NowMs(), 20);
        m_changed.wait_for(lock, std::chrono::milliseconds(waitMs));
    }
}

bool CSoundPlayer::IsPlaying()
{
    std::lock_guard lock(m_mutex);
    return m_device != 0;
}

std::wstring CSoundPlayer::GetCurrentSound()
{
    std::lock_guard lock(m_mutex);
    return m_sound;
}

std::uint32_t CSoundPlayer::GetCurrentDevice()
{
    std::lock_guard lock(m_mutex);
    return m_device;
}

bool PlayAlertSound(CSoundPlayer& player, std::uint32_t platformCode, const std::wstring& soundFile)
{
    if (platformCode == kPlatformKeypadOnly)
        return false;
    std::uint32_t error = 0;
    if (FileExists(soundFile))
    {
        if (player.PlayFile(soundFile, error))
            return true;
        MOX_LOG(LogLevelCritical, L"::PlaySound() failed, file='%s', error=%#x", soundFile, error);
        return false;
    }
    if (player.PlayBuiltIn(error))
        return true;
    MOX_LOG(LogLevelCritical, L"::PlaySound() failed, error=%#x", error);
    return false;
}

std::wstring GetAlertSoundPath(const std::wstring& executablePath)
{
    return GetDirectoryName(executablePath) + L"/MoxBeep.wav";
}
