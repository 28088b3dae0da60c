#pragma once
// The steps of a decode between its checks, as its decoders count them (DecodeWork.h), for the
// decoding tests to hold to a band: what load does not change, where the processor's time would.

#include "window/DecodeWork.h"
#include "window/ImageDecoder.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace DecodeBoundsTest
{

// The work a decode went through, as its decoders count it (DecodeWork.h): the most between two
// of its checks (from its start to its first check, too), and after its last check, to its end.
class Steps
{
public:
    Steps() : m_start(DecodeWork::OnThisThread()), m_last(m_start) {}

    // Decodes the file under `limits`, its steps counted here: at each check, `stop` (where given)
    // is asked whether to stop, once the check is counted.
    DecodeOutcome Decode(const std::vector<std::uint8_t>& file, DecodeLimits limits, DecodedImage* image,
                         const std::function<bool(const Steps&)>& stop = nullptr)
    {
        limits.stopRequested = [&] {
            Checked();
            return stop && stop(*this);
        };
        const DecodeOutcome outcome = DecodeImage(file.data(), file.size(), image, limits);
        Ended();
        return outcome;
    }

    // At each check, from the decode's stop test.
    void Checked()
    {
        const DecodeWork::Counts now = DecodeWork::OnThisThread();
        m_longest.pixels = std::max(m_longest.pixels, now.pixels - m_last.pixels);
        m_longest.bytes = std::max(m_longest.bytes, now.bytes - m_last.bytes);
        m_last = now;
        ++m_checks;
    }
    // Once the decode returned.
    void Ended()
    {
        const DecodeWork::Counts now = DecodeWork::OnThisThread();
        m_after = {now.pixels - m_last.pixels, now.bytes - m_last.bytes};
    }

    std::uint64_t PixelsSoFar() const { return DecodeWork::OnThisThread().pixels - m_start.pixels; }
    const DecodeWork::Counts& Longest() const { return m_longest; }
    const DecodeWork::Counts& After() const { return m_after; }
    int Checks() const { return m_checks; }

private:
    DecodeWork::Counts m_start, m_last, m_longest, m_after;
    int m_checks = 0;
};

} // namespace DecodeBoundsTest
