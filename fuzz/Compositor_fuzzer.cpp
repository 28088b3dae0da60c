// A compositor driven by arbitrary command sequences and painted after each, as the main window
// does: the dirty rectangles merged, filled black and painted into a back buffer that lives
// through the run. After every step the back buffer must equal the compositor painted anew in
// full with every region drawn (none left out as hidden): every change was invalidated, and
// leaving out regions outside a dirty rectangle or under an opaque one changed no pixel. The tree
// must keep its bounds and every region must belong to an element of the tree.
//
// Input: records of [op u8][length u16 LE][bytes]. op 0..3: the bytes are a serialised Command
// (single or batch) whose element commands go to the compositor; 4: the timers refresh; 5: every
// region rebuilds; 6: the window's scale changes (two bytes, 0.5 to 2.0 each). Sizes and positions
// in the elements are cut to a few hundred units, so that one run paints little and holds little
// memory.

#include "FuzzCheck.h"
#include "FuzzInput.h"

#include "MoxWIXO/Display/Layout/LayoutElementMessages.h"
#include "MoxWIXO/Display/Regions/Compositor.h"
#include "MoxWIXO/Display/Regions/CompositorCommands.h"
#include "MoxWIXO/Display/Regions/CompositorLayoutManager.h"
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

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

namespace
{

using namespace MoxWixo;
using MoxWixo::Testing::CElementCommands;

constexpr int kBufferWidth = 300, kBufferHeight = 220;
const CRectangle kBounds(4, 6, 140, 100);
constexpr std::int32_t kMaxUnits = 400;
constexpr std::int32_t kMaxSide = 40;
constexpr std::int32_t kMaxTextBytes = 64;

std::uint32_t FixedTicks()
{
    return 1000;
}

std::int32_t Cut(std::int32_t value, std::int32_t limit)
{
    return std::clamp(value, -limit, limit);
}

void CutSides(Protobuf::LayoutElement_RectSideSizes* sides)
{
    sides->set_left(Cut(sides->left(), kMaxSide));
    sides->set_right(Cut(sides->right(), kMaxSide));
    sides->set_top(Cut(sides->top(), kMaxSide));
    sides->set_bottom(Cut(sides->bottom(), kMaxSide));
}

// Every element of the tree with its geometry cut to small values and its texts shortened.
void Bound(Protobuf::LayoutElement& root)
{
    std::vector<Protobuf::LayoutElement*> pending{&root};
    while (!pending.empty())
    {
        Protobuf::LayoutElement* e = pending.back();
        pending.pop_back();
        for (auto [has, set, get] :
             {std::make_tuple(&Protobuf::LayoutElement::has_x, &Protobuf::LayoutElement::set_x,
                              &Protobuf::LayoutElement::x),
              std::make_tuple(&Protobuf::LayoutElement::has_y, &Protobuf::LayoutElement::set_y,
                              &Protobuf::LayoutElement::y),
              std::make_tuple(&Protobuf::LayoutElement::has_width, &Protobuf::LayoutElement::set_width,
                              &Protobuf::LayoutElement::width),
              std::make_tuple(&Protobuf::LayoutElement::has_height, &Protobuf::LayoutElement::set_height,
                              &Protobuf::LayoutElement::height),
              std::make_tuple(&Protobuf::LayoutElement::has_corner_radius, &Protobuf::LayoutElement::set_corner_radius,
                              &Protobuf::LayoutElement::corner_radius)})
            if ((e->*has)())
                (e->*set)(Cut((e->*get)(), kMaxUnits));
        if (e->has_margin_sizes())
            CutSides(e->mutable_margin_sizes());
        if (e->has_border_sizes())
            CutSides(e->mutable_border_sizes());
        if (e->has_padding_sizes())
            CutSides(e->mutable_padding_sizes());
        if (e->text().size() > kMaxTextBytes)
            e->mutable_text()->resize(kMaxTextBytes);
        if (e->has_font())
        {
            e->mutable_font()->set_size(std::clamp(e->font().size(), -64, 64));
            if (e->font().face_name().size() > kMaxTextBytes)
                e->mutable_font()->mutable_face_name()->resize(kMaxTextBytes);
        }
        for (Protobuf::LayoutElement& child : *e->mutable_children())
            pending.push_back(&child);
    }
}

void Bound(Protobuf::Command& command)
{
    std::vector<Protobuf::Command*> pending{&command};
    while (!pending.empty())
    {
        Protobuf::Command* c = pending.back();
        pending.pop_back();
        if (c->has_modify_element())
        {
            Protobuf::ModifyElementCommand* m = c->mutable_modify_element();
            if (m->has_updated_element())
                Bound(*m->mutable_updated_element());
            for (Protobuf::LayoutElement& e : *m->mutable_elements())
                Bound(e);
        }
        if (c->has_batch())
            for (Protobuf::Command& inner : *c->mutable_batch()->mutable_commands())
                pending.push_back(&inner);
    }
}

struct Buffer
{
    Buffer()
    {
        bitmap = Platform::Bitmap::Create(kBufferWidth, kBufferHeight);
        dc.SelectBitmap(bitmap);
        Clear();
    }
    void Clear() { FillRectangle(&dc, CRectangle(0, 0, kBufferWidth, kBufferHeight), 0x000000); }
    bool operator==(const Buffer& other) const
    {
        for (int y = 0; y < kBufferHeight; ++y)
            if (std::memcmp(bitmap->Row(y), other.bitmap->Row(y), kBufferWidth * 4) != 0)
                return false;
        return true;
    }
    std::shared_ptr<Platform::Bitmap> bitmap;
    Platform::DeviceContext dc;
};

// fontconfig on the two font folders the program installs, and nothing of the machine's own
// configuration: fonts are found quickly, and the system configuration's parse (which keeps
// memory fontconfig never frees) is not run.
std::string g_fontFolder;

void RemoveFontFolder()
{
    ::unlink((g_fontFolder + "/fonts.conf").c_str());
    ::rmdir(g_fontFolder.c_str());
}

void UseOwnFontConfiguration()
{
    std::string folder = "/tmp/mox-compositor-fuzz-XXXXXX";
    check(::mkdtemp(folder.data()) != nullptr);
    g_fontFolder = folder;
    std::atexit(RemoveFontFolder);
    const std::string conf = folder + "/fonts.conf";
    FILE* file = std::fopen(conf.c_str(), "w");
    check(file != nullptr);
    std::fputs("<?xml version=\"1.0\"?><fontconfig><dir>/usr/share/fonts/truetype/liberation2</dir>"
               "<dir>/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF</dir></fontconfig>\n",
               file);
    std::fclose(file);
    ::setenv("FONTCONFIG_FILE", conf.c_str(), 1);
}

struct Fixture
{
    Fixture()
    {
        UseOwnFontConfiguration();
        CWixoImageCache::CreateInstance();
        CDIBSection picture;
        picture.Create(12, 8, 32);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 12; ++x)
                picture.SetPixel(x, y,
                                 std::uint32_t(x * 20) << 24 | std::uint32_t(y * 30) << 8 | std::uint32_t(x * 20));
        CWixoImageCache::GetInstance()->AddImage(L"/a.png", std::make_unique<CGraphicImage>(picture));
    }
    Platform::DeviceContext reference;
    CWixoFontCache fonts{nullptr, &reference};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Fixture fixture;
    CReader input(data, size);
    CCompositor compositor(3, kBounds, 0, CScale(1.0f, 1.0f), CScale(1.0f, 1.0f));
    compositor.SetLayoutManager(std::make_unique<CCompositorLayoutManager>(&compositor, &fixture.fonts, &FixedTicks));
    CDirtyRectangleList dirty;
    compositor.AddInvalidatedHandler(CCompositor::InvalidatedHandler(
        [&dirty](void*, CCompositor::InvalidatedEventArgs* args) { dirty.Add(args->GetRectangle()); }));
    {
        Protobuf::LayoutElement message;
        message.set_id(0);
        message.set_width(kBounds.GetWidth());
        message.set_height(kBounds.GetHeight());
        check(compositor.SetRoot(CreateLayoutElement(message)) == nullptr);
    }
    // Fonts of one run do not pile up over the next ones.
    fixture.fonts.Clear();
    fixture.fonts.SetScale(1.0f, 1.0f);
    CElementCommands commands(compositor);
    Buffer screen;

    for (int step = 0; step < 64 && !input.AtEnd(); ++step)
    {
        const std::uint8_t op = input.Byte() % 7;
        const std::string bytes = input.Bytes();
        if (op <= 3)
        {
            Protobuf::Command command;
            if (!ParseCommand(bytes, command))
                continue;
            Bound(command);
            commands.Process(command);
        }
        else if (op == 4)
            compositor.RefreshTimers();
        else if (op == 5)
            compositor.InvalidateAll();
        else
        {
            const float x = 0.5f + float(bytes.empty() ? 0 : std::uint8_t(bytes[0]) % 31) / 20.0f;
            const float y = 0.5f + float(bytes.size() < 2 ? 0 : std::uint8_t(bytes[1]) % 31) / 20.0f;
            compositor.SetScale(x, y);
            fixture.fonts.SetScale(x, y);
            // The window's back buffer is made anew at its new size.
            screen.Clear();
        }
        compositor.ApplyPendingChanges();

        const CScale& scale = compositor.GetWindowScale();
        for (const CRectangle& rectangle : dirty.GetRectangles())
        {
            FillRectangle(&screen.dc, scale.ScaleRectangle(rectangle), 0x000000);
            compositor.Paint(screen.dc, rectangle);
        }
        dirty.Clear();

        // The tree keeps its bounds, and every region carries the id of an element of the tree
        // (two elements may share an id, and deleting one then takes a region of that id).
        const CCompositorLayoutManager& manager = *compositor.GetLayoutManager();
        check(manager.GetTree().GetElementCount() <= kMaxElementsPerTree);
        check(manager.GetRoot()->GetSubtreeHeight() <= kMaxElementDepth);
        std::set<std::int32_t> ids;
        std::vector<const CLayoutElement*> pending{manager.GetRoot()};
        while (!pending.empty())
        {
            const CLayoutElement* element = pending.back();
            pending.pop_back();
            ids.insert(element->GetId());
            for (std::int32_t i = 0; i < element->GetChildCount(); ++i)
                pending.push_back(element->GetChild(std::uint32_t(i)));
        }
        for (const CRegion* region : compositor.GetRegions())
            check(ids.count(region->GetId()) != 0);

        Buffer whole;
        compositor.SetSkipHiddenRegions(false);
        compositor.Paint(whole.dc, kBounds);
        compositor.SetSkipHiddenRegions(true);
        check(whole == screen);
    }
    return 0;
}
