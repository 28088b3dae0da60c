#pragma once
// Where the WIXO client stands in its round of attempts, and the one table of the moves between
// those states. Every change of the client's state goes through Move, so the table is the whole
// list of transitions. A change is not logged; one the table refuses is, since only a fault in
// the client's steps can ask for it, and in the checked builds it aborts.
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
    [[nodiscard]] bool Enter(EWixoClientState to);
    // The client's own moves: as Enter, and a move the table refuses keeps the state, is logged
    // ("State change from <state> to <state> refused by the state table") and, in the checked
    // builds (MOX_THREAD_CHECKS: plain, sanitizer, ThreadSanitizer), aborts with the same words.
    void Move(EWixoClientState to);
    static bool IsAllowed(EWixoClientState from, EWixoClientState to);
    // The state's name as it is spelled here ("Connecting").
    static const char* Name(EWixoClientState state);

private:
    EWixoClientState m_state = EWixoClientState::Stopped;
};

} // namespace MoxWixo
