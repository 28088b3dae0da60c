#include "MoxDisplayClient/StationInformation.h"

#include "MoxWIXO/Command.pb.h"
#include "MoxWIXO/Display/Layout/BoxElement.h"
#include "MoxWIXO/Display/Layout/LayoutElementMessages.h"
#include "MoxWIXO/Display/Layout/TextElement.h"
#include "MoxWIXO/Display/Resources/DisplayObjects.h"
#include "MoxWIXO/Display/Resources/WixoFontCache.h"
#include "common/FileVersionInfo.h"
#include "common/StringUtils.h"
#include "sysinfo/MachineInformation.h"

#include <algorithm>

using MoxWixo::CBackgroundSettings;
using MoxWixo::CBoxElement;
using MoxWixo::CTextElement;
using MoxWixo::CXmlFont;

namespace
{

// Each label is 21 characters, the name padded with blanks before the colon, so that the values
// line up in the fixed-width face.
constexpr const char* kStationIdLabel = "Station ID         : ";
constexpr const char* kIpAddressLabel = "IP Address         : ";
constexpr const char* kPrimaryServerLabel = "Primary Server     : ";
constexpr const char* kSecondaryServerLabel = "Secondary Server   : ";
constexpr const char* kServerPortLabel = "Server Port        : ";
constexpr const char* kVersionLabel = "Version            : ";
constexpr const char* kDeviceLabel = "Device             : ";

// Reads a named string from the program's version resource; when the read fails the value is
// cleared, so the header shows an empty line rather than partial text.
std::string versionString(const wchar_t* name)
{
    CFileVersionInfo versionInfo;
    std::wstring value;
    if (!versionInfo.GetStringValue(value, name))
        value.clear();
    return WideToUtf8(value);
}

// A role with no configuration gives an empty address, so its line shows the label alone.
std::wstring serverAddress(const CNetworkConfigurationList& configurations, std::int32_t role)
{
    const CNetworkConfiguration* configuration = configurations.Find(role);
    return configuration ? configuration->IpAddress : std::wstring();
}

// At most `limit` bytes of the text, cut before a UTF-8 sequence that would cross the limit.
std::string cutUtf8(const std::string& text, std::size_t limit)
{
    // Indexing text[end] below is in range only because the text is longer than the limit.
    if (text.size() <= limit)
        return text;
    // Example: "Küche" is K, C3, BC, c, h, e. With limit 2, text[2] is BC, a continuation byte, so
    // end steps back to 1 and gives "K". With limit 3, text[3] is 'c', so the cut keeps "Kü".
    std::size_t end = limit;
    // Step back over continuation bytes (10xxxxxx) to the start of the sequence that crosses.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// The page's text elements: the page font, left and top aligned, sized to the text in that font
// (an empty text: width 0 and the font's height).
class CPageTexts
{
public:
    CPageTexts() : m_font(GetStationInformationFont()) {}

    CSize Measure(const std::string& text) const
    {
        return MoxWixo::MeasureText(text, m_font.face, m_font.style, m_font.size);
    }

    // With measureEmpty false, an empty text is width 0 and one font height tall, so the empty
    // spacer line still takes a line's height. The header's texts pass true and are measured even
    // when a version string is empty.
    std::unique_ptr<CTextElement> Make(std::int32_t id, const std::string& text, bool measureEmpty) const
    {
        auto element = std::make_unique<CTextElement>(id, m_font);
        element->SetText(text);
        element->SetHorizontalAlignment(MoxWixo::TextAlignment::Left);
        element->SetVerticalAlignment(MoxWixo::TextAlignment::Top);
        if (text.empty() && !measureEmpty)
            element->SetSize(0, MoxWixo::GetFontHeight(m_font.face, m_font.style, m_font.size));
        else
            element->SetSize(Measure(text));
        return element;
    }

private:
    CXmlFont m_font;
};

} // namespace

// Reads exactly three colours from colors, top, middle and bottom, so the caller must pass at
// least three.
CBackgroundSettings MakeVerticalGradientBackground(const CColor* colors, std::int32_t alpha)
{
    CBackgroundSettings background;
    background.kind = CBackgroundSettings::kVerticalGradient;
    background.colors.assign(colors, colors + 3);
    background.alpha = alpha;
    return background;
}

CXmlFont& MakeStationInformationFont(CXmlFont& font)
{
    const CColor white(255, 255, 255);
    // A fixed-width face is what lets the blank-padded labels line their values up.
    font = CXmlFont(L"Courier New", 12, MoxWixo::kFontStyleBold, white, white);
    // Nothing is drawn behind the page's texts: the boxes' gradients show through.
    font.SetBackground(MoxWixo::GetDefaultBackgroundSettings());
    return font;
}

const CBackgroundSettings& GetStationInformationDarkBackground()
{
    static const CColor colors[3] = {CColor(0, 0, 0), CColor(119, 119, 119), CColor(0, 0, 0)};
    // Allocated once and never deleted, so the reference outlives every element that keeps its
    // address, even during static destruction.
    static const CBackgroundSettings* background = new CBackgroundSettings(MakeVerticalGradientBackground(colors, 255));
    return *background;
}

const CBackgroundSettings& GetStationInformationBlueBackground()
{
    static const CColor colors[3] = {CColor(30, 100, 174), CColor(102, 149, 199), CColor(30, 100, 174)};
    static const CBackgroundSettings* background = new CBackgroundSettings(MakeVerticalGradientBackground(colors, 255));
    return *background;
}

const CXmlFont& GetStationInformationFont()
{
    // The lambda lets the static be filled in place by MakeStationInformationFont, which works on
    // a reference.
    static const CXmlFont* font = [] {
        auto* made = new CXmlFont();
        MakeStationInformationFont(*made);
        return made;
    }();
    return *font;
}

CStationInformation::CStationInformation(const CXmlTessaweaveNetwork& network, std::int32_t width, std::int32_t height)
    : Width(width), Height(height), StationId(network.GetStationId()), BasePort(network.GetBasePort()),
      IpAddress(network.GetIpAddress()),
      PrimaryServer(serverAddress(network.GetConfigurations(), NetworkProduct_PrimaryKitchen)),
      SecondaryServer(serverAddress(network.GetConfigurations(), NetworkProduct_SecondaryKitchen))
{
    // The record is filled before the window exists and changes afterwards only in its disk
    // figures, so it is read here without a lock.
    if (const CMachineInformation* machine = CMachineInformation::GetInstance())
    {
        // A null FileVersion leaves ProgramVersion unchanged, so the Version line shows whatever
        // it held.
        if (machine->FileVersion)
            ProgramVersion = WideToUtf8(machine->FileVersion);
        PlatformCode = machine->PlatformCode;
    }
}

std::vector<std::string> CStationInformation::GetInformationLines() const
{
    std::vector<std::string> lines;
    // When there is a message, an empty first line separates it from the labels.
    if (!Message.empty())
        lines.emplace_back();
    lines.push_back(kStationIdLabel + std::to_string(StationId));
    lines.push_back(kIpAddressLabel + WideToUtf8(IpAddress));
    lines.push_back(kPrimaryServerLabel + WideToUtf8(PrimaryServer));
    lines.push_back(kSecondaryServerLabel + WideToUtf8(SecondaryServer));
    lines.push_back(kServerPortLabel + std::to_string(BasePort));
    lines.push_back(kVersionLabel + ProgramVersion);
    lines.push_back(kDeviceLabel + WideToUtf8(GetPlatformName(PlatformCode)));
    return lines;
}

std::unique_ptr<CBoxElement> CStationInformation::CreateLayout() const
{
    using namespace MoxWixo;
    const CPageTexts texts;
    std::int32_t nextId = 0;

    // Row, centred on both axes, so the one child in the flow, the centre box, sits in the middle
    // of the page.
    auto root = std::make_unique<CBoxElement>(nextId++, BoxDirection::Row, BoxWrap::NoWrap, BoxJustify::Center,
                                              BoxAlignItems::Center, BoxJustify::Start);
    root->SetSize(Width, Height);
    root->SetKindBackground(&GetStationInformationDarkBackground());

    // The header lies over the top eighth of the page, above the centred box.
    auto header = std::make_unique<CBoxElement>(nextId++, BoxDirection::Column, BoxWrap::NoWrap, BoxJustify::Start,
                                                BoxAlignItems::Center, BoxJustify::Start);
    // Fixed mode takes the header out of the row's flow. It is pinned at the top-left and drawn
    // above the rest at Z 1; on a 480-pixel-high page it is 60 high.
    header->SetLayoutMode(LayoutMode::Fixed);
    header->SetZ(1);
    header->SetPosition(0, 0);
    header->SetSize(Width, Height / 8);
    header->SetKindBackground(&GetStationInformationBlueBackground());
    header->AppendChild(texts.Make(nextId++, versionString(L"ProductName"), true));
    header->AppendChild(texts.Make(nextId++, versionString(L"LegalCopyright"), true));
    root->AppendChild(std::move(header));

    auto centre = std::make_unique<CBoxElement>(nextId++, BoxDirection::Column, BoxWrap::NoWrap, BoxJustify::Start,
                                                BoxAlignItems::Start, BoxJustify::Start);
    // Half the page each way: on an 800x480 page the box is 400x240.
    centre->SetSize(Width / 2, Height / 2);
    centre->SetKindBackground(&GetStationInformationBlueBackground());

    if (!Message.empty())
    {
        auto messageBox = std::make_unique<CBoxElement>(nextId++, BoxDirection::Row, BoxWrap::Wrap, BoxJustify::Start,
                                                        BoxAlignItems::Start, BoxJustify::Start);
        std::vector<std::string> words;
        // Cutting before splitting keeps the message within kMaxStationMessageBytes without
        // splitting a UTF-8 character.
        SplitString(cutUtf8(Message, kMaxStationMessageBytes), ' ', words, true);
        // Half a blank either side of each word, the odd pixel on the right.
        const std::int32_t space = texts.Measure(" ").width;
        CSideSizes margin;
        margin.left = space / 2;
        margin.right = space - margin.left;
        messageBox->ReserveChildren(words.size());
        for (const std::string& word : words)
        {
            std::unique_ptr<CTextElement> element = texts.Make(nextId++, word, false);
            element->SetMargin(margin);
            messageBox->AppendChild(std::move(element));
        }
        // As wide as the centre box and as high as its words need once wrapped to that width;
        // centred line by line only after it has been measured.
        messageBox->SetWidth(centre->GetWidth());
        messageBox->SetHeight(messageBox->GetContentSize().height);
        messageBox->SetJustifyContent(BoxJustify::Center);
        centre->AppendChild(std::move(messageBox));
    }

    const std::vector<std::string> lines = GetInformationLines();
    std::int32_t widest = 0;
    for (const std::string& line : lines)
        widest = std::max(widest, line.empty() ? 0 : texts.Measure(line).width);
    // The block of lines centred as a whole in the centre box, each line left-aligned in it.
    CSideSizes padding;
    // Example: a 400-pixel box and a widest line of 300 give 50 on the left of every line. A line
    // wider than the box clamps to 0, so the lines start at the box's left edge.
    padding.left = std::max((centre->GetWidth() - widest) / 2, 0);
    for (const std::string& line : lines)
    {
        std::unique_ptr<CTextElement> element = texts.Make(nextId++, line, false);
        element->SetPadding(padding);
        centre->AppendChild(std::move(element));
    }

    root->AppendChild(std::move(centre));
    return root;
}

std::unique_ptr<MoxWixo::Protobuf::Command> MakeStationInformationCommand(const CXmlTessaweaveNetwork& network,
                                                                          std::int32_t width, std::int32_t height,
                                                                          const std::string& message)
{
    using namespace MoxWixo::Protobuf;
    auto batch = std::make_unique<Command>();
    batch->set_type(Command_Type_BATCH);

    Command* window = batch->mutable_batch()->add_commands();
    window->set_type(Command_Type_CREATE_WINDOW);
    CreateWindowCommand* createWindow = window->mutable_create_window();
    createWindow->set_width(width);
    createWindow->set_height(height);
    // The window gets a single tab, with id 0.
    createWindow->add_tabs()->set_id(0);

    Command* compositor = batch->mutable_batch()->add_commands();
    compositor->set_type(Command_Type_CREATE_COMPOSITOR);
    CreateCompositorCommand* createCompositor = compositor->mutable_create_compositor();
    createCompositor->set_width(width);
    createCompositor->set_height(height);

    // Message is set before CreateLayout because the layout reads it to decide on the message box
    // and the spacer line.
    CStationInformation page(network, width, height);
    page.Message = message;
    std::unique_ptr<MoxWixo::CBoxElement> root = page.CreateLayout();
    // The tree is copied into the compositor's root element, so the local root can be dropped when
    // the function returns.
    MoxWixo::LayoutElementToMessage(*root, *createCompositor->mutable_root_element());
    return batch;
}
