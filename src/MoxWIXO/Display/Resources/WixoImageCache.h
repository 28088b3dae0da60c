#pragma once
// The process-wide store of the pictures that layout elements and backgrounds name: each picture
// under its name (names compared by code units: case matters), with its size and, for pictures that
// came as files, the file's bytes.
//
// A file is taken by its header alone (AddImageFile): its format and size are read without
// decoding it, and a file that is no picture of ours by its header is refused there, once. Its
// pixels are decoded when they are first wanted. A file whose header is good but whose pixels do
// not decode, or whose decoding would cost more than one picture may (ImageDecoder.h), is logged
// once, when that is found, and is from then on a picture that is not there: it is never decoded
// again, and its file goes.
//
// What the screen shows is decoded by the cache's own workers (at the process's own priority: one or
// two for pictures of any size, by the processors the process may use, and one more for small
// pictures, so that what a paint waits for is never stuck behind a large decode;
// WixoImageCacheWorkers.cpp says why; the pictures asked for by a paint first), never by the
// thread that draws: a region asks
// for the pixels of its picture at the size it shows it (Show) and draws what it is handed; while
// they are being made it is handed nothing and draws what it draws for a picture not yet loaded,
// and once they are made the region's view is told so on the window thread (DeliverReady, which
// the window runs when the notifier set by SetReadyNotifier wakes it) and it is painted again. A
// picture shown smaller than it is is drawn from a copy at the size it is shown (one copy per
// shown size, whatever part of it is on the screen), sampled from the picture exactly as drawing
// the picture itself samples it, so that it gives the same pixels; a picture shown at its size or
// larger is drawn from the decoded picture. The full picture is decoded on a worker only while its
// copies are made, and kept afterwards only while the budget below has room for it. GetImage
// decodes on the calling thread, for callers that are not drawing the screen.
//
// Decoded pictures and copies are held within one budget for the whole cache, 256 MiB unless set
// otherwise, the least recently used let go first and made again when next wanted. What a region
// draws (its view holds it) is never let go for the budget: the budget gives way for it, with one
// log line giving the figures, up to a ceiling (kShownCeilingFactor times the budget), beyond which
// a picture is not shown at that size (logged). Pictures added without their bytes (made by
// drawing) cannot be made again and stay decoded while they are stored. A name is known from its
// add to its removal, with its size.
//
// A picture sent again under a name a region shows (ReplaceImageFile) takes the old one's place
// only once its pixels have decoded: one that fails leaves the picture shown (or a replacement sent
// before it, once that decodes), and is logged. Every region of a name shows the picture that comes
// under it, however it stood when the region was made: one whose picture was not there or was
// refused watches the name (Watch) and is told when a picture comes.
//
// The files the pictures came from are held within a budget of their own in memory, 64 MiB unless
// set otherwise: beyond it the least recently used go to an unlinked file in the folder given by
// SetSpillFolder (a folder on disk: a file in memory would save nothing) and are read back from it
// when the picture is decoded again. Without a folder, or when the file cannot be made or written
// (a folder that may not be written, a full disk), they stay in memory, and that is logged once.
// Whatever the disk does, the files are held within bounds: 512 MiB in memory and in the spill
// file together, and 256 MiB in memory (which only a disk that refuses them lets them reach),
// unless set otherwise. Beyond either the pictures used least recently (added, drawn or asked for)
// that nothing keeps go, as an unload would take them, each logged by name (a name once between two
// manifests, NoteManifest). A picture that went is no longer known, so the client fetches it whole
// again when a manifest names it.
//
// What is kept: every region whose fill names a picture holds a pin on that name (Pin) for as long
// as it lives, on whatever tab; and the pictures a manifest lists are held from the manifest
// (HoldManifest) until a while after the page it leads to has opened (NotePageOpened), time for its
// layout to pin what it shows. A name kept so is never dropped for the bounds: when what is kept
// exceeds a bound by itself the bound gives way for it, with one log line giving the figures, up to
// a ceiling of kFilesCeilingFactor times the bound; beyond that the pictures a manifest holds and
// nothing pins go as above.
//
// Threads: images arrive and go on the I/O thread; the window thread draws them; the workers
// decode. The cache hands out shared ownership of immutable images, bitmaps and files, so an image
// removed, replaced or let go for the budget while a painter holds it stays alive until the painter
// lets it go, and a file being read back keeps its place in the spill file. The lock is held only
// for map lookups and changes: no decoding, drawing, making of copies, freeing of pixels or files,
// no logging and no writing or reading of the spill file under it (the thread that adds a picture
// writes what goes to the file); only the pins' own lock is taken inside it. The entries' changing
// parts are guarded by the cache's lock, which each entry knows by reference. Views are made, used
// and let go on the window thread, at any moment and without the cache's lock: the workers refer to
// them weakly and take each one they answer strongly, under the lock, passing over those that went.

#include "common/CriticalSection.h"
#include "common/SpillFile.h"
#include "platform/Mutex.h"
#include "window/Rectangle.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class CGraphicImage;
namespace Platform
{
class Bitmap;
}

namespace MoxWixo
{

class CWixoImageCache
{
public:
    // The bytes the decoded pictures may hold together, unless set otherwise.
    static constexpr std::size_t kDefaultDecodedBudget = std::size_t(256) << 20;
    // The bytes the pictures' files may hold together in memory, unless set otherwise: a few
    // screens of photographs as files, beyond which they go to disk where the disk takes them.
    static constexpr std::size_t kDefaultEncodedBudget = std::size_t(64) << 20;
    // The bytes the pictures' files may hold in memory at most, unless set otherwise. Beyond the
    // budget above only where the disk refuses them (a read-only or memory-held data folder, a
    // full disk): then they lie in memory beside the decoded pictures, so the bound is of the
    // decoded budget's order.
    static constexpr std::size_t kDefaultFilesInMemory = std::size_t(256) << 20;
    // The bytes the pictures' files may hold together in memory and on disk, unless set otherwise:
    // the files of a few screens full of photographs (twenty-four large ones are about 300 MiB),
    // kept so that a bootstrap fetches only what changed, and no more, so that a server naming its
    // pictures anew cannot fill the station's disk with them.
    static constexpr std::size_t kDefaultFilesTotal = std::size_t(512) << 20;
    // How far the files' bounds give way for what the screen shows and the manifest lists, and the
    // decoded budget for what the regions draw: four times the bound. A station has memory for a
    // few times the bounds beside the rest of the client (the bounds are a small part of a
    // station's gigabytes), and a server that lists or shows more than that is not describing a
    // screen: it gets the drops the bounds make.
    static constexpr std::size_t kFilesCeilingFactor = 4;
    static constexpr std::size_t kShownCeilingFactor = 4;
    // How long after the page opened the pictures of its manifest stay held: time for the server's
    // first screen, which comes with the page, to be laid out and pin what it shows.
    static constexpr std::chrono::seconds kManifestHoldAfterOpen{30};
    // The processor time a worker may spend decoding one picture: the largest pictures the header
    // check admits decode in a second or two on a station; one that takes thirty is made to cost
    // (a progressive JPEG of many scans, each decoded over the whole picture) and is refused once,
    // named in the log, rather than held on to a worker for minutes.
    // What it measures is the decoding thread's own processor time, so time spent waiting for a
    // processor does not count; but a processor's time buys less work when the station is busy
    // (caches and memory bandwidth shared with what else runs, the clock's frequency): the
    // processor time of one scan of a large progressive JPEG varied 1.8-fold with the load. So
    // whether a picture near the limit passes depends on what else the station runs; the bound
    // that holds whatever the load is the scans' (kProgressiveScansLimit, ImageDecoder.h), and
    // the limit here is the one for what the scans do not tell.
    static constexpr std::chrono::seconds kDecodeProcessorTime{30};
    // Pictures of at most this many bytes decoded (a full-HD screen's picture) whose decode holds
    // at most kSmallDecodeBytes are small: a worker of their own takes them, and they are decoded
    // beside the large decodes under way whatever room those leave in the budget. What a decode
    // holds makes a picture small, not its pixels alone: a few pixels may take a decode of
    // hundreds of megabytes (a TIFF's tile or strip far larger than its picture).
    static constexpr std::size_t kSmallPictureBytes = std::size_t(1920) * 1080 * 4;
    // The most a full-HD picture's decode holds in its costliest forms (a progressive CMYK JPEG,
    // 27 MiB; a 16-bit RGBA TIFF, 25 MiB).
    static constexpr std::size_t kSmallDecodeBytes = 4 * kSmallPictureBytes;

    // A hold on a picture's name for what shows it: while one is held, the picture of that name is
    // never dropped for the files' total. Held by the regions, taken and let go on the window
    // thread; it may outlive the cache that gave it.
    class CPin
    {
    public:
        CPin() = default;
        ~CPin();
        CPin(CPin&& other) noexcept;
        CPin& operator=(CPin&& other) noexcept;
        CPin(const CPin&) = delete;
        CPin& operator=(const CPin&) = delete;
        bool IsHeld() const { return m_board != nullptr; }

    private:
        friend class CWixoImageCache;
        class CBoard;
        CPin(std::shared_ptr<CBoard> board, std::wstring name);
        void release();

        std::shared_ptr<CBoard> m_board;
        std::wstring m_name;
    };

    // What a region shows of a picture: the pixels it draws now, held for it (the budget does not
    // let them go), and what it waits for. Made, used and let go on the window thread; it may
    // outlive the cache that served it.
    class CView
    {
    public:
        // `onReady` runs on the window thread, from DeliverReady, when the pixels the view waits
        // for have been made, or the picture it shows was replaced.
        explicit CView(std::function<void()> onReady = {});
        ~CView();
        CView(const CView&) = delete;
        CView& operator=(const CView&) = delete;

    private:
        friend class CWixoImageCache;
        struct CRequest;
        std::function<void()> m_onReady;
        std::shared_ptr<CRequest> m_request;
    };

    static void CreateInstance();
    static void DestroyInstance();
    // Null before CreateInstance and after DestroyInstance.
    static CWixoImageCache* GetInstance();

    // Whether the bytes are a picture of ours by their header (format and a size the bitmap check
    // accepts); nothing is decoded.
    static bool IsPictureFile(const std::string& file);

    enum class EFileAdd
    {
        Added,
        NotAPicture, // refused by its header
        Refused,     // an empty name, or the name is present already (remove first to replace)
    };
    // Stores the file under the name, its size read from its header; its pixels are decoded when
    // first wanted.
    [[nodiscard]] EFileAdd AddImageFile(const std::wstring& name, std::shared_ptr<const std::string> file);
    // Stores the file under the name in place of the picture stored there. A picture a region
    // pins is replaced only once the new file's pixels have decoded (on a worker; the regions
    // showing it are told then); until then, and for good when they fail (logged), the old one
    // stays. Any other is replaced at once. Refused only for an empty name.
    [[nodiscard]] EFileAdd ReplaceImageFile(const std::wstring& name, std::shared_ptr<const std::string> file);
    // A picture made by drawing, kept decoded while it is stored. False, leaving the image with the
    // caller, for a null image or an empty name; false, freeing the new image, when the name is
    // present already; else true.
    bool AddImage(const std::wstring& name, std::unique_ptr<CGraphicImage>&& image);
    bool RemoveImage(const std::wstring& name);
    void RemoveAllImages();
    // The decoded picture, decoded now, on the calling thread, when it was not kept; null when the
    // name is not present, when its pixels do not decode (logged the first time), or when its
    // file cannot be read back. Not for the thread that draws the screen (Show).
    std::shared_ptr<const CGraphicImage> GetImage(const std::wstring& name);
    // The image's 32-bit premultiplied bitmap at its own size (the decoded picture's pixels); null
    // when the name is not present. Decodes as GetImage does.
    std::shared_ptr<const Platform::Bitmap> GetBitmap(const std::wstring& name);
    // The picture's width and height, without decoding it; false when the name is not present or
    // its pixels were found not to decode.
    bool GetImageSize(const std::wstring& name, std::int32_t* width, std::int32_t* height);
    // Whether a picture is stored under the name, one whose pixels were found not to decode or were
    // refused included: it is not decoded again until a new picture replaces it.
    bool HasName(const std::wstring& name);
    // Whether the name's decoded picture is kept now, without marking it used.
    bool IsDecoded(const std::wstring& name);
    // A picture whose end its file's structure did not tell (a body ended by the connection's
    // close, of a layout the end check cannot follow) is judged where pixels are decoded: a worker
    // decodes it when nothing on the screen waits (JudgeWhole), and IsDecodedWhole answers whether
    // its pixels decoded without the decoder finding them cut short; nothing while that is not
    // known yet, or the name is not present.
    void JudgeWhole(const std::wstring& name);
    std::optional<bool> IsDecodedWhole(const std::wstring& name);

    // The size a picture is shown at: the source rectangle of the picture (of the size given)
    // stretched over a destination of width × height pixels, each destination pixel taking the
    // source pixel under its centre (Platform::StretchBlt).
    struct CShownSize
    {
        std::int32_t pictureWidth = 0;
        std::int32_t pictureHeight = 0;
        CRectangle source;
        std::int32_t width = 0;
        std::int32_t height = 0;
        bool operator==(const CShownSize&) const = default;
        // Whether it is drawn from a copy at this size: the destination has fewer pixels than the
        // picture (and is a size a bitmap may have). Else it is drawn from the decoded picture.
        bool IsCopied() const;
    };
    // What a region draws a picture with: the copy at the shown size (the whole destination, to
    // be blended one to one), or the decoded picture (its source rectangle stretched over the
    // destination). Empty while they are being made, and when they cannot be.
    struct CShown
    {
        std::shared_ptr<const Platform::Bitmap> copy;
        std::shared_ptr<const CGraphicImage> picture;
        // What is handed is not of the size asked for: a copy of another size (what the view held
        // before a move or a resize), or the picture that this one replaced. Drawn whole, stretched
        // over the destination, until the pixels asked for are made: never with the geometry of
        // the size asked for, which is not theirs.
        bool stretched = false;
        explicit operator bool() const { return copy != nullptr || picture != nullptr; }
    };
    // Window thread. The pixels to draw the name's picture at the shown size with, as they are kept
    // now: the view holds them from now on. Nothing is decoded here: pixels not made yet are asked
    // of the workers (the paints' asks first), and the view's `onReady` runs once they are; until
    // then the view is handed what it held for the same size (a picture replaced meanwhile), else
    // the decoded picture where it is kept (the pixels the copy will have), else what it held of
    // the same picture at another size (stretched: a moved or resized picture never blinks), or
    // nothing. Nothing for a name not present or no longer of the size given, for a picture whose
    // pixels do not decode, for rectangles that do not lie within the picture, or beyond the
    // ceiling of what the regions may hold (logged).
    CShown Show(const std::wstring& name, const CShownSize& shown, CView& view);
    // Window thread. The view is told (its `onReady`) when a picture comes under the name: for a
    // region whose picture is not there, or was refused, when it asks (Show needs the size).
    void Watch(const std::wstring& name, CView& view);
    // Window thread. Runs the `onReady` of every view whose pixels were made (or whose picture was
    // replaced) since the last call.
    void DeliverReady();
    // Called by a worker (any thread) when there is something to deliver; replaces the one before.
    // The window sets it to post itself the wake-up that runs DeliverReady.
    void SetReadyNotifier(std::function<void()> notifier);
    // Waits until the workers have nothing left to do, at most the time given; false on time-out.
    // Nothing left to do: nothing waits in their queues, and none of them is working or still
    // holds a view it answered (so that what the views that went held counts no more).
    bool WaitUntilIdle(std::chrono::milliseconds timeout);
    // For tests: while held, the workers take up no work (what is asked for waits in their queues,
    // and WaitUntilIdle waits for it); work under way goes on. Let go, they take up what waits.
    void SetWorkHeld(bool held);
    // How many copies are kept now.
    std::size_t GetCopyCount();

    // A pin on the name (an empty one for an empty name); on the process-wide cache when one
    // exists, else an empty one.
    CPin Pin(const std::wstring& name);
    static CPin PinPicture(const std::wstring& name);
    bool IsPinned(const std::wstring& name);
    // A new manifest came: the pictures dropped from now on are logged again by name.
    void NoteManifest();
    // The names a manifest lists: held, in place of those of the manifest before, until
    // kManifestHoldAfterOpen after the next NotePageOpened.
    void HoldManifest(std::set<std::wstring> names);
    void NotePageOpened();
    bool IsHeldByManifest(const std::wstring& name);
    // How long the manifest's pictures stay held after the page opened; kManifestHoldAfterOpen
    // unless set otherwise.
    void SetManifestHoldAfterOpen(std::chrono::milliseconds hold);

    // The budget of the decoded pictures in bytes; pictures beyond a new one go at once.
    void SetDecodedBudget(std::size_t bytes);
    std::size_t GetDecodedBudget();
    // What the decoded pictures and the copies the cache keeps hold now, and how many pictures.
    std::size_t GetDecodedBytes();
    // What the decodes under way hold now (each picture and its decoder's memory), which the budget
    // counts beside the kept pictures.
    std::size_t GetDecodingBytes();
    std::size_t GetDecodedCount();

    // Where the files beyond the encoded budget go: an unlinked file made in the folder now, or
    // none for an empty folder. Logs once when the folder cannot take one.
    void SetSpillFolder(const std::wstring& folder);
    // The budget of the files kept in memory in bytes; files beyond a new one go to the spill
    // file at once.
    void SetEncodedBudget(std::size_t bytes);
    // The bounds of the pictures' files in memory and in the spill file together, and in memory;
    // pictures beyond new ones go when the next picture is added.
    void SetFilesTotal(std::size_t bytes);
    void SetFilesInMemory(std::size_t bytes);
    // What the pictures' files hold now in memory, and in the spill file.
    std::size_t GetEncodedBytes();
    std::size_t GetSpilledBytes();
    // Whether the name's file lies in the spill file now.
    bool IsSpilled(const std::wstring& name);

private:
    struct CImageEntry;
    struct CPixels;
    struct CCopy;
    class CWorkers;
    // The order of the copies of one picture.
    struct CShownSizeOrder
    {
        bool operator()(const CShownSize& a, const CShownSize& b) const;
    };
    // One set of pixels kept among the recent: a decoded picture (copy null) or one of its copies.
    struct CKept
    {
        CImageEntry* entry;
        const CShownSize* copy;
    };
    // What was let go under the lock, freed after it.
    struct Released
    {
        std::vector<std::shared_ptr<CPixels>> pixels;
        std::vector<std::shared_ptr<const std::string>> files;
        std::vector<std::shared_ptr<const CSpillFile::CPiece>> pieces;
        std::vector<std::shared_ptr<CImageEntry>> entries;
    };
    // The lines to log once the lock is let go (level General).
    struct CLogLines
    {
        std::vector<std::wstring> lines;
    };

    // Sizes of one picture refused beyond the ceiling of what the views hold, remembered at most.
    static constexpr std::size_t kRefusedSizesRemembered = 16;
    // Names dropped and logged that are remembered between two manifests, at most.
    static constexpr std::size_t kDroppedNamesRemembered = 4096;
    // Replacements of one name waiting for their pixels at most: beyond it, the newest waiting is
    // overtaken by the one that comes (the oldest, which decodes first, stays).
    static constexpr std::size_t kReplacementsWaiting = 4;
    // How many names may be watched before those whose watchers all went are let go.
    static constexpr std::size_t kWatchedNamesSwept = 256;

    CWixoImageCache();
    ~CWixoImageCache();
    static std::shared_ptr<CPin::CBoard> makePinBoard();

    // Under the lock. Lets pixels no view holds go, least recently used first, until `bytes` more
    // fit the budget; `keep` is never let go. They go into `released`, to be freed unlocked.
    void makeRoom(std::size_t bytes, const CImageEntry* keep, Released& released) REQUIRES(m_lock);
    // Keeps the decoded picture when the budget has room for it beside what views hold (always for
    // one that cannot be made again); else it goes into `released`.
    void keepDecoded(CImageEntry& entry, std::shared_ptr<CPixels> pixels, Released& released) REQUIRES(m_lock);
    void forgetDecoded(CImageEntry& entry, Released& released) REQUIRES(m_lock);
    void markUsed(CImageEntry& entry) REQUIRES(m_lock);
    void markFileUsed(CImageEntry& entry) REQUIRES(m_lock);
    void forgetFile(CImageEntry& entry, Released& released) REQUIRES(m_lock);
    void forgetCopy(CImageEntry& entry, const CShownSize& shown, Released& released) REQUIRES(m_lock);
    void forgetCopies(CImageEntry& entry, Released& released) REQUIRES(m_lock);
    // Keeps a copy made for views (one kept already when another worker made it meanwhile), room
    // made of what no view holds.
    std::shared_ptr<CPixels> keepCopy(CImageEntry& entry, const CShownSize& shown,
                                      std::shared_ptr<const Platform::Bitmap> copy, Released& released)
        REQUIRES(m_lock);
    // What the views hold now, in bytes.
    std::size_t heldBytes() REQUIRES(m_lock);
    // Marks the picture used for the files' total alone (drawn from a copy).
    void markInUse(CImageEntry& entry) REQUIRES(m_lock);
    // Takes the entry out of the map and out of every book; it goes into `released`.
    void removeEntry(CImageEntry& entry, Released& released) REQUIRES(m_lock);
    // Whether the name is kept from the files' drops now: pinned, or held by the manifest.
    bool isKept(const std::wstring& name) REQUIRES(m_lock);
    bool isHeldByManifest(const std::wstring& name) REQUIRES(m_lock);
    // Drops the pictures used least recently that nothing keeps, `keep` never, until the files fit
    // their bounds, and beyond the ceilings those only the manifest holds; the lines to log go
    // into `log`.
    void dropBeyondTotal(const CImageEntry* keep, Released& released, CLogLines& log) REQUIRES(m_lock);
    // Unlocked: the entry for a file received under the name, its header read; null, with the
    // answer in `refused`, for a file that is no picture or an empty name.
    std::shared_ptr<CImageEntry> newFileEntry(const std::wstring& name, std::shared_ptr<const std::string> file,
                                              EFileAdd& refused);
    // Unlocked: adds a new entry under the name (in place of `replaced` when that is the entry
    // there); false when the name is present already.
    bool insert(const std::wstring& name, const std::shared_ptr<CImageEntry>& entry,
                const CImageEntry* replaced = nullptr);
    // Unlocked: notes that the entry's pixels do not decode, and logs it the first time.
    void noteUndecodable(const std::shared_ptr<CImageEntry>& entry, const std::wstring& why);
    // Unlocked: the entry's file, read back from the spill file when it lies there; null (logged
    // once) when it cannot be read.
    std::shared_ptr<const std::string> readFile(const std::shared_ptr<CImageEntry>& entry);
    // Unlocked: the entry's decoded picture, kept or decoded now (when `keep`, kept then if the
    // budget holds it and the entry is still stored); null as GetImage answers null.
    std::shared_ptr<const CGraphicImage> decode(const std::shared_ptr<CImageEntry>& entry, bool keep);
    // Unlocked: writes the files beyond the encoded budget to the spill file, the least recently
    // used first.
    void spillBeyondBudget();
    // Unlocked: frees what was let go, and hands the memory back when that was much.
    static void release(Released& released);

    // The workers' side (WixoImageCacheWorkers.cpp).
    // Under the lock: asks the workers for the entry's pixels at the shown size for the view.
    void ask(const std::shared_ptr<CImageEntry>& entry, const CShownSize& shown,
             const std::shared_ptr<CView::CRequest>& request, bool onScreen) REQUIRES(m_lock);
    // Under the lock: the entry goes to the workers' queue (once).
    void enqueue(const std::shared_ptr<CImageEntry>& entry, bool onScreen) REQUIRES(m_lock);
    // Under the lock: the views watching the name (Watch) go into `ready`, and watch no more.
    void takeWatchers(const std::wstring& name, std::vector<std::shared_ptr<CView::CRequest>>& ready) REQUIRES(m_lock);
    // Under the lock: the view's request, made for this cache when it has none of it.
    std::shared_ptr<CView::CRequest> requestOf(CView& view, std::shared_ptr<CView::CRequest>& before) REQUIRES(m_lock);
    // Under the lock: the views go on the list DeliverReady runs; true when it was empty.
    bool noteReady(const std::vector<std::shared_ptr<CView::CRequest>>& requests) REQUIRES(m_lock);
    void notifyReady();
    // A worker's loop (one that takes only small pictures, or any), and its work on one entry.
    void work(bool smallOnly);
    void makePixels(const std::shared_ptr<CImageEntry>& entry);
    // Under the lock: the next entry for a worker to take, its decode counted (room made of what no
    // view holds goes into `released`); null when there is none it may take now.
    std::shared_ptr<CImageEntry> takeWork(bool smallOnly, Released& released) REQUIRES(m_lock);
    // Under the lock: whether the entry's work is small (a small picture, or copies of the picture
    // kept), and whether a large one has room beside the decodes under way.
    bool isSmall(const CImageEntry& entry) REQUIRES(m_lock);
    bool hasRoomFor(const CImageEntry& entry) REQUIRES(m_lock);
    // Under the lock: the entry's decode counts in the budget (room made for it first), until
    // unreserveDecode, which wakes the workers waiting for room.
    void reserveDecode(CImageEntry& entry, bool large, Released& released) REQUIRES(m_lock);
    void unreserveDecode(CImageEntry& entry) REQUIRES(m_lock);
    // Under the lock: a decoded replacement takes its old entry's place, and the views of the old
    // one are to be told; false when it was overtaken or its old entry went meanwhile.
    // The views of the old one that drew it go into `drawingOld`.
    bool replaceWith(const std::shared_ptr<CImageEntry>& entry, Released& released,
                     std::vector<std::shared_ptr<CView::CRequest>>& ready,
                     std::vector<std::shared_ptr<CView::CRequest>>& drawingOld, CLogLines& log) REQUIRES(m_lock);
    // Under the lock: a new entry's file enters the books.
    void enterBooks(CImageEntry& entry, Released& released, CLogLines& log) REQUIRES(m_lock);
    // Under the lock: whether pixels of the size fit beside what the views hold; when they do not,
    // the size is refused for the entry (logged once a name between two manifests).
    bool fitsShownCeiling(CImageEntry& entry, const CShownSize& shown, std::size_t bytes, CLogLines& log)
        REQUIRES(m_lock);
    // Unlocked: decodes the entry's file for a worker; null, and `why` says why when it is not
    // the pixels failing, when it does not decode; `stopped` when its work was abandoned; `whole`
    // whether the decoder found the pixels whole.
    std::shared_ptr<const CGraphicImage> decodeForWorker(const std::shared_ptr<CImageEntry>& entry, std::wstring& why,
                                                         bool& stopped, bool& whole);
    void startWorkers() REQUIRES(m_lock);
    void stopWorkers();

    // The pins' counts, under a lock of their own taken after the cache's.
    const std::shared_ptr<CPin::CBoard> m_pins;
    // Tells this cache's views from a view of a cache gone before.
    const std::shared_ptr<int> m_identity = std::make_shared<int>(0);
    CCriticalSection m_lock;
    // Guards every member below and every entry's decoded picture, file and places in the lists.
    std::map<std::wstring, std::shared_ptr<CImageEntry>> m_images GUARDED_BY(m_lock);
    // The decoded pictures that can be made again and the copies, the most recently used first;
    // the bytes of both, the count of each.
    std::list<CKept> m_recent GUARDED_BY(m_lock);
    std::size_t m_decodedBytes GUARDED_BY(m_lock) = 0;
    std::size_t m_decodedCount GUARDED_BY(m_lock) = 0;
    std::size_t m_copyCount GUARDED_BY(m_lock) = 0;
    std::size_t m_budget GUARDED_BY(m_lock) = kDefaultDecodedBudget;
    // Whether the budget's giving way for what the views hold has been logged since the last
    // manifest, and the names not shown beyond its ceiling.
    bool m_shownBeyondBudgetLogged GUARDED_BY(m_lock) = false;
    std::set<std::wstring> m_shownRefusedLogged GUARDED_BY(m_lock);
    // The files kept in memory, the most recently used first (those being written out are not
    // among them), and the books of the files.
    std::list<CImageEntry*> m_recentFiles GUARDED_BY(m_lock);
    // Every picture with a file, the most recently used first: the order in which they go for the
    // total.
    std::list<CImageEntry*> m_recentUse GUARDED_BY(m_lock);
    std::size_t m_filesTotal GUARDED_BY(m_lock) = kDefaultFilesTotal;
    std::size_t m_filesInMemory GUARDED_BY(m_lock) = kDefaultFilesInMemory;
    // The names dropped and logged since the last manifest.
    std::set<std::wstring> m_droppedLogged GUARDED_BY(m_lock);
    // The names the manifest lists, held until the deadline (none while the page has not opened).
    std::set<std::wstring> m_manifestNames GUARDED_BY(m_lock);
    bool m_manifestPageOpened GUARDED_BY(m_lock) = false;
    std::chrono::steady_clock::time_point m_manifestHoldEnd GUARDED_BY(m_lock);
    std::chrono::milliseconds m_manifestHoldAfterOpen GUARDED_BY(m_lock) = kManifestHoldAfterOpen;
    bool m_keptBeyondBoundLogged GUARDED_BY(m_lock) = false;
    std::size_t m_encodedBytes GUARDED_BY(m_lock) = 0;
    std::size_t m_spillingBytes GUARDED_BY(m_lock) = 0; // of m_encodedBytes, being written out
    std::size_t m_spilledBytes GUARDED_BY(m_lock) = 0;
    std::size_t m_encodedBudget GUARDED_BY(m_lock) = kDefaultEncodedBudget;
    std::shared_ptr<CSpillFile> m_spillFile GUARDED_BY(m_lock);
    std::wstring m_spillFolder GUARDED_BY(m_lock);
    bool m_spillFailureLogged GUARDED_BY(m_lock) = false;
    bool m_readFailureLogged GUARDED_BY(m_lock) = false;

    // The workers: the entries whose pixels are wanted, those a paint asked for first; how many
    // entries are being worked on (until the worker has let go of what it held for the work);
    // whether they are held from taking up work (SetWorkHeld); the views to tell.
    std::deque<std::shared_ptr<CImageEntry>> m_onScreenQueue GUARDED_BY(m_lock);
    std::deque<std::shared_ptr<CImageEntry>> m_laterQueue GUARDED_BY(m_lock);
    std::size_t m_working GUARDED_BY(m_lock) = 0;
    bool m_workHeld GUARDED_BY(m_lock) = false;
    bool m_stopping GUARDED_BY(m_lock) = false;
    // The same, for a decode under way to look at without the lock.
    std::atomic<bool> m_decodesStopping{false};
    std::unique_ptr<CWorkers> m_workers GUARDED_BY(m_lock);
    std::condition_variable_any m_workWanted;
    std::condition_variable_any m_workDone;
    // What the decodes under way hold (each picture and its decoder's memory), which the budget
    // counts, and how many of them are large (no small picture).
    std::size_t m_decodingBytes GUARDED_BY(m_lock) = 0;
    std::size_t m_largeDecodes GUARDED_BY(m_lock) = 0;
    std::vector<std::weak_ptr<CView::CRequest>> m_ready GUARDED_BY(m_lock);
    // The views waiting for a picture to come under a name (Watch), by name.
    std::map<std::wstring, std::vector<std::weak_ptr<CView::CRequest>>> m_watchers GUARDED_BY(m_lock);
    // The notifier has its own lock, so that the window can take it away while a worker calls it.
    CMutex m_notifierLock;
    std::function<void()> m_notifier GUARDED_BY(m_notifierLock);
};

} // namespace MoxWixo
