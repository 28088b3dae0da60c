#pragma once
// Rectangles as the boxes of Boost.Geometry's R-tree, for the paint's indexes by position (the
// compositor's regions, the window's dirty rectangles). Included by their sources only: the tree's
// headers stay out of the headers that others include.

#include "window/Rectangle.h"

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/point.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <cstdint>

namespace MoxWixo::RectangleBoxes
{

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

// Sides in 64 bits: the tree takes differences of sides, which 32 bits may not hold.
using Point = bg::model::point<std::int64_t, 2, bg::cs::cartesian>;
using Box = bg::model::box<Point>;

// The closed box of the rectangle: boxes that only touch meet.
inline Box ToBox(const CRectangle& rectangle)
{
    return Box(Point(rectangle.left, rectangle.top), Point(rectangle.right, rectangle.bottom));
}

} // namespace MoxWixo::RectangleBoxes
