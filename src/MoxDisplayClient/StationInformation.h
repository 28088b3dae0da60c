#pragma once
// The station-information page: what the main window shows until the display server sends its own
// window, and again after the server has refused the station. A header with the product name and
// legal notice, an optional message (why the client is not working) and the station's network
// details, version and device.
//
// The page is an ordinary WIXO command batch (a window with one tab and a compositor holding the
// page's elements), posted to the main window exactly as a server command would arrive, so the
// window needs no code of its own for it. CStationInformation holds the page's data and builds its
// element tree; MakeStationInformationCommand makes the batch.
//
// Text is measured through the process-wide text-metrics font cache under its lock, so the page
// may be built on any thread (the main thread at start, the I/O thread after a fatal error).

#include "MoxDisplayClient/XmlTessaweaveNetwork.h"
#include "MoxWIXO/Display/Resources/BackgroundSettings.h"
#include "MoxWIXO/Display/Resources/XmlFont.h"
#include "window/Color.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace MoxWixo
{
class CBoxElement;
namespace Protobuf
{
class Command;
}
} // namespace MoxWixo

// The design size of the page wherever the application shows it.
inline constexpr std::int32_t kStationInformationWidth = 1024;
inline constexpr std::int32_t kStationInformationHeight = 768;
// The page's message when the station network file did not load: this text and the file's name.
inline constexpr const char* kFailedToLoadMessage = "Failed to load ";

// A vertical gradient (kind 3) through the three colours at `colors`, in order, at the alpha; the
// other fields keep their defaults.
MoxWixo::CBackgroundSettings MakeVerticalGradientBackground(const CColor* colors, std::int32_t alpha);

// Builds the page font into `font` and returns it: "Courier New", 12 points, bold, white text, and
// no background behind the text (the default background, kind 0).
MoxWixo::CXmlFont& MakeStationInformationFont(MoxWixo::CXmlFont& font);

// The page's process-wide colours, made on first use and never destroyed: the page ground (black
// to grey to black) and the header and centre boxes (blue to light blue to blue), and the font.
const MoxWixo::CBackgroundSettings& GetStationInformationDarkBackground();
const MoxWixo::CBackgroundSettings& GetStationInformationBlueBackground();
const MoxWixo::CXmlFont& GetStationInformationFont();

// The longest message the page shows, in bytes: the server's answer can be large, and every word
// becomes an element of the page's tree, which the window accepts only up to its element bound.
// A longer message is cut before the UTF-8 sequence that would cross this size.
inline constexpr std::size_t kMaxStationMessageBytes = 64 * 1024;

class CStationInformation
{
public:
    // Copies the station id, base port and address of the network settings and looks up the two
    // kitchen servers (empty when the file names none); takes the program version and platform
    // code from the machine record when one exists (empty and 0 otherwise). The message starts
    // empty.
    CStationInformation(const CXmlTessaweaveNetwork& network, std::int32_t width, std::int32_t height);
    virtual ~CStationInformation() = default;

    // The page's element tree, ids in creation order from 0: root box (0), header (1) with the
    // product name (2) and legal notice (3), centre box (4); with a message, the message box (5),
    // its words and an empty line; then the seven information lines.
    std::unique_ptr<MoxWixo::CBoxElement> CreateLayout() const;

    // The information lines in page order, each a label padded to 21 characters and its value
    // (UTF-8); with a message the first line is empty.
    std::vector<std::string> GetInformationLines() const;

    std::int32_t Width = 0;
    std::int32_t Height = 0;
    // UTF-8; empty shows no message box.
    std::string Message;
    std::int32_t StationId = 0;
    std::int32_t BasePort = 0;
    std::wstring IpAddress;
    std::wstring PrimaryServer;
    std::wstring SecondaryServer;
    // The running executable's file version as four numbers, and the platform code.
    std::string ProgramVersion;
    std::uint32_t PlatformCode = 0;
};

// The batch that shows the page: CREATE_WINDOW of the design size with one tab (id 0), then
// CREATE_COMPOSITOR of the design size with the page of these network settings and message as
// its root element (tab 0, compositor 0, at 0, 0, scale 1, layer 0).
std::unique_ptr<MoxWixo::Protobuf::Command> MakeStationInformationCommand(const CXmlTessaweaveNetwork& network,
                                                                          std::int32_t width, std::int32_t height,
                                                                          const std::string& message);
