// The element commands of a command, batches expanded, applied to one compositor, as the main
// window applies them. Header only, for the tests, fuzz targets and benchmarks that drive a
// compositor without a window.
#pragma once

#include "MoxWIXO/Display/Regions/Compositor.h"
#include "MoxWIXO/Display/Regions/CompositorCommands.h"
#include "MoxWIXO/Display/Window/CommandProcessor.h"

namespace MoxWixo::Testing
{

class CElementCommands : public CCommandProcessor
{
public:
    explicit CElementCommands(CCompositor& compositor) : m_compositor(compositor) {}
    using CCommandProcessor::Process;
    bool Process(const Protobuf::ModifyElementCommand& command) override
    {
        ApplyModifyElement(m_compositor, command);
        return true;
    }
    bool Process(const Protobuf::ModifyElementsCommand& command) override
    {
        ApplyModifyElements(m_compositor, command);
        return true;
    }

private:
    CCompositor& m_compositor;
};

} // namespace MoxWixo::Testing
