#pragma once
// The process-wide store of the pictures that layout elements and backgrounds name: each picture
// under its name (names compared by code units: case matters), with its size and, for pictures that
// came as files, the file's bytes.
//
// A file is taken by its header alone (AddImageFile): its format and size are read without
// decoding it, and a file that is no picture of ours by its header is refused there, once. Its
// pixels are decoded when it is first drawn or asked for (GetImage), on the thread that asks. A
// file whose header is good but whose pixels do not decode is logged once, when that is found,
// and is from then on a picture that is not there: it is never decoded again, and its file goes.
//
// Decoded pictures are held within one budget for the whole cache, 256 MiB unless set otherwise:
// a picture is kept while the budget holds it and let go, the least recently used first, when
// others need the room; it is decoded again, to the same pixels, from the bytes it came from when
// next asked for. A picture larger than the whole budget is decoded for each drawing and not kept.
// Pictures added without their bytes (made by drawing) cannot be made again and stay decoded while
// they are stored. A name is known from its add to its removal, with its size.
//
// A picture shown smaller than it is is drawn from a copy at the size it is shown (GetShownCopy),
// sampled from the picture exactly as drawing the picture itself samples it, so that it gives the
// same pixels: the full picture is decoded only while the copy is made (and let go again unless it
// was kept already), and a repaint blends the few hundred kilobytes shown instead of decoding
// megapixels. Copies are kept among the decoded pictures within the same budget, the least
// recently used let go first and made again when next drawn; regions showing a picture at the
// same size share its copy, and a picture's copies go with it.
//
// The files the pictures came from are held within a budget of their own in memory, 64 MiB unless
// set otherwise: beyond it the least recently used go to an unlinked file in the folder given by
// SetSpillFolder (a folder on disk: a file in memory would save nothing) and are read back from it
// when the picture is decoded again. Without a folder, or when the file cannot be made or written
// (a folder that may not be written, a full disk), they stay in memory, and that is logged once.
// Whatever the disk does, the files are held within bounds: 512 MiB in memory and in the spill
// file together, and 256 MiB in memory (which only a disk that refuses them lets them reach),
// unless set otherwise. Beyond either the pictures used least recently (added, drawn or asked for)
// that nothing shows go, as an unload would take them, each logged by name (a name once between two
// manifests, NoteManifest). A picture that went is no longer known, so the client fetches it whole
// again when a manifest names it.
//
// What is shown: every region whose fill names a picture holds a pin on that name (Pin) for as long
// as it lives, on whatever tab; a name with a pin is never dropped for the total, whatever the
// total says, and a picture sent again under it is kept as well.
//
// Threads: images arrive and go on the I/O thread; the window thread draws them. The cache hands
// out shared ownership of immutable images, bitmaps and files, so an image removed, replaced or let
// go for the budget while a painter holds it stays alive until the painter lets it go, and a file
// being read back keeps its place in the spill file. The lock is held only for map lookups and
// changes: no decoding, drawing, making of copies, freeing of pixels or files, no logging and no
// writing or reading of the spill file under it (the thread that adds a picture writes what goes to
// the file); only the pins' own lock is taken inside it. The entries' changing parts are guarded
// by the cache's lock, which each entry knows by reference.

#include "common/CriticalSection.h"
#include "common/SpillFile.h"
#include "window/Rectangle.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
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
    // first drawn or asked for.
    [[nodiscard]] EFileAdd AddImageFile(const std::wstring& name, std::shared_ptr<const std::string> file);
    // A picture made by drawing, kept decoded while it is stored. False, leaving the image with the
    // caller, for a null image or an empty name; false, freeing the new image, when the name is
    // present already; else true.
    bool AddImage(const std::wstring& name, std::unique_ptr<CGraphicImage>&& image);
    bool RemoveImage(const std::wstring& name);
    void RemoveAllImages();
    // The decoded picture, decoded now when it was not kept; null when the name is not present,
    // when its pixels do not decode (logged the first time), or when its file cannot be read back.
    std::shared_ptr<const CGraphicImage> GetImage(const std::wstring& name);
    // The image's 32-bit premultiplied bitmap at its own size (the decoded picture's pixels); null
    // when the name is not present.
    std::shared_ptr<const Platform::Bitmap> GetBitmap(const std::wstring& name);
    // The picture's width and height, without decoding it; false when the name is not present or
    // its pixels were found not to decode.
    bool GetImageSize(const std::wstring& name, std::int32_t* width, std::int32_t* height);
    // Whether the name's decoded picture is kept now, without marking it used.
    bool IsDecoded(const std::wstring& name);

    // How a copy samples its picture: as the regions draw pictures, each pixel the source pixel
    // under its centre (Platform::StretchBlt); or with the cubic filter of CGraphicImage::Draw,
    // which takes the whole picture (the source rectangle is then all of it).
    enum class EFilter
    {
        Nearest,
        Cubic,
    };
    // What a copy of a picture at the size it is shown holds: the source rectangle of the picture
    // (of the size given) stretched over a destination of width × height pixels by the filter, of
    // which the copy holds the part given (in the destination's own coordinates, (0, 0) its
    // top-left).
    struct CShownSize
    {
        EFilter filter = EFilter::Nearest;
        std::int32_t pictureWidth = 0;
        std::int32_t pictureHeight = 0;
        CRectangle source;
        std::int32_t width = 0;
        std::int32_t height = 0;
        CRectangle part;
        bool operator==(const CShownSize&) const = default;
    };
    // The copy of the name's picture at the shown size: kept, or made now from the decoded picture
    // (decoded for it and let go again unless it was kept already) and kept when the budget holds
    // it. Premultiplied pixels of the part's size. Null when the name is not present or no longer
    // of the size given, its pixels do not decode, the rectangles do not lie within the picture and
    // the destination, or memory is short.
    std::shared_ptr<const Platform::Bitmap> GetShownCopy(const std::wstring& name, const CShownSize& shown);
    // How many copies are kept now.
    std::size_t GetCopyCount();

    // A pin on the name (an empty one for an empty name); on the process-wide cache when one
    // exists, else an empty one.
    CPin Pin(const std::wstring& name);
    static CPin PinPicture(const std::wstring& name);
    bool IsPinned(const std::wstring& name);
    // A new manifest came: the pictures dropped from now on are logged again by name.
    void NoteManifest();

    // The budget of the decoded pictures in bytes; pictures beyond a new one go at once.
    void SetDecodedBudget(std::size_t bytes);
    std::size_t GetDecodedBudget();
    // What the decoded pictures and the copies the cache keeps hold now, and how many pictures.
    std::size_t GetDecodedBytes();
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
    struct CCopy;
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
        std::list<std::shared_ptr<const CGraphicImage>> images;
        std::vector<std::shared_ptr<const Platform::Bitmap>> copies;
        std::vector<std::shared_ptr<const std::string>> files;
        std::vector<std::shared_ptr<const CSpillFile::CPiece>> pieces;
    };

    // Names dropped and logged that are remembered between two manifests, at most.
    static constexpr std::size_t kDroppedNamesRemembered = 4096;

    CWixoImageCache();
    ~CWixoImageCache();

    // Under the lock. Lets decoded pictures go, least recently used first, until `bytes` more fit
    // the budget; `keep` is never let go. The pictures go into `released`, to be freed unlocked.
    void makeRoom(std::size_t bytes, const CImageEntry* keep, Released& released) REQUIRES(m_lock);
    void keepDecoded(CImageEntry& entry, std::shared_ptr<const CGraphicImage> image, Released& released)
        REQUIRES(m_lock);
    void forgetDecoded(CImageEntry& entry, Released& released) REQUIRES(m_lock);
    void markUsed(CImageEntry& entry) REQUIRES(m_lock);
    void markFileUsed(CImageEntry& entry) REQUIRES(m_lock);
    void forgetFile(CImageEntry& entry, Released& released) REQUIRES(m_lock);
    void forgetCopy(CImageEntry& entry, const CShownSize& shown, Released& released) REQUIRES(m_lock);
    void forgetCopies(CImageEntry& entry, Released& released) REQUIRES(m_lock);
    void keepCopy(CImageEntry& entry, const CShownSize& shown, std::shared_ptr<const Platform::Bitmap> pixels,
                  Released& released) REQUIRES(m_lock);
    // Marks the picture used for the files' total alone (drawn from a copy).
    void markInUse(CImageEntry& entry) REQUIRES(m_lock);
    // Takes the entry out of the map and out of every book; it goes into `removed`.
    void removeEntry(CImageEntry& entry, Released& released, std::vector<std::shared_ptr<CImageEntry>>& removed)
        REQUIRES(m_lock);
    // Drops the pictures used least recently that no pin holds, `keep` never, until the files fit
    // their bounds; the names to log go into `logged`.
    void dropBeyondTotal(const CImageEntry* keep, Released& released,
                         std::vector<std::shared_ptr<CImageEntry>>& dropped, std::vector<std::wstring>& logged)
        REQUIRES(m_lock);
    // Unlocked: adds a new entry under the name; false when the name is present already.
    bool insert(const std::wstring& name, const std::shared_ptr<CImageEntry>& entry);
    // Unlocked: notes that the entry's pixels do not decode, and logs it the first time.
    void noteUndecodable(const std::wstring& name, const std::shared_ptr<CImageEntry>& entry);
    // Unlocked: the entry's decoded picture, kept or decoded now (when `keep`, kept then if the
    // budget holds it and the entry is still stored); null as GetImage answers null.
    std::shared_ptr<const CGraphicImage> decode(const std::shared_ptr<CImageEntry>& entry, bool keep);
    // Unlocked: writes the files beyond the encoded budget to the spill file, the least recently
    // used first.
    void spillBeyondBudget();
    // Unlocked: frees what was let go, and hands the memory back when that was much.
    static void release(Released& released);

    // The pins' counts, under a lock of their own taken after the cache's.
    const std::shared_ptr<CPin::CBoard> m_pins;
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
    std::size_t m_encodedBytes GUARDED_BY(m_lock) = 0;
    std::size_t m_spillingBytes GUARDED_BY(m_lock) = 0; // of m_encodedBytes, being written out
    std::size_t m_spilledBytes GUARDED_BY(m_lock) = 0;
    std::size_t m_encodedBudget GUARDED_BY(m_lock) = kDefaultEncodedBudget;
    std::shared_ptr<CSpillFile> m_spillFile GUARDED_BY(m_lock);
    std::wstring m_spillFolder GUARDED_BY(m_lock);
    bool m_spillFailureLogged GUARDED_BY(m_lock) = false;
    bool m_readFailureLogged GUARDED_BY(m_lock) = false;
};

} // namespace MoxWixo
