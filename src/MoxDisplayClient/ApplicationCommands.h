#pragma once
// The application's own command processor: the kinds of server commands that act on the
// application rather than on the window (restart, external program, load and unload image, play
// sound). The application hands every received command to TakeWindowCommands on the I/O thread:
// that one walk carries out the application's kinds, batches expanded in order by the base, and
// gathers every other kind for the main window, which gets them afterwards on its own thread. So
// each command of a batch is dispatched once, and all of the application's commands of a batch
// are done before the window sees any of the batch.
//
// Each operation logs its failures and answers true: a command that was carried out badly still
// counts as handled.

#include "MoxWIXO/Display/Window/CommandProcessor.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

    // Carries out the application's commands in `command` (I/O thread) and gives back what the
    // window is to carry out, taken out of `command`: the command itself when it is a single
    // command of the window's, else one batch holding the window's commands of the walk in order,
    // flattened (empty when there are none, so the window still takes one posted command per
    // received one). A batch nested too deeply runs nothing on either side.
    std::unique_ptr<MoxWixo::Protobuf::Command> TakeWindowCommands(MoxWixo::Protobuf::Command& command);

    // The base's dispatch; during TakeWindowCommands it also gathers the commands that no
    // operation here handles (not the batches themselves).
    bool Process(const MoxWixo::Protobuf::Command& command) override;

private:
    CServices m_services;
    // The window's commands met by the walk that TakeWindowCommands runs; null outside it.
    std::vector<const MoxWixo::Protobuf::Command*>* m_windowCommands = nullptr;
};
