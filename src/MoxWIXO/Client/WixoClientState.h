#pragma once
// Where the WIXO client stands in its round of attempts, and the one table of the moves between
// those states. Every change of the client's state goes through Enter, so the table is the whole
// list of transitions (no state change is logged).
//
// Threads: the owner (CWixoClient) holds it and calls it only under its own lock, from any thread.

namespace MoxWixo
{

enum class EWixoClientState
{
    Stopped,
    Connecting,  // a TCP connect is pending
    Posting,     // the client information is posted
    Downloading, // the installation, images and fonts are fetched
    Upgrading,   // the WebSocket upgrade is pending
    Connected,   // the WebSocket connection is open
    Waiting,     // the reconnect timer runs
    Refused,     // the server answered 403; no more attempts
};

class CWixoClientState
{
public:
    EWixoClientState Get() const { return m_state; }
    // Moves to `to` when the table allows it from the current state; false, and the state kept,
    // otherwise.
    bool Enter(EWixoClientState to);
    static bool IsAllowed(EWixoClientState from, EWixoClientState to);

private:
    EWixoClientState m_state = EWixoClientState::Stopped;
};

} // namespace MoxWixo
