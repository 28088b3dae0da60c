#pragma once
// Progressive JPEG files made to cost their decoder: one colour, every coefficient coming a bit at a
// time in scans of a few bytes each, for the tests of the bounds of a decode (the scans it may
// have, the processor time and memory it may take, the pictures that wait behind it). Written here
// by the tests' own encoder, byte by byte as ITU T.81 lays them out. Header only, for tests.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace ProgressiveJpegTest
{

// A progressive JPEG file of one colour (0xRRGGBB) in which every coefficient comes a bit at a
// time, as an encoder's scan script may ask: the three components' DC coefficients together, then
// each AC coefficient of each component alone, each first at a point transform of 10 bits and then
// refined one bit a scan: 11 + 3 x 63 x 11 = 2 090 scans, each of them valid. A flat picture's AC
// coefficients are all zero, so an AC scan is a run or two of empty blocks: a few bytes a scan,
// while a decoder that shows each scan as it comes works over the whole picture for each. The
// width and height are multiples of 8. With `maxScans`, the file ends after that many scans: a
// picture of fewer scans that a decoder reads whole.
inline std::string ProgressiveJpegOfManyScans(std::uint32_t rgb, int width, int height, int* scans = nullptr,
                                              int maxScans = INT_MAX)
{
    std::string file;
    auto byte = [&](int value) { file.push_back(char(value & 0xFF)); };
    auto word = [&](int value) {
        byte(value >> 8);
        byte(value);
    };
    // Entropy-coded bits, most significant first, a 0 stuffed after each 0xFF byte; a scan's last
    // byte is filled with 1-bits.
    std::uint32_t pending = 0;
    int pendingBits = 0;
    auto bits = [&](std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i)
        {
            pending = pending << 1 | ((value >> i) & 1);
            if (++pendingBits == 8)
            {
                byte(int(pending));
                if (pending == 0xFF)
                    byte(0);
                pending = 0;
                pendingBits = 0;
            }
        }
    };
    auto endScan = [&] {
        while (pendingBits != 0)
            bits(1, 1);
    };
    // Both Huffman tables give each of their symbols a code of 4 bits, in the order listed: the DC
    // table the magnitude categories 0 to 11, the AC table the runs of empty blocks (EOBn, n = 0
    // to 14), which are all an AC scan of this picture holds.
    constexpr int kCodeBits = 4;

    // The components as JFIF has them (ITU-T T.871 §7), each block's DC coefficient 8 times the
    // level-shifted sample, with a quantiser of 1 throughout.
    const double r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
    const long samples[3] = {std::lround(0.299 * r + 0.587 * g + 0.114 * b),
                             std::lround(128 - 0.168736 * r - 0.331264 * g + 0.5 * b),
                             std::lround(128 + 0.5 * r - 0.418688 * g - 0.081312 * b)};
    int dc[3];
    for (int c = 0; c < 3; ++c)
        dc[c] = 8 * (int(std::clamp(samples[c], 0L, 255L)) - 128);
    const int blocks = (width / 8) * (height / 8);

    word(0xFFD8); // SOI
    word(0xFFE0); // APP0: JFIF 1.01, no density, no thumbnail
    word(16);
    file += std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14);
    word(0xFFDB); // DQT: table 0, all 1
    word(67);
    byte(0);
    for (int i = 0; i < 64; ++i)
        byte(1);
    word(0xFFC2); // SOF2: 8 bits, three components without subsampling, all on table 0
    word(17);
    byte(8);
    word(height);
    word(width);
    byte(3);
    for (int c = 1; c <= 3; ++c)
    {
        byte(c);
        byte(0x11);
        byte(0);
    }
    word(0xFFC4); // DHT: DC table 0, AC table 0
    word(2 + (1 + 16 + 12) + (1 + 16 + 15));
    byte(0x00);
    for (int length = 1; length <= 16; ++length)
        byte(length == kCodeBits ? 12 : 0);
    for (int category = 0; category < 12; ++category)
        byte(category);
    byte(0x10);
    for (int length = 1; length <= 16; ++length)
        byte(length == kCodeBits ? 15 : 0);
    for (int run = 0; run < 15; ++run)
        byte(run << 4);

    int count = 0;
    auto startScan = [&](const std::vector<int>& components, int first, int last, int high, int low) {
        word(0xFFDA);
        word(6 + 2 * int(components.size()));
        byte(int(components.size()));
        for (int c : components)
        {
            byte(c + 1);
            byte(0x00);
        }
        byte(first);
        byte(last);
        byte(high << 4 | low);
        ++count;
    };
    // The unit's bits `times` times: once they lie on a byte boundary, eight units make the same
    // bytes each time, and are copied (a picture of 64 megapixels has a million blocks a scan).
    auto repeat = [&](int times, const std::function<void()>& unit) {
        int done = 0;
        for (; done < times && pendingBits != 0; ++done)
            unit();
        if (times - done >= 8)
        {
            const std::size_t from = file.size();
            for (int i = 0; i < 8; ++i)
                unit();
            done += 8;
            const std::string eight = file.substr(from);
            for (; times - done >= 8; done += 8)
                file += eight;
        }
        for (; done < times; ++done)
            unit();
    };
    constexpr int kFirstLow = 10;
    auto full = [&] { return count >= maxScans; };
    // DC, first at the point transform: each block's difference from the one before (only the
    // first differs), its category and its bits.
    startScan({0, 1, 2}, 0, 0, 0, kFirstLow);
    int previous[3] = {0, 0, 0};
    auto dcBlock = [&] {
        for (int c = 0; c < 3; ++c)
        {
            const int value = dc[c] >> kFirstLow; // an arithmetic shift, as the point transform is
            const int difference = value - previous[c];
            previous[c] = value;
            int category = 0;
            while ((std::abs(difference) >> category) != 0)
                ++category;
            bits(std::uint32_t(category), kCodeBits);
            bits(std::uint32_t(difference < 0 ? difference - 1 : difference), category);
        }
    };
    dcBlock();
    repeat(blocks - 1, dcBlock);
    endScan();
    // DC refined: each block's next bit.
    for (int low = kFirstLow - 1; low >= 0 && !full(); --low)
    {
        startScan({0, 1, 2}, 0, 0, low + 1, low);
        repeat(blocks, [&] {
            for (int c = 0; c < 3; ++c)
                bits(std::uint32_t(dc[c] >> low), 1);
        });
        endScan();
    }
    // Each AC coefficient: all blocks empty, in runs of at most 32 767 (EOB14 and its 14 bits).
    auto emptyBlocks = [&] {
        for (int left = blocks; left > 0;)
        {
            const int run = std::min(left, 0x7FFF);
            int size = 0;
            while ((run >> (size + 1)) != 0)
                ++size;
            bits(std::uint32_t(size), kCodeBits);
            bits(std::uint32_t(run - (1 << size)), size);
            left -= run;
        }
        endScan();
    };
    for (int c = 0; c < 3 && !full(); ++c)
        for (int k = 1; k < 64 && !full(); ++k)
        {
            startScan({c}, k, k, 0, kFirstLow);
            emptyBlocks();
            for (int low = kFirstLow - 1; low >= 0 && !full(); --low)
            {
                startScan({c}, k, k, low + 1, low);
                emptyBlocks();
            }
        }
    word(0xFFD9); // EOI
    if (scans != nullptr)
        *scans = count;
    return file;
}

} // namespace ProgressiveJpegTest
