#pragma once
// MoxWixo::CLayoutChildList: a box's children, owned, in drawing and layout order.
//
// A server may give one box tens of thousands of children and then insert or delete them one at a
// time, each in a command of its own. A single array would shift every later child on each insert
// or delete, and a search by id would read every earlier one, so one command would cost the box's
// whole size. The children are kept instead in consecutive blocks of at most kMaxBlockChildren,
// each child knowing its block: inserting or removing one moves only the children of its block and
// the starts of the later blocks. Neighbouring blocks that have shrunk are merged, so a list holds
// at most about 4 N / kMaxBlockChildren blocks. Finding the first child with an id goes through an
// index from id to that child, made the first time a list of kIndexedChildren or more is searched
// and kept up to date from then on; until then, and for shorter lists, the children are read in
// order as before.
//
// Reading by index finds the block by the starts; reads in order, forwards or backwards (every
// walk of a tree reads so), find it at once next to the block of the read before. Single thread,
// the tree's own.

#include "MoxWIXO/Display/Layout/LayoutElement.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace MoxWixo
{

// One run of consecutive children of a list; never empty while in a list.
struct CLayoutChildBlock
{
    OwnedLayoutElements children;
    // The block's place among the list's blocks.
    std::size_t number = 0;
};

class CLayoutChildList
{
public:
    // Children one block holds at most; a block that grows past it is split in two halves, and
    // two neighbours that hold half of it or less together are merged.
    static constexpr std::size_t kMaxBlockChildren = 256;
    // Lists shorter than this are searched by id child by child, without an index.
    static constexpr std::size_t kIndexedChildren = 32;

    CLayoutChildList() = default;
    // Destroys the children first to last.
    ~CLayoutChildList();
    CLayoutChildList(const CLayoutChildList&) = delete;
    CLayoutChildList& operator=(const CLayoutChildList&) = delete;

    std::size_t Size() const { return m_size; }
    bool Empty() const { return m_size == 0; }
    // The child at `index`, which is below Size().
    CLayoutElement* At(std::size_t index) const;
    // Takes the child and puts it before the one at `index` (not above Size(); Size() appends).
    void Insert(std::size_t index, std::unique_ptr<CLayoutElement> child);
    // Takes a whole sequence, in its order, before the child at `index` (not above Size()).
    void InsertRange(std::size_t index, OwnedLayoutElements children);
    // Hands back a child of this list, the later children moving up one place.
    std::unique_ptr<CLayoutElement> Remove(CLayoutElement& child);
    // The place of a child of this list.
    std::size_t IndexOf(const CLayoutElement& child) const;
    // The first child with the id; null when none has it.
    CLayoutElement* FindFirst(std::int32_t id);
    // Every child, in order; the list is empty afterwards.
    OwnedLayoutElements TakeAll();
    // Destroys every child, first to last.
    void Clear();
    // Room for this many children, for a list about to be filled by appending.
    void Reserve(std::size_t count) { m_reserve = count; }

    // Calls visit(CLayoutElement&) for each child in order, from the one at `first` on. The visit
    // must not change the list.
    template <class Visit>
    void ForEach(Visit&& visit, std::size_t first = 0) const
    {
        if (first >= m_size)
            return;
        std::size_t block = blockOf(first);
        for (std::size_t offset = first - m_starts[block]; block < m_blocks.size(); ++block, offset = 0)
        {
            const OwnedLayoutElements& children = m_blocks[block]->children;
            for (; offset < children.size(); ++offset)
                visit(*children[offset]);
        }
    }

private:
    struct IdEntry
    {
        // The first child in order with the id.
        CLayoutElement* first = nullptr;
        std::size_t count = 0;
    };

    // The block holding the child at `index` (below Size()).
    std::size_t blockOf(std::size_t index) const;
    bool holds(std::size_t block, std::size_t index) const;
    CLayoutChildBlock& addBlock(std::size_t number);
    void eraseBlock(std::size_t number);
    void renumberFrom(std::size_t number);
    void shiftStartsAfter(std::size_t number, std::ptrdiff_t delta);
    void splitIfFull(std::size_t number);
    void mergeIfSmall(std::size_t number);
    // Moves every child of block `from` to the end of block `into` (its neighbour before it).
    void mergeInto(std::size_t into, std::size_t from);
    void rebuild(OwnedLayoutElements children);

    void indexInsert(CLayoutElement& child);
    void indexRemove(CLayoutElement& child, std::size_t block, std::size_t offset);
    bool precedes(const CLayoutElement& a, const CLayoutElement& b) const;
    static std::size_t offsetIn(const CLayoutChildBlock& block, const CLayoutElement& child);

    std::vector<std::unique_ptr<CLayoutChildBlock>> m_blocks;
    // The index of each block's first child.
    std::vector<std::size_t> m_starts;
    std::size_t m_size = 0;
    std::size_t m_reserve = 0;
    // The block of the last read by index, where a read in order looks first.
    mutable std::size_t m_lastBlock = 0;
    std::unique_ptr<std::unordered_map<std::int32_t, IdEntry>> m_ids;
};

} // namespace MoxWixo
