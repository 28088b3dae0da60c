#pragma once
// The one place where a received command is taken apart by its type: one virtual Process per
// command message, each doing nothing and answering false here. The main window and the
// application derive from it and override the kinds they act on; a batch is expanded in order
// through the dispatch again, so a derived class sees every inner command as if it came alone.

#include "MoxWIXO/Command.pb.h"

namespace MoxWixo
{

// Batches inside batches deeper than this are refused whole, before any inner command runs: a
// server cannot drive the dispatch into unbounded recursion (the parser's own limit is higher).
inline constexpr int kMaxBatchNesting = 64;

class CCommandProcessor
{
public:
    virtual ~CCommandProcessor() = default;

    virtual bool Process(const Protobuf::UpdateClientInfoCommand&) { return false; }
    virtual bool Process(const Protobuf::RestartApplicationCommand&) { return false; }
    virtual bool Process(const Protobuf::ExternalProgramCommand&) { return false; }
    virtual bool Process(const Protobuf::UnloadImageCommand&) { return false; }
    virtual bool Process(const Protobuf::LoadImageCommand&) { return false; }
    virtual bool Process(const Protobuf::SetTabTextCommand&) { return false; }
    virtual bool Process(const Protobuf::NotifyTabCommand&) { return false; }
    virtual bool Process(const Protobuf::PlaySoundCommand&) { return false; }
    virtual bool Process(const Protobuf::KeyboardEventCommand&) { return false; }
    virtual bool Process(const Protobuf::MouseEventCommand&) { return false; }
    virtual bool Process(const Protobuf::NavigateWebBrowserCommand&) { return false; }
    virtual bool Process(const Protobuf::DeleteWebBrowserCommand&) { return false; }
    virtual bool Process(const Protobuf::CreateWebBrowserCommand&) { return false; }
    virtual bool Process(const Protobuf::ModifyElementsCommand&) { return false; }
    virtual bool Process(const Protobuf::ModifyElementCommand&) { return false; }
    virtual bool Process(const Protobuf::DeleteCompositorCommand&) { return false; }
    virtual bool Process(const Protobuf::CreateCompositorCommand&) { return false; }
    virtual bool Process(const Protobuf::ActivateTabCommand&) { return false; }
    virtual bool Process(const Protobuf::CreateWindowCommand&) { return false; }
    // Runs the dispatch on each inner command, first to last, and answers true; the inner
    // results are not looked at.
    virtual bool Process(const Protobuf::Command_Batch& batch);
    // Calls the operation of the command's type with its message (the message type's default
    // instance when the command lacks it) and answers its result; false for a type outside the
    // enumeration.
    virtual bool Process(const Protobuf::Command& command);

private:
    // How many batches deep the dispatch is now: the nesting is checked once, at the outermost
    // call, instead of again at every level.
    int m_batchDepth = 0;
};

// The deepest nesting of batches in a command (0 for a command that is not a batch), counted
// without recursion and stopping once it passes `limit`.
int BatchNestingDepth(const Protobuf::Command& command, int limit);

} // namespace MoxWixo
