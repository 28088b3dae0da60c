/*
 * Turns each received command into a call on the overload for its message type. Batches are
 * expanded in order through the same dispatch, with the depth of the expansion tracked in
 * m_batchDepth. Before the outermost batch runs, a breadth-first walk counts how deeply batches
 * nest, and a batch past kMaxBatchNesting is refused before any inner command reaches an overload.
 */
#include "MoxWIXO/Display/Window/CommandProcessor.h"

#include "MoxLogManager/LogMessage.h"
#include "MoxWIXO/WixoCommands.h"

#include <utility>
#include <vector>

namespace MoxWixo
{

namespace
{

// Holds the dispatch's depth for the length of one batch.
class CDepthStep
{
public:
    // Raises the depth for one batch's expansion; the destructor lowers it again even if an inner
    // call leaves by an exception.
    explicit CDepthStep(int& depth) : m_depth(depth) { ++m_depth; }
    ~CDepthStep() { --m_depth; }
    CDepthStep(const CDepthStep&) = delete;
    CDepthStep& operator=(const CDepthStep&) = delete;

private:
    int& m_depth;
};

// Returns the number of levels that contain batches, at most limit + 1. A batch holding one batch
// holding a leaf gives 2: {outer}, then {inner}, then an empty level. Only inner commands typed
// BATCH that carry a batch are counted, the same rule the dispatch uses to reach the batch
// overload.
int BatchDepth(const Protobuf::Command_Batch& batch, int limit)
{
    // Walks the batches breadth first, one level at a time.
    std::vector<const Protobuf::Command_Batch*> level{&batch}, next;
    int depth = 0;
    // Stopping once the depth passes the limit bounds the walk. With 65 nested batches, the level
    // after depth 64 is still non-empty, the count goes to 65, and the walk ends.
    while (!level.empty() && depth <= limit)
    {
        ++depth;
        next.clear();
        for (const Protobuf::Command_Batch* current : level)
            for (const Protobuf::Command& inner : current->commands())
                if (inner.type() == Protobuf::Command_Type_BATCH && inner.has_batch())
                    next.push_back(&inner.batch());
        std::swap(level, next);
    }
    return depth;
}

bool RefuseDeepBatch(const Protobuf::Command_Batch& batch)
{
    if (BatchDepth(batch, kMaxBatchNesting) <= kMaxBatchNesting)
        return false;
    MOX_LOG(LogLevelCritical, L"Refusing a command batch nested more than %d levels deep", kMaxBatchNesting);
    return true;
}

} // namespace

int BatchNestingDepth(const Protobuf::Command& command, int limit)
{
    if (command.type() != Protobuf::Command_Type_BATCH || !command.has_batch())
        return 0;
    return BatchDepth(command.batch(), limit);
}

bool CCommandProcessor::Process(const Protobuf::Command_Batch& batch)
{
    // Only the outermost call walks the nesting; the inner batches were already counted by that
    // walk, so checking them again would repeat the work.
    if (m_batchDepth == 0 && RefuseDeepBatch(batch))
        return false;
    // Taken after the check and before the first inner command, so that nested batch calls see a
    // depth above 0 and skip the walk.
    CDepthStep step(m_batchDepth);
    for (const Protobuf::Command& inner : batch.commands())
        Process(inner);
    return true;
}

bool CCommandProcessor::Process(const Protobuf::Command& command)
{
    switch (command.type())
    {
// One case per command type, calling the overload for that type's message field; protobuf's
// accessor yields the default instance when the field is absent.
#define MOX_DISPATCH(TYPE, field, Message)                                                                             \
    case Protobuf::Command_Type_##TYPE:                                                                                \
        return Process(command.field());
        MOX_WIXO_COMMAND_TYPES(MOX_DISPATCH)
#undef MOX_DISPATCH
    default:
        // An enumeration value with no case.
        return false;
    }
}

} // namespace MoxWixo
