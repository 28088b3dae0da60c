#include "MoxDisplayClient/MoxDisplayClient.h"

#include "MoxDisplayClient/BrowserMachineFacts.h"
#include "MoxDisplayClient/IdentityFiles.h"
#include "MoxDisplayClient/MainWindowIcon.h"
#include "MoxDisplayClient/ProductFolders.h"
#include "MoxDisplayClient/ShutdownSignals.h"
#include "MoxDisplayClient/SplashWindow.h"
#include "MoxDisplayClient/StartFailure.h"
#include "MoxDisplayClient/StationInformation.h"
#include "MoxLogManager/LogManager.h"
#include "MoxLogManager/LogMessage.h"
#include "MoxWIXO/Client/WixoClient.h"
#include "MoxWIXO/Display/Resources/WixoFontManager.h"
#include "MoxWIXO/Display/Resources/WixoImageCache.h"
#include "MoxWIXO/Display/Window/WebBrowserWindow.h"
#include "MoxWIXO/Display/Window/WixoWindow.h"
#include "common/DateTime.h"
#include "common/FileReport.h"
#include "common/FileUtils.h"
#include "common/StringUtils.h"
#include "common/TimeZone.h"
#include "common/XmlDocument.h"
#include "net/DeadlineTimer.h"
#include "net/IoService.h"
#include "net/MoxSockAddr.h"
#include "net/MoxWinsock.h"
#include "net/NetworkLog.h"
#include "platform/Font.h"
#include "platform/MessageLoop.h"
#include "platform/PlatformErrors.h"
#include "platform/Window.h"
#include "sysinfo/AdapterSource.h"
#include "sysinfo/MachineInformation.h"
#include "sysinfo/NetworkAdapter.h"
#include "window/GraphicsLog.h"

#include <algorithm>
#include <vector>

namespace
{

std::uint32_t GetPlatformCode()
{
    const CMachineInformation* machine = CMachineInformation::GetInstance();
    return machine != nullptr ? machine->PlatformCode : 0;
}

} // namespace

void logDeviceInfo()
{
    MOX_LOG(LogLevelCritical, L"Device type = %s", GetPlatformName(GetPlatformCode()));
    std::vector<AdapterInfo> adapters;
    if (const std::uint32_t result = GetAdaptersInfo(adapters); result != 0)
    {
        MOX_LOG(LogLevelCritical, L"Failed to GetAdaptersInfo. Result=%d", result);
        return;
    }
    for (const AdapterInfo& info : adapters)
    {
        const CNetworkAdapter adapter(info, nullptr);
        const std::unique_ptr<wchar_t[]> mac(adapter.FormatMacAddress());
        MOX_LOG(LogLevelGeneral, L"Network Adapter: Name [%s] Description [%s] MAC [%s] DHCP [%s] IP [%s] Mask [%s]",
                adapter.GetAdapterName(), adapter.GetDescription(), mac.get(),
                adapter.IsDhcpEnabled() ? L"true" : L"false", adapter.GetIpAddress(), adapter.GetSubnetMask());
    }
}

namespace
{

void CreateFolderWhenMissing(const std::wstring& folder)
{
    std::uint32_t ignored = 0;
    // A folder that cannot be made shows when its files cannot be written, which report that.
    if (!FileExists(folder))
        (void)CreateDirectoryTree(folder, ignored);
}

void logPlatformMessage(const std::wstring& text)
{
    CMoxDisplayClient::logGraphicsMessage(text);
}

// What the saves, the self-update and the removal of their leftovers report (a temporary that
// went unnoted, a record set aside, an attribute a save could not keep): the station's owner must
// hear of it, as of a failed save.
void logFileMessage(const std::wstring& text)
{
    MOX_LOG(LogLevelCritical, L"%s", text);
}

} // namespace

CMoxDisplayClient::CMoxDisplayClient(const CProcessStart& start)
    : m_startTime(CDateTime::Now(), CTimeZone::GetLocal().GetUtcOffset()), m_dataRoot(start.DataRoot),
      m_executablePath(start.ExecutablePath)
{
    // Read while the machine is identified and the windows are made; without a thread the splash
    // decodes its own picture and the first font reads the configuration.
    m_startUpThread.Start(CThread::Body(this, &CMoxDisplayClient::prepareStartUp));
    // From here on SIGTERM and SIGINT close the client cleanly (Run turns them into WM_CLOSE).
    InstallShutdownSignals();
    (void)CMoxWinsock::Startup(0x0202); // version 2.2 is always there, with nothing to set up
    m_networkSettings = std::make_unique<CXmlTessaweaveNetwork>();
    m_ioService = CreateIoService(0);
    m_ioThread = std::make_unique<CThread>();
    m_mainWindow = std::make_unique<MoxWixo::CWixoWindow>();
    m_worker = std::make_unique<CEventThread<CWorkerThread::IJob>>(true);
    m_beeper = std::make_unique<CKeypadBeeper>(*m_worker);
    m_updater = std::make_unique<CSelfUpdater>(start.ExecutablePath, start.Arguments, [this] { closeMainWindow(); });
    m_sound = std::make_unique<CSoundPlayer>();

    const std::wstring dataFolder = getDataFolder();
    CreateFolderWhenMissing(dataFolder);
    CreateFolderWhenMissing(BuildCommonPath(kDataFolderData));
    const std::wstring applicationIdPath = dataFolder + kApplicationIdFileName;
    const std::wstring machineIdPath = BuildCommonPath(kDataFolderData, kMachineIdFileName);
    SetFileReportCallback(&logFileMessage);
    // What saves and updates killed before their rename left behind; those of an instance that
    // runs beside this one are still locked by it and stay.
    for (const std::wstring& file : {getDataFilePath(kSettingsFileName), applicationIdPath, machineIdPath})
        RemoveAbandonedXmlSaves(file);
    m_updater->RemoveAbandonedUpdates();
    m_applicationId = ReadOrCreateApplicationId(applicationIdPath);
    m_machineId = ReadOrCreateMachineId(machineIdPath);
    m_runIdentifier = WideToUtf8(GuidToString(NewGuid()));

    SetNetworkLogCallback(&CMoxDisplayClient::logNetworkMessage);
    SetGraphicsLogCallback(&CMoxDisplayClient::logGraphicsMessage);
    Platform::SetLogCallback(&logPlatformMessage);

    CMachineInformation::CreateInstance(false, false);
    if (const CMachineInformation* machine = CMachineInformation::GetInstance())
        MoxWixo::CWebBrowserWindow::SetMachineFacts(GetBrowserMachineFacts(*machine));
    MoxWixo::CWixoImageCache::CreateInstance();
    // The station's own data folder lies on its disk (unlike /tmp, which may be held in memory).
    MoxWixo::CWixoImageCache::GetInstance()->SetSpillFolder(dataFolder);
    MoxWixo::CWixoFontManager::CreateInstance(getFontsFolder());
    MoxWixo::CWebBrowserWindow::SetDataFolder(dataFolder + L"WebBrowser/");

    m_endOfDayTimer = std::make_unique<CDeadlineTimer>(m_ioService.get());
    m_diskSpaceTimer = std::make_unique<CDeadlineTimer>(m_ioService.get());
    startEndOfDayTimer(CDateTime::Now());
    startDiskSpaceTimer();
    logDeviceInfo();
    m_wixoClient = std::make_unique<MoxWixo::CWixoClient>(m_ioService.get());
    m_commands = std::make_unique<CApplicationCommands>(CApplicationCommands::CServices{
        m_updater.get(), m_sound.get(), m_beeper.get(), GetPlatformCode(), GetAlertSoundPath(m_executablePath)});
    UntoggleScrollLock();
}

void CMoxDisplayClient::prepareStartUp()
{
    Platform::PrepareFonts();
    m_splashPicture = LoadSplashPicture();
}

CMoxDisplayClient::~CMoxDisplayClient()
{
    m_lifetime.Revoke();
    m_startUpThread.Join();
    // Nothing calls into this object any more: the I/O thread has been joined (Run) or never ran.
    m_mainWindow.reset();
    MoxWixo::CWixoFontManager::DestroyInstance();
    MoxWixo::CWixoImageCache::DestroyInstance();
    MoxWixo::CWebBrowserWindow::SetMachineFacts(std::nullopt);
    CMachineInformation::DestroyInstance();
    // The update mutex: a new instance started by this run may go on from here.
    m_commands.reset();
    m_updater.reset();
    // A beep still queued or running finishes (Scroll Lock is left as it was found).
    m_beeper.reset();
    m_worker.reset();
    m_sound.reset();
    m_wixoClient.reset();
    m_diskSpaceTimer.reset();
    m_endOfDayTimer.reset();
    m_ioThread.reset();
    m_ioService.reset();
    m_networkSettings.reset();
    (void)CMoxWinsock::Cleanup(); // balances the constructor's Startup: there is nothing to release
}

void CMoxDisplayClient::Run()
{
    // Shutdown signals are read with the window messages of this thread, the splash's included.
    m_signalSource = std::make_unique<CShutdownSignalSource>([this] { onShutdownSignal(); });
    if (!createWixoWindow())
    {
        m_signalSource.reset();
        return;
    }
    {
        std::shared_ptr<Platform::Bitmap> picture;
        if (m_startUpThread.GetThreadId() != 0 && m_startUpThread.Join())
            picture = std::move(m_splashPicture);
        else
            picture = LoadSplashPicture();
        CSplashWindow splash(m_settings, std::move(picture));
        splash.ShowFor(kSplashDuration, m_mainWindow->GetHandle());
    }
    startNetwork();
    m_keyPressesEnabled = processKeypress();
    m_mainWindow->Activate();

    m_messageLoopRunning = true;
    if (m_closePending)
        closeMainWindow();
    m_mainWindow->MessageLoop();
    m_messageLoopRunning = false;
    // Nobody handles a manifest notification any more: the I/O thread must not wait for one, or
    // stopping the client (which waits for the handler's call to end) would wait for it in turn.
    m_manifestHandOver.Stop();

    MOX_LOG(LogLevelGeneral, L"Shutting down");
    stopNetwork();
    saveSettings();
    m_signalSource.reset();
}

bool CMoxDisplayClient::createWixoWindow()
{
    std::wstring title = m_displayName;
    std::string pageMessage;
    const std::wstring networkPath = getDataFilePath(kNetworkFileName);
    if (m_networkSettings->LoadFile(networkPath))
    {
        MOX_LOG(LogLevelCritical, L"Loaded '%s'", networkPath);
        MOX_LOG(LogLevelCritical, L"Station ID: %d", m_networkSettings->GetStationId());
        MOX_LOG(LogLevelCritical, L"Base Port: %d", m_networkSettings->GetBasePort());
        MOX_LOG(LogLevelCritical, L"IP Address: %s", m_networkSettings->GetIpAddress());
        const CNetworkConfigurationList& servers = m_networkSettings->GetConfigurations();
        if (const CNetworkConfiguration* primary = servers.Find(NetworkProduct_PrimaryKitchen))
            MOX_LOG(LogLevelCritical, L"Primary Server: %s", primary->IpAddress);
        if (const CNetworkConfiguration* secondary = servers.Find(NetworkProduct_SecondaryKitchen))
            MOX_LOG(LogLevelCritical, L"Secondary Server: %s", secondary->IpAddress);
        title = L"Station " + std::to_wstring(m_networkSettings->GetStationId()) + L" - " + m_displayName;
    }
    else
    {
        MOX_LOG(LogLevelCritical, L"Failed to load %s", networkPath);
        m_networkSettings = std::make_unique<CXmlTessaweaveNetwork>();
        pageMessage = std::string(kFailedToLoadMessage) + WideToUtf8(kNetworkFileName);
    }
    m_settings.LoadOrWriteDefaults(getDataFilePath(kSettingsFileName));
    CLogManager::SetLogLevel(static_cast<std::uint32_t>(m_settings.LogLevelMask));

    std::int32_t screenWidth = 0, screenHeight = 0;
    Platform::GetScreenSize(&screenWidth, &screenHeight);
    const CMainWindowPlacement placement =
        PlaceMainWindow(m_settings, screenWidth, screenHeight, Platform::GetMonitorRectangles());
    const CSettingsWindowRectangle& rectangle = placement.Rectangle;
    if (placement.TooSmallForAWindow)
        MOX_LOG(LogLevelCritical, L"Window size %dx%d is below %dx%d, using the screen's size %dx%d", m_settings.Width,
                m_settings.Height, kMinWindowedWidth, kMinWindowedHeight, rectangle.Width, rectangle.Height);

    m_mainWindow->MouseEvent().AddHandler(
        CEvent<MoxWixo::CWixoMouseEventArgs>::Handler(this, &CMoxDisplayClient::onMouseEvent));
    m_mainWindow->KeyboardEvent().AddHandler(
        CEvent<MoxWixo::CWixoKeyboardEventArgs>::Handler(this, &CMoxDisplayClient::onKeyboardEvent));
    if (!m_mainWindow->Create(placement.DesignWidth, placement.DesignHeight, MoxWixo::CTabControlSettings(),
                              placement.ExStyle, m_windowClassName.c_str(), title.c_str(), placement.Style, rectangle.X,
                              rectangle.Y, rectangle.Width, rectangle.Height, Platform::WindowHandle(), nullptr,
                              nullptr, true))
    {
        const std::uint32_t error = Platform::GetLastError();
        MOX_LOG(LogLevelCritical, L"Failed to create main window.  Error Code %d", error);
        m_startFailure = MainWindowFailure(error);
        return false;
    }
    m_mainWindowHandle.store(m_mainWindow->GetHandle().Id());
    m_mainWindow->SetIcon(reinterpret_cast<CWindow::LParam>(LoadMainWindowIcon()), Platform::kIconSmall);
    showStationInformation(kStationInformationWidth, kStationInformationHeight, pageMessage);
    return true;
}

MoxWixo::CWixoClientInfo CMoxDisplayClient::makeClientInformation() const
{
    MoxWixo::CWixoClientInfo info;
    info.StationID = m_networkSettings->GetStationId();
    info.IpAddress = m_networkSettings->GetIpAddress();
    info.SoftwareName = m_displayName;
    info.SoftwareVersion = kClientSoftwareVersion;
    info.ProtocolName = MoxWixo::CWixoClient::kSubProtocol;
    info.Timestamp = CDateTimeOffset::Now();
    info.ApplicationStartTime = m_startTime;
    info.ClientID = WideToUtf8(GuidToString(m_applicationId));
    info.MachineID = WideToUtf8(GuidToString(m_machineId));
    info.ApplicationInstanceID = m_runIdentifier;
    const CMachineInformation* machine = CMachineInformation::GetInstance();
    info.DeviceType = GetPlatformName(GetPlatformCode());
    if (machine == nullptr)
        return info;
    info.IsMoxDevice = machine->IsMakerHardware;
    info.MachineName = machine->ComputerName != nullptr ? WideToUtf8(machine->ComputerName) : std::string();
    info.MachineManufacturer = WideToUtf8(machine->Identity.Manufacturer);
    info.MachineModel = WideToUtf8(machine->Identity.Model);
    info.OperatingSystemName = machine->GetOSName();
    info.OperatingSystemVersion = machine->GetOSVersionText();
    info.OperatingSystemArchitecture = machine->GetOSArchitecture();
    info.HardDiskSpaceMB = static_cast<double>(machine->GetDiskSpaceMB());
    info.HardDiskFreeSpaceMB = static_cast<double>(machine->GetDiskFreeSpaceMB());
    info.PhysicalMemoryMB = static_cast<double>(machine->GetPhysicalMemoryMB());
    info.PhysicalMemoryFreeMB = static_cast<double>(machine->GetPhysicalMemoryFreeMB());
    return info;
}

void CMoxDisplayClient::startNetwork()
{
    const CNetworkConfigurationList& configurations = m_networkSettings->GetConfigurations();
    const CNetworkConfiguration* primary = configurations.Find(NetworkProduct_PrimaryKitchen);
    const CNetworkConfiguration* secondary = configurations.Find(NetworkProduct_SecondaryKitchen);
    if (primary == nullptr)
    {
        MOX_LOG(LogLevelCritical, L"PrimaryKitchen configuration not found");
        return;
    }
    std::vector<MoxSockAddr> servers;
    for (const CNetworkConfiguration* server : {primary, secondary})
    {
        if (server == nullptr)
            continue;
        in_addr address{};
        address.s_addr = CMoxWinsock::InetAddr(server->IpAddress);
        MoxSockAddr socketAddress(address);
        (void)socketAddress.SetPort(static_cast<std::uint16_t>(m_networkSettings->GetBasePort())); // IPv4 has ports
        servers.push_back(socketAddress);
    }
    if (!m_wixoClient->Start(makeClientInformation(), servers, this))
    {
        MOX_LOG(LogLevelCritical, L"Failed to start WIXO client");
        return;
    }
    m_ioThreadStarted = m_ioThread->Start(CThread::Body(this, &CMoxDisplayClient::runIoService));
    if (!m_ioThreadStarted)
        MOX_LOG(LogLevelCritical, L"Failed to start IO service thread");
}

void CMoxDisplayClient::runIoService()
{
    m_ioService->Run();
}

void CMoxDisplayClient::stopNetwork()
{
    if (m_ioThreadStarted)
    {
        // A timer is used by one thread at a time: the I/O thread, which also re-arms them. Refused
        // only once the service has stopped, whose stop has ended the timers' waits itself.
        (void)m_ioService->Dispatch(IIoService::DispatchHandler([this](void*) {
                                        m_endOfDayTimer->Cancel();
                                        m_diskSpaceTimer->Cancel();
                                    }),
                                    nullptr);
    }
    else
    {
        m_endOfDayTimer->Cancel();
        m_diskSpaceTimer->Cancel();
    }
    m_wixoClient->Stop();
    m_ioService->Stop();
    m_ioThread->Join();
}

void CMoxDisplayClient::saveSettings()
{
    const Platform::Rect& rectangle = m_mainWindow->GetWindowRectangle();
    m_settings.X = rectangle.left;
    m_settings.Y = rectangle.top;
    m_settings.Width = rectangle.right - rectangle.left;
    m_settings.Height = rectangle.bottom - rectangle.top;
    // A failed save leaves the old file whole: the next start places the window as this one did.
    (void)m_settings.SaveOrLogFailure(getDataFilePath(kSettingsFileName));
}

CDateTime EndOfDayExpiry(const CDateTime& localNow)
{
    return (localNow + CTimeSpan(CTimeSpan::TicksPerDay)).Date().ToUniversalTime();
}

CDateTime DiskSpaceExpiry(const CDateTime& localNow)
{
    return (localNow + CTimeSpan::FromMinutes(30)).ToUniversalTime();
}

void CMoxDisplayClient::startEndOfDayTimer(const CDateTime& localFrom)
{
    m_endOfDayTimer->SetExpiresAt(EndOfDayExpiry(localFrom));
    m_endOfDayTimer->AsyncWait(CDeadlineTimer::Handler(m_lifetime.Bind(this, &CMoxDisplayClient::onEndOfDayTimer)));
}

void CMoxDisplayClient::onEndOfDayTimer(std::uint32_t error, void* /*context*/)
{
    if (error != 0)
        return; // cancelled at shut-down: not armed again
    CLogManager::RunEndOfDay();
    // A wall-clock timer may fall due a hair before the moment it was set for (the wall clock is
    // read apart from the one the timer waits on): the next end of day counts from that moment, so
    // the same midnight never archives the log twice.
    startEndOfDayTimer(std::max(CDateTime::Now(), m_endOfDayTimer->GetExpiresAt().ToLocalTime()));
}

void CMoxDisplayClient::startDiskSpaceTimer()
{
    m_diskSpaceTimer->SetExpiresAt(DiskSpaceExpiry(CDateTime::Now()));
    m_diskSpaceTimer->AsyncWait(CDeadlineTimer::Handler(m_lifetime.Bind(this, &CMoxDisplayClient::onDiskSpaceTimer)));
}

void CMoxDisplayClient::onDiskSpaceTimer(std::uint32_t error, void* /*context*/)
{
    if (error != 0)
        return;
    if (CMachineInformation* machine = CMachineInformation::GetInstance())
        machine->RefreshDiskSpace();
    startDiskSpaceTimer();
}

bool CMoxDisplayClient::processKeypress()
{
    return ProbeKeypad(GetPlatformCode());
}

void CMoxDisplayClient::closeMainWindow()
{
    const Platform::WindowHandle window(m_mainWindowHandle.load());
    if (window)
        Platform::PostMessage(window, WM_CLOSE, 0, 0);
}

void CMoxDisplayClient::onShutdownSignal()
{
    // The splash's loop serves the main window too, but a main window closed there would leave
    // the main loop without its WM_QUIT: the close waits for the main loop.
    if (m_messageLoopRunning)
        closeMainWindow();
    else
        m_closePending = true;
}

std::wstring CMoxDisplayClient::getDataFilePath(const std::wstring& name) const
{
    return getDataFolder() + name;
}

std::wstring CMoxDisplayClient::getExecutableFolderFile(const std::wstring& name) const
{
    return getExecutableFolder() + name;
}

std::wstring CMoxDisplayClient::getExecutableFolder() const
{
    return GetDirectoryName(m_executablePath) + L"/";
}

std::wstring CMoxDisplayClient::getDataFolder() const
{
    return GetDataFolder(m_dataRoot);
}

std::wstring CMoxDisplayClient::getFontsFolder() const
{
    return GetFontsFolder(m_dataRoot);
}

std::wstring CMoxDisplayClient::getLogFolder() const
{
    return GetLogFolder(m_dataRoot);
}

void CMoxDisplayClient::logNetworkMessage(std::wstring text)
{
    MOX_LOG(LogLevelNetwork, L"%s", text);
}

void CMoxDisplayClient::logGraphicsMessage(const std::wstring& text)
{
    MOX_LOG(LogLevelGeneral, L"%s", text);
}
