#pragma once
// What the browser benchmark and its bare WebKitGTK baseline share: where the pages go, their
// colours and addresses, when they count as painted, and the report one measurement prints.

#include "platform/WebViewTestSupport.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace WebPageBench
{

constexpr int kWidth = 400, kHeight = 300;
constexpr std::uint32_t kColours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};

struct Page
{
    int x, y;
    std::uint32_t colour;
    std::string url;
};

// Up to four pages, two by two, each of its own colour from the page server at base.
inline std::vector<Page> Pages(int count, const std::string& base)
{
    std::vector<Page> result;
    for (int i = 0; i < count && i < 4; ++i)
    {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%06x", unsigned(kColours[i]));
        result.push_back(
            Page{(i % 2) * (kWidth + 10) + 10, (i / 2) * (kHeight + 10) + 10, kColours[i], base + "/solid/" + hex});
    }
    return result;
}

// Every page shows its colour at its centre, as the X server has it.
inline bool AllPainted(Display* screen, const std::vector<Page>& pages)
{
    for (const Page& page : pages)
        if (Platform::Test::ScreenColour(screen, page.x + kWidth / 2, page.y + kHeight / 2) != page.colour)
            return false;
    return true;
}

// "paint_ms self_kb webkit_kb self_before_kb": the report of one measurement.
inline void Report(double paintMs, std::uint64_t webKitKb, std::uint64_t beforeKb)
{
    std::printf("%.1f %llu %llu %llu\n", paintMs, (unsigned long long)Platform::Test::ProcessPssKb(getpid()),
                (unsigned long long)webKitKb, (unsigned long long)beforeKb);
    std::fflush(stdout);
}

} // namespace WebPageBench
