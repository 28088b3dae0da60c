#pragma once
// CMoxDisplayClient: the display client's application object. Process entry constructs one on the
// main thread, calls Run once and destroys it when Run returns. It owns everything one run needs:
// the settings and network records, the identities, the I/O service with its thread and two
// timers (midnight log archive, disk figures every 30 minutes), the WIXO client, the main window,
// the worker thread of the keypad beeps, the self-updater and the application's own command
// processor (CApplicationCommands).
//
// Threads:
//  - main thread: construction, Run (window, splash, message loop, the input handlers), shut-down
//    and destruction; shutdown signals are turned into WM_CLOSE here;
//  - I/O thread: every WIXO client callback (this object as its handler) and the timers;
//  - worker thread: the keypad beeps.
// Other threads reach the window only through PostWixoCommand, PostNotification,
// PostConnectionState and a posted WM_CLOSE.
//
// Lifetimes: the two timers' completions are bound through the object's weak token
// (common/WeakReference.h), which the destructor revokes first, so a wait that completes while
// the I/O service goes (or one it completes as it is destroyed) is dropped whatever the order of
// the members' destruction. The WIXO client calls this object as its handler only between Start
// and Stop, which stopNetwork calls before the I/O thread is joined.
//
// The parts of the class live in files by job: MoxDisplayClient.cpp (construction, Run, shut-down,
// timers, log callbacks), MoxDisplayClientEvents.cpp (server events, station page, input).

#include "MoxDisplayClient/ApplicationCommands.h"
#include "MoxDisplayClient/Guid.h"
#include "MoxDisplayClient/Keypad.h"
#include "MoxDisplayClient/MainWindowPlacement.h"
#include "MoxDisplayClient/ManifestHandOver.h"
#include "MoxDisplayClient/ProcessEntry.h"
#include "MoxDisplayClient/SelfUpdater.h"
#include "MoxDisplayClient/SoundPlayer.h"
#include "MoxDisplayClient/XmlMoxDisplayClient.h"
#include "MoxDisplayClient/XmlTessaweaveNetwork.h"
#include "MoxWIXO/Client/IWixoClientHandler.h"
#include "MoxWIXO/Client/WixoClientInfo.h"
#include "common/DateTimeOffset.h"
#include "common/Thread.h"
#include "common/WeakReference.h"
#include "common/WorkerThread.h"
#include "platform/Bitmap.h"
#include "platform/WindowMessages.h"

#include "MoxVersion.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class CDeadlineTimer;
class CShutdownSignalSource;
class IIoService;

namespace MoxWixo
{
class CWixoClient;
class CWixoWindow;
class CWixoKeyboardEventArgs;
class CWixoMouseEventArgs;
} // namespace MoxWixo

// The string resources of the Windows program: the main window's class and the product name.
inline constexpr const wchar_t* kMainWindowClassName = L"MOXDISPLAYCLIENT";
inline constexpr const wchar_t* kDisplayName = L"MOX Display Client";
// The software version the station reports to the display server.
inline constexpr const char* kClientSoftwareVersion = "2023.2.1.0";
// The version in CMakeLists.txt's project() is the one version of the client: a new one there
// must be written here too.
static_assert(std::string_view(kClientSoftwareVersion) == MOX_VERSION_TEXT,
              "kClientSoftwareVersion differs from the version in CMakeLists.txt's project()");

// Logs the device type and the network adapters (once, at construction); when the adapters
// cannot be read, "Failed to GetAdaptersInfo. Result=%d" with GetAdaptersInfo's answer.
void logDeviceInfo();

// When the two timers fire, as UTC times, given the local clock: the end-of-day timer at the
// next local midnight (the date after localNow's, at 00:00 local time), the disk-figures timer
// 30 minutes of local clock time later.
CDateTime EndOfDayExpiry(const CDateTime& localNow);
CDateTime DiskSpaceExpiry(const CDateTime& localNow);

class CMoxDisplayClient : public MoxWixo::IWixoClientHandler
{
public:
    // Builds the whole object; every failure inside is logged or leaves a part empty.
    explicit CMoxDisplayClient(const CProcessStart& start);
    virtual ~CMoxDisplayClient();
    CMoxDisplayClient(const CMoxDisplayClient&) = delete;
    CMoxDisplayClient& operator=(const CMoxDisplayClient&) = delete;

    // Opens the main window, starts the network side, runs the message loop until the window
    // closes, then stops the network side and saves the settings. Once, on the main thread.
    void Run();
    // Empty after a run; when Run could not open the main window, what failed (StartFailure.h).
    const std::wstring& GetStartFailure() const { return m_startFailure; }

    // IWixoClientHandler (I/O thread, one call at a time, the client's lock released).
    void OnManifestReceived(MoxWixo::CWixoClient* client, const MoxWixo::CWixoClientManifest& manifest) override;
    void OnConnected(MoxWixo::CWixoClient* client) override;
    void OnDisconnected(MoxWixo::CWixoClient* client) override;
    void OnFatalError(MoxWixo::CWixoClient* client, const std::string& body) override;
    void OnMessageReceived(MoxWixo::CWixoClient* client, int kind, const std::string& data) override;
    bool OnClientInstallRecived(MoxWixo::CWixoClient* client, const std::string& installation) override;

    // The process-wide log callbacks, connected at construction: the network layer's at level
    // Network, the window code's and the platform layer's at level General. The text is logged as
    // it is (never read as a format).
    static void logNetworkMessage(std::wstring text);
    static void logGraphicsMessage(const std::wstring& text);

    // data root + "Data/" + name.
    std::wstring getDataFilePath(const std::wstring& name) const;
    // The folder of the executable + "/" + name.
    std::wstring getExecutableFolderFile(const std::wstring& name) const;
    // The folder of the executable, and the data root's "Data/", "Fonts/" (the font manager's)
    // and "Log/" folders; each ends in '/'.
    std::wstring getExecutableFolder() const;
    std::wstring getDataFolder() const;
    std::wstring getFontsFolder() const;
    std::wstring getLogFolder() const;

private:
    bool createWixoWindow();
    void showStationInformation(std::int32_t width, std::int32_t height, const std::string& message);
    MoxWixo::CWixoClientInfo makeClientInformation() const;
    void startNetwork();
    void stopNetwork();
    void saveSettings();
    void runIoService();
    // On a thread of its own while the constructor runs: what the main window and the splash will
    // need first and what takes long to get ready (the font configuration, the splash picture).
    void prepareStartUp();

    void startEndOfDayTimer(const CDateTime& localFrom);
    void onEndOfDayTimer(std::uint32_t error, void* context);
    void startDiskSpaceTimer();
    void onDiskSpaceTimer(std::uint32_t error, void* context);

    void onKeyboardEvent(void* sender, MoxWixo::CWixoKeyboardEventArgs* args);
    void onMouseEvent(void* sender, MoxWixo::CWixoMouseEventArgs* args);
    // Sends one input event's command (kind: "keyboard" or "mouse", for the log); false when it
    // could not be sent.
    bool sendInputCommand(const std::string& bytes, const wchar_t* kind);
    // The keypad probe on this station's platform (Keypad.h): true when key presses are to be
    // forwarded. Run asks it once, just before the message loop.
    bool processKeypress();

    // Posts WM_CLOSE to the main window (any thread); the message loop then ends.
    void closeMainWindow();
    // A shutdown signal arrived (main thread): close now when the message loop runs, else as soon
    // as it does.
    void onShutdownSignal();

    const CDateTimeOffset m_startTime;
    const std::wstring m_windowClassName = kMainWindowClassName;
    const std::wstring m_displayName = kDisplayName;
    const std::wstring m_dataRoot;
    const std::wstring m_executablePath;
    std::wstring m_startFailure;
    std::string m_runIdentifier;
    CXmlMoxDisplayClient m_settings;
    std::unique_ptr<CXmlTessaweaveNetwork> m_networkSettings;
    GUID m_applicationId{};
    GUID m_machineId{};
    std::unique_ptr<IIoService> m_ioService;
    std::unique_ptr<CThread> m_ioThread;
    std::unique_ptr<CDeadlineTimer> m_endOfDayTimer;
    std::unique_ptr<CDeadlineTimer> m_diskSpaceTimer;
    std::unique_ptr<MoxWixo::CWixoClient> m_wixoClient;
    std::unique_ptr<MoxWixo::CWixoWindow> m_mainWindow;
    // The window's handle once created; posts from other threads go to it, never through the
    // window object.
    std::atomic<std::uint64_t> m_mainWindowHandle{0};
    std::atomic<std::int32_t> m_connected{0};
    std::unique_ptr<CEventThread<CWorkerThread::IJob>> m_worker;
    std::unique_ptr<CKeypadBeeper> m_beeper;
    bool m_keyPressesEnabled = false;
    // Input sends that failed since the last one that succeeded (main thread only).
    std::uint32_t m_failedInputSends = 0;
    std::unique_ptr<CSelfUpdater> m_updater;
    std::unique_ptr<CSoundPlayer> m_sound;
    std::unique_ptr<CApplicationCommands> m_commands;
    CManifestHandOver m_manifestHandOver;
    std::unique_ptr<CShutdownSignalSource> m_signalSource;
    bool m_messageLoopRunning = false;
    bool m_closePending = false;
    bool m_ioThreadStarted = false;
    // prepareStartUp's thread and its picture; joined before the splash (and at destruction).
    CThread m_startUpThread;
    std::shared_ptr<Platform::Bitmap> m_splashPicture;
    // Binds the timers' completions (see Lifetimes above).
    CWeakToken m_lifetime;
};
