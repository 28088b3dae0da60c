#pragma once
// The application's own command processor: the kinds of server commands that act on the
// application rather than on the window (restart, external program, load and unload image, play
// sound). The application runs every received command through it on the I/O thread, before the
// main window's processor sees the same command; a batch is expanded by the base, so these
// commands act inside batches too. Every other kind is left to the window (false).
//
// Each operation logs its failures and answers true: a command that was carried out badly still
// counts as handled.

#include "MoxWIXO/Display/Window/CommandProcessor.h"

#include <cstdint>
#include <string>

class CSelfUpdater;
class CSoundPlayer;
class CKeypadBeeper;

class CApplicationCommands : public MoxWixo::CCommandProcessor
{
public:
    // What the commands act on; the application owns all of it. A null pointer leaves that part
    // of a command undone.
    struct CServices
    {
        CSelfUpdater* Updater = nullptr;
        CSoundPlayer* Sound = nullptr;
        CKeypadBeeper* Beeper = nullptr;
        // The machine record's platform code.
        std::uint32_t PlatformCode = 0;
        // "MoxBeep.wav" beside the executable (GetAlertSoundPath).
        std::wstring SoundFile;
    };

    explicit CApplicationCommands(CServices services) : m_services(std::move(services)) {}

    using MoxWixo::CCommandProcessor::Process;
    bool Process(const MoxWixo::Protobuf::RestartApplicationCommand& command) override;
    bool Process(const MoxWixo::Protobuf::ExternalProgramCommand& command) override;
    bool Process(const MoxWixo::Protobuf::UnloadImageCommand& command) override;
    bool Process(const MoxWixo::Protobuf::LoadImageCommand& command) override;
    bool Process(const MoxWixo::Protobuf::PlaySoundCommand& command) override;

private:
    CServices m_services;
};
