// CMoxDisplayClient: the WIXO client's events (I/O thread), the station-information page, and the
// station's input sent to the server (main thread).
#include "MoxDisplayClient/MoxDisplayClient.h"

#include "MoxDisplayClient/StationInformation.h"
#include "MoxLogManager/LogMessage.h"
#include "MoxWIXO/Client/WixoClient.h"
#include "MoxWIXO/Display/Window/InputEventMessages.h"
#include "MoxWIXO/Display/Window/WixoWindow.h"
#include "MoxWIXO/WixoCommands.h"
#include "platform/Keyboard.h"
#include "platform/VirtualKeys.h"

using MoxWixo::Protobuf::Command;

namespace
{

constexpr std::uint32_t kKeyC = 0x43;
// GetKeyState's bits that say the key is down.
constexpr std::int16_t kKeyDownBits = 0x7000;

} // namespace

void CMoxDisplayClient::OnManifestReceived(MoxWixo::CWixoClient* /*client*/,
                                           const MoxWixo::CWixoClientManifest& /*manifest*/)
{
    MOX_LOG(LogLevelNetwork, L"Client manifest received");
    const CManifestHandOver::CTicket ticket = m_manifestHandOver.Begin();
    auto notification = std::make_unique<MoxWixo::CWixoWindow::CNotification>(
        MoxWixo::CWixoWindow::CNotification::kManifestReceived, ticket.GetCompletion());
    // Posting failed (the window is gone): nobody would complete the hand-over.
    if (!m_mainWindow->PostNotification(notification))
        return;
    m_manifestHandOver.Wait(ticket);
}

void CMoxDisplayClient::OnConnected(MoxWixo::CWixoClient* /*client*/)
{
    // Online before the log says so: a key pressed once "Client Connected" is written is sent (one
    // pressed before is dropped, as any key pressed offline is).
    m_connected.exchange(1);
    MOX_LOG(LogLevelNetwork, L"Client Connected");
    m_mainWindow->PostConnectionState(false);
}

void CMoxDisplayClient::OnDisconnected(MoxWixo::CWixoClient* /*client*/)
{
    // Offline before the log says so: a key pressed once "Client disconnected" is written is
    // dropped, never sent on the connection that is closing.
    m_connected.exchange(0);
    MOX_LOG(LogLevelNetwork, L"Client disconnected");
    m_mainWindow->PostConnectionState(true);
}

void CMoxDisplayClient::OnFatalError(MoxWixo::CWixoClient* /*client*/, const std::string& body)
{
    m_connected.exchange(0);
    MOX_LOG(LogLevelCritical, L"Fatal error: %S", body);
    showStationInformation(kStationInformationWidth, kStationInformationHeight, body);
}

void CMoxDisplayClient::OnMessageReceived(MoxWixo::CWixoClient* /*client*/, int kind, const std::string& data)
{
    if (kind == MoxWixo::CWixoClient::MessageShutdown)
    {
        closeMainWindow();
        return;
    }
    if (kind != MoxWixo::CWixoClient::MessageBinary)
        return;
    auto command = std::make_unique<Command>();
    if (!MoxWixo::ParseCommand(data, *command))
    {
        MOX_LOG(LogLevelCritical, L"Failed to parse message content");
        return;
    }
    // One walk: the application's commands of a batch are carried out here, before the window
    // gets the rest of the batch.
    std::unique_ptr<Command> windowCommands = m_commands->TakeWindowCommands(*command);
    // False when nothing was left for the window, or when its wake-up could not be posted (logged
    // by the window; the commands wait in its queue for the next one).
    (void)m_mainWindow->PostWixoCommand(windowCommands);
}

bool CMoxDisplayClient::OnClientInstallRecived(MoxWixo::CWixoClient* /*client*/, const std::string& installation)
{
    return m_updater->InstallClientUpdate(installation);
}

void CMoxDisplayClient::showStationInformation(std::int32_t width, std::int32_t height, const std::string& message)
{
    std::unique_ptr<Command> command = MakeStationInformationCommand(*m_networkSettings, width, height, message);
    // A wake-up that could not be posted is logged by the window; the command waits for the next.
    (void)m_mainWindow->PostWixoCommand(command);
}

void CMoxDisplayClient::onKeyboardEvent(void* /*sender*/, MoxWixo::CWixoKeyboardEventArgs* args)
{
    if (!m_keyPressesEnabled)
    {
        MOX_LOG(LogLevelCritical, L"Ignoring key press");
        return;
    }
    if (args->GetKeyCode() == VK_SCROLL)
        return; // the keypad beeper's switch, never the station's input
    if (args->GetKeyCode() == kKeyC && (Platform::GetKeyState(VK_CONTROL) & kKeyDownBits) != 0)
    {
        closeMainWindow();
        return;
    }
    if (m_connected.load() != 1)
        return;
    args->SetStationId(m_networkSettings->GetStationId());
    Command command;
    command.set_type(Command::KEYBOARD_EVENT_COMMAND);
    MoxWixo::KeyboardEventToMessage(*args, *command.mutable_keyboard_event());
    sendInputCommand(MoxWixo::SerializeCommand(command), L"keyboard");
}

void CMoxDisplayClient::onMouseEvent(void* /*sender*/, MoxWixo::CWixoMouseEventArgs* args)
{
    if (m_connected.load() != 1)
        return;
    args->SetStationId(m_networkSettings->GetStationId());
    Command command;
    command.set_type(Command::MOUSE_EVENT_COMMAND);
    MoxWixo::MouseEventToMessage(*args, *command.mutable_mouse_event());
    sendInputCommand(MoxWixo::SerializeCommand(command), L"mouse");
}

bool CMoxDisplayClient::sendInputCommand(const std::string& bytes, const wchar_t* kind)
{
    // Called only while connected, so a send fails when the connection is ending (closing, or
    // closed and not yet reported): the event is lost. Not silently: the first failure of a run
    // says so, and the first send that succeeds again says how many the run lost.
    if (!m_wixoClient->Send(MoxWixo::CWixoClient::MessageBinary, bytes))
    {
        if (m_failedInputSends++ == 0)
            MOX_LOG(LogLevelCritical, L"Failed to send %s event to the server; further failures are counted",
                    std::wstring(kind));
        return false;
    }
    if (m_failedInputSends != 0)
    {
        MOX_LOG(LogLevelCritical, L"Input events sent again after %d failed", static_cast<int>(m_failedInputSends));
        m_failedInputSends = 0;
    }
    return true;
}
