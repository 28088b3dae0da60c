// The station-information page: the batch is serialised, parsed back as the window would receive
// it, and checked field by field against what the page must show; sizes against the text-metrics
// cache's own measurements, the message box's height against a wrap computed here from the fixed
// width of the page's face.
#include "MoxDisplayClient/StationInformation.h"

#include "MoxDisplayClient/NetworkConfiguration.h"
#include "MoxVersion.h"
#include "MoxWIXO/Command.pb.h"
#include "MoxWIXO/Display/Layout/BoxElement.h"
#include "MoxWIXO/Display/Layout/LayoutElement.h"
#include "MoxWIXO/Display/Resources/DisplayObjects.h"
#include "MoxWIXO/Display/Resources/WixoFontCache.h"
#include "common/StringUtils.h"
#include "platform/FontTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using MoxWixo::Protobuf::BackgroundSettings;
using MoxWixo::Protobuf::Command;
using MoxWixo::Protobuf::LayoutElement;

// The faces the font tests measure, whatever else the machine has installed; set before any font
// is made in this process.
const bool g_fontsPinned = [] {
    // The lambda runs during this file's static initialisation, before main and so before any test
    // body measures text; the bool only carries the call.
    Platform::FontTests::PinTestFonts();
    return true;
}();

// White as the serialised font colour; with all three channels at 0xFF, the byte order does not
// matter.
constexpr std::uint32_t kWhite = 0xFFFFFF;
// COLORREFs (0x00BBGGRR) of the two gradients' stops.
const std::vector<std::uint32_t> kDarkStops = {0x000000, 0x777777, 0x000000};
// Read as 0x00BBGGRR, 0xAE641E is red 0x1E = 30, green 0x64 = 100 and blue 0xAE = 174, the
// CColor(30, 100, 174) that TheBackgroundsAndTheFont checks.
const std::vector<std::uint32_t> kBlueStops = {0xAE641E, 0xC79566, 0xAE641E};

std::unique_ptr<CXmlTessaweaveNetwork> kitchenNetwork()
{
    CNetworkConfigurationList servers;
    servers.Add(new CNetworkConfiguration(NetworkProduct_SecondaryKitchen, L"10.0.0.3"));
    servers.Add(new CNetworkConfiguration(NetworkProduct_PrimaryKitchen, L"10.0.0.2"));
    return std::make_unique<CXmlTessaweaveNetwork>(7, 8080, L"10.0.0.20", &servers);
}

// The batch as the window receives it: written to bytes and parsed back.
Command received(const std::unique_ptr<Command>& batch)
{
    // EXPECT rather than ASSERT: a failed round trip still returns a Command, and the field checks
    // that follow then fail on it.
    std::string bytes;
    EXPECT_TRUE(batch->SerializeToString(&bytes));
    Command parsed;
    EXPECT_TRUE(parsed.ParseFromString(bytes));
    return parsed;
}

const LayoutElement& rootOf(const Command& batch)
{
    // The compositor is always command 1 (command 0 is the window); there is no bounds check, so
    // callers rely on the batch having both commands.
    return batch.batch().commands(1).create_compositor().root_element();
}

CSize measure(const std::string& text)
{
    // Style 1 and size 12 are the page font's bold 12 points; measuring with the same cache the
    // page uses keeps pixel sizes out of the test.
    return MoxWixo::MeasureText(text, L"Courier New", 1, 12);
}
std::int32_t fontHeight()
{
    // The height of one line in the page font, used for empty texts and for the height of a
    // wrapped message.
    return MoxWixo::GetFontHeight(L"Courier New", 1, 12);
}

std::vector<std::uint32_t> stops(const BackgroundSettings& background)
{
    // Copied into a vector so that EXPECT_EQ compares and prints the whole sequence of stops.
    return std::vector<std::uint32_t>(background.colors().begin(), background.colors().end());
}

void expectBox(const LayoutElement& e, int id, LayoutElement::BoxDirection direction, LayoutElement::BoxWrap wrap,
               LayoutElement::BoxJustifyContent justify, LayoutElement::BoxAlignItems align)
{
    SCOPED_TRACE("box " + std::to_string(id));
    EXPECT_EQ(e.type(), LayoutElement::BOX);
    EXPECT_EQ(e.id(), id);
    EXPECT_EQ(e.box_direction(), direction);
    EXPECT_EQ(e.box_wrap(), wrap);
    EXPECT_EQ(e.box_justify_content(), justify);
    EXPECT_EQ(e.box_align_items(), align);
    // Every box of the page is expected to align its content at the start.
    EXPECT_EQ(e.box_align_content(), LayoutElement::BAC_START);
}

void expectGradient(const BackgroundSettings& background, const std::vector<std::uint32_t>& colors)
{
    EXPECT_EQ(background.style(), BackgroundSettings::VERTICAL_GRADIENT);
    // Every gradient of the page is opaque.
    EXPECT_EQ(background.alpha(), 255u);
    EXPECT_EQ(stops(background), colors);
}

// A text of the page: its font, alignment and text, sized to the text (or, empty and not
// measured, width 0 and the font's height), automatic, with the given padding and margins.
void expectText(const LayoutElement& e, int id, const std::string& text, int leftPadding = 0, int leftMargin = 0,
                int rightMargin = 0)
{
    SCOPED_TRACE("text " + std::to_string(id) + " '" + text + "'");
    EXPECT_EQ(e.type(), LayoutElement::TEXT);
    EXPECT_EQ(e.id(), id);
    EXPECT_EQ(e.text(), text);
    EXPECT_EQ(e.layout_mode(), LayoutElement::AUTOMATIC);
    EXPECT_EQ(e.font().face_name(), "Courier New");
    EXPECT_EQ(e.font().size(), 12);
    EXPECT_EQ(e.font().style(), 1u);
    EXPECT_EQ(e.font().color(), kWhite);
    // Nothing drawn behind the text.
    EXPECT_EQ(e.font().background().style(), BackgroundSettings::STYLE_NONE);
    EXPECT_EQ(e.horizontal_alignment(), LayoutElement::LEFT);
    EXPECT_EQ(e.vertical_alignment(), LayoutElement::TOP);
    // An empty text is not measured: it gets width 0 and one line's height, so the empty line
    // before the information lines still takes vertical space.
    const CSize size = text.empty() ? CSize(0, fontHeight()) : measure(text);
    EXPECT_EQ(e.width(), size.width);
    EXPECT_EQ(e.height(), size.height);
    EXPECT_EQ(e.padding_sizes().left(), leftPadding);
    EXPECT_EQ(e.padding_sizes().right(), 0);
    EXPECT_EQ(e.padding_sizes().top(), 0);
    EXPECT_EQ(e.padding_sizes().bottom(), 0);
    EXPECT_EQ(e.margin_sizes().left(), leftMargin);
    EXPECT_EQ(e.margin_sizes().right(), rightMargin);
    EXPECT_EQ(e.margin_sizes().top(), 0);
    EXPECT_EQ(e.margin_sizes().bottom(), 0);
    EXPECT_EQ(e.children_size(), 0);
}

std::vector<std::string> kitchenLines(const std::string& version, const std::string& device)
{
    // Each label is padded to 19 characters and followed by ": ", so every value starts at column
    // 21; for example "Station ID" is 10 characters plus 9 blanks.
    return {"Station ID         : 7",        "IP Address         : 10.0.0.20", "Primary Server     : 10.0.0.2",
            "Secondary Server   : 10.0.0.3", "Server Port        : 8080",      "Version            : " + version,
            "Device             : " + device};
}

// The information lines from `first` on, their block centred in a centre box of `width`.
void expectInformationLines(const LayoutElement& centre, int firstChild, int firstId,
                            const std::vector<std::string>& lines, std::int32_t width)
{
    // The widest line sets the block's left padding: half of what is left of the box. For example,
    // width 512 and widest 300 give 106, with integer division rounding down.
    std::int32_t widest = 0;
    for (const std::string& line : lines)
        widest = std::max(widest, measure(line).width);
    // Clamped at 0, so lines wider than the box get no padding instead of a negative one.
    const std::int32_t padding = std::max((width - widest) / 2, 0);
    // ASSERT stops the test before children() is called past the end.
    ASSERT_EQ(centre.children_size(), firstChild + int(lines.size()));
    for (std::size_t i = 0; i < lines.size(); ++i)
        expectText(centre.children(firstChild + int(i)), firstId + int(i), lines[i], padding);
}

TEST(StationInformation, TheBackgroundsAndTheFont)
{
    const CColor colors[3] = {CColor(1, 2, 3), CColor(4, 5, 6), CColor(7, 8, 9)};
    // The three stops must keep their order, and the alpha must come through unchanged.
    const MoxWixo::CBackgroundSettings gradient = MakeVerticalGradientBackground(colors, 200);
    EXPECT_EQ(gradient.kind, MoxWixo::CBackgroundSettings::kVerticalGradient);
    EXPECT_EQ(gradient.alpha, 200);
    EXPECT_EQ(gradient.colors, std::vector<CColor>(colors, colors + 3));
    EXPECT_TRUE(gradient.imageName.empty());
    // The image fields stay at their defaults.
    EXPECT_EQ(gradient.imageMode, 0);

    // The grey middle stop is 119, the 0x77 of each channel of kDarkStops.
    EXPECT_EQ(GetStationInformationDarkBackground().colors,
              (std::vector<CColor>{CColor(0, 0, 0), CColor(119, 119, 119), CColor(0, 0, 0)}));
    EXPECT_EQ(GetStationInformationBlueBackground().colors,
              (std::vector<CColor>{CColor(30, 100, 174), CColor(102, 149, 199), CColor(30, 100, 174)}));
    EXPECT_EQ(GetStationInformationBlueBackground().kind, 3);
    EXPECT_EQ(GetStationInformationBlueBackground().alpha, 255);

    MoxWixo::CXmlFont font;
    // The builder returns the same object it was given, not a copy.
    EXPECT_EQ(&MakeStationInformationFont(font), &font);
    EXPECT_EQ(font.face, L"Courier New");
    EXPECT_EQ(font.size, 12);
    EXPECT_EQ(font.style, 1u);
    EXPECT_EQ(font.textColor, CColor(255, 255, 255));
    EXPECT_EQ(font.textColor.GetAlpha(), 255);
    // "No background behind the text" is the default background; on the wire it is the STYLE_NONE
    // that expectText checks.
    EXPECT_EQ(font.background, MoxWixo::GetDefaultBackgroundSettings());
    // The process-wide font must equal a freshly built one.
    EXPECT_EQ(GetStationInformationFont(), font);
}

TEST(StationInformation, TheNetworkSettingsAndTheMachineRecordFillThePage)
{
    CStationInformation page(*kitchenNetwork(), 1024, 768);
    EXPECT_EQ(page.Width, 1024);
    EXPECT_EQ(page.Height, 768);
    EXPECT_EQ(page.StationId, 7);
    EXPECT_EQ(page.BasePort, 8080);
    EXPECT_EQ(page.IpAddress, L"10.0.0.20");
    EXPECT_EQ(page.PrimaryServer, L"10.0.0.2");
    EXPECT_EQ(page.SecondaryServer, L"10.0.0.3");
    EXPECT_TRUE(page.Message.empty());
    // This test program has no machine record.
    EXPECT_EQ(page.ProgramVersion, "");
    EXPECT_EQ(page.PlatformCode, 0u);
    // Without a machine record the version is empty and platform code 0 shows as "Unknown".
    EXPECT_EQ(page.GetInformationLines(), kitchenLines("", "Unknown"));
    // GetInformationLines reads Message when it is called, so setting it after construction adds
    // the leading empty line.
    page.Message = "x";
    EXPECT_EQ(page.GetInformationLines().front(), "");
}

TEST(StationInformation, WithoutAMessageTheBatchIsTheWindowTheHeaderAndTheLines)
{
    // An empty message gives no message box, so the centre box holds only the seven lines.
    const Command batch = received(MakeStationInformationCommand(*kitchenNetwork(), 1024, 768, ""));
    EXPECT_EQ(batch.type(), Command::BATCH);
    ASSERT_EQ(batch.batch().commands_size(), 2);

    const Command& window = batch.batch().commands(0);
    EXPECT_EQ(window.type(), Command::CREATE_WINDOW);
    ASSERT_TRUE(window.has_create_window());
    EXPECT_EQ(window.create_window().width(), 1024);
    EXPECT_EQ(window.create_window().height(), 768);
    // The tab has an id but no text, and the window has no tab control settings.
    EXPECT_FALSE(window.create_window().has_tab_control_settings());
    ASSERT_EQ(window.create_window().tabs_size(), 1);
    EXPECT_TRUE(window.create_window().tabs(0).has_id());
    EXPECT_EQ(window.create_window().tabs(0).id(), 0);
    EXPECT_FALSE(window.create_window().tabs(0).has_text());

    const Command& compositor = batch.batch().commands(1);
    EXPECT_EQ(compositor.type(), Command::CREATE_COMPOSITOR);
    const auto& create = compositor.create_compositor();
    EXPECT_EQ(create.width(), 1024);
    EXPECT_EQ(create.height(), 768);
    EXPECT_EQ(create.tab_id(), 0);
    EXPECT_EQ(create.compositor_id(), 0);
    EXPECT_EQ(create.x(), 0);
    EXPECT_EQ(create.y(), 0);
    // The scales are exactly 1.0f, so exact float comparison holds.
    EXPECT_EQ(create.scale_x(), 1.0f);
    EXPECT_EQ(create.scale_y(), 1.0f);
    EXPECT_EQ(create.z(), 0);
    ASSERT_TRUE(create.has_root_element());

    const LayoutElement& root = create.root_element();
    expectBox(root, 0, LayoutElement::ROW, LayoutElement::NO_WRAP, LayoutElement::BJC_CENTER,
              LayoutElement::BAI_CENTER);
    EXPECT_EQ(root.layout_mode(), LayoutElement::AUTOMATIC);
    EXPECT_EQ(root.width(), 1024);
    EXPECT_EQ(root.height(), 768);
    expectGradient(root.background(), kDarkStops);
    // Two children: the header and the centre box. The root's ROW, BJC_CENTER and BAI_CENTER
    // settings centre the centre box on both axes.
    ASSERT_EQ(root.children_size(), 2);

    // The header: 1024 by 96 at 0, 0, a layer above the rest.
    const LayoutElement& header = root.children(0);
    expectBox(header, 1, LayoutElement::COLUMN, LayoutElement::NO_WRAP, LayoutElement::BJC_START,
              LayoutElement::BAI_CENTER);
    // FIXED keeps the header out of the root's centring; z 1 draws it over the centre box. Its
    // height is 768 / 8 = 96.
    EXPECT_EQ(header.layout_mode(), LayoutElement::FIXED);
    EXPECT_EQ(header.z(), 1);
    EXPECT_EQ(header.x(), 0);
    EXPECT_EQ(header.y(), 0);
    EXPECT_EQ(header.width(), 1024);
    EXPECT_EQ(header.height(), 96);
    expectGradient(header.background(), kBlueStops);
    ASSERT_EQ(header.children_size(), 2);
    // The header texts come from MoxVersion.h and have no padding or margins.
    expectText(header.children(0), 2, MOX_PRODUCT_DISPLAY_NAME);
    expectText(header.children(1), 3, MOX_LEGAL_COPYRIGHT);

    // The centre box: 512 by 384, centred by the root; ids 5 to 11 for the seven lines.
    const LayoutElement& centre = root.children(1);
    expectBox(centre, 4, LayoutElement::COLUMN, LayoutElement::NO_WRAP, LayoutElement::BJC_START,
              LayoutElement::BAI_START);
    EXPECT_EQ(centre.layout_mode(), LayoutElement::AUTOMATIC);
    // Half the design size: 1024 / 2 by 768 / 2.
    EXPECT_EQ(centre.width(), 512);
    EXPECT_EQ(centre.height(), 384);
    expectGradient(centre.background(), kBlueStops);
    expectInformationLines(centre, 0, 5, kitchenLines("", "Unknown"), 512);
}

TEST(StationInformation, AMessageOfThreeWordsWithExtraBlanks)
{
    const Command batch =
        received(MakeStationInformationCommand(*kitchenNetwork(), 1024, 768, "  Station   not  allowed "));
    const LayoutElement& centre = rootOf(batch).children(1);
    // Nine children: the message box, the empty line and the seven lines.
    ASSERT_EQ(centre.children_size(), 9);

    const LayoutElement& message = centre.children(0);
    expectBox(message, 5, LayoutElement::ROW, LayoutElement::WRAP, LayoutElement::BJC_CENTER, LayoutElement::BAI_START);
    EXPECT_EQ(message.width(), 512);
    // All three fit on one line: one line of the font's height.
    EXPECT_EQ(message.height(), measure("Station").height);
    EXPECT_EQ(message.background().style(), BackgroundSettings::STYLE_NONE);
    // Each word's margins together make one blank: space / 2 on the left and the rest on the
    // right. A space 9 wide would give 4 and 5.
    const std::int32_t space = measure(" ").width;
    ASSERT_EQ(message.children_size(), 3);
    const char* words[] = {"Station", "not", "allowed"};
    for (int i = 0; i < 3; ++i)
        expectText(message.children(i), 6 + i, words[i], 0, space / 2, space - space / 2);

    // An empty line (id 9), then the seven lines (10 to 16).
    std::vector<std::string> lines = kitchenLines("", "Unknown");
    lines.insert(lines.begin(), "");
    expectInformationLines(centre, 1, 9, lines, 512);
}

TEST(StationInformation, ASingleBlankGivesAnEmptyMessageBoxAndTheEmptyLine)
{
    // A lone blank is still a non-empty message, so the box (id 5) exists but holds no words and
    // has height 0. The empty line then takes id 6.
    const Command batch = received(MakeStationInformationCommand(*kitchenNetwork(), 1024, 768, " "));
    const LayoutElement& centre = rootOf(batch).children(1);
    const LayoutElement& message = centre.children(0);
    EXPECT_EQ(message.id(), 5);
    EXPECT_EQ(message.children_size(), 0);
    EXPECT_EQ(message.height(), 0);
    EXPECT_EQ(message.width(), 512);
    std::vector<std::string> lines = kitchenLines("", "Unknown");
    lines.insert(lines.begin(), "");
    expectInformationLines(centre, 1, 6, lines, 512);
}

// The face is fixed-width, so the lines of a wrapped message follow from the word lengths: each
// word takes its characters plus one blank (its margins), and a line holds what fits in 512.
TEST(StationInformation, ALongMessageWrapsToTheCentreBoxWidth)
{
    std::string message;
    std::vector<std::string> words;
    // Sixty words whose lengths cycle from 1 to 7 and whose letters cycle from a to z.
    for (int i = 0; i < 60; ++i)
        words.push_back(std::string(1 + i % 7, char('a' + i % 26)));
    for (const std::string& word : words)
        message += word + " ";

    const std::int32_t advance = measure("x").width;
    // The expected wrap below is valid only if widths add up per character.
    ASSERT_EQ(measure("xxxx").width, 4 * advance) << "the page's face is not fixed-width here";
    std::int32_t lines = 1, used = 0;
    for (const std::string& word : words)
    {
        // A word's outer width is its characters plus one blank of margins; with an advance of 10,
        // "aaa" takes 40.
        const std::int32_t outer = std::int32_t(word.size()) * advance + advance;
        // A new line starts only when the current line already holds a word, so a word wider than
        // 512 still sits alone on its own line.
        if (used > 0 && used + outer > 512)
            ++lines, used = 0;
        used += outer;
    }
    // Guards that the message really wraps onto several lines rather than fitting on one or two.
    ASSERT_GT(lines, 2);

    const Command batch = received(MakeStationInformationCommand(*kitchenNetwork(), 1024, 768, message));
    const LayoutElement& box = rootOf(batch).children(1).children(0);
    EXPECT_EQ(box.children_size(), 60);
    // Box id 5 followed by 60 words gives ids 6 to 65.
    EXPECT_EQ(box.children(59).id(), 65);
    EXPECT_EQ(box.height(), lines * fontHeight());
}

TEST(StationInformation, WithoutTheNetworkFileTheValuesAreZeroAndEmpty)
{
    // A default network stands for the case where the network file did not load.
    const CXmlTessaweaveNetwork none;
    const std::string failed = std::string(kFailedToLoadMessage) + WideToUtf8(kNetworkFileName);
    EXPECT_EQ(failed, "Failed to load TessaweaveNetwork.xml");
    const Command batch = received(MakeStationInformationCommand(none, 1024, 768, failed));
    const LayoutElement& centre = rootOf(batch).children(1);
    // Four words, "Failed", "to", "load" and the file name; the name has no blanks, so it stays
    // one word.
    ASSERT_EQ(centre.children(0).children_size(), 4);
    EXPECT_EQ(centre.children(0).children(3).text(), "TessaweaveNetwork.xml");
    const std::vector<std::string> lines = {"",
                                            "Station ID         : 0",
                                            "IP Address         : ",
                                            "Primary Server     : ",
                                            "Secondary Server   : ",
                                            "Server Port        : 0",
                                            "Version            : ",
                                            "Device             : Unknown"};
    expectInformationLines(centre, 1, 10, lines, 512);
}

TEST(StationInformation, LinesWiderThanTheCentreBoxGetNoPadding)
{
    // At 300 by 200 the centre box is 150 by 100 and the header 200 / 8 = 25 tall.
    CStationInformation page(*kitchenNetwork(), 300, 200);
    page.ProgramVersion = "2023.2.1.0";
    // Set by hand after construction; the last two lines must show them.
    page.PlatformCode = 0x2004;
    std::unique_ptr<MoxWixo::CBoxElement> root = page.CreateLayout();
    MoxWixo::CLayoutElement* centre = root->GetChild(1);
    ASSERT_NE(centre, nullptr);
    EXPECT_EQ(centre->GetWidth(), 150);
    EXPECT_EQ(centre->GetHeight(), 100);
    EXPECT_EQ(root->GetChild(0)->GetHeight(), 25);
    ASSERT_EQ(centre->GetChildCount(), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(centre->GetChild(std::uint32_t(i))->GetPadding().left, 0);
    EXPECT_EQ(page.GetInformationLines(), kitchenLines("2023.2.1.0", "MOX_Corvane_RQ430"));
}

// The server's answer can be anything up to the HTTP body limit; the page takes the first 64 KiB,
// never splitting a character, so its tree stays within what the window accepts.
TEST(StationInformation, AHugeMessageIsCutAtACharacterBoundary)
{
    // With "a" first, each two-byte character starts at an odd offset, so byte 65535 starts the
    // pair that crosses 65536. The cut therefore falls before it, at 65535 bytes, and " tail" is
    // dropped.
    std::string word = "a";
    for (int i = 0; i < 40000; ++i)
        word += "\xC3\xA9"; // é, two bytes: the limit falls inside one of them
    const Command batch = received(MakeStationInformationCommand(*kitchenNetwork(), 1024, 768, word + " tail"));
    const LayoutElement& box = rootOf(batch).children(1).children(0);
    ASSERT_EQ(box.children_size(), 1);
    EXPECT_EQ(box.children(0).text().size(), kMaxStationMessageBytes - 1);
    EXPECT_EQ(box.children(0).text(), word.substr(0, kMaxStationMessageBytes - 1));

    std::string many;
    // 600000 bytes, cut at 65536 = 21845 × 3 + 1: that leaves 21845 "ab" words and one "a", which
    // is kMaxStationMessageBytes / 3 + 1.
    for (int i = 0; i < 200000; ++i)
        many += "ab ";
    const Command wide = received(MakeStationInformationCommand(*kitchenNetwork(), 1024, 768, many));
    const LayoutElement& words = rootOf(wide).children(1).children(0);
    EXPECT_EQ(words.children_size(), int(kMaxStationMessageBytes / 3) + 1);
    // The 20 covers the page's other elements: root, header and its texts, centre box, message
    // box, empty line and the seven lines.
    EXPECT_LT(words.children_size() + 20, MoxWixo::kMaxElementsPerTree);
}

} // namespace
