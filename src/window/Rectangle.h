#pragma once
// The three geometry values of the display code: CRectangle (left, top, right, bottom, laid out
// like a Win32 RECT), CPoint and CSize. They hold design coordinates in layout and invalidation
// and device pixels where the window paints. Values from the display server can be anything, so
// every sum is formed in 64 bits and saturated to 32 instead of wrapping.

#include "common/Saturate.h"
#include "platform/Window.h"

#include <cstdint>

class CPoint
{
public:
    constexpr CPoint() = default;
    constexpr CPoint(std::int32_t x, std::int32_t y) : x(x), y(y) {}

    constexpr std::int32_t GetX() const { return x; }
    constexpr std::int32_t GetY() const { return y; }
    constexpr void SetX(std::int32_t value) { x = value; }
    constexpr void SetY(std::int32_t value) { y = value; }
    constexpr void Set(std::int32_t newX, std::int32_t newY) { x = newX, y = newY; }
    constexpr void Offset(std::int32_t dx, std::int32_t dy) { x = SaturatedAdd(x, dx), y = SaturatedAdd(y, dy); }
    constexpr void Offset(const CPoint& by) { Offset(by.x, by.y); }
    constexpr CPoint operator-() const
    {
        return CPoint(SaturateToInt32(-std::int64_t(x)), SaturateToInt32(-std::int64_t(y)));
    }
    friend constexpr bool operator==(const CPoint&, const CPoint&) = default;

    std::int32_t x = 0;
    std::int32_t y = 0;
};

class CSize
{
public:
    constexpr CSize() = default;
    constexpr CSize(std::int32_t width, std::int32_t height) : width(width), height(height) {}

    constexpr std::int32_t GetWidth() const { return width; }
    constexpr std::int32_t GetHeight() const { return height; }
    constexpr void SetWidth(std::int32_t value) { width = value; }
    constexpr void SetHeight(std::int32_t value) { height = value; }
    constexpr void Set(std::int32_t newWidth, std::int32_t newHeight) { width = newWidth, height = newHeight; }
    friend constexpr bool operator==(const CSize&, const CSize&) = default;

    std::int32_t width = 0;
    std::int32_t height = 0;
};

class CRectangle
{
public:
    constexpr CRectangle() = default;
    // From a position and a size: right = x + width, bottom = y + height.
    constexpr CRectangle(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height)
        : left(x), top(y), right(SaturatedAdd(x, width)), bottom(SaturatedAdd(y, height))
    {}
    constexpr CRectangle(std::int32_t x, std::int32_t y, const CSize& size) : CRectangle(x, y, size.width, size.height)
    {}
    constexpr CRectangle(const CPoint& location, const CSize& size)
        : CRectangle(location.x, location.y, size.width, size.height)
    {}
    // From the four sides as they stand (a RECT).
    static constexpr CRectangle FromSides(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom)
    {
        CRectangle r;
        r.left = left, r.top = top, r.right = right, r.bottom = bottom;
        return r;
    }
    static constexpr CRectangle FromRect(const Platform::Rect& rect)
    {
        return FromSides(rect.left, rect.top, rect.right, rect.bottom);
    }
    constexpr Platform::Rect ToRect() const { return Platform::Rect{left, top, right, bottom}; }

    constexpr std::int32_t GetLeft() const { return left; }
    constexpr std::int32_t GetTop() const { return top; }
    constexpr std::int32_t GetRight() const { return right; }
    constexpr std::int32_t GetBottom() const { return bottom; }
    constexpr std::int32_t GetX() const { return left; }
    constexpr std::int32_t GetY() const { return top; }
    constexpr std::int32_t GetWidth() const { return SaturatedSubtract(right, left); }
    constexpr std::int32_t GetHeight() const { return SaturatedSubtract(bottom, top); }
    constexpr CPoint GetLocation() const { return CPoint(left, top); }
    constexpr CSize GetSize() const { return CSize(GetWidth(), GetHeight()); }
    constexpr bool IsAllZero() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    // Whether it holds a pixel: width and height above 0.
    constexpr bool HasArea() const { return GetWidth() > 0 && GetHeight() > 0; }

    // Moving a side keeps the width or height; setting a size moves right or bottom.
    constexpr void SetX(std::int32_t x)
    {
        const std::int32_t width = GetWidth();
        left = x, right = SaturatedAdd(x, width);
    }
    constexpr void SetY(std::int32_t y)
    {
        const std::int32_t height = GetHeight();
        top = y, bottom = SaturatedAdd(y, height);
    }
    constexpr void SetWidth(std::int32_t width) { right = SaturatedAdd(left, width); }
    constexpr void SetHeight(std::int32_t height) { bottom = SaturatedAdd(top, height); }
    constexpr void SetLocation(const CPoint& location)
    {
        SetX(location.x);
        SetY(location.y);
    }
    constexpr void SetSize(const CSize& size)
    {
        SetWidth(size.width);
        SetHeight(size.height);
    }
    constexpr void Set(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height)
    {
        *this = CRectangle(x, y, width, height);
    }

    // The smallest rectangle holding both; an all-zero rectangle counts as nothing.
    constexpr void Union(const CRectangle& other)
    {
        if (other.IsAllZero())
            return;
        if (IsAllZero())
        {
            *this = other;
            return;
        }
        left = left < other.left ? left : other.left;
        top = top < other.top ? top : other.top;
        right = right > other.right ? right : other.right;
        bottom = bottom > other.bottom ? bottom : other.bottom;
    }
    // The common part; rectangles that only touch give a part of zero width or height, and
    // rectangles apart give all zero.
    constexpr void Intersect(const CRectangle& other)
    {
        if (other.right >= left && right >= other.left && other.bottom >= top && bottom >= other.top)
        {
            left = left > other.left ? left : other.left;
            top = top > other.top ? top : other.top;
            right = right < other.right ? right : other.right;
            bottom = bottom < other.bottom ? bottom : other.bottom;
        }
        else
        {
            *this = CRectangle();
        }
    }
    constexpr bool Intersects(const CRectangle& other) const
    {
        CRectangle common = *this;
        common.Intersect(other);
        return !common.IsAllZero();
    }
    // The right and bottom edges count as inside.
    constexpr bool Contains(std::int32_t x, std::int32_t y) const
    {
        return left <= x && x <= right && top <= y && y <= bottom;
    }
    constexpr bool Contains(const CPoint& point) const { return Contains(point.x, point.y); }
    constexpr bool Contains(const CRectangle& other) const
    {
        return Contains(other.left, other.top) && Contains(other.right, other.bottom);
    }
    constexpr void Offset(std::int32_t dx, std::int32_t dy)
    {
        left = SaturatedAdd(left, dx), right = SaturatedAdd(right, dx);
        top = SaturatedAdd(top, dy), bottom = SaturatedAdd(bottom, dy);
    }
    // A rectangle of this one's size centred in the outer one, its left and top clamped at 0.
    constexpr CRectangle CenteredIn(const CRectangle& outer) const
    {
        std::int64_t x = outer.left + (std::int64_t(outer.GetWidth()) - GetWidth()) / 2;
        std::int64_t y = outer.top + (std::int64_t(outer.GetHeight()) - GetHeight()) / 2;
        return CRectangle(SaturateToInt32(x < 0 ? 0 : x), SaturateToInt32(y < 0 ? 0 : y), GetWidth(), GetHeight());
    }

    friend constexpr bool operator==(const CRectangle&, const CRectangle&) = default;

    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};
