/*
 * Widens narrow text byte by byte, and lends parsed boost::wformat formatters from an eight-slot
 * cache kept per thread. A lease reuses a free slot whose formatter matches the format; otherwise
 * it parses a new formatter and claims the least recently used free slot. On release, a kept
 * formatter goes into its slot, while one that is not kept is discarded and the slot's format
 * cleared, so a formatter that failed is never lent again.
 */
#include "MoxLogManager/LogMessage.h"

#include <array>
#include <cstdint>

namespace MoxLogDetail
{

std::wstring WidenLatin1(std::string_view text)
{
    std::wstring wide(text.size(), L'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    return wide;
}

struct CFormatLease::Slot
{
    std::wstring format;
    std::unique_ptr<boost::wformat> formatter;
    bool busy = false;
    std::uint64_t lastUse = 0;
};

namespace
{

constexpr std::size_t kCachedFormats = 8;

struct FormatCache
{
    std::array<CFormatLease::Slot, kCachedFormats> slots;
    std::uint64_t uses = 0;
};

} // namespace

CFormatLease::CFormatLease(const wchar_t* format)
{
    if (format == nullptr)
        format = L"";
    // Per thread, so no lock is needed and no formatter is shared between threads.
    thread_local FormatCache cache;
    ++cache.uses;
    Slot* free = nullptr;
    for (Slot& slot : cache.slots)
    {
        if (slot.busy)
            continue;
        if (slot.formatter && slot.format == format)
        {
            slot.formatter->clear();
            slot.busy = true;
            slot.lastUse = cache.uses;
            m_slot = &slot;
            m_formatter = slot.formatter.get();
            return;
        }
        // The free slot with the smallest lastUse has gone unused longest. When every slot is
        // busy, as with nested logging, the lease runs without a slot.
        if (free == nullptr || slot.lastUse < free->lastUse)
            free = &slot;
    }
    // Numbers use the classic "C" conventions whatever the global locale is.
    m_own = std::make_unique<boost::wformat>(format, std::locale::classic());
    m_formatter = m_own.get();
    if (free != nullptr)
    {
        free->formatter.reset();
        free->format = format;
        free->busy = true;
        free->lastUse = cache.uses;
        m_slot = free;
    }
}

CFormatLease::~CFormatLease()
{
    if (m_slot == nullptr)
        return;
    if (m_own)
    {
        if (m_keep)
            m_slot->formatter = std::move(m_own);
        else
            m_slot->format.clear();
    }
    else if (!m_keep)
    {
        m_slot->formatter.reset();
        m_slot->format.clear();
    }
    m_slot->busy = false;
}

} // namespace MoxLogDetail
