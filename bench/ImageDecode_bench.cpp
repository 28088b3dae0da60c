// Decoding a 1920×1080 PNG (with alpha) and JPEG: our decode (format and header checks, the typed
// loader, the premultiplied bitmap) against a bare gdk-pixbuf decode of the same bytes. The
// goal: ours adds at most 10 %.
#include "window/GraphicImage.h"

#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{

// A picture with gradients, soft noise and varying alpha, so neither format compresses it to
// nothing; encoded once by gdk-pixbuf.
const std::vector<std::uint8_t>& Encoded(const char* type)
{
    static std::vector<std::uint8_t> png, jpeg;
    std::vector<std::uint8_t>& bytes = std::string(type) == "png" ? png : jpeg;
    if (!bytes.empty())
        return bytes;
    const int width = 1920, height = 1080;
    const bool alpha = std::string(type) == "png";
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = alpha ? 4 : 3;
    std::uint32_t noise = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            noise = noise * 1664525u + 1013904223u;
            guchar* p = pixels + y * stride + x * channels;
            p[0] = guchar(x * 255 / width);
            p[1] = guchar(y * 255 / height);
            p[2] = guchar(((x ^ y) & 0xFF) / 2 + (noise >> 28));
            if (alpha)
                p[3] = guchar(x < 200 ? 255 : 128 + (x + y) % 128);
        }
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr);
    bytes.assign(buffer, buffer + size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return bytes;
}

void BareGdkPixbuf(benchmark::State& state, const char* type)
{
    const std::vector<std::uint8_t>& bytes = Encoded(type);
    for (auto _ : state)
    {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr);
        gdk_pixbuf_loader_close(loader, nullptr);
        benchmark::DoNotOptimize(gdk_pixbuf_loader_get_pixbuf(loader));
        g_object_unref(loader);
    }
    state.SetLabel(std::to_string(bytes.size()) + " bytes");
}

void Ours(benchmark::State& state, const char* type)
{
    const std::vector<std::uint8_t>& bytes = Encoded(type);
    for (auto _ : state)
    {
        auto image = CGraphicImage::FromBytes(bytes.data(), std::int64_t(bytes.size()));
        if (!image)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image);
    }
}

BENCHMARK_CAPTURE(BareGdkPixbuf, png, "png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, png, "png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BareGdkPixbuf, jpeg, "jpeg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, jpeg, "jpeg")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
