#pragma once
// The screens of the picture benchmarks of the whole client, as the display server sends them: one
// tab without a strip and one compositor of the whole 1024 x 768 screen, its root a ground of one
// colour with boxes at fixed places; the pictures they show (photographs as JPEG files), and the
// commands that change one element.

#include "MoxWIXO/WixoCommands.h"
#include "platform/Bitmap.h"
#include "window/GraphicImage.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

namespace BenchPictures
{

namespace Protobuf = MoxWixo::Protobuf;

constexpr int kScreenWidth = 1024, kScreenHeight = 768;

// 0xRRGGBB of a COLORREF (0x00BBGGRR), as the screen's pixels are read back.
constexpr std::uint32_t RgbOf(std::uint32_t colorRef)
{
    return ((colorRef & 0xFF) << 16) | (colorRef & 0xFF00) | ((colorRef >> 16) & 0xFF);
}

// A photograph's worth of JPEG: smooth light and colour over the whole picture with fine grain,
// a different tint for each seed. No pixel has a red of 255 beside a green of 0.
inline std::string PhotoJpeg(int width, int height, unsigned seed)
{
    std::shared_ptr<Platform::Bitmap> pixels = Platform::Bitmap::CreateForOverwrite(width, height);
    if (!pixels)
        return {};
    std::mt19937 random(seed);
    const double phase = seed * 0.7;
    for (int y = 0; y < height; ++y)
    {
        std::uint32_t* row = pixels->Row(y);
        for (int x = 0; x < width; ++x)
        {
            const double light = 0.5 + 0.25 * std::sin(x * 0.0021 + phase) + 0.2 * std::cos(y * 0.0033 - phase);
            const int grain = int(random() % 17) - 8;
            auto channel = [&](double tint) {
                return std::uint32_t(std::clamp(int(255 * light * tint) + grain, 0, 255));
            };
            row[x] = 0xFF000000u | channel(0.6 + 0.1 * (seed % 4)) << 16 | channel(0.8) << 8 |
                     channel(1.0 - 0.1 * (seed % 3));
        }
    }
    std::string jpeg;
    CGraphicImage(std::shared_ptr<const Platform::Bitmap>(std::move(pixels)))
        .SaveToString(CGraphicImage::kFormatJpeg, jpeg);
    return jpeg;
}

inline Protobuf::LayoutElement* FixedChild(Protobuf::LayoutElement* parent, int id, Protobuf::LayoutElement::Type type,
                                           int x, int y, int width, int height)
{
    Protobuf::LayoutElement* child = parent->add_children();
    child->set_type(type);
    child->set_id(id);
    child->set_layout_mode(Protobuf::LayoutElement::FIXED);
    child->set_x(x);
    child->set_y(y);
    child->set_width(width);
    child->set_height(height);
    return child;
}

inline void SolidBox(Protobuf::LayoutElement* box, std::uint32_t colorRef)
{
    box->mutable_background()->set_style(Protobuf::BackgroundSettings::SOLID);
    box->mutable_background()->add_colors(colorRef);
}

// The picture of that name stretched over the element.
inline void ShowPicture(Protobuf::LayoutElement* element, const std::string& name)
{
    element->mutable_image()->set_style(Protobuf::BackgroundSettings::IMAGE);
    element->mutable_image()->set_image_name(name);
    element->mutable_image()->set_image_display_style(Protobuf::BackgroundSettings::STRETCH);
}

// The present moment in UTC 100-ns units since 1601, as timers count from.
inline std::int64_t FileTimeNow()
{
    return std::int64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count()) *
               10 +
           116444736000000000;
}

// Adds to the batch a window of one tab (1) without a strip and a compositor (1) of the whole
// screen (or wider: beyond the screen's right edge); its root (id 1, children at fixed places) of
// the ground colour, to add the boxes to.
inline Protobuf::LayoutElement* OneScreen(Protobuf::Command& batch, std::uint32_t groundRef,
                                          int compositorWidth = kScreenWidth)
{
    batch.set_type(Protobuf::Command::BATCH);
    auto* window = MoxWixo::AddCommand<Protobuf::CreateWindowCommand>(*batch.mutable_batch());
    window->set_width(kScreenWidth);
    window->set_height(kScreenHeight);
    window->add_tabs()->set_id(1);
    window->mutable_tab_control_settings()->set_tab_height(0);
    auto* compositor = MoxWixo::AddCommand<Protobuf::CreateCompositorCommand>(*batch.mutable_batch());
    compositor->set_tab_id(1);
    compositor->set_compositor_id(1);
    compositor->set_width(compositorWidth);
    compositor->set_height(kScreenHeight);
    Protobuf::LayoutElement* root = compositor->mutable_root_element();
    root->set_type(Protobuf::LayoutElement::BOX);
    root->set_id(1);
    root->set_layout_mode(Protobuf::LayoutElement::FIXED);
    root->set_width(compositorWidth);
    root->set_height(kScreenHeight);
    SolidBox(root, groundRef);
    return root;
}

// The command that puts the element (of OneScreen's compositor) in place of the one of its id.
inline std::string UpdateElement(const Protobuf::LayoutElement& element)
{
    Protobuf::Command command;
    auto* modify = MoxWixo::SetCommand<Protobuf::ModifyElementCommand>(command);
    modify->set_operation(Protobuf::ModifyElementCommand::UPDATE_ELEMENT);
    modify->set_tab_id(1);
    modify->set_compositor_id(1);
    modify->set_element_id(element.id());
    *modify->mutable_updated_element() = element;
    return MoxWixo::SerializeCommand(command);
}

} // namespace BenchPictures
