// A compositor driven by element commands that Python's protobuf runtime builds from the project's
// .proto files (tests/peers/compositor_peer.py), against the same element tree built anew.
//
// The peer prints random sequences of commands (inserts, updates, deletions, moves, layer changes,
// some refused) and, after each, the element tree its own model of the commands leaves. After each
// command the compositor runs its pass and repaints its invalidated rectangles the way the main
// window does (merged, filled black, painted) into a back buffer that lives through the whole
// sequence. Then a second compositor is built from the peer's tree in one pass and painted whole,
// every region drawn (none left out as hidden): both trees must be the same, both must hold the
// same regions (layer, id, kind, bounds) in the same order, every region must stand where the
// layout puts its element, and the two back buffers must match pixel for pixel.

#include "MoxWIXO/Display/Layout/LayoutElementMessages.h"
#include "MoxWIXO/Display/Regions/Compositor.h"
#include "MoxWIXO/Display/Regions/CompositorCommands.h"
#include "MoxWIXO/Display/Regions/CompositorLayoutManager.h"
#include "MoxWIXO/Display/Regions/RegionGeometry.h"
#include "MoxWIXO/Display/Resources/FontTestFixture.h"
#include "MoxWIXO/Display/Resources/WixoFontCache.h"
#include "MoxWIXO/Display/Resources/WixoImageCache.h"
#include "MoxWIXO/Display/Resources/WixoUtils.h"
#include "MoxWIXO/Display/Window/CommandProcessor.h"
#include "MoxWIXO/Display/Window/CompositorTestSupport.h"
#include "MoxWIXO/Display/Window/DirtyRectangleList.h"
#include "MoxWIXO/WixoCommands.h"
#include "platform/Bitmap.h"
#include "window/DibSection.h"
#include "window/GraphicImage.h"

#include <gtest/gtest.h>

#include <chrono>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace MoxWixo;
using MoxWixo::Testing::CElementCommands;

constexpr int kBufferWidth = 720, kBufferHeight = 520;
const CRectangle kCompositorBounds = CRectangle(20, 10, 460, 320);

std::string FromHex(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

struct Step
{
    std::string command;
    std::string tree;
};

struct Case
{
    std::string name;
    std::string root;
    std::vector<Step> steps;
};

std::vector<Case> PeerCases(int count, int steps, int seed)
{
    const std::string commandLine = "PYTHONPATH='" MOX_PYTHON_MODULES "' /usr/bin/timeout -k 5 120 "
                                    "/usr/bin/python3 '" MOX_SOURCE_DIR "/tests/peers/compositor_peer.py' cases " +
                                    std::to_string(count) + " " + std::to_string(steps) + " " + std::to_string(seed);
    std::vector<Case> cases;
    FILE* peer = popen(commandLine.c_str(), "r");
    if (!peer)
        return cases;
    std::string text;
    char buffer[65536];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, peer)) > 0;)
        text.append(buffer, n);
    EXPECT_EQ(pclose(peer), 0);
    std::istringstream lines(text);
    for (std::string row; std::getline(lines, row);)
    {
        std::istringstream words(row);
        std::string kind, a, b;
        words >> kind >> a >> b;
        if (kind == "case")
            cases.push_back(Case{a, FromHex(b), {}});
        else if (kind == "step" && !cases.empty())
            cases.back().steps.push_back(Step{FromHex(a), FromHex(b)});
    }
    return cases;
}

std::uint32_t FixedTicks()
{
    return 5000;
}

struct BackBuffer
{
    BackBuffer()
    {
        bitmap = Platform::Bitmap::Create(kBufferWidth, kBufferHeight);
        dc.SelectBitmap(bitmap);
        FillRectangle(&dc, CRectangle(0, 0, kBufferWidth, kBufferHeight), 0x000000);
    }
    // The first pixel that differs, or (-1, -1).
    std::pair<int, int> FirstDifference(const BackBuffer& other) const
    {
        // A row at a time: the tests' code is compiled unoptimised, where a call a pixel was half
        // of this test's time.
        for (int y = 0; y < kBufferHeight; ++y)
        {
            const std::uint32_t* mine = bitmap->Row(y);
            const std::uint32_t* theirs = other.bitmap->Row(y);
            if (std::memcmp(mine, theirs, sizeof(std::uint32_t) * kBufferWidth) == 0)
                continue;
            for (int x = 0; x < kBufferWidth; ++x)
                if (mine[x] != theirs[x])
                    return {x, y};
        }
        return {-1, -1};
    }
    std::shared_ptr<Platform::Bitmap> bitmap;
    Platform::DeviceContext dc;
};

// A compositor with its layout manager, the window's dirty list and a back buffer.
struct Screen
{
    Screen(CWixoFontCache* fonts, CScale windowScale, CScale scale)
        : compositor(1, kCompositorBounds, 0, windowScale, scale)
    {
        compositor.SetLayoutManager(std::make_unique<CCompositorLayoutManager>(&compositor, fonts, &FixedTicks));
        compositor.AddInvalidatedHandler(CCompositor::InvalidatedHandler(
            [this](void*, CCompositor::InvalidatedEventArgs* args) { dirty.Add(args->GetRectangle()); }));
    }
    // Each dirty rectangle filled black and painted, as the window does on WM_PAINT; then, as the
    // window does when the pictures' workers wake it, the regions whose pixels they made painted
    // again, until nothing waits for pixels.
    void PaintDirty()
    {
        const CScale& scale = compositor.GetWindowScale();
        CWixoImageCache* pictures = CWixoImageCache::GetInstance();
        do
        {
            for (const CRectangle& rectangle : dirty.GetRectangles())
            {
                FillRectangle(&buffer.dc, scale.ScaleRectangle(rectangle), 0x000000);
                compositor.Paint(buffer.dc, rectangle);
            }
            dirty.Clear();
            if (pictures)
            {
                EXPECT_TRUE(pictures->WaitUntilIdle(std::chrono::seconds(60)));
                pictures->DeliverReady();
            }
        } while (!dirty.GetRectangles().empty());
    }

    CCompositor compositor;
    CDirtyRectangleList dirty;
    BackBuffer buffer;
};

std::string Describe(const CRegion& region)
{
    const CRectangle b = region.GetBounds();
    return "layer " + std::to_string(region.GetZOrder()) + " id " + std::to_string(region.GetId()) + " type " +
           std::to_string(region.GetType()) + " (" + std::to_string(b.left) + ", " + std::to_string(b.top) + ", " +
           std::to_string(b.right) + ", " + std::to_string(b.bottom) + ")";
}

std::vector<std::string> DescribeRegions(const CCompositor& compositor)
{
    std::vector<std::string> regions;
    for (const CRegion* region : compositor.GetRegions())
        regions.push_back(Describe(*region));
    return regions;
}

// The lines only one of the lists has, marked with the list's name.
std::string Difference(const std::vector<std::string>& stepped, const std::vector<std::string>& built)
{
    std::string text;
    for (const std::string& line : stepped)
        if (std::find(built.begin(), built.end(), line) == built.end())
            text += "step by step only: " + line + "\n";
    for (const std::string& line : built)
        if (std::find(stepped.begin(), stepped.end(), line) == stepped.end())
            text += "built anew only: " + line + "\n";
    return text.empty() ? "the same regions in another order" : text;
}

// The tree as the client writes it, without the timers' current times (written as the present
// moment, whenever that is).
std::string TreeBytes(const CCompositor& compositor)
{
    Protobuf::LayoutElement message;
    LayoutElementToMessage(*compositor.GetLayoutManager()->GetRoot(), message);
    std::vector<Protobuf::LayoutElement*> pending{&message};
    while (!pending.empty())
    {
        Protobuf::LayoutElement* next = pending.back();
        pending.pop_back();
        next->clear_current_time();
        for (Protobuf::LayoutElement& child : *next->mutable_children())
            pending.push_back(&child);
    }
    return message.SerializeAsString();
}

class CompositorPeerTest : public Testing::FixtureFontTest
{
protected:
    void SetUp() override
    {
        FixtureFontTest::SetUp();
        CWixoImageCache::CreateInstance();
        CWixoImageCache& images = *CWixoImageCache::GetInstance();
        // An opaque checker and a translucent strip (premultiplied).
        CDIBSection square, wide;
        square.Create(24, 24, 32);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x)
                square.SetPixel(x, y, ((x / 4 + y / 4) % 2) ? 0xFFE0C020u : 0xFF2040A0u);
        wide.Create(60, 20, 32);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 60; ++x)
                wide.SetPixel(x, y, std::uint32_t(x * 4) << 24 | std::uint32_t(x * 2) << 8);
        images.AddImage(L"/square.png", std::make_unique<CGraphicImage>(square));
        images.AddImage(L"/wide.png", std::make_unique<CGraphicImage>(wide));
    }
    void TearDown() override
    {
        CWixoImageCache::DestroyInstance();
        FixtureFontTest::TearDown();
    }

    // Every case of the peer, step by step, in one window and compositor scale.
    void Run(int seed, CScale windowScale, CScale scale)
    {
        const std::vector<Case> cases = PeerCases(40, 25, seed);
        ASSERT_EQ(cases.size(), 40u);
        Platform::DeviceContext reference;
        CWixoFontCache fonts(nullptr, &reference);
        fonts.SetScale(windowScale.x * scale.x, windowScale.y * scale.y);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            Screen incremental(&fonts, windowScale, scale);
            Protobuf::LayoutElement root;
            ASSERT_TRUE(root.ParseFromString(c.root));
            ASSERT_EQ(incremental.compositor.SetRoot(CreateLayoutElement(root)), nullptr);
            incremental.compositor.ApplyPendingChanges();
            incremental.PaintDirty();
            CElementCommands commands(incremental.compositor);
            for (std::size_t i = 0; i < c.steps.size(); ++i)
            {
                SCOPED_TRACE("step " + std::to_string(i));
                Protobuf::Command command;
                ASSERT_TRUE(ParseCommand(c.steps[i].command, command));
                commands.Process(command);
                incremental.compositor.ApplyPendingChanges();
                incremental.PaintDirty();
                ASSERT_NO_FATAL_FAILURE(CompareWithTreeAnew(incremental, c.steps[i].tree, &fonts));
            }
        }
    }

    void CompareWithTreeAnew(Screen& incremental, const std::string& treeBytes, CWixoFontCache* fonts)
    {
        Screen anew(fonts, incremental.compositor.GetWindowScale(), incremental.compositor.GetScale());
        Protobuf::LayoutElement tree;
        ASSERT_TRUE(tree.ParseFromString(treeBytes));
        ASSERT_EQ(anew.compositor.SetRoot(CreateLayoutElement(tree)), nullptr);
        anew.compositor.ApplyPendingChanges();
        ASSERT_EQ(TreeBytes(incremental.compositor), TreeBytes(anew.compositor));
        const std::vector<std::string> stepped = DescribeRegions(incremental.compositor);
        const std::vector<std::string> built = DescribeRegions(anew.compositor);
        ASSERT_TRUE(stepped == built) << Difference(stepped, built);
        // Every region where the layout puts its element.
        const CCompositorLayoutManager& manager = *incremental.compositor.GetLayoutManager();
        const CScale& scale = incremental.compositor.GetScale();
        for (const CRegion* region : incremental.compositor.GetRegions())
        {
            const CLayoutElement* element = manager.FindElement(region->GetId());
            ASSERT_NE(element, nullptr) << Describe(*region);
            const CRectangle bounds = element->GetAbsoluteBoxRect(CLayoutElement::BorderBox);
            ASSERT_EQ(region->GetBounds(), scale.x == 1.0f && scale.y == 1.0f ? bounds : scale.ScaleRectangle(bounds))
                << Describe(*region);
            ASSERT_EQ(region->GetZOrder(), element->GetAbsoluteLayer()) << Describe(*region);
        }
        // The dirty list is empty, so the whole compositor is painted here, every region that
        // meets it drawn, also those an opaque region hides.
        anew.compositor.SetSkipHiddenRegions(false);
        anew.dirty.Replace(kCompositorBounds);
        anew.PaintDirty();
        const auto [x, y] = incremental.buffer.FirstDifference(anew.buffer);
        ASSERT_EQ(x, -1) << "pixel (" << x << ", " << y << "): " << std::hex << incremental.buffer.bitmap->Row(y)[x]
                         << " painted step by step, " << anew.buffer.bitmap->Row(y)[x] << " painted anew";
    }
};

TEST_F(CompositorPeerTest, CommandsStepByStepLeaveWhatBuildingTheTreeAnewGives)
{
    Run(11, CScale(1.0f, 1.0f), CScale(1.0f, 1.0f));
}

TEST_F(CompositorPeerTest, TheSameInAScaledWindowAndCompositor)
{
    Run(23, CScale(1.25f, 1.5f), CScale(1.5f, 0.75f));
}

} // namespace
