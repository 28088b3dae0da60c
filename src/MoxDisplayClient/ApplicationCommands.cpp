#include "MoxDisplayClient/ApplicationCommands.h"

#include "MoxDisplayClient/ExternalProgram.h"
#include "MoxDisplayClient/Keypad.h"
#include "MoxDisplayClient/SelfUpdater.h"
#include "MoxDisplayClient/SoundPlayer.h"
#include "MoxLogManager/LogMessage.h"
#include "MoxWIXO/Client/WixoClientStores.h"
#include "MoxWIXO/Display/Resources/WixoImageCache.h"
#include "common/StringUtils.h"

using namespace MoxWixo::Protobuf;

bool CApplicationCommands::Process(const RestartApplicationCommand& /*command*/)
{
    MOX_LOG(LogLevelCritical, L"Processing RestartApplication command...");
    if (m_services.Updater != nullptr)
        m_services.Updater->RestartApplication();
    return true;
}

bool CApplicationCommands::Process(const ExternalProgramCommand& command)
{
    RunExternalProgram(Utf8ToWide(command.application_name()), Utf8ToWide(command.command_line()));
    return true;
}

bool CApplicationCommands::Process(const UnloadImageCommand& command)
{
    if (MoxWixo::CWixoImageCache* cache = MoxWixo::CWixoImageCache::GetInstance())
        cache->RemoveImage(Utf8ToWide(command.name()));
    return true;
}

bool CApplicationCommands::Process(const LoadImageCommand& command)
{
    // A newer picture under the same name replaces the old one.
    switch (MoxWixo::ClientStores::StoreImage(Utf8ToWide(command.name()), command.data()))
    {
    case MoxWixo::ClientStores::EImageStore::Stored:
        break;
    case MoxWixo::ClientStores::EImageStore::Undecoded:
        MOX_LOG(LogLevelCritical, L"Failed to create image %S", command.name());
        break;
    case MoxWixo::ClientStores::EImageStore::Refused:
        MOX_LOG(LogLevelCritical, L"Failed to add image %S", command.name());
        break;
    }
    return true;
}

bool CApplicationCommands::Process(const PlaySoundCommand& /*command*/)
{
    if (m_services.Sound != nullptr)
        PlayAlertSound(*m_services.Sound, m_services.PlatformCode, m_services.SoundFile);
    // The keypad beeps on every model; while a beep is pending, further sounds add none.
    if (m_services.Beeper != nullptr)
        m_services.Beeper->RequestBeep();
    return true;
}

bool CApplicationCommands::Process(const Command& command)
{
    const bool handled = CCommandProcessor::Process(command);
    if (!handled && m_windowCommands != nullptr && command.type() != Command::BATCH)
        m_windowCommands->push_back(&command);
    return handled;
}

std::unique_ptr<Command> CApplicationCommands::TakeWindowCommands(Command& command)
{
    std::vector<const Command*> windowCommands;
    m_windowCommands = &windowCommands;
    const bool handled = Process(static_cast<const Command&>(command));
    m_windowCommands = nullptr;

    auto share = std::make_unique<Command>();
    if (command.type() != Command::BATCH && !handled)
    {
        share->Swap(&command);
        return share;
    }
    share->set_type(Command::BATCH);
    Command_Batch* batch = share->mutable_batch();
    // Moved, not copied: the walk is over, and each gathered command is its own message.
    for (const Command* inner : windowCommands)
        batch->add_commands()->Swap(const_cast<Command*>(inner));
    return share;
}
