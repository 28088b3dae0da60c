// The station-information batch against an independent reader: Python's protobuf runtime compiling
// the same .proto files (tests/peers/station_page_peer.py) reads our bytes, describes every command
// and element it finds, and writes the command again. Its description must be the one our own
// reading gives, field for field, and its bytes ours, byte for byte.

#include "MoxDisplayClient/NetworkConfiguration.h"
#include "MoxDisplayClient/StationInformation.h"
#include "MoxDisplayClient/XmlTessaweaveNetwork.h"
#include "MoxWIXO/Command.pb.h"
#include "platform/FontTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{

using MoxWixo::Protobuf::BackgroundSettings;
using MoxWixo::Protobuf::Command;
using MoxWixo::Protobuf::LayoutElement;

// Each byte becomes two lowercase hex digits, high nibble first, so 0xA3 gives "a3" and an empty
// string gives an empty one; texts and raw bytes go through it so that multi-byte UTF-8, such as
// the dash and ü of the refusal case, compare exactly on both sides.
std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes)
    {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Formats through a fixed 512-byte buffer: snprintf keeps at most 511 characters and cuts the
// rest, so every line built here must stay shorter than that.
std::string format(const char* pattern, auto... values)
{
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, pattern, values...);
    return buffer;
}

std::string sides(const LayoutElement::RectSideSizes& s)
{
    // The order is left, right, top, bottom, which is the order the peer's description of an
    // element must use too.
    return format("%d,%d,%d,%d", s.left(), s.right(), s.top(), s.bottom());
}

std::string background(const BackgroundSettings& b)
{
    std::string colors;
    for (int i = 0; i < b.colors_size(); ++i)
    {
        if (i)
            colors += ',';
        // Each colour prints as at least six hex digits, so 0xFF0000 gives "ff0000"; a value above
        // 0xFFFFFF prints with more digits.
        colors += format("%06x", b.colors(i));
    }
    // The layout is style/alpha/hex of the image name/display style/colours; for example style 1,
    // alpha 255, no image, display style 0 and one red colour give "1/255//0/ff0000".
    return format("%d/%u/", int(b.style()), b.alpha()) + hex(b.image_name()) +
           format("/%d/", int(b.image_display_style())) + colors;
}

// The same description the peer prints.
void element(const LayoutElement& e, int depth, std::vector<std::string>& out)
{
    const auto& f = e.font();
    std::ostringstream line;
    // One line per element, with its depth first, so a child moved to another parent or level
    // changes the description even when its own fields are the same.
    line << "element " << depth << ' ' << e.id() << ' ' << int(e.type()) << ' ' << int(e.layout_mode()) << ' ' << e.x()
         << ' ' << e.y() << ' ' << e.z() << ' ' << e.width() << ' ' << e.height() << ' ' << int(e.box_direction())
         << ' ' << int(e.box_wrap()) << ' ' << int(e.box_justify_content()) << ' ' << int(e.box_align_items()) << ' '
         << int(e.box_align_content()) << " bg=" << background(e.background()) << " font=" << hex(f.face_name())
         << format("/%d/%u/%06x/", f.size(), f.style(), f.color()) << background(f.background())
         << " margin=" << sides(e.margin_sizes()) << " padding=" << sides(e.padding_sizes())
         << format(" align=%d,%d", int(e.horizontal_alignment()), int(e.vertical_alignment()))
         << " children=" << e.children_size() << " text=" << hex(e.text());
    out.push_back(line.str());
    // Children follow their parent depth first and in stored order, one level deeper.
    for (const LayoutElement& child : e.children())
        element(child, depth + 1, out);
}

void describe(const Command& c, std::vector<std::string>& out)
{
    // A batch prints its command count and then each inner command in order, recursing into nested
    // batches.
    if (c.type() == Command::BATCH)
    {
        out.push_back(format("batch %d", c.batch().commands_size()));
        for (const Command& inner : c.batch().commands())
            describe(inner, out);
    }
    else if (c.type() == Command::CREATE_WINDOW)
    {
        const auto& w = c.create_window();
        std::string tabs;
        for (int i = 0; i < w.tabs_size(); ++i)
        {
            if (i)
                tabs += ',';
            // Each tab gives id:has_text:hex(text), so an unset text and an empty one print
            // differently.
            tabs += format("%d:%d:", w.tabs(i).id(), int(w.tabs(i).has_text())) + hex(w.tabs(i).text());
        }
        out.push_back(
            format("window %d %d settings=%d tabs=", w.width(), w.height(), int(w.has_tab_control_settings())) + tabs);
    }
    else if (c.type() == Command::CREATE_COMPOSITOR)
    {
        const auto& k = c.create_compositor();
        // The scales print with %g, so 1.0 prints as "1"; the root element is described even when
        // has_root_element is false, and then its default, empty message gives the element line.
        out.push_back(format("compositor %d %d %d %d %d %d %g %g %d root=%d", k.tab_id(), k.compositor_id(), k.x(),
                             k.y(), k.width(), k.height(), double(k.scale_x()), double(k.scale_y()), k.z(),
                             int(k.has_root_element())));
        element(k.root_element(), 0, out);
    }
    else
    {
        // Any other command prints its type number alone.
        out.push_back(format("other %d", int(c.type())));
    }
}

// The peer's output lines for the bytes.
std::vector<std::string> runPeer(const std::string& bytes)
{
    std::string path = testing::TempDir() + "station_page_XXXXXX";
    // mkstemp replaces the XXXXXX in place, which needs the writable buffer that path.data()
    // gives.
    const int fd = mkstemp(path.data());
    EXPECT_GE(fd, 0);
    // EXPECT rather than ASSERT because this function returns a value; a failed write still runs
    // the peer, and the mismatch then shows in the comparison.
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);
    // timeout stops the peer after 120 seconds and kills it 5 seconds later, so a hung interpreter
    // fails the test through its exit status instead of blocking it; the paths sit in single
    // quotes for the shell.
    const std::string commandLine = "PYTHONPATH='" MOX_PYTHON_MODULES "' /usr/bin/timeout -k 5 120 "
                                    "/usr/bin/python3 '" MOX_SOURCE_DIR "/tests/peers/station_page_peer.py' '" +
                                    path + "'";
    std::vector<std::string> lines;
    FILE* peer = popen(commandLine.c_str(), "r");
    EXPECT_NE(peer, nullptr);
    if (peer)
    {
        std::string text;
        char buffer[65536];
        // The whole output is read before pclose, so the peer never blocks on a full pipe while
        // this side waits for it to exit.
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, peer)) > 0;)
            text.append(buffer, n);
        // A non-zero exit, including timeout's own status, fails the test and shows the first 2000
        // characters of what the peer printed.
        EXPECT_EQ(pclose(peer), 0) << text.substr(0, 2000);
        std::istringstream stream(text);
        for (std::string line; std::getline(stream, line);)
            lines.push_back(line);
    }
    unlink(path.c_str());
    return lines;
}

// network selects the configured kitchen network or the default-constructed one; width and height
// are the page size passed to MakeStationInformationCommand.
struct Case
{
    const char* name;
    bool network;
    std::int32_t width, height;
    std::string message;
};

TEST(StationInformationPeer, PythonReadsTheBatchAsWeDoAndWritesTheSameBytes)
{
    // Texts are measured in the faces the font tests use, whatever else the machine has installed.
    Platform::FontTests::PinTestFonts();
    CNetworkConfigurationList servers;
    servers.Add(new CNetworkConfiguration(NetworkProduct_PrimaryKitchen, L"10.0.0.2"));
    servers.Add(new CNetworkConfiguration(NetworkProduct_SecondaryKitchen, L"10.0.0.3"));
    // A network with two configured servers, used by every case whose network flag is set.
    const CXmlTessaweaveNetwork kitchen(12, 8080, L"192.168.1.40", &servers);
    const CXmlTessaweaveNetwork none;

    const Case cases[] = {
        {"no message", true, 1024, 768, ""},
        {"the refusal of a server", true, 1024, 768,
         "Station 12 is not registered with this server. Ask the kitchen manager to add it \xE2\x80\x94 K\xC3\xBC"
         "che 3."},
        {"no network file", false, 1024, 768, "Failed to load TessaweaveNetwork.xml"},
        {"a single blank", true, 1024, 768, " "},
        {"a small page", true, 320, 240, "too narrow for its lines"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Command> batch =
            MakeStationInformationCommand(c.network ? kitchen : none, c.width, c.height, c.message);
        std::string bytes;
        // The batch is serialized and then parsed back, so our description comes from the very
        // bytes the peer reads, not from the objects that were built.
        ASSERT_TRUE(batch->SerializeToString(&bytes));
        Command ours;
        ASSERT_TRUE(ours.ParseFromString(bytes));
        std::vector<std::string> expected;
        describe(ours, expected);
        // The last line compares the bytes; the peer is expected to print the command it writes
        // again in the same form.
        expected.push_back("bytes " + hex(bytes));

        const std::vector<std::string> theirs = runPeer(bytes);
        // ASSERT before the loop so a different line count stops the case instead of indexing past
        // the peer's lines.
        ASSERT_EQ(theirs.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(theirs[i], expected[i]) << "line " << i;
    }
}

} // namespace
