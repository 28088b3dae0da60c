// UTF-8 <-> wide and UTF-16LE <-> wide conversion of 1 MiB of mixed-script text, ours side by
// side with glibc's iconv on the same text. iconv writes into a buffer prepared outside the
// timed loop; ours builds its result string inside it.

#include "common/StringUtils.h"

#include <benchmark/benchmark.h>

#include <iconv.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

// Scripts of one, two, three and four UTF-8 bytes, in runs, as a menu or a log mixes them.
const std::string& mixedText()
{
    // A function-local static is built once, on the first call, by this immediately invoked
    // lambda, so generating the text falls outside every timed loop.
    static const std::string text = [] {
        const char* samples[] = {
            "Order 1042 ready at station 3, table 12: two burgers, no onions. ",
            "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
            "e, Sp\xC3\xA4tzle mit K\xC3\xA4se, jalape\xC3\xB1o. ",
            "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1 "
            "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 "
            "\xD0\xBC\xD0\xB8\xD1\x80, \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7. ",
            "\xE6\x8B\x89\xE9\x9D\xA2\xE4\xB8\x80\xE7\xA2\x97\xE3\x80\x81\xE5\xAF\xBF\xE5\x8F\xB8\xE3\x82\xBB\xE3\x83"
            "\x83"
            "\xE3\x83\x88 \xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 "
            "\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87. ",
            "Hot \xF0\x9F\x8C\xB6\xEF\xB8\x8F spicy \xF0\x9F\x8D\x94\xF0\x9F\x8D\x9F done \xE2\x9C\x85 "
            "\xF0\x9F\x98\x80. ",
        };
        std::string s;
        // Whole samples are appended in turn until the size reaches at least 1 << 20 = 1048576
        // bytes, so the text may end slightly past 1 MiB. Because each sample goes in whole, no
        // sample's bytes are split.
        for (std::size_t i = 0; s.size() < (1u << 20); ++i)
            s += samples[i % std::size(samples)];
        return s;
    }();
    return text;
}

const std::wstring& mixedWide()
{
    // The wide input comes from our own converter, so the ours and iconv benchmarks of each
    // direction read the very same data.
    static const std::wstring text = Utf8ToWide(mixedText());
    return text;
}

const std::string& mixedUtf16Le()
{
    // Built by the chain UTF-8 to wide to UTF-16LE; its byte count is the unit for both UTF-16LE
    // directions.
    static const std::string text = WideToUtf16Le(mixedWide());
    return text;
}

class Iconv
{
public:
    // iconv_open takes the target encoding first and the source second, and returns (iconv_t)-1 on
    // failure; throwing here aborts the benchmark instead of timing a dead descriptor.
    Iconv(const char* to, const char* from) : m_cd(iconv_open(to, from))
    {
        if (m_cd == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error("iconv_open failed");
    }
    ~Iconv() { iconv_close(m_cd); }

    std::size_t convert(const void* in, std::size_t inBytes, void* out, std::size_t outBytes)
    {
        // With null input and output buffers, iconv resets the conversion state, so each timed
        // call starts from the initial state whatever the previous call left.
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        // The POSIX signature takes char** for the input, hence the const_cast.
        char* inp = const_cast<char*>(static_cast<const char*>(in));
        char* outp = static_cast<char*>(out);
        const std::size_t capacity = outBytes;
        // iconv returns (size_t)-1 on failure, for example when the output buffer is too small or
        // the input is invalid.
        if (iconv(m_cd, &inp, &inBytes, &outp, &outBytes) == static_cast<std::size_t>(-1))
            throw std::runtime_error("iconv failed");
        // iconv decrements outBytes by what it wrote, so capacity minus the remainder is the
        // number of bytes produced.
        return capacity - outBytes;
    }

private:
    iconv_t m_cd;
};

void Utf8ToWide_Ours(benchmark::State& state)
{
    const std::string& in = mixedText();
    for (auto _ : state)
        benchmark::DoNotOptimize(Utf8ToWide(in));
    // Throughput is counted in UTF-8 input bytes, the same unit that WideToUtf8 reports, so the
    // two directions compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void Utf8ToWide_Iconv(benchmark::State& state)
{
    const std::string& in = mixedText();
    Iconv cd("WCHAR_T", "UTF-8");
    // Each UTF-8 byte yields at most one wide character, so in.size() elements always suffice.
    std::vector<wchar_t> out(in.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(cd.convert(in.data(), in.size(), out.data(), out.size() * sizeof(wchar_t)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void WideToUtf8_Ours(benchmark::State& state)
{
    const std::wstring& in = mixedWide();
    for (auto _ : state)
        benchmark::DoNotOptimize(WideToUtf8(in));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mixedText().size()));
}

void WideToUtf8_Iconv(benchmark::State& state)
{
    const std::wstring& in = mixedWide();
    Iconv cd("UTF-8", "WCHAR_T");
    // One wide character encodes to at most 4 UTF-8 bytes.
    std::vector<char> out(in.size() * 4);
    for (auto _ : state)
        benchmark::DoNotOptimize(cd.convert(in.data(), in.size() * sizeof(wchar_t), out.data(), out.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mixedText().size()));
}

void Utf16LeToWide_Ours(benchmark::State& state)
{
    const std::string& in = mixedUtf16Le();
    for (auto _ : state)
        benchmark::DoNotOptimize(Utf16LeToWide(in));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void Utf16LeToWide_Iconv(benchmark::State& state)
{
    const std::string& in = mixedUtf16Le();
    Iconv cd("WCHAR_T", "UTF-16LE");
    // Every UTF-16LE code unit takes 2 bytes, so in.size() wide elements are more than the output
    // can need.
    std::vector<wchar_t> out(in.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(cd.convert(in.data(), in.size(), out.data(), out.size() * sizeof(wchar_t)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void WideToUtf16Le_Ours(benchmark::State& state)
{
    const std::wstring& in = mixedWide();
    for (auto _ : state)
        benchmark::DoNotOptimize(WideToUtf16Le(in));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mixedUtf16Le().size()));
}

void WideToUtf16Le_Iconv(benchmark::State& state)
{
    const std::wstring& in = mixedWide();
    Iconv cd("UTF-16LE", "WCHAR_T");
    // One wide character needs at most 4 bytes of UTF-16LE (a surrogate pair).
    std::vector<char> out(in.size() * 4);
    for (auto _ : state)
        benchmark::DoNotOptimize(cd.convert(in.data(), in.size() * sizeof(wchar_t), out.data(), out.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mixedUtf16Le().size()));
}

} // namespace

// The benchmarks run in pairs, ours then iconv, on identical input and with identical byte
// accounting.
BENCHMARK(Utf8ToWide_Ours);
BENCHMARK(Utf8ToWide_Iconv);
BENCHMARK(WideToUtf8_Ours);
BENCHMARK(WideToUtf8_Iconv);
BENCHMARK(Utf16LeToWide_Ours);
BENCHMARK(Utf16LeToWide_Iconv);
BENCHMARK(WideToUtf16Le_Ours);
BENCHMARK(WideToUtf16Le_Iconv);

BENCHMARK_MAIN();
