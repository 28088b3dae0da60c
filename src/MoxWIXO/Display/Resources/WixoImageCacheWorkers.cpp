// What the regions are shown and the workers that make it: the views' asks, the workers' queues
// and loop, the pixels they make and hand to the views, replacements that wait for their pixels,
// and the delivery of what is ready to the window thread.
#include "MoxWIXO/Display/Resources/WixoImageCacheEntry.h"

#include "MoxLogManager/LogMessage.h"
#include "common/FreedMemory.h"
#include "common/Thread.h"
#include "platform/Bitmap.h"
#include "window/GraphicImage.h"
#include "window/ImageDecoder.h"

#include <unistd.h>

#include <algorithm>

namespace MoxWixo
{

// The worker threads, started with the first work and stopped with the cache.
class CWixoImageCache::CWorkers
{
public:
    std::vector<std::unique_ptr<CThread>> threads;
};

namespace
{

// The workers that decode pictures of any size: one where the process may use few processors, so
// that decoding leaves the window and network threads a processor of their own; two elsewhere, so
// that one costly picture does not hold up the others. Beside them one worker takes only small
// pictures (CWixoImageCache::kSmallPictureBytes and kSmallDecodeBytes), which decode in moments:
// what a paint waits for is then never stuck behind a large decode, whatever the station's
// processors.
std::size_t LargeWorkerCount()
{
    return GetUsableProcessorCount() >= 4 ? 2 : 1;
}

// Drops the views that went, or no longer wait for this entry.
template <class Request>
void Prune(std::vector<std::weak_ptr<Request>>& requests)
{
    requests.erase(std::remove_if(requests.begin(), requests.end(), [](const auto& one) { return one.expired(); }),
                   requests.end());
}

// The views still there, held for the caller; those that went (a view may go at any moment, on
// the window thread, without the cache's lock) are dropped from the list.
template <class Request>
std::vector<std::shared_ptr<Request>> Present(std::vector<std::weak_ptr<Request>>& requests)
{
    std::vector<std::shared_ptr<Request>> present;
    present.reserve(requests.size());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < requests.size(); ++i)
        if (auto request = requests[i].lock())
        {
            present.push_back(std::move(request));
            if (kept != i)
                requests[kept] = std::move(requests[i]);
            ++kept;
        }
    requests.resize(kept);
    return present;
}

template <class Request>
bool Contains(const std::vector<std::weak_ptr<Request>>& requests, const std::shared_ptr<Request>& request)
{
    return std::any_of(requests.begin(), requests.end(), [&](const auto& one) { return one.lock() == request; });
}

template <class Entry>
bool SameEntry(const std::weak_ptr<Entry>& listed, const std::shared_ptr<Entry>& entry)
{
    return !listed.owner_before(entry) && !entry.owner_before(listed);
}

} // namespace

CWixoImageCache::CView::CView(std::function<void()> onReady) : m_onReady(std::move(onReady)) {}

CWixoImageCache::CView::~CView()
{
    // A worker may still hold the request for a moment; it never runs it, and DeliverReady (on
    // this thread) finds it empty from now on.
    if (m_request)
        m_request->onReady = nullptr;
}

CWixoImageCache::CWixoImageCache() : m_pins(makePinBoard()) {}

CWixoImageCache::~CWixoImageCache()
{
    stopWorkers();
}

CWixoImageCache::CShown CWixoImageCache::Show(const std::wstring& name, const CShownSize& shown, CView& view)
{
    auto shownOf = [](const CPixels& pixels) { return CShown{pixels.copy, pixels.picture}; };
    std::shared_ptr<CView::CRequest> before; // a request made by a cache gone before, freed after the lock
    CScopedLock lock(m_lock);
    CView::CRequest& request = *requestOf(view, before);
    request.lock.AssertHeld();
    auto found = m_images.find(name);
    if (found == m_images.end() || !ShownSizeFits(shown))
    {
        request.Release();
        request.waiting = false;
        return {};
    }
    const std::shared_ptr<CImageEntry>& entry = found->second;
    entry->lock.AssertHeld();
    if (entry->undecodable || entry->width != shown.pictureWidth || entry->height != shown.pictureHeight)
    {
        // A size of the picture that was there (replaced since the region read its size): what the
        // view holds of the name is drawn whole until it is told and asks again.
        if (!entry->undecodable && request.held && request.heldEntry && request.heldEntry->name == name)
        {
            CShown stale = shownOf(*request.held);
            stale.stretched = true;
            return stale;
        }
        request.Release();
        request.waiting = false;
        return {};
    }
    markInUse(*entry);
    const CShownSize size = shown.IsCopied() ? shown : entry->OwnSize();
    if (!SameEntry(request.viewing, entry))
    {
        request.viewing = entry;
        if (!Contains(entry->viewers, view.m_request))
        {
            Prune(entry->viewers);
            entry->viewers.push_back(view.m_request);
        }
    }
    // Made already: held by the view from now on.
    std::shared_ptr<CPixels> pixels;
    if (!shown.IsCopied())
    {
        pixels = entry->decoded;
        if (pixels)
            markUsed(*entry);
    }
    else if (auto copy = entry->copies.find(size); copy != entry->copies.end())
    {
        pixels = copy->second.pixels;
        m_recent.splice(m_recent.begin(), m_recent, copy->second.recent);
    }
    if (pixels)
    {
        if (request.held != pixels)
            request.Hold(entry, size, pixels);
        request.waiting = false;
        return shownOf(*pixels);
    }
    // To be made, unless the size was refused beyond what views may hold.
    if (std::find(entry->refused.begin(), entry->refused.end(), size) != entry->refused.end())
    {
        request.Release();
        request.waiting = false;
        return {};
    }
    ask(entry, size, view.m_request, true);
    // Until then the view draws what it held of the same size of the same name (a picture
    // replaced meanwhile), or nothing.
    if (request.held && request.heldSize == size && request.heldEntry && request.heldEntry->name == name)
        return shownOf(*request.held);
    if (entry->decoded)
    {
        markUsed(*entry);
        if (request.held != entry->decoded)
            request.Hold(entry, entry->OwnSize(), entry->decoded);
        return shownOf(*entry->decoded);
    }
    // What it held of another size, or of the picture this one replaced: drawn whole, stretched
    // over the box, never with this size's geometry.
    if (request.held && request.heldEntry && request.heldEntry->name == name)
    {
        CShown stale = shownOf(*request.held);
        stale.stretched = true;
        return stale;
    }
    request.Release();
    return {};
}

std::shared_ptr<CWixoImageCache::CView::CRequest> CWixoImageCache::requestOf(CView& view,
                                                                             std::shared_ptr<CView::CRequest>& before)
{
    if (!view.m_request || view.m_request->identity.lock() != m_identity)
    {
        before = std::move(view.m_request);
        view.m_request = std::make_shared<CView::CRequest>(m_lock, m_identity);
        view.m_request->onReady = view.m_onReady;
    }
    return view.m_request;
}

void CWixoImageCache::Watch(const std::wstring& name, CView& view)
{
    std::shared_ptr<CView::CRequest> before;
    CScopedLock lock(m_lock);
    const std::shared_ptr<CView::CRequest> request = requestOf(view, before);
    request->lock.AssertHeld();
    if (request->watching && request->watched == name)
        return;
    // One name at a time: listed under another, it leaves that list.
    if (request->watching)
        if (auto other = m_watchers.find(request->watched); other != m_watchers.end())
        {
            std::erase_if(other->second, [&](const auto& one) { return one.expired() || one.lock() == request; });
            if (other->second.empty())
                m_watchers.erase(other);
        }
    request->watching = true;
    request->watched = name;
    // Names whose watchers all went are let go now and then, so that the names a server made up
    // and never sent do not pile up.
    if (m_watchers.size() >= kWatchedNamesSwept)
        for (auto at = m_watchers.begin(); at != m_watchers.end();)
        {
            Prune(at->second);
            at = at->second.empty() ? m_watchers.erase(at) : std::next(at);
        }
    auto& watchers = m_watchers[name];
    Prune(watchers);
    watchers.push_back(request);
}

void CWixoImageCache::takeWatchers(const std::wstring& name, std::vector<std::shared_ptr<CView::CRequest>>& ready)
{
    auto found = m_watchers.find(name);
    if (found == m_watchers.end())
        return;
    for (auto& request : Present(found->second))
    {
        request->lock.AssertHeld();
        if (!request->watching || request->watched != name)
            continue; // watching another name now
        request->watching = false;
        ready.push_back(std::move(request));
    }
    m_watchers.erase(found);
}

void CWixoImageCache::ask(const std::shared_ptr<CImageEntry>& entry, const CShownSize& shown,
                          const std::shared_ptr<CView::CRequest>& request, bool onScreen)
{
    entry->lock.AssertHeld();
    request->lock.AssertHeld();
    if (request->waiting && request->wanted == entry && request->wantedSize == shown)
        return;
    request->wanted = entry;
    request->wantedSize = shown;
    request->waiting = true;
    if (!SameEntry(request->listedWaiting, entry))
    {
        request->listedWaiting = entry;
        if (!Contains(entry->waiting, request))
        {
            Prune(entry->waiting);
            entry->waiting.push_back(request);
        }
    }
    enqueue(entry, onScreen);
}

void CWixoImageCache::enqueue(const std::shared_ptr<CImageEntry>& entry, bool onScreen)
{
    entry->lock.AssertHeld();
    if (entry->queued || entry->working || m_stopping)
        return;
    (onScreen ? m_onScreenQueue : m_laterQueue).push_back(entry);
    entry->queued = true;
    startWorkers();
    // Every worker: one that takes only small pictures may not take this one.
    m_workWanted.notify_all();
}

void CWixoImageCache::startWorkers()
{
    if (m_workers)
        return;
    m_workers = std::make_unique<CWorkers>();
    const std::size_t large = LargeWorkerCount();
    for (std::size_t i = 0; i <= large; ++i)
    {
        const bool smallOnly = i == large;
        auto thread = std::make_unique<CThread>();
        if (thread->Start(CThread::Body([this, smallOnly] { work(smallOnly); })))
            m_workers->threads.push_back(std::move(thread));
    }
}

void CWixoImageCache::stopWorkers()
{
    std::unique_ptr<CWorkers> workers;
    {
        CScopedLock lock(m_lock);
        m_stopping = true;
        m_decodesStopping.store(true);
        workers = std::move(m_workers);
        for (auto& entry : m_onScreenQueue)
            entry->abandoned.store(true);
        for (auto& entry : m_laterQueue)
            entry->abandoned.store(true);
    }
    m_workWanted.notify_all();
    if (workers)
        for (auto& thread : workers->threads)
            thread->Join();
    CScopedLock lock(m_lock);
    m_onScreenQueue.clear();
    m_laterQueue.clear();
}

bool CWixoImageCache::isSmall(const CImageEntry& entry)
{
    entry.lock.AssertHeld();
    // Made from the picture kept (copies only), or a small picture to decode: small in what its
    // decoder goes through (a GIF's frame may be far larger than its picture) and in what its decode
    // holds.
    return entry.decoded != nullptr ||
           (entry.workBytes <= kSmallPictureBytes && entry.decodeBytes <= kSmallDecodeBytes);
}

bool CWixoImageCache::hasRoomFor(const CImageEntry& entry)
{
    entry.lock.AssertHeld();
    // Alone, a picture is decoded whatever its size (one larger than the budget is let go once
    // drawn). Beside other large decodes, only where what cannot be let go (what views hold, and
    // the pictures that cannot be made again) leaves room for it with the decodes under way.
    if (m_largeDecodes == 0)
        return true;
    std::size_t freeable = 0;
    for (const CKept& kept : m_recent)
    {
        kept.entry->lock.AssertHeld();
        const CPixels& pixels = kept.copy != nullptr ? *kept.entry->copies.at(*kept.copy).pixels : *kept.entry->decoded;
        if (pixels.holds.load() == 0)
            freeable += pixels.bytes;
    }
    const std::size_t staying = m_decodedBytes - std::min(freeable, m_decodedBytes);
    return staying + m_decodingBytes + entry.decodeBytes <= m_budget;
}

std::shared_ptr<CWixoImageCache::CImageEntry> CWixoImageCache::takeWork(bool smallOnly, Released& released)
{
    // In the order asked for, what a paint waits for first. A large picture that finds no room
    // beside the large decodes under way waits for them, and the large pictures behind it wait
    // behind it (never overtaken for good by those that fit better); small ones go past it, to a
    // worker of any kind.
    bool largeWaiting = false;
    for (auto* queue : {&m_onScreenQueue, &m_laterQueue})
        for (auto at = queue->begin(); at != queue->end(); ++at)
        {
            const std::shared_ptr<CImageEntry> entry = *at;
            entry->lock.AssertHeld();
            const bool small = isSmall(*entry);
            if (!small && (smallOnly || largeWaiting))
                continue;
            if (!small && !hasRoomFor(*entry))
            {
                largeWaiting = true;
                continue;
            }
            queue->erase(at);
            entry->queued = false;
            entry->working = true;
            ++m_working;
            // Its decode counts from now on, room made for it of what no view holds.
            if (!entry->decoded && entry->decodable)
                reserveDecode(*entry, !small, released);
            return entry;
        }
    return nullptr;
}

void CWixoImageCache::reserveDecode(CImageEntry& entry, bool large, Released& released)
{
    entry.lock.AssertHeld();
    if (entry.reserved != 0)
        return;
    makeRoom(entry.decodeBytes, &entry, released);
    entry.reserved = entry.decodeBytes;
    entry.reservedLarge = large;
    m_decodingBytes += entry.reserved;
    m_largeDecodes += large ? 1 : 0;
}

void CWixoImageCache::unreserveDecode(CImageEntry& entry)
{
    entry.lock.AssertHeld();
    if (entry.reserved == 0)
        return;
    m_decodingBytes -= entry.reserved;
    m_largeDecodes -= entry.reservedLarge ? 1 : 0;
    entry.reserved = 0;
    entry.reservedLarge = false;
    // A large picture waiting for room may go now.
    m_workWanted.notify_all();
}

void CWixoImageCache::work(bool smallOnly)
{
    // The process's own priority. The window and the network still come first where they meet a
    // worker on a processor: they sleep between short turns, and the scheduler lets a thread that
    // wakes go before one that has been running. A lower one starves what the screen waits for on
    // a busy station: beside three busy processes a core, nine large pictures stayed undrawn for
    // minutes at nice 19, and seven of nine at nice 10.
    for (;;)
    {
        std::shared_ptr<CImageEntry> entry;
        Released released;
        {
            CScopedLock lock(m_lock);
            while (!m_stopping && (m_workHeld || !(entry = takeWork(smallOnly, released))))
                m_workWanted.wait(m_lock);
            if (m_stopping)
                return;
        }
        release(released);
        makePixels(entry);
        // The views asked for, held here so that one that went meanwhile goes after the lock.
        std::vector<std::shared_ptr<CView::CRequest>> waiting;
        {
            CScopedLock lock(m_lock);
            entry->lock.AssertHeld();
            entry->working = false;
            unreserveDecode(*entry);
            // Asked for while it was worked on (the views it answered wait no more): once more.
            waiting = Present(entry->waiting);
            const bool wanted = std::any_of(waiting.begin(), waiting.end(), [&](const auto& request) {
                request->lock.AssertHeld();
                return request->waiting && request->wanted == entry;
            });
            if (wanted && !entry->abandoned.load() && !entry->undecodable)
                enqueue(entry, true);
        }
        // The work is done once what it held of the views is let go: a view that went while a
        // worker held it holds its pixels until then, and they count among what the views hold (a
        // box asked for just after the workers were idle found the ceiling filled by the boxes
        // that had gone before it, and was refused).
        waiting.clear();
        entry.reset();
        CScopedLock lock(m_lock);
        --m_working;
        if (m_working == 0 && m_onScreenQueue.empty() && m_laterQueue.empty())
            m_workDone.notify_all();
    }
}

void CWixoImageCache::SetWorkHeld(bool held)
{
    {
        CScopedLock lock(m_lock);
        m_workHeld = held;
    }
    if (!held)
        m_workWanted.notify_all();
}

std::shared_ptr<const CGraphicImage> CWixoImageCache::decodeForWorker(const std::shared_ptr<CImageEntry>& entry,
                                                                      std::wstring& why, bool& stopped, bool& whole)
{
    why.clear();
    stopped = false;
    whole = false;
    std::shared_ptr<const std::string> file = readFile(entry);
    if (!file)
    {
        stopped = true; // logged by readFile; the picture stays as it is
        return nullptr;
    }
    DecodeLimits limits;
    limits.stopRequested = [&] { return entry->abandoned.load() || m_decodesStopping.load(); };
    limits.cpuTime = kDecodeProcessorTime;
    limits.progressiveScans = kProgressiveScansLimit;
    DecodedImage pixels;
    const DecodeOutcome outcome =
        DecodeImage(reinterpret_cast<const std::uint8_t*>(file->data()), file->size(), &pixels, limits);
    const bool readMuch = file.use_count() == 1 && file->size() >= kReleaseWorthTrimming;
    file.reset();
    if (readMuch)
        ReleaseFreedMemory();
    if (outcome == DecodeOutcome::Stopped)
    {
        // Ended before its end, the picture no longer wanted (no box shows it any more, another
        // replaced it) or the cache stopping: what it was making is not finished.
        MOX_LOG(LogLevelGeneral, L"Decoding of picture '%s' stopped before its end: %s", PictureNameForLog(entry->name),
                m_decodesStopping.load() ? L"the picture cache is stopping" : L"it is no longer wanted");
    }
    if (outcome == DecodeOutcome::Stopped || entry->abandoned.load() || m_decodesStopping.load())
    {
        stopped = true;
        return nullptr;
    }
    if (outcome == DecodeOutcome::OverCost)
    {
        why = L"its decoding took more than " +
              std::to_wstring(std::chrono::duration_cast<std::chrono::seconds>(kDecodeProcessorTime).count()) +
              L" s of processor time";
        return nullptr;
    }
    if (outcome == DecodeOutcome::OverScans)
    {
        why = L"it is a progressive JPEG of more than " + std::to_wstring(kProgressiveScansLimit) + L" scans";
        return nullptr;
    }
    if (outcome != DecodeOutcome::Decoded)
        return nullptr;
    whole = pixels.whole;
    auto decoded = std::make_shared<const CGraphicImage>(std::move(pixels));
    // The header promised a size, which the layout already used: pixels of another size are no
    // picture of this file either.
    if (!decoded->IsLoaded() || decoded->GetWidth() != entry->width || decoded->GetHeight() != entry->height)
    {
        whole = false;
        return nullptr;
    }
    return decoded;
}

bool CWixoImageCache::fitsShownCeiling(CImageEntry& entry, const CShownSize& shown, std::size_t bytes, CLogLines& log)
{
    entry.lock.AssertHeld();
    if (m_decodedBytes + m_decodingBytes + bytes <= m_budget)
        return true;
    // What the views hold fills the budget: it gives way for them, up to its ceiling.
    const std::size_t held = heldBytes();
    const std::size_t ceiling = m_budget * kShownCeilingFactor;
    if (held + bytes > ceiling)
    {
        // A few sizes are remembered, so that a view showing one is not asked for in vain at each
        // paint; a server resizing without end does not make the list grow.
        if (entry.refused.size() >= kRefusedSizesRemembered)
            entry.refused.erase(entry.refused.begin());
        entry.refused.push_back(shown);
        if (m_shownRefusedLogged.insert(entry.name).second)
            log.lines.push_back(L"Picture '" + PictureNameForLog(entry.name) + L"' is not shown at " +
                                std::to_wstring(shown.width) + L" x " + std::to_wstring(shown.height) +
                                L": the pictures shown hold " + std::to_wstring(held >> 20) + L" MiB, and its " +
                                std::to_wstring(bytes >> 20) + L" MiB would pass the " +
                                std::to_wstring(ceiling >> 20) + L" MiB they may hold");
        return false;
    }
    if (!m_shownBeyondBudgetLogged)
    {
        m_shownBeyondBudgetLogged = true;
        log.lines.push_back(L"The pictures shown hold " + std::to_wstring((held + bytes) >> 20) +
                            L" MiB, beyond the budget of " + std::to_wstring(m_budget >> 20) +
                            L" MiB for decoded pictures: they are kept, up to " + std::to_wstring(ceiling >> 20) +
                            L" MiB");
    }
    return true;
}

void CWixoImageCache::makePixels(const std::shared_ptr<CImageEntry>& entry)
{
    // The views this work is for, each with the size it asks for, and the sizes still to be made.
    std::vector<std::pair<std::shared_ptr<CView::CRequest>, CShownSize>> asking;
    std::vector<CShownSize> sizes;
    std::shared_ptr<CPixels> kept;
    // The pixels the views are to be answered with, held until they are: room made for what this
    // work makes must not let go of what it answers with (where the views hold the budget, each
    // copy made let the one before it go, and its view, answered with nothing, stayed blank).
    std::vector<std::shared_ptr<CPixels>> holding;
    auto hold = [&](const std::shared_ptr<CPixels>& pixels) {
        pixels->holds.fetch_add(1);
        holding.push_back(pixels);
    };
    struct CLetGo
    {
        std::vector<std::shared_ptr<CPixels>>& pixels;
        ~CLetGo()
        {
            for (const auto& one : pixels)
                one->holds.fetch_sub(1);
        }
    } letGo{holding};
    bool replacement = false, judge = false;
    {
        CScopedLock lock(m_lock);
        entry->lock.AssertHeld();
        if (entry->abandoned.load() || entry->undecodable)
            return;
        replacement = !entry->stored;
        // A view may have gone at any moment before: only those still there are answered.
        for (auto& request : Present(entry->waiting))
        {
            request->lock.AssertHeld();
            if (!request->waiting || request->wanted != entry)
                continue;
            const CShownSize size = request->wantedSize;
            asking.emplace_back(std::move(request), size);
            std::shared_ptr<CPixels> made = entry->decoded;
            if (size.IsCopied())
            {
                auto copy = entry->copies.find(size);
                made = copy != entry->copies.end() ? copy->second.pixels : nullptr;
            }
            if (made)
                hold(made);
            else if (std::find(sizes.begin(), sizes.end(), size) == sizes.end())
                sizes.push_back(size);
        }
        kept = entry->decoded;
        if (kept)
        {
            markUsed(*entry);
            hold(kept);
        }
        judge = entry->judgeWanted && !entry->decodedWhole;
        entry->judgeWanted = false;
    }
    // Whatever happens below, the views asked for are answered: handed their pixels, or, where
    // none could be made, left to ask again when next drawn (never asked for again in a loop).
    std::vector<std::shared_ptr<CView::CRequest>> ready;
    auto answer = [&](bool deliver) {
        m_lock.AssertHeld();
        entry->lock.AssertHeld();
        for (auto& [request, size] : asking)
        {
            request->lock.AssertHeld();
            if (!request->waiting || request->wanted != entry || request->wantedSize != size)
                continue; // it asked for something else meanwhile, which is still to be made
            request->waiting = false;
            if (!deliver)
                continue;
            std::shared_ptr<CPixels> pixels;
            if (!size.IsCopied())
                pixels = entry->decoded;
            else if (auto copy = entry->copies.find(size); copy != entry->copies.end())
                pixels = copy->second.pixels;
            const bool refused = std::find(entry->refused.begin(), entry->refused.end(), size) != entry->refused.end();
            if (!pixels && !refused)
                continue; // memory was short: asked for again when next drawn
            request->Hold(entry, size, pixels);
            ready.push_back(request);
        }
    };

    // The picture: kept, or decoded now when something is to be made of it.
    std::shared_ptr<const CGraphicImage> picture = kept ? kept->picture : nullptr;
    if (judge && picture)
        judge = false; // decoded before, and judged then
    std::optional<bool> whole;
    // The decode counts in the budget from the worker's taking it until its picture is kept or let
    // go (a picture let go since it was taken is counted now, without waiting).
    auto unreserve = [&] {
        m_lock.AssertHeld();
        entry->lock.AssertHeld();
        unreserveDecode(*entry);
    };
    if (!picture && (replacement || judge || !sizes.empty()))
    {
        Released room;
        {
            CScopedLock lock(m_lock);
            entry->lock.AssertHeld();
            if (m_stopping || entry->abandoned.load())
            {
                answer(false);
                return;
            }
            reserveDecode(*entry, !isSmall(*entry), room);
        }
        release(room);
        std::wstring why;
        bool stopped = false, decodedWhole = false;
        picture = decodeForWorker(entry, why, stopped, decodedWhole);
        if (!stopped)
            whole = picture != nullptr && decodedWhole;
        if (!picture)
        {
            bool logIt = false;
            {
                CScopedLock lock(m_lock);
                entry->lock.AssertHeld();
                unreserve();
                if (whole)
                    entry->decodedWhole = whole;
                answer(false);
                if (replacement && !stopped)
                {
                    // The picture shown stays.
                    if (auto old = entry->replacing.lock())
                    {
                        old->lock.AssertHeld();
                        std::erase(old->replacements, entry);
                    }
                    entry->abandoned.store(true);
                    logIt = true;
                }
            }
            if (stopped)
                return;
            if (!replacement)
                noteUndecodable(entry, why);
            else if (logIt && why.empty())
                MOX_LOG(LogLevelCritical, L"Failed to decode the pixels of picture '%s'; it is not shown",
                        PictureNameForLog(entry->name));
            else if (logIt)
                MOX_LOG(LogLevelCritical, L"Refused picture '%s': %s; it is not shown", PictureNameForLog(entry->name),
                        why);
            return;
        }
    }
    // The copies, unlocked.
    std::vector<std::pair<CShownSize, std::shared_ptr<const Platform::Bitmap>>> made;
    for (const CShownSize& size : sizes)
        if (size.IsCopied())
            made.emplace_back(size, MakeShownCopy(*picture, size));

    Released released;
    CLogLines logLines;
    bool notify = false;
    // The views that drew the picture this one replaces.
    std::vector<std::shared_ptr<CView::CRequest>> drawingOld;
    {
        CScopedLock lock(m_lock);
        entry->lock.AssertHeld();
        unreserve();
        if (replacement && !replaceWith(entry, released, ready, drawingOld, logLines))
        {
            answer(false);
            return;
        }
        if (!entry->stored)
        {
            answer(false);
            return; // removed meanwhile: what was made is freed unlocked
        }
        if (whole)
            entry->decodedWhole = whole;
        std::shared_ptr<CPixels> decoded = entry->decoded;
        if (!decoded && picture)
            decoded = std::make_shared<CPixels>(picture, entry->bytes);
        for (auto& [size, copy] : made)
            if (copy && entry->copies.count(size) == 0 &&
                fitsShownCeiling(*entry, size, std::size_t(copy->Width()) * std::size_t(copy->Height()) * 4, logLines))
                hold(keepCopy(*entry, size, std::move(copy), released));
        // The picture itself, for the views that show it at its size or larger, and kept for the
        // copies to come where the budget has room beside what the views hold.
        if (decoded && !entry->decoded)
        {
            bool shownWhole = !drawingOld.empty() || std::any_of(asking.begin(), asking.end(), [](const auto& one) {
                return !one.second.IsCopied();
            });
            if (shownWhole && !fitsShownCeiling(*entry, entry->OwnSize(), entry->bytes, logLines))
                shownWhole = false;
            if (shownWhole)
                decoded->holds.fetch_add(1); // kept whatever the budget says: the views take it below
            keepDecoded(*entry, decoded, released);
            if (shownWhole)
                decoded->holds.fetch_sub(1);
        }
        // The views that drew the picture replaced hold the new one from now on: drawn from its own
        // pixels with its own geometry (stretched, until a copy at their size is made from it), and
        // never decoded a second time for them.
        if (entry->decoded)
            for (const auto& request : drawingOld)
            {
                request->lock.AssertHeld();
                released.pixels.push_back(request->held); // the old picture, freed after the lock
                request->Hold(entry, entry->OwnSize(), entry->decoded);
            }
        answer(true);
        notify = noteReady(ready);
    }
    ready.clear();
    made.clear();
    picture.reset();
    release(released);
    for (const std::wstring& line : logLines.lines)
        MOX_LOG(LogLevelGeneral, L"%s", line);
    if (replacement)
        spillBeyondBudget();
    if (notify)
        notifyReady();
}

void CWixoImageCache::enterBooks(CImageEntry& entry, Released& released, CLogLines& log)
{
    entry.lock.AssertHeld();
    if (!entry.decodable)
        return;
    m_encodedBytes += entry.fileBytes;
    m_recentFiles.push_front(&entry);
    entry.recentFile = m_recentFiles.begin();
    entry.fileListed = true;
    m_recentUse.push_front(&entry);
    entry.recentUse = m_recentUse.begin();
    entry.useListed = true;
    // Before any of it goes to the spill file: what is dropped is never written.
    dropBeyondTotal(&entry, released, log);
}

bool CWixoImageCache::replaceWith(const std::shared_ptr<CImageEntry>& entry, Released& released,
                                  std::vector<std::shared_ptr<CView::CRequest>>& ready,
                                  std::vector<std::shared_ptr<CView::CRequest>>& drawingOld, CLogLines& log)
{
    entry->lock.AssertHeld();
    const std::shared_ptr<CImageEntry> old = entry->replacing.lock();
    auto found = m_images.find(entry->name);
    if (!old || entry->abandoned.load() || found == m_images.end() || found->second != old)
        return false;
    old->lock.AssertHeld();
    const auto at = std::find(old->replacements.begin(), old->replacements.end(), entry);
    if (at == old->replacements.end())
        return false;
    // Those sent before it give way; those sent after it wait to replace it in turn.
    std::vector<std::shared_ptr<CImageEntry>> later(std::next(at), old->replacements.end());
    for (auto before = old->replacements.begin(); before != at; ++before)
    {
        (*before)->abandoned.store(true);
        released.entries.push_back(std::move(*before));
    }
    old->replacements.clear();
    // The views of the old picture are painted again, with the new one; those that drew it are
    // handed the new one.
    for (auto& request : Present(old->viewers))
    {
        request->lock.AssertHeld();
        if (request->heldEntry == old)
            drawingOld.push_back(request);
        ready.push_back(std::move(request));
    }
    removeEntry(*old, released);
    entry->replacing.reset();
    entry->stored = true;
    m_images.emplace(entry->name, entry);
    for (const auto& next : later)
    {
        next->lock.AssertHeld();
        next->replacing = entry;
    }
    entry->replacements = std::move(later);
    enterBooks(*entry, released, log);
    takeWatchers(entry->name, ready);
    return true;
}

bool CWixoImageCache::noteReady(const std::vector<std::shared_ptr<CView::CRequest>>& requests)
{
    if (requests.empty())
        return false;
    const bool first = m_ready.empty();
    for (const auto& request : requests)
        m_ready.push_back(request);
    return first;
}

void CWixoImageCache::notifyReady()
{
    CMutexLock lock(m_notifierLock);
    if (m_notifier)
        m_notifier();
}

void CWixoImageCache::SetReadyNotifier(std::function<void()> notifier)
{
    bool pending = false;
    {
        CScopedLock lock(m_lock);
        pending = !m_ready.empty();
    }
    CMutexLock lock(m_notifierLock);
    m_notifier = std::move(notifier);
    if (pending && m_notifier)
        m_notifier();
}

void CWixoImageCache::DeliverReady()
{
    std::vector<std::weak_ptr<CView::CRequest>> ready;
    {
        CScopedLock lock(m_lock);
        ready.swap(m_ready);
    }
    for (const auto& one : ready)
        if (const auto request = one.lock(); request && request->onReady)
            request->onReady();
}

void CWixoImageCache::JudgeWhole(const std::wstring& name)
{
    CScopedLock lock(m_lock);
    auto found = m_images.find(name);
    if (found == m_images.end())
        return;
    const std::shared_ptr<CImageEntry>& entry = found->second;
    entry->lock.AssertHeld();
    if (entry->decodedWhole || entry->undecodable || !entry->decodable)
        return;
    entry->judgeWanted = true;
    // After what the screen waits for.
    enqueue(entry, false);
}

std::optional<bool> CWixoImageCache::IsDecodedWhole(const std::wstring& name)
{
    CScopedLock lock(m_lock);
    auto found = m_images.find(name);
    if (found == m_images.end())
        return std::nullopt;
    found->second->lock.AssertHeld();
    if (found->second->undecodable)
        return false;
    return found->second->decodedWhole;
}

bool CWixoImageCache::WaitUntilIdle(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    CScopedLock lock(m_lock);
    while (m_working != 0 || !m_onScreenQueue.empty() || !m_laterQueue.empty())
        if (m_workDone.wait_until(m_lock, deadline) == std::cv_status::timeout)
            return m_working == 0 && m_onScreenQueue.empty() && m_laterQueue.empty();
    return true;
}

} // namespace MoxWixo
