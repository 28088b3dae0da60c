// The command processor against commands that Python's protobuf runtime builds from the same
// .proto files (tests/peers/command_table_peer.py): each case names the operations a recording
// processor must see, in order, with the bytes of the message each one gets.

#include "MoxWIXO/Display/Window/CommandProcessor.h"
#include "MoxWIXO/WixoCommands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace MoxWixo;
namespace P = MoxWixo::Protobuf;

// Two lowercase digits per byte, high nibble first: byte 0x1F becomes "1f".
std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes)
        hex += {digits[c >> 4], digits[c & 15]};
    return hex;
}

std::string FromHex(const std::string& hex)
{
    std::string bytes;
    // Reads pairs of digits; an odd last digit is dropped.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Overrides every message's operation to record it. The using-declaration keeps the base's Command
// and batch overloads visible beside them.
class CRecordingProcessor : public CCommandProcessor
{
public:
    using CCommandProcessor::Process;
#define MOX_RECORD(TYPE, field, Message)                                                                               \
    bool Process(const P::Message& message) override                                                                   \
    {                                                                                                                  \
        return Handle(message, P::Command_Type_##TYPE);                                                                \
    }
    MOX_WIXO_COMMAND_TYPES(MOX_RECORD)
#undef MOX_RECORD

    std::vector<std::string> seen;

private:
    // Batches go on through the base's expansion; every other kind is recorded.
    bool Handle(const P::Command_Batch& batch, int)
    {
        // Forwarding to the base keeps the nesting check and the in-order expansion, so the inner
        // commands are recorded rather than the batch.
        return CCommandProcessor::Process(batch);
    }
    template <class Message>
    bool Handle(const Message& message, int type)
    {
        // Recorded as "type:hex"; a message with no fields set serializes to nothing, for example
        // "3:".
        seen.push_back(std::to_string(type) + ":" + Hex(message.SerializeAsString()));
        return true;
    }
};

struct Case
{
    std::string name;
    std::string command;
    std::vector<std::string> expected;
};

std::vector<Case> PeerCases()
{
    // The peer gets 120 seconds and is killed 5 seconds after that if it ignores the first signal.
    const std::string commandLine = "PYTHONPATH='" MOX_BINARY_DIR "/python' /usr/bin/timeout -k 5 120 "
                                    "/usr/bin/python3 '" MOX_SOURCE_DIR "/tests/peers/command_table_peer.py'";
    std::vector<Case> cases;
    FILE* peer = popen(commandLine.c_str(), "r");
    // A failed popen gives no cases, which the size check in the test then reports.
    if (!peer)
        return cases;
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, peer)) > 0;)
        text.append(buffer, n);
    // A non-zero exit status fails the test and prints what the peer wrote.
    EXPECT_EQ(pclose(peer), 0) << text;
    std::istringstream lines(text);
    // Each line is a name, the command's bytes in hex, then the expected records separated by
    // spaces.
    for (std::string row; std::getline(lines, row);)
    {
        std::istringstream words(row);
        Case c;
        std::string hex;
        words >> c.name >> hex;
        c.command = FromHex(hex);
        for (std::string e; words >> e;)
            c.expected.push_back(e);
        cases.push_back(std::move(c));
    }
    return cases;
}

TEST(CCommandProcessor, EveryPeerCommandReachesItsOperationWithItsMessage)
{
    const std::vector<Case> cases = PeerCases();
    ASSERT_GE(cases.size(), 40u); // every type twice and the batch cases
    for (const Case& c : cases)
    {
        P::Command command;
        ASSERT_TRUE(ParseCommand(c.command, command)) << c.name;
        CRecordingProcessor processor;
        // The answer is not checked; only the sequence of records is compared.
        processor.Process(command);
        EXPECT_EQ(processor.seen, c.expected) << c.name;
    }
}

// A processor that acts on the window's kinds only, as the main window does: the kinds it leaves
// to the base are ignored, and the batch still goes on in order and answers true.
class CWindowKindsProcessor : public CCommandProcessor
{
public:
    using CCommandProcessor::Process;
    bool Process(const P::CreateWindowCommand&) override { return Seen(P::Command_Type_CREATE_WINDOW); }
    bool Process(const P::CreateCompositorCommand&) override { return Seen(P::Command_Type_CREATE_COMPOSITOR); }
    bool Process(const P::ModifyElementCommand&) override { return Seen(P::Command_Type_MODIFY_ELEMENT); }
    bool Process(const P::SetTabTextCommand&) override { return Seen(P::Command_Type_SET_TAB_TEXT); }
    std::vector<int> seen;

private:
    bool Seen(int type)
    {
        seen.push_back(type);
        return true;
    }
};

TEST(CCommandProcessor, KindsADerivedProcessorLeavesAloneAreIgnoredInsideABatch)
{
    for (const Case& c : PeerCases())
    {
        if (c.name != "batch_in_order")
            continue;
        P::Command command;
        ASSERT_TRUE(ParseCommand(c.command, command));
        // CREATE_WINDOW, UPDATE_CLIENT_INFO, KEYBOARD_EVENT, MOUSE_EVENT, CREATE_COMPOSITOR.
        CWindowKindsProcessor processor;
        // True even though three inner kinds reach the base and answer false, because the batch
        // does not look at the inner results.
        EXPECT_TRUE(processor.Process(command));
        // SET_TAB_TEXT and MODIFY_ELEMENT are overridden but do not occur in this batch, so only
        // the two kinds present are recorded.
        EXPECT_EQ(processor.seen, (std::vector<int>{P::Command_Type_CREATE_WINDOW, P::Command_Type_CREATE_COMPOSITOR}));
        P::Command single;
        single.set_type(P::Command_Type_MOUSE_EVENT_COMMAND);
        // A kind this processor leaves to the base answers false when it comes alone.
        EXPECT_FALSE(processor.Process(single));
        return;
    }
    FAIL() << "the peer gave no batch_in_order case";
}

TEST(CCommandProcessor, TheBaseAnswersFalseForEveryKindAndTrueForABatch)
{
    CCommandProcessor base;
    P::Command command;
    // Each type in that range is set with no message, and the base's overload for it answers
    // false.
    for (int type = P::Command_Type_CREATE_WINDOW; type <= P::Command_Type_UPDATE_CLIENT_INFO; ++type)
    {
        command.set_type(P::Command_Type(type));
        EXPECT_FALSE(base.Process(command)) << type;
    }
    command.set_type(P::Command_Type_BATCH);
    // A BATCH command without its batch expands the empty default batch and answers true.
    EXPECT_TRUE(base.Process(command));
}

TEST(CCommandProcessor, ADeepBatchIsRefusedWholeAndTheProcessorStaysUsable)
{
    // Wraps a single SetTabText leaf in `depth` batches; at depth 0 the leaf itself is returned.
    auto nest = [](int depth) {
        P::Command command;
        SetCommand<P::SetTabTextCommand>(command)->set_text("leaf");
        for (int i = 0; i < depth; ++i)
        {
            P::Command wrapper;
            SetCommand<P::Command_Batch>(wrapper)->add_commands()->CopyFrom(command);
            command = std::move(wrapper);
        }
        return command;
    };
    CRecordingProcessor processor;
    // 65 levels is one past the limit, so nothing runs.
    EXPECT_FALSE(processor.Process(nest(65)));
    EXPECT_TRUE(processor.seen.empty());
    // The outermost batch given directly also starts at depth 0, so the walk runs there too.
    EXPECT_FALSE(processor.Process(nest(65).batch())); // the batch operation checks as well
    EXPECT_TRUE(processor.seen.empty());
    // Exactly the limit is accepted, and the one leaf is recorded.
    EXPECT_TRUE(processor.Process(nest(64)));
    EXPECT_EQ(processor.seen.size(), 1u);
    EXPECT_EQ(BatchNestingDepth(nest(64), kMaxBatchNesting), 64);
    // A command that is not a batch counts 0.
    EXPECT_EQ(BatchNestingDepth(nest(0), kMaxBatchNesting), 0);
}

} // namespace
