/*
 * Holds an element's owned children as one ordered sequence cut into blocks of at most
 * kMaxBlockChildren, with m_starts holding each block's first index, so an insert or remove moves
 * only one block's children and shifts the later starts. Each child points back to its block
 * through m_childBlock, and each block knows its number, so IndexOf, Remove and precedes find a
 * child's place without scanning the whole list. blockOf caches the last block it found, so
 * walking by index mostly checks that block or a neighbour. An id index is built by FindFirst once
 * the list holds kIndexedChildren or more, kept current by Insert and Remove, and dropped by Clear
 * and TakeAll.
 */
#include "MoxWIXO/Display/Layout/LayoutChildList.h"

#include <algorithm>
#include <cassert>
#include <iterator>

namespace MoxWixo
{

// Clearing here destroys the children in order, first to last.
CLayoutChildList::~CLayoutChildList()
{
    Clear();
}

// Every child is reset before the blocks go, so each child is destroyed while the list's structure
// is still whole; the id index is dropped along with them.
void CLayoutChildList::Clear()
{
    // First to last, as the box promises; a child's destruction never reaches back into this list.
    for (std::unique_ptr<CLayoutChildBlock>& block : m_blocks)
        for (std::unique_ptr<CLayoutElement>& child : block->children)
            child.reset();
    m_blocks.clear();
    m_starts.clear();
    m_size = 0;
    m_lastBlock = 0;
    m_ids.reset();
}

bool CLayoutChildList::holds(std::size_t block, std::size_t index) const
{
    // The first test must come first: it keeps the unsigned subtraction from wrapping for an index
    // before the block's start.
    return index >= m_starts[block] && index - m_starts[block] < m_blocks[block]->children.size();
}

std::size_t CLayoutChildList::blockOf(std::size_t index) const
{
    const std::size_t count = m_blocks.size();
    // With a single block every valid index lies in it, so no search is needed.
    if (count == 1)
        return 0;
    // The cached block may be gone after blocks were erased or merged, so it is clamped to the
    // last existing block.
    std::size_t block = std::min(m_lastBlock, count - 1);
    if (!holds(block, index))
    {
        if (block + 1 < count && holds(block + 1, index))
            ++block;
        else if (block > 0 && holds(block - 1, index))
            --block;
        else
            block = std::size_t(std::upper_bound(m_starts.begin(), m_starts.end(), index) - m_starts.begin()) - 1;
    }
    // Cached for the next lookup, so consecutive indexes hit this block or its neighbour.
    m_lastBlock = block;
    return block;
}

CLayoutElement* CLayoutChildList::At(std::size_t index) const
{
    assert(index < m_size);
    const std::size_t block = blockOf(index);
    return m_blocks[block]->children[index - m_starts[block]].get();
}

CLayoutChildBlock& CLayoutChildList::addBlock(std::size_t number)
{
    auto block = std::make_unique<CLayoutChildBlock>();
    if (m_reserve > m_size)
        block->children.reserve(std::min(m_reserve - m_size, kMaxBlockChildren));
    // The new, empty block takes the start of the block it displaces, or m_size at the end, so
    // m_starts stays non-decreasing.
    const std::size_t start = number < m_starts.size() ? m_starts[number] : m_size;
    m_blocks.insert(m_blocks.begin() + std::ptrdiff_t(number), std::move(block));
    m_starts.insert(m_starts.begin() + std::ptrdiff_t(number), start);
    // Every block from here on moves up one place, so the stored numbers are rewritten.
    renumberFrom(number);
    return *m_blocks[number];
}

// Starts are not shifted: callers erase only blocks that are empty or whose children were moved
// into the block before.
void CLayoutChildList::eraseBlock(std::size_t number)
{
    m_blocks.erase(m_blocks.begin() + std::ptrdiff_t(number));
    m_starts.erase(m_starts.begin() + std::ptrdiff_t(number));
    renumberFrom(number);
}

void CLayoutChildList::renumberFrom(std::size_t number)
{
    for (std::size_t i = number; i < m_blocks.size(); ++i)
        m_blocks[i]->number = i;
}

void CLayoutChildList::shiftStartsAfter(std::size_t number, std::ptrdiff_t delta)
{
    // Only blocks after the given one shift; that block's own start is unchanged by an insert or
    // remove inside it.
    for (std::size_t i = number + 1; i < m_starts.size(); ++i)
        m_starts[i] = std::size_t(std::ptrdiff_t(m_starts[i]) + delta);
}

void CLayoutChildList::Insert(std::size_t index, std::unique_ptr<CLayoutElement> child)
{
    // The child must not belong to any list yet, and the index may be one past the end, meaning
    // append.
    assert(child != nullptr && child->m_childBlock == nullptr && index <= m_size);
    std::size_t number;
    std::size_t offset;
    // An index equal to m_size lies in no block, so blockOf cannot find it and appending is
    // handled here.
    if (index == m_size)
    {
        // Appending fills the last block and then starts a new one, so a list built by appending
        // is made of full blocks.
        if (m_blocks.empty() || m_blocks.back()->children.size() >= kMaxBlockChildren)
            addBlock(m_blocks.size());
        number = m_blocks.size() - 1;
        offset = m_blocks.back()->children.size();
    }
    else
    {
        number = blockOf(index);
        offset = index - m_starts[number];
    }
    CLayoutChildBlock& block = *m_blocks[number];
    // The back-pointer is set before the insert; splitIfFull may move the child and repoint it.
    child->m_childBlock = &block;
    // A reference is kept because the unique_ptr is moved into the block on the next line.
    CLayoutElement& taken = *child;
    block.children.insert(block.children.begin() + std::ptrdiff_t(offset), std::move(child));
    ++m_size;
    // Later starts must count the new child before a split copies this block's start into the new
    // block.
    shiftStartsAfter(number, 1);
    splitIfFull(number);
    // The index is updated last, so precedes sees the final block numbers and offsets.
    if (m_ids != nullptr)
        indexInsert(taken);
}

void CLayoutChildList::splitIfFull(std::size_t number)
{
    CLayoutChildBlock& block = *m_blocks[number];
    // A block may hold kMaxBlockChildren, and goes one over only briefly before this split.
    if (block.children.size() <= kMaxBlockChildren)
        return;
    // The first half stays and the rest moves: a block of 9 keeps 4 and moves 5.
    const std::size_t keep = block.children.size() / 2;
    // The new block's start is this one's start plus what it keeps; addBlock reads m_starts at the
    // place it inserts, so the start is set after.
    CLayoutChildBlock& next = addBlock(number + 1);
    m_starts[number + 1] = m_starts[number] + keep;
    CLayoutChildBlock& first = *m_blocks[number];
    next.children.assign(std::make_move_iterator(first.children.begin() + std::ptrdiff_t(keep)),
                         std::make_move_iterator(first.children.end()));
    // Drops the moved-from empty pointers left at the end of the first block.
    first.children.resize(keep);
    for (std::unique_ptr<CLayoutElement>& moved : next.children)
        moved->m_childBlock = &next;
}

std::size_t CLayoutChildList::offsetIn(const CLayoutChildBlock& block, const CLayoutElement& child)
{
    // A linear scan, but only within one block, which is at most kMaxBlockChildren long.
    auto found = std::find_if(block.children.begin(), block.children.end(),
                              [&child](const std::unique_ptr<CLayoutElement>& c) { return c.get() == &child; });
    assert(found != block.children.end());
    return std::size_t(found - block.children.begin());
}

std::unique_ptr<CLayoutElement> CLayoutChildList::Remove(CLayoutElement& child)
{
    CLayoutChildBlock* block = child.m_childBlock;
    assert(block != nullptr && block->number < m_blocks.size() && m_blocks[block->number].get() == block);
    const std::size_t number = block->number;
    const std::size_t offset = offsetIn(*block, child);
    // The index is updated while the child is still in place, so the search for the next child
    // with its id starts right after it.
    if (m_ids != nullptr)
        indexRemove(child, number, offset);
    std::unique_ptr<CLayoutElement> removed = std::move(block->children[offset]);
    block->children.erase(block->children.begin() + std::ptrdiff_t(offset));
    removed->m_childBlock = nullptr;
    --m_size;
    shiftStartsAfter(number, -1);
    // An empty block is erased at once; otherwise it may merge with a neighbour.
    if (block->children.empty())
        eraseBlock(number);
    else
        mergeIfSmall(number);
    return removed;
}

void CLayoutChildList::mergeIfSmall(std::size_t number)
{
    const std::size_t size = m_blocks[number]->children.size();
    constexpr std::size_t kMergedAtMost = kMaxBlockChildren / 2;
    // Merging happens only when both blocks together fit in half a block, so the merged block
    // still has room for inserts; the block before is tried first.
    if (number > 0 && m_blocks[number - 1]->children.size() + size <= kMergedAtMost)
        mergeInto(number - 1, number);
    else if (number + 1 < m_blocks.size() && m_blocks[number + 1]->children.size() + size <= kMergedAtMost)
        mergeInto(number, number + 1);
}

void CLayoutChildList::mergeInto(std::size_t into, std::size_t from)
{
    // Callers always merge a block into the one just before it, so appending keeps the children in
    // order.
    CLayoutChildBlock& target = *m_blocks[into];
    for (std::unique_ptr<CLayoutElement>& moved : m_blocks[from]->children)
    {
        moved->m_childBlock = &target;
        target.children.push_back(std::move(moved));
    }
    eraseBlock(from);
}

void CLayoutChildList::InsertRange(std::size_t index, OwnedLayoutElements children)
{
    assert(index <= m_size);
    if (children.empty())
        return;
    // The whole list is taken apart and rebuilt into full blocks, which also drops the id index
    // until FindFirst builds it again.
    OwnedLayoutElements all = TakeAll();
    all.insert(all.begin() + std::ptrdiff_t(index), std::make_move_iterator(children.begin()),
               std::make_move_iterator(children.end()));
    rebuild(std::move(all));
}

void CLayoutChildList::rebuild(OwnedLayoutElements children)
{
    // Assumes an empty list, as after TakeAll; every block is full except possibly the last, so
    // each block starts at a multiple of kMaxBlockChildren.
    for (std::size_t begin = 0; begin < children.size(); begin += kMaxBlockChildren)
    {
        const std::size_t end = std::min(children.size(), begin + kMaxBlockChildren);
        auto block = std::make_unique<CLayoutChildBlock>();
        block->number = m_blocks.size();
        block->children.reserve(end - begin);
        for (std::size_t i = begin; i < end; ++i)
        {
            // A child still owned by another block must not be adopted.
            assert(children[i]->m_childBlock == nullptr);
            children[i]->m_childBlock = block.get();
            block->children.push_back(std::move(children[i]));
        }
        m_starts.push_back(begin);
        m_blocks.push_back(std::move(block));
    }
    m_size = children.size();
}

OwnedLayoutElements CLayoutChildList::TakeAll()
{
    OwnedLayoutElements all;
    all.reserve(m_size);
    for (std::unique_ptr<CLayoutChildBlock>& block : m_blocks)
        for (std::unique_ptr<CLayoutElement>& child : block->children)
        {
            // Back-pointers are cleared so the children can be inserted into a list again.
            child->m_childBlock = nullptr;
            all.push_back(std::move(child));
        }
    m_blocks.clear();
    m_starts.clear();
    m_size = 0;
    m_lastBlock = 0;
    m_ids.reset();
    return all;
}

std::size_t CLayoutChildList::IndexOf(const CLayoutElement& child) const
{
    const CLayoutChildBlock& block = *child.m_childBlock;
    assert(block.number < m_blocks.size() && m_blocks[block.number].get() == &block);
    // A child's index is its block's start plus its offset within the block.
    return m_starts[block.number] + offsetIn(block, child);
}

CLayoutElement* CLayoutChildList::FindFirst(std::int32_t id)
{
    if (m_ids == nullptr)
    {
        // Below kIndexedChildren a scan is used; from that size on the index is built once and
        // then kept current.
        if (m_size < kIndexedChildren)
        {
            for (const std::unique_ptr<CLayoutChildBlock>& block : m_blocks)
                for (const std::unique_ptr<CLayoutElement>& child : block->children)
                    if (child->GetId() == id)
                        return child.get();
            return nullptr;
        }
        // Read in order, so each id's entry names its first child.
        m_ids = std::make_unique<std::unordered_map<std::int32_t, IdEntry>>();
        m_ids->reserve(m_size);
        ForEach([this](CLayoutElement& child) {
            IdEntry& entry = (*m_ids)[child.GetId()];
            // count tracks how many children share the id, and only the first one seen becomes the
            // entry.
            if (entry.count++ == 0)
                entry.first = &child;
        });
    }
    auto found = m_ids->find(id);
    return found == m_ids->end() ? nullptr : found->second.first;
}

bool CLayoutChildList::precedes(const CLayoutElement& a, const CLayoutElement& b) const
{
    const CLayoutChildBlock& blockA = *a.m_childBlock;
    const CLayoutChildBlock& blockB = *b.m_childBlock;
    // Different blocks compare by block number; within one block by offset.
    if (blockA.number != blockB.number)
        return blockA.number < blockB.number;
    return offsetIn(blockA, a) < offsetIn(blockB, b);
}

void CLayoutChildList::indexInsert(CLayoutElement& child)
{
    IdEntry& entry = (*m_ids)[child.GetId()];
    // Only children sharing an id are ever compared.
    if (entry.count++ == 0 || precedes(child, *entry.first))
        entry.first = &child;
}

void CLayoutChildList::indexRemove(CLayoutElement& child, std::size_t block, std::size_t offset)
{
    auto found = m_ids->find(child.GetId());
    assert(found != m_ids->end());
    IdEntry& entry = found->second;
    // The last child with this id removes the whole entry.
    if (--entry.count == 0)
    {
        m_ids->erase(found);
        return;
    }
    // Removing a child that is not the id's first leaves the entry's first unchanged.
    if (entry.first != &child)
        return;
    // The first of several with the id goes: the next one with it follows it in order (the search
    // reads only as far as that one).
    ++offset;
    // The search resumes just after the removed child and reads each later block from offset 0.
    for (; block < m_blocks.size(); ++block, offset = 0)
    {
        const OwnedLayoutElements& children = m_blocks[block]->children;
        for (; offset < children.size(); ++offset)
            if (children[offset]->GetId() == child.GetId())
            {
                entry.first = children[offset].get();
                return;
            }
    }
    assert(false && "an id counted twice has a second child");
}

} // namespace MoxWixo
