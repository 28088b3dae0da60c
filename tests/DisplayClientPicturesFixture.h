#pragma once
// The fixture of the pictures' tests (DisplayClientPictures_tests, a file for each job: the formats
// drawn, refused and replaced; the large and largest pictures; the budget of decoded pictures held
// and the reconnections), one class for all three files, since the tests of one suite share their
// fixture: what the station does while its pictures are made (a box whose colour the server
// changes, keys pressed), the pictures that hold the budget of decoded pictures, and the screen
// sampled while a picture is replaced.
//
// Include it once per file of those tests, after gtest (it includes DisplayClientPictures.h).

#include "DisplayClientPictures.h"

#include "MoxWIXO/WixoCommands.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace DisplayClientTest
{

// Whether two colours (0xRRGGBB) differ by no more than the tolerance in each channel.
inline bool Near(std::uint32_t a, std::uint32_t b, int tolerance)
{
    for (int shift : {0, 8, 16})
        if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > tolerance)
            return false;
    return true;
}

class DisplayClientPictures : public DisplayClientPictureStation
{
protected:
    // The box away from the pictures whose colour the server changes while they are made, and its
    // two colours (COLORREFs).
    static constexpr int kSignalId = 99, kSignalX = 880, kSignalY = 40, kSignalSide = 120;
    static constexpr std::uint32_t kSignalRefs[] = {0x000000FF, 0x0000FF00};

    // What the station did while pictures were made: the longest a key took to reach the server
    // and a change to reach the screen, in seconds, how many turns that was, how many keys were
    // pressed and how many of them never reached the server, and how long the making took. And
    // what the clock does not move: the changes that reached the screen while the pictures were
    // still being made (a turn's change seen, and the pictures not all made at the next turn's
    // start), the keys the server had received by the start of the turn before the last (the last
    // may start at the moment a station that held everything let it go, before the pictures it
    // made meanwhile were on the screen), and the changes not seen within 30 s.
    struct Meanwhile
    {
        double longestKey = 0;
        double longestChange = 0;
        int turns = 0;
        std::size_t keys = 0;
        std::size_t lostKeys = 0;
        double made = 0;
        bool done = false;
        int changesWhileMade = 0;
        std::size_t keysWhileMade = 0;
        int unseenChanges = 0;
    };
    // Until `done` (at most the limit): turns of the signal box recoloured, each waited for on the
    // screen (bounded), and keys pressed four times a second throughout, whatever the screen does;
    // each key's time to the server is found once they are all pressed. The box is in the batch
    // the pictures were shown by.
    Meanwhile WhileMade(const std::function<bool()>& done, std::chrono::seconds limit)
    {
        Meanwhile meanwhile;
        MoxWixo::Protobuf::LayoutElement signal = SignalBox();
        const std::size_t from = m_server->Events().size();
        std::vector<double> pressed;
        auto press = [&] {
            pressed.push_back(WixoTest::Now());
            PressKey(XK_a);
        };
        // The keys received by the start of each turn, and whether each turn's change was seen.
        std::vector<std::size_t> keysAtTurn;
        std::vector<bool> seen;
        const auto start = std::chrono::steady_clock::now();
        const auto deadline = start + limit;
        while (!(meanwhile.done = done()) && std::chrono::steady_clock::now() < deadline)
        {
            keysAtTurn.push_back(KeysReceived(from).size());
            const std::uint32_t colorRef = kSignalRefs[++meanwhile.turns % 2];
            signal.mutable_background()->set_colors(0, colorRef);
            const auto sent = std::chrono::steady_clock::now();
            Update(signal);
            bool shown = false;
            do
                press();
            while (!(shown = WaitForPixel(kSignalX + kSignalSide / 2, kSignalY + kSignalSide / 2, RgbOf(colorRef),
                                          250ms)) &&
                   std::chrono::steady_clock::now() - sent < 30s);
            seen.push_back(shown);
            meanwhile.longestChange =
                std::max(meanwhile.longestChange,
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count());
            press();
            std::this_thread::sleep_for(250ms);
        }
        meanwhile.made = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A turn followed by another began while the pictures were still being made.
        for (std::size_t turn = 0; turn < seen.size(); ++turn)
        {
            meanwhile.unseenChanges += !seen[turn];
            meanwhile.changesWhileMade += seen[turn] && turn + 1 < seen.size();
        }
        if (keysAtTurn.size() >= 2)
            meanwhile.keysWhileMade = keysAtTurn[keysAtTurn.size() - 2];
        // Each press is one keyboard event, in the order pressed.
        std::vector<double> arrived;
        Eventually([&] { return (arrived = KeysReceived(from)).size() >= pressed.size(); }, 30s);
        // One connection carries them in order: the first to arrive is the first pressed, unless
        // one was lost on the way, which says so rather than a time.
        meanwhile.keys = pressed.size();
        meanwhile.lostKeys = pressed.size() - std::min(arrived.size(), pressed.size());
        for (std::size_t i = 0; meanwhile.lostKeys == 0 && i < pressed.size(); ++i)
            meanwhile.longestKey = std::max(meanwhile.longestKey, arrived[i] - pressed[i]);
        std::printf("%d changes and %zu keys (%zu of them lost) in %.1f s while the pictures were made: keys to the "
                    "server within %.3f s, changes to the screen within %.3f s; %d changes on the screen and %zu "
                    "keys at the server while they were still being made, %d changes not seen\n",
                    meanwhile.turns, meanwhile.keys, meanwhile.lostKeys, meanwhile.made, meanwhile.longestKey,
                    meanwhile.longestChange, meanwhile.changesWhileMade, meanwhile.keysWhileMade,
                    meanwhile.unseenChanges);
        return meanwhile;
    }
    // The stand-in's times of the keyboard events it received, from event index `from` on.
    std::vector<double> KeysReceived(std::size_t from)
    {
        std::vector<double> times;
        const std::vector<Json::Value> events = m_server->Events();
        for (std::size_t i = from; i < events.size(); ++i)
        {
            MoxWixo::Protobuf::Command command;
            if (events[i]["e"] == "ws-binary" &&
                MoxWixo::ParseCommand(WixoTest::FromHex(events[i]["hex"].asString()), command) &&
                command.type() == MoxWixo::Protobuf::Command::KEYBOARD_EVENT_COMMAND)
                times.push_back(events[i]["t"].asDouble());
        }
        return times;
    }
    static MoxWixo::Protobuf::LayoutElement SignalBox()
    {
        return SolidBox(kSignalId, kSignalX, kSignalY, kSignalSide, kSignalSide, kSignalRefs[0]);
    }
    // The station is up with the keyboard focus, and its keys reach the server.
    void StartForKeys()
    {
        ASSERT_NO_FATAL_FAILURE(StartWithoutPictures());
        ASSERT_TRUE(Eventually([&] { return HasFocus(); })) << "the station has no keyboard focus";
        ASSERT_GE(KeyToServer(), 0) << "a key did not reach the server";
    }

    // Pictures shown at their own size that hold more than the budget of decoded pictures (five of
    // 4096 x 4096, 320 MiB beside a budget of 256 MiB), in boxes of a compositor above the others
    // that reach far beyond the window's right edge, so that the screen draws only a strip of each:
    // what the views hold fills the budget, as a page of many pictures fills it. Added to the batch
    // (after the window it makes).
    static constexpr int kHeldPictures = 5, kHeldSide = 4096;
    static void AddHeldPictures(MoxWixo::Protobuf::Command& batch)
    {
        using MoxWixo::Protobuf::BackgroundSettings;
        using MoxWixo::Protobuf::LayoutElement;
        auto* compositor = MoxWixo::AddCommand<MoxWixo::Protobuf::CreateCompositorCommand>(*batch.mutable_batch());
        compositor->set_tab_id(1);
        compositor->set_compositor_id(3);
        compositor->set_width(1004 + 4 * kHeldPictures + kHeldSide);
        compositor->set_height(kHeldSide);
        compositor->set_z(2);
        LayoutElement* root = compositor->mutable_root_element();
        root->set_type(LayoutElement::BOX);
        root->set_layout_mode(LayoutElement::FIXED);
        root->set_width(compositor->width());
        root->set_height(compositor->height());
        for (int i = 0; i < kHeldPictures; ++i)
        {
            const std::string name = "/held" + std::to_string(i) + ".png";
            AddLoadImage(batch, name,
                         OneColourPng(0x203040 + 0x101010 * std::uint32_t(i), false, kHeldSide, kHeldSide));
            LayoutElement* image = root->add_children();
            image->set_type(LayoutElement::IMAGE);
            image->set_id(200 + i);
            image->set_layout_mode(LayoutElement::FIXED);
            image->set_x(1004 + 4 * i);
            image->set_y(0);
            image->set_width(kHeldSide);
            image->set_height(kHeldSide);
            image->mutable_image()->set_style(BackgroundSettings::IMAGE);
            image->mutable_image()->set_image_name(name);
            image->mutable_image()->set_image_display_style(BackgroundSettings::STRETCH);
        }
    }

    // Whether the log says that what the pictures shown hold went beyond the budget.
    bool BudgetHeld()
    {
        const std::vector<std::string> messages = LogMessages();
        return std::any_of(messages.begin(), messages.end(), [](const std::string& message) {
            return message.rfind("The pictures shown hold ", 0) == 0;
        });
    }

    // The colours (0xRRGGBB) the box at the given points may show while its picture is replaced: each
    // point's own. Each sample of the screen is taken at once, every few milliseconds, until every
    // point shows its last colour (at most the limit); false, with what was seen, at the first sample
    // that shows another colour at a point.
    bool OnlyTheseColoursUntil(const std::vector<std::pair<int, int>>& points,
                               const std::vector<std::vector<std::uint32_t>>& allowed, std::chrono::seconds limit,
                               std::string& seen)
    {
        const auto start = std::chrono::steady_clock::now();
        for (;;)
        {
            bool done = true;
            for (std::size_t i = 0; i < points.size(); ++i)
            {
                const std::uint32_t shown = Pixel(points[i].first, points[i].second);
                const auto ok = std::find_if(allowed[i].begin(), allowed[i].end(),
                                             [&](std::uint32_t colour) { return Near(shown, colour, 6); });
                if (ok == allowed[i].end())
                {
                    std::ostringstream text;
                    text << "at " << points[i].first << "," << points[i].second << " the screen showed " << std::hex
                         << shown << std::dec << " "
                         << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
                         << " s after the replacement was sent";
                    seen = text.str();
                    return false;
                }
                done = done && ok == allowed[i].end() - 1;
            }
            if (done)
                return true;
            if (std::chrono::steady_clock::now() - start > limit)
            {
                seen = "the replacement did not show within the limit";
                return false;
            }
            std::this_thread::sleep_for(3ms);
        }
    }
};

} // namespace DisplayClientTest
