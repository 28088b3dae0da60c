#pragma once
// CDIBSection: the holder of one DIB section (DibBitmap.h) with a copy of its header and colour
// table. The main window's back buffer, the regions' images and the image cache's bitmaps are
// sections of 32 bits per pixel, whose pixels are a bitmap of our surface (GetBitmap). Beyond
// creation by size and depth the section reads and writes BMP files, copies other bitmaps,
// keeps its colour table, reads and writes single pixels at every depth and turns its picture.
//
// The pixel memory runs from the picture's top row down (GetBits, and the bitmap GetBitmap gives),
// as in every bitmap of our surface, and the header says so with a negative height. Everything
// else a section shows is as for the bottom-up sections of the Windows API: pixel coordinates
// count columns from the left and rows from the bottom (row 0 is the picture's bottom row), so
// the quarter turns turn the picture as they are named, and BMP files are written bottom-up.
// A section belongs to one thread at a time.

#include "platform/WindowMessages.h"
#include "window/DibBitmap.h"

#include <cstdint>
#include <memory>
#include <string>

class CByteBuffer;
class CPoint;
class CRectangle;
class CSize;
namespace Platform
{
class Bitmap;
class DeviceContext;
} // namespace Platform

class CDIBSection
{
public:
    CDIBSection();
    virtual ~CDIBSection();
    CDIBSection(const CDIBSection&) = delete;
    CDIBSection& operator=(const CDIBSection&) = delete;

    // Lets the bitmap go and zeroes every member.
    void Reset();
    // Replaces any bitmap with a new zeroed one of the size and depth (1, 4, 8, 16, 24 or 32 bits);
    // false, leaving the section empty, when the size or depth is refused or memory is short.
    bool Create(std::int32_t width, std::int32_t height, std::int32_t bitsPerPixel);
    // Hands the bitmap to the caller; the section is empty afterwards.
    DibHandle Detach();
    static std::int64_t GetRowLength(std::int64_t width, std::int64_t bitsPerPixel)
    {
        return DibRowLength(width, bitsPerPixel);
    }

    const DibHandle& GetHandle() const { return m_bitmap; }
    // The 32-bit pixels as a bitmap of our surface, for device contexts; null at other depths.
    const std::shared_ptr<Platform::Bitmap>& GetBitmap() const;
    const BitmapInfo& GetBitmapInfo() const { return m_info; }
    std::uint8_t* GetBits() const { return m_bits; }
    std::uint32_t GetColorUsage() const { return m_colorUsage; }
    std::uint32_t GetColorCount() const { return m_colorCount; }
    std::int32_t GetWidth() const { return m_info.bmiHeader.biWidth; }
    std::int32_t GetHeight() const; // rows, whatever the header's sign
    std::int32_t GetBitsPerPixel() const { return m_info.bmiHeader.biBitCount; }
    std::uint32_t GetImageSize() const { return m_info.bmiHeader.biSizeImage; }

    // BMP files. The device context is accepted for the callers' sake; DIBs need none.
    static DibHandle FromBMPFileBytes(const std::uint8_t* bytes, std::int64_t count, Platform::DeviceContext* dc);
    static DibHandle LoadBMPFile(const std::wstring& path, Platform::DeviceContext* dc);
    std::uint32_t GetBMPFileSize() const;
    bool WriteBMPFile(CByteBuffer& buffer) const;
    CByteBuffer* ToBMPFileBytes() const; // owned by the caller; null on failure

    // Making the section from other sources; each resets it first and leaves it empty on failure.
    // There are no bitmap resources in our executables: LoadBitmapResource always answers false.
    bool LoadBitmapResource(const std::wstring& name, void* module);
    bool CreateFromBitmapInfo(const BitmapInfo* info, const void* bits);
    bool CopyFrom(const CDIBSection* other);
    bool CreateFromBitmap(const DibHandle& bitmap);
    bool CreateFromBitmap(const std::shared_ptr<const Platform::Bitmap>& bitmap);

    // Captures: the section becomes a 32-bit picture of what the X server shows (opaque pixels);
    // failures are reported and leave the section empty. The screen's whole root window; the
    // window's own area (it must be mapped and on the screen; parts covered by other windows show
    // what covers them); or a rectangle of a device context: of its bitmap when it has one,
    // otherwise of the screen (a context of the screen has none). Parts of the rectangle beyond
    // the screen or the bitmap stay black.
    bool CaptureScreen();
    bool CaptureWindow(Platform::WindowHandle window);
    bool CaptureRectangle(Platform::DeviceContext* dc, const CRectangle& rectangle);

    // Drawing the section into a context: its pixels as they are at the point (32-bit pixels
    // keep their fourth byte; other depths become opaque colours), or stretched into the
    // rectangle of the size by the nearest pixel (the context's stretch mode becomes
    // COLORONCOLOR and stays so). False without pixels or without a bitmap in the context.
    bool DrawAt(Platform::DeviceContext* dc, const CPoint& point) const;
    bool DrawStretched(Platform::DeviceContext* dc, const CPoint& point, const CSize& size) const;

    // Colour table.
    bool SetColorTable(std::uint32_t count, const RgbQuad* entries);
    std::uint64_t GetBitmapInfo(Platform::DeviceContext* dc, const DibHandle& bitmap);
    RgbQuad GetColorTableEntry(std::uint32_t index) const;
    std::uint8_t GetNearestColorIndex(std::uint32_t rgb) const; // rgb 0x00RRGGBB
    static std::uint32_t SwapRedBlue(std::uint32_t color);

    // Pixels, rows counted from the bottom. Outside 0 ≤ x < width, 0 ≤ y < rows, or without
    // pixels, each does nothing, answers false or answers −1.
    bool IsInside(std::int32_t x, std::int32_t y) const;
    std::int32_t GetPixel(std::int32_t x, std::int32_t y) const;
    // Writes the value's low bits (as many as a pixel has), keeping the pixels that share its byte.
    void SetPixel(std::int32_t x, std::int32_t y, std::uint32_t value);
    // The blue, green and red bytes of a pixel of a section without colour table (24 or 32 bits);
    // null otherwise or outside.
    std::uint8_t* GetPixelAddress(std::int32_t x, std::int32_t y) const;
    void SetPixelColor(std::int32_t x, std::int32_t y, std::uint32_t colorRef); // 0x00BBGGRR
    void SetPixelRGB(std::int32_t x, std::int32_t y, std::uint32_t rgb);        // 0x00RRGGBB
    // The pixel's colour: its colour-table entry (zero for an index past the table) or its own
    // blue, green and red bytes; all zero outside or without pixels.
    RgbQuad GetRGBQuad(std::int32_t x, std::int32_t y) const;
    void Clear();

    // New sections owned by the caller; null without pixels. RotateLeft turns the picture a
    // quarter turn counter-clockwise, RotateRight clockwise.
    std::unique_ptr<CDIBSection> RotateLeft() const;
    std::unique_ptr<CDIBSection> RotateRight() const;
    std::unique_ptr<CDIBSection> Rotate180() const;

private:
    // Takes a new bitmap with its header and colour table.
    void Adopt(DibHandle bitmap);
    std::uint8_t* PixelRow(std::int32_t y) const;
    void SetPixelBgr(std::int32_t x, std::int32_t y, std::uint8_t blue, std::uint8_t green, std::uint8_t red);
    // A new section of the given size with this one's depth and colour table.
    std::unique_ptr<CDIBSection> MakeTurned(std::int32_t width, std::int32_t height) const;

    DibHandle m_bitmap;
    BitmapInfo m_info{};
    std::uint8_t* m_bits = nullptr;
    std::uint32_t m_colorUsage = 0; // always DIB_RGB_COLORS
    std::uint32_t m_colorCount = 0;
};
