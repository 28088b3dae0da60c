// The pictures' files: kept in memory within their budget, the rest in the spill file, all of them
// within their total, and the pins that keep what is shown.
#include "MoxWIXO/Display/Resources/WixoImageCacheEntry.h"

#include "MoxLogManager/LogMessage.h"
#include "common/StringUtils.h"
#include "platform/Mutex.h"
#include "platform/Win32Error.h"

#include <iterator>

namespace MoxWixo
{

// The counts of the pins on each name. Its lock is taken alone (pins made and let go) or inside
// the cache's (a drop asks which names are held), never the other way round.
class CWixoImageCache::CPin::CBoard
{
public:
    // Counts repeat pins on the same name, so two pins on one name keep it held until both are let
    // go.
    void Hold(const std::wstring& name)
    {
        CMutexLock lock(m_lock);
        ++m_counts[name];
    }
    // A name never pinned is ignored; a count that reaches zero is erased, so IsHeld is true
    // exactly while at least one pin stands.
    void Release(const std::wstring& name)
    {
        CMutexLock lock(m_lock);
        auto found = m_counts.find(name);
        if (found != m_counts.end() && --found->second == 0)
            m_counts.erase(found);
    }
    bool IsHeld(const std::wstring& name)
    {
        CMutexLock lock(m_lock);
        return m_counts.count(name) != 0;
    }

private:
    CMutex m_lock;
    std::map<std::wstring, std::size_t> m_counts GUARDED_BY(m_lock);
};

// Shared by pointer so that a pin keeps the board alive after being handed out.
std::shared_ptr<CWixoImageCache::CPin::CBoard> CWixoImageCache::makePinBoard()
{
    return std::make_shared<CPin::CBoard>();
}

CWixoImageCache::CPin::CPin(std::shared_ptr<CBoard> board, std::wstring name)
    : m_board(std::move(board)), m_name(std::move(name))
{
    m_board->Hold(m_name);
}

CWixoImageCache::CPin::~CPin()
{
    release();
}

// Clearing the source's board makes the moved-from pin's destructor let go of nothing, so the name
// is counted once.
CWixoImageCache::CPin::CPin(CPin&& other) noexcept : m_board(std::move(other.m_board)), m_name(std::move(other.m_name))
{
    other.m_board.reset();
}

CWixoImageCache::CPin& CWixoImageCache::CPin::operator=(CPin&& other) noexcept
{
    // Without this check a self-move would let go of the pin and then keep a name no longer
    // counted.
    if (this != &other)
    {
        release();
        m_board = std::move(other.m_board);
        m_name = std::move(other.m_name);
        other.m_board.reset();
    }
    return *this;
}

// Resetting the board makes a second release, or the destructor after an explicit one, do nothing.
void CWixoImageCache::CPin::release()
{
    if (m_board)
        m_board->Release(m_name);
    m_board.reset();
}

// An empty name gives a pin on no board, which holds and releases nothing.
CWixoImageCache::CPin CWixoImageCache::Pin(const std::wstring& name)
{
    return name.empty() ? CPin() : CPin(m_pins, name);
}

CWixoImageCache::CPin CWixoImageCache::PinPicture(const std::wstring& name)
{
    CWixoImageCache* cache = GetInstance();
    return cache != nullptr ? cache->Pin(name) : CPin();
}

bool CWixoImageCache::IsPinned(const std::wstring& name)
{
    return m_pins->IsHeld(name);
}

// A new manifest lets each dropped or refused name, and each "beyond bound" notice, be logged once
// more.
void CWixoImageCache::NoteManifest()
{
    CScopedLock lock(m_lock);
    m_droppedLogged.clear();
    m_shownRefusedLogged.clear();
    m_keptBeyondBoundLogged = false;
    m_shownBeyondBudgetLogged = false;
}

// Each new manifest restarts the hold: its names count as held until a page opens and the hold
// after it has passed.
void CWixoImageCache::HoldManifest(std::set<std::wstring> names)
{
    CScopedLock lock(m_lock);
    m_manifestNames.swap(names);
    m_manifestPageOpened = false;
}

void CWixoImageCache::NotePageOpened()
{
    CScopedLock lock(m_lock);
    // Only the first opening after a manifest starts the clock; later ones don't push the end
    // back.
    if (m_manifestPageOpened)
        return;
    m_manifestPageOpened = true;
    m_manifestHoldEnd = std::chrono::steady_clock::now() + m_manifestHoldAfterOpen;
}

void CWixoImageCache::SetManifestHoldAfterOpen(std::chrono::milliseconds hold)
{
    CScopedLock lock(m_lock);
    m_manifestHoldAfterOpen = hold;
}

bool CWixoImageCache::IsHeldByManifest(const std::wstring& name)
{
    CScopedLock lock(m_lock);
    return isHeldByManifest(name);
}

// Needs m_lock held. Before any page opens the names are held without end; e.g. with a hold of
// 5000 ms, opening at time t leaves them held until t + 5 s.
bool CWixoImageCache::isHeldByManifest(const std::wstring& name)
{
    if (m_manifestPageOpened && std::chrono::steady_clock::now() >= m_manifestHoldEnd)
        return false;
    return m_manifestNames.count(name) != 0;
}

// Needs m_lock held, like isHeldByManifest; the pin board takes its own lock inside it, the order
// the board allows.
bool CWixoImageCache::isKept(const std::wstring& name)
{
    return m_pins->IsHeld(name) || isHeldByManifest(name);
}

// Only a file in memory and not being written out is on the recent files list; for others this is
// a no-op.
void CWixoImageCache::markFileUsed(CImageEntry& entry)
{
    entry.lock.AssertHeld();
    if (entry.fileListed)
        m_recentFiles.splice(m_recentFiles.begin(), m_recentFiles, entry.recentFile);
}

// Clearing `stored` first is what the spill writer checks after writing, so a piece written for a
// forgotten entry is let go rather than attached.
void CWixoImageCache::forgetFile(CImageEntry& entry, Released& released)
{
    entry.lock.AssertHeld();
    // A file being written out leaves the books now; the writer finds the entry no longer stored.
    entry.stored = false;
    if (entry.encoded)
    {
        m_encodedBytes -= entry.fileBytes;
        // A file chosen for spilling was counted in m_spillingBytes; taking it off here keeps that
        // total matching the entries still being written.
        if (entry.spilling)
            m_spillingBytes -= entry.fileBytes;
        if (entry.fileListed)
            m_recentFiles.erase(entry.recentFile);
        entry.fileListed = false;
        // The bytes go to `released` instead of being freed here, so whoever lets go of `released`
        // decides when the memory is freed.
        released.files.push_back(std::move(entry.encoded));
        entry.encoded.reset();
    }
    if (entry.spilled)
    {
        m_spilledBytes -= entry.fileBytes;
        released.pieces.push_back(std::move(entry.spilled));
        entry.spilled.reset();
    }
    if (entry.useListed)
    {
        m_recentUse.erase(entry.recentUse);
        entry.useListed = false;
    }
}

void CWixoImageCache::dropBeyondTotal(const CImageEntry* keep, Released& released, CLogLines& log)
{
    // The files' bounds, and their ceilings for what the screen shows and the manifest lists.
    const std::size_t total = m_filesTotal, inMemoryBound = m_filesInMemory;
    const std::size_t totalCeiling = total * kFilesCeilingFactor, inMemoryCeiling = inMemoryBound * kFilesCeilingFactor;
    // Local running totals: they are lowered as each entry goes, so the loop can stop once the
    // bounds hold without reading the cache's totals again.
    std::size_t held = m_encodedBytes + m_spilledBytes, inMemory = m_encodedBytes;
    if (held <= total && inMemory <= inMemoryBound)
        return;
    // Two rounds from the least recently used on: first what nothing keeps goes, while the files
    // pass their bounds; then, while they pass the ceilings, what only the manifest holds. `end`
    // is the place just after the one looked at, which dropping that one leaves valid. Beyond the
    // bound in memory alone only pictures whose file is in memory help.
    std::vector<std::wstring> dropped;
    for (int round = 0; round < 2; ++round)
    {
        const std::size_t totalLimit = round == 0 ? total : totalCeiling;
        const std::size_t inMemoryLimit = round == 0 ? inMemoryBound : inMemoryCeiling;
        // Walks from the back of the order of use, the least recently used, towards the front, and
        // stops when the limits are met or every entry has been looked at.
        for (auto end = m_recentUse.end();
             (held > totalLimit || inMemory > inMemoryLimit) && end != m_recentUse.begin();)
        {
            CImageEntry* entry = *std::prev(end);
            entry->lock.AssertHeld();
            // When only the in-memory bound is passed, a spilled file does not help: e.g. with 90
            // of 100 MiB in all but 60 of 50 MiB in memory, only entries with a file in memory are
            // dropped.
            const bool helps = held > totalLimit || entry->encoded != nullptr;
            // The first round spares pinned and manifest-held names; the second spares only pins,
            // so past the ceilings the manifest's names go too.
            const bool kept = round == 0 ? isKept(entry->name) : m_pins->IsHeld(entry->name);
            if (entry == keep || !helps || kept)
            {
                --end;
                continue;
            }
            held -= entry->fileBytes;
            if (entry->encoded)
                inMemory -= entry->fileBytes;
            // A name is logged once between two manifests; a server that sends names without end
            // between them cannot make the books of it grow without end either.
            if (m_droppedLogged.size() >= kDroppedNamesRemembered)
                m_droppedLogged.clear();
            if (m_droppedLogged.insert(entry->name).second)
                dropped.push_back(entry->name);
            removeEntry(*entry, released);
        }
        // Logged once until the next manifest, and only when what the first round spared still
        // passes a bound.
        if (round == 0 && (held > total || inMemory > inMemoryBound) && !m_keptBeyondBoundLogged)
        {
            m_keptBeyondBoundLogged = true;
            log.lines.push_back(L"The pictures the screen shows or the manifest lists hold " +
                                std::to_wstring(held >> 20) + L" MiB of files, " + std::to_wstring(inMemory >> 20) +
                                L" MiB of them in memory, beyond " + std::to_wstring(total >> 20) +
                                L" MiB in all and " + std::to_wstring(inMemoryBound >> 20) +
                                L" MiB in memory: they are kept, up to " + std::to_wstring(totalCeiling >> 20) +
                                L" MiB and " + std::to_wstring(inMemoryCeiling >> 20) + L" MiB");
        }
    }
    // Names are logged after both rounds; the sizes are whole MiB, rounded down by the shift.
    for (const std::wstring& gone : dropped)
        log.lines.push_back(L"Dropped picture '" + PictureNameForLog(gone) + L"' to hold the pictures' files within " +
                            std::to_wstring(inMemoryBound >> 20) + L" MiB in memory and " +
                            std::to_wstring(total >> 20) + L" MiB in all; a manifest that names it fetches it again");
}

// Works in three steps: choose the least recently used files under the lock, write them with the
// lock let go so the cache is not held up by the disk, then settle each write under the lock
// again.
void CWixoImageCache::spillBeyondBudget()
{
    struct CChosen
    {
        std::shared_ptr<CImageEntry> entry;
        std::shared_ptr<const std::string> file;
    };
    std::vector<CChosen> chosen;
    std::shared_ptr<CSpillFile> spill;
    {
        CScopedLock lock(m_lock);
        spill = m_spillFile;
        if (!spill)
            return;
        // Files already being written out are left out of what memory keeps, so a second call at
        // the same time does not pick more than the budget needs, nor the same entries.
        for (std::size_t kept = m_encodedBytes - m_spillingBytes; kept > m_encodedBudget && !m_recentFiles.empty();)
        {
            CImageEntry* entry = m_recentFiles.back();
            entry->lock.AssertHeld();
            // Taken off the recent files list and marked as spilling, so neither markFileUsed nor
            // another spill reaches them while they are written.
            m_recentFiles.pop_back();
            entry->fileListed = false;
            entry->spilling = true;
            m_spillingBytes += entry->fileBytes;
            kept -= entry->fileBytes;
            // The entry and its file are held by shared pointers, so both outlive the lock even if
            // the entry is forgotten meanwhile.
            chosen.push_back({entry->shared_from_this(), entry->encoded});
        }
    }
    Released released;
    std::size_t written = 0;
    int error = 0;
    // Stops at the first failed write; `written` is then the index of the one that failed, and it
    // and all later ones go back to memory.
    for (; written < chosen.size(); ++written)
    {
        std::shared_ptr<const CSpillFile::CPiece> piece = spill->Write(*chosen[written].file, error);
        if (!piece)
            break;
        CScopedLock lock(m_lock);
        CImageEntry& entry = *chosen[written].entry;
        entry.lock.AssertHeld();
        if (!entry.stored)
        {
            released.pieces.push_back(std::move(piece)); // removed meanwhile, and out of the books
            continue;
        }
        // Moves the file's bytes from the in-memory total to the spilled one; the file in memory
        // goes to `released`.
        entry.spilling = false;
        m_spillingBytes -= entry.fileBytes;
        m_encodedBytes -= entry.fileBytes;
        m_spilledBytes += entry.fileBytes;
        entry.spilled = std::move(piece);
        released.files.push_back(std::move(entry.encoded));
        entry.encoded.reset();
    }
    if (written < chosen.size())
    {
        // The file refused them: they stay in memory, the least recently used last again.
        bool log = false;
        std::wstring folder;
        {
            CScopedLock lock(m_lock);
            // Walking the failed ones from the last chosen back to the first failed and adding
            // each at the back leaves the least recently used at the back.
            for (auto one = chosen.rbegin(); one != chosen.rend() - std::ptrdiff_t(written); ++one)
            {
                CImageEntry& entry = *one->entry;
                entry.lock.AssertHeld();
                // A forgotten entry was already taken out of the spilling total by forgetFile, so
                // it is neither counted nor listed again.
                if (!entry.stored)
                    continue;
                entry.spilling = false;
                m_spillingBytes -= entry.fileBytes;
                m_recentFiles.push_back(&entry);
                entry.recentFile = std::prev(m_recentFiles.end());
                entry.fileListed = true;
            }
            // Logged only while the flag is unset; setting it here silences later failures.
            log = !m_spillFailureLogged;
            m_spillFailureLogged = true;
            folder = m_spillFolder;
        }
        if (log)
            MOX_LOG(LogLevelCritical,
                    L"Failed to write pictures' bytes to their file in '%s', error=%#x; they stay in memory", folder,
                    Win32ErrorFromErrno(error));
    }
    chosen.clear(); // the files written out are freed with the entries' own references
    // Called once every lock of this method has been let go.
    release(released);
}

bool CWixoImageCache::IsSpilled(const std::wstring& name)
{
    CScopedLock lock(m_lock);
    auto found = m_images.find(name);
    if (found == m_images.end())
        return false;
    found->second->lock.AssertHeld();
    return found->second->spilled != nullptr;
}

void CWixoImageCache::SetSpillFolder(const std::wstring& folder)
{
    std::shared_ptr<CSpillFile> spill;
    int error = 0;
    bool inMemory = false;
    if (!folder.empty())
    {
        const std::string path = WideToUtf8(folder);
        // A folder held in memory is refused, leaving no spill file: spilling then does nothing
        // and the files stay in memory.
        inMemory = CSpillFile::IsHeldInMemory(path);
        if (!inMemory)
            spill = CSpillFile::Open(path, error);
    }
    {
        CScopedLock lock(m_lock);
        // The swap puts the new file (or none) in place and leaves the one before in `spill`, to
        // be let go outside the lock.
        m_spillFile.swap(spill);
        m_spillFolder = folder;
    }
    spill.reset(); // the one before, closed once its pieces are gone
    if (inMemory)
        MOX_LOG(LogLevelCritical, L"Refused folder '%s' for pictures' bytes: it is held in memory; they stay in memory",
                folder);
    else if (!folder.empty() && error != 0)
        MOX_LOG(LogLevelCritical,
                L"Failed to create a file for pictures' bytes in '%s', error=%#x; they stay in memory", folder,
                Win32ErrorFromErrno(error));
    // Spills at once, with the new file, whatever memory holds beyond the budget.
    spillBeyondBudget();
}

void CWixoImageCache::SetEncodedBudget(std::size_t bytes)
{
    {
        CScopedLock lock(m_lock);
        m_encodedBudget = bytes;
    }
    // A lower budget spills the excess at once; a higher one spills nothing and brings nothing
    // back into memory.
    spillBeyondBudget();
}

// Only the bound is set here; nothing is dropped by this call.
void CWixoImageCache::SetFilesTotal(std::size_t bytes)
{
    CScopedLock lock(m_lock);
    m_filesTotal = bytes;
}

void CWixoImageCache::SetFilesInMemory(std::size_t bytes)
{
    CScopedLock lock(m_lock);
    m_filesInMemory = bytes;
}

std::size_t CWixoImageCache::GetEncodedBytes()
{
    CScopedLock lock(m_lock);
    return m_encodedBytes;
}

std::size_t CWixoImageCache::GetSpilledBytes()
{
    CScopedLock lock(m_lock);
    return m_spilledBytes;
}

} // namespace MoxWixo
