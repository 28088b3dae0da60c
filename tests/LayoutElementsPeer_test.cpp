// Element trees against an independent peer: Python's protobuf runtime compiling the project's
// .proto files (tests/peers/layout_elements_peer.py). The peer builds LayoutElement messages; each
// goes through our elements (message -> element tree -> message) and must come back byte for byte
// as the peer expects: the same bytes for trees in the written form, and for inputs carrying what
// elements do not keep (unknown fields, defaults written out, automatic positions, out-of-range
// times) the bytes the peer says they become. Everything we write is read back by the peer, which
// must write the same bytes again. The input event commands made from the window's event
// arguments are read by the peer with every field present.

#include "MoxWIXO/Display/Layout/BoxElement.h"
#include "MoxWIXO/Display/Layout/ImageElement.h"
#include "MoxWIXO/Display/Layout/LayoutElementMessages.h"
#include "MoxWIXO/Display/Layout/TextElement.h"
#include "MoxWIXO/Display/Layout/TimerElement.h"
#include "MoxWIXO/Display/Window/InputEventMessages.h"
#include "MoxWIXO/WixoCommands.h"
#include "MoxWIXO/WixoTestBytes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace
{

using namespace MoxWixo;
using MoxWixo::Protobuf::LayoutElement;
using MoxWixo::Testing::Bytes;

std::string Compact(std::string_view bytes)
{
    std::string hex = MoxWixo::Testing::Hex(bytes);
    std::erase(hex, ' ');
    return hex;
}

// Runs the peer with `arguments` and `input` on its standard input; returns its output lines split
// at blanks.
std::vector<std::vector<std::string>> RunPeer(const std::string& arguments, const std::string& input)
{
    std::string inputPath = testing::TempDir() + "layout_peer_XXXXXX";
    const int fd = mkstemp(inputPath.data());
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fd);
    const std::string commandLine = "PYTHONPATH='" MOX_PYTHON_MODULES "' /usr/bin/timeout -k 5 120 "
                                    "/usr/bin/python3 '" MOX_SOURCE_DIR "/tests/peers/layout_elements_peer.py' " +
                                    arguments + " < '" + inputPath + "'";
    std::vector<std::vector<std::string>> lines;
    FILE* peer = popen(commandLine.c_str(), "r");
    EXPECT_NE(peer, nullptr);
    if (peer != nullptr)
    {
        std::string text;
        char buffer[4096];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, peer)) > 0;)
            text.append(buffer, n);
        EXPECT_EQ(pclose(peer), 0) << text;
        std::istringstream stream(text);
        for (std::string line; std::getline(stream, line);)
        {
            std::istringstream words(line);
            std::vector<std::string> fields;
            for (std::string word; words >> word;)
                fields.push_back(word);
            if (!fields.empty())
                lines.push_back(fields);
        }
    }
    unlink(inputPath.c_str());
    return lines;
}

// A timer's current time is written as the present moment; to compare bytes, the written tree takes
// the input's value back, element by element along the same shape.
void CopyCurrentTimes(const LayoutElement& input, LayoutElement& written)
{
    if (written.has_current_time())
        written.set_current_time(input.current_time());
    for (int i = 0; i < written.children_size() && i < input.children_size(); ++i)
        CopyCurrentTimes(input.children(i), *written.mutable_children(i));
}

std::string RoundTrip(const std::string& bytes, bool* created)
{
    LayoutElement input;
    *created = input.ParseFromString(bytes);
    if (!*created)
        return {};
    std::unique_ptr<CLayoutElement> element = CreateLayoutElement(input);
    *created = element != nullptr;
    if (!*created)
        return {};
    LayoutElement written;
    LayoutElementToMessage(*element, written);
    CopyCurrentTimes(input, written);
    return written.SerializeAsString();
}

TEST(LayoutElementsPeer, PeerMessagesComeBackThroughOurElementsByteForByte)
{
    const auto cases = RunPeer("build 150 20231213", "");
    ASSERT_GT(cases.size(), 150u);
    std::string written;
    int specials = 0;
    for (const auto& fields : cases)
    {
        ASSERT_EQ(fields.size(), 3u);
        const std::string& name = fields[0];
        specials += name.rfind("random_", 0) != 0;
        bool created = false;
        const std::string bytes = RoundTrip(Bytes(fields[1]), &created);
        ASSERT_TRUE(created) << name;
        EXPECT_EQ(Compact(bytes), fields[2]) << name;
        written += name + " " + Compact(bytes) + "\n";
    }
    EXPECT_GE(specials, 8);

    // The peer reads every tree we wrote and writes the same bytes again.
    const auto reparsed = RunPeer("reparse", written);
    ASSERT_EQ(reparsed.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        ASSERT_GE(reparsed[i].size(), 2u);
        EXPECT_EQ(reparsed[i][1] == "-" ? std::string() : reparsed[i][1], cases[i][2]) << cases[i][0];
    }
}

TEST(LayoutElementsPeer, TreesBuiltInCodeAreReadByThePeerAsWritten)
{
    // A page as the application builds one: a column box with a text, a timer and an image, and a
    // nested fixed box.
    auto root = std::make_unique<CBoxElement>(1, BoxDirection::Column, BoxWrap::Wrap, BoxJustify::Center,
                                              BoxAlignItems::End, BoxJustify::SpaceBetween);
    root->SetSize(1024, 768);
    CBackgroundSettings fill(CColor::Grey);
    root->SetKindBackground(&fill);
    auto text = std::make_unique<CTextElement>(2);
    text->SetText("Station 4 — Grill");
    text->SetHorizontalAlignment(TextAlignment::Center);
    text->SetPadding(CSideSizes(4, 4, 2, 2));
    auto timer = std::make_unique<CTimerElement>();
    timer->SetTimerType(TimerType::Expiration);
    timer->SetTargetTime(CDateTime(2030, 1, 2, CDateTime::Kind::Utc));
    timer->SetFormat("mm:ss");
    auto image = std::make_unique<CImageElement>();
    image->SetImage(CBackgroundSettings(L"logo.png", 128, CBackgroundSettings::kImageModeStretch));
    auto inner = std::make_unique<CBoxElement>(5, BoxDirection::Row, BoxWrap::NoWrap, BoxJustify::Start,
                                               BoxAlignItems::Start, BoxJustify::Start);
    inner->SetLayoutMode(LayoutMode::Fixed);
    inner->SetPosition(-10, 20);
    inner->SetZ(3);
    inner->SetCornerRadius(8);
    root->AppendChild(std::move(text));
    root->AppendChild(std::move(timer));
    root->AppendChild(std::move(image));
    root->AppendChild(std::move(inner));
    root->Layout(true, nullptr);

    LayoutElement message;
    LayoutElementToMessage(*root, message);
    const std::string bytes = message.SerializeAsString();
    const auto reparsed = RunPeer("reparse", "page " + Compact(bytes) + "\n");
    ASSERT_EQ(reparsed.size(), 1u);
    ASSERT_EQ(reparsed[0].size(), 3u) << reparsed[0][1];
    EXPECT_EQ(reparsed[0][1], Compact(bytes));
    // type:id:text in depth-first order, the text as UTF-8 hex.
    EXPECT_EQ(reparsed[0][2], "1:1:,3:2:" + Compact("Station 4 — Grill") + ",4:0:,2:0:,1:5:");

    // And it builds the same tree again on our side.
    auto again = CreateLayoutElement(message);
    ASSERT_NE(again, nullptr);
    LayoutElement rewritten;
    LayoutElementToMessage(*again, rewritten);
    CopyCurrentTimes(message, rewritten);
    EXPECT_EQ(Compact(rewritten.SerializeAsString()), Compact(bytes));
}

TEST(LayoutElementsPeer, InputEventCommandsCarryEveryFieldPresent)
{
    // A right click of station 5 on tab 2 at a negative position with nothing under the pointer,
    // and a key press with every flag but one set.
    CWixoMouseEventArgs mouse(CMouseEventArgs(CMouseEventArgs::kRight | CMouseEventArgs::kLeft, 1, 0, -5, 767));
    mouse.SetStationId(5);
    mouse.SetTabId(2);
    mouse.SetElementId(INT32_MIN);
    Protobuf::Command mouseCommand;
    mouseCommand.set_type(Protobuf::Command::MOUSE_EVENT_COMMAND);
    MouseEventToMessage(mouse, *mouseCommand.mutable_mouse_event());
    CWixoKeyboardEventArgs key(CKeyboardEventArgs(0x0D, 1, 28, true, true, false, true), 0);
    key.SetStationId(-1);
    Protobuf::Command keyCommand;
    keyCommand.set_type(Protobuf::Command::KEYBOARD_EVENT_COMMAND);
    KeyboardEventToMessage(key, *keyCommand.mutable_keyboard_event());

    const std::string mouseBytes = SerializeCommand(mouseCommand);
    const std::string keyBytes = SerializeCommand(keyCommand);
    const auto read = RunPeer("events", "mouse " + Compact(mouseBytes) + "\nkey " + Compact(keyBytes) + "\n");
    ASSERT_EQ(read.size(), 2u);
    ASSERT_EQ(read[0].size(), 3u);
    EXPECT_EQ(read[0][1], Compact(mouseBytes));
    EXPECT_EQ(read[0][2], "10:5,2,-1,-2147483648,-1:1,0,-5,767,3145728");
    ASSERT_EQ(read[1].size(), 3u);
    EXPECT_EQ(read[1][1], Compact(keyBytes));
    EXPECT_EQ(read[1][2], "11:-1,0,-1,-1,-1:13,1,28,True,True,False,True");
}

} // namespace
