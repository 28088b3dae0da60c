#include "MoxWIXO/Client/WixoClientState.h"

#include "MoxLogManager/LogTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{

using MoxWixo::CWixoClientState;
using S = MoxWixo::EWixoClientState;

const S kAll[] = {S::Stopped,   S::Connecting, S::Posting, S::Downloading,
                  S::Upgrading, S::Connected,  S::Waiting, S::Refused};

// Every move the client makes, and only those: a round of attempts from start to the open
// connection, its failures, a refusal and the stops.
TEST(CWixoClientState, TheTableHoldsTheClientsMovesAndNoOthers)
{
    const std::set<std::pair<S, S>> allowed = [] {
        // Upgrading to Downloading: the upgrade sent again on a new connection, after the list's steps.
        std::set<std::pair<S, S>> moves = {
            {S::Connecting, S::Posting},      {S::Connecting, S::Upgrading},  {S::Posting, S::Downloading},
            {S::Downloading, S::Downloading}, {S::Downloading, S::Upgrading}, {S::Upgrading, S::Connected},
            {S::Posting, S::Refused},         {S::Upgrading, S::Refused},     {S::Waiting, S::Waiting},
            {S::Upgrading, S::Downloading},
        };
        for (S from : kAll)
        {
            moves.insert({from, S::Stopped});
            moves.insert({from, S::Connecting});
        }
        for (S from : {S::Connecting, S::Posting, S::Downloading, S::Upgrading, S::Connected})
            moves.insert({from, S::Waiting});
        return moves;
    }();
    for (S from : kAll)
        for (S to : kAll)
            EXPECT_EQ(CWixoClientState::IsAllowed(from, to), allowed.count({from, to}) == 1)
                << static_cast<int>(from) << " -> " << static_cast<int>(to);
}

TEST(CWixoClientState, AMoveOutsideTheTableKeepsTheState)
{
    CWixoClientState state;
    EXPECT_EQ(state.Get(), S::Stopped);
    EXPECT_FALSE(state.Enter(S::Connected));
    EXPECT_EQ(state.Get(), S::Stopped);
    for (S step : {S::Connecting, S::Posting, S::Downloading, S::Upgrading, S::Connected, S::Waiting, S::Connecting})
        EXPECT_TRUE(state.Enter(step)) << static_cast<int>(step);
    EXPECT_FALSE(state.Enter(S::Refused)) << "a refusal answers a POST or an upgrade only";
    EXPECT_EQ(state.Get(), S::Connecting);
    EXPECT_TRUE(state.Enter(S::Posting));
    EXPECT_TRUE(state.Enter(S::Refused));
    EXPECT_FALSE(state.Enter(S::Waiting)) << "no attempt follows a refusal";
    EXPECT_TRUE(state.Enter(S::Stopped));
}

// The client's own moves go through Move. One the table refuses can only come from a fault in
// the client's steps: it keeps the state and is logged, and in the test builds it stops the
// process, so the test whose steps made it fails.
#if defined(MOX_THREAD_CHECKS)
TEST(CWixoClientStateDeathTest, AClientMoveTheTableRefusesAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            CWixoClientState state;
            for (S step : {S::Connecting, S::Posting, S::Refused, S::Connecting})
                state.Move(step);
            state.Move(S::Connected);
        },
        "State check failed: MoxWixo::CWixoClient::enterState: state change from Connecting to Connected refused by "
        "the state table");
}
#else
TEST(CWixoClientState, AClientMoveTheTableRefusesIsLoggedAndKeepsTheState)
{
    CLogRecorder log;
    CWixoClientState state;
    for (S step : {S::Connecting, S::Posting, S::Refused})
        state.Move(step);
    state.Move(S::Waiting);
    EXPECT_EQ(state.Get(), S::Refused);
    EXPECT_TRUE(log.WaitFor(L"State change from Refused to Waiting refused by the state table"));
    const std::vector<std::wstring> messages = log.Messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::wstring& m) { return m.find(L"refused") != std::wstring::npos; }),
              1); // the moves the table allows are not logged
}
#endif

} // namespace
