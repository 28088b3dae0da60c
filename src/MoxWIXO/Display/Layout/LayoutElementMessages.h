#pragma once
// Layout elements from and to the protocol's LayoutElement messages. Messages come from the display
// server: a tree deeper than kMaxElementDepth or larger than kMaxElementsPerTree is refused whole,
// element texts and timer formats are cut to kMaxElementTextBytes, and timer times are clamped to
// the range of CDateTime. Writing a message writes only what differs from the message defaults.

#include "MoxWIXO/Display/Layout/LayoutElement.h"
#include "MoxWIXO/LayoutElement.pb.h"
#include "common/DateTime.h"

#include <cstdint>
#include <memory>

namespace MoxWixo
{

// Longest element text or timer format kept, in bytes (cut before a UTF-8 sequence that would
// cross it).
inline constexpr std::size_t kMaxElementTextBytes = 64 * 1024;

// A new element and its subtree; null when the type is not 1 to 4 or the tree is too deep or too
// large. A child of an unknown type is skipped with its subtree; children of leaves are dropped.
std::unique_ptr<CLayoutElement> CreateLayoutElement(const Protobuf::LayoutElement& message);

// Writes the element and its subtree into an empty message.
void LayoutElementToMessage(const CLayoutElement& element, Protobuf::LayoutElement& out);

// Writes the fields the mask selects, whatever their values: bit n - 1 selects field n. `type` is
// always written, `id` never, and a timer's `current_time` always.
void LayoutElementFieldsToMessage(const CLayoutElement& element, std::uint32_t mask, Protobuf::LayoutElement& out);

// Writes each side that is not 0.
void SideSizesToMessage(const CSideSizes& sides, Protobuf::LayoutElement_RectSideSizes& out);

// Timer times: 100-ns units since 1601-01-01 on the wire, CDateTime ticks (kind UTC) in the model.
// Values beyond 0001-01-01 .. 9999-12-31 are clamped to those ends.
CDateTime TimerTimeFromMessage(std::int64_t value);
std::int64_t TimerTimeToMessage(CDateTime time);

} // namespace MoxWixo
