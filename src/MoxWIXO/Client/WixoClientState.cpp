#include "MoxWIXO/Client/WixoClientState.h"

#include "MoxWIXO/Client/WixoClientLog.h"

#include <cstdint>
#if defined(MOX_THREAD_CHECKS)
#include <cstdio>
#include <cstdlib>
#endif

namespace MoxWixo
{

namespace
{

constexpr std::uint32_t Bit(EWixoClientState state)
{
    return 1u << static_cast<unsigned>(state);
}

using S = EWixoClientState;
constexpr std::uint32_t kAny = Bit(S::Stopped) | Bit(S::Connecting) | Bit(S::Posting) | Bit(S::Downloading) |
                               Bit(S::Upgrading) | Bit(S::Connected) | Bit(S::Waiting) | Bit(S::Refused);

// For each state, the states it may be entered from, and by which step.
constexpr std::uint32_t EnteredFrom(EWixoClientState to)
{
    switch (to)
    {
    case S::Stopped:
        // Stop, from anywhere; a failure step that finds the client stopping.
        return kAny;
    case S::Connecting:
        // Start, guarded by the stopping flag rather than by the state: it may come while a Stop on
        // another thread still waits for the connection to wind down. The reconnect timer.
        return kAny;
    case S::Posting:
        // A connect without a kept WebSocket path.
        return Bit(S::Connecting);
    case S::Downloading:
        // The manifest read; each download done; an upgrade whose connection the server closed as
        // it went out, sent again on a new connection.
        return Bit(S::Posting) | Bit(S::Downloading) | Bit(S::Upgrading);
    case S::Upgrading:
        // A connect with a kept WebSocket path; the last download done.
        return Bit(S::Connecting) | Bit(S::Downloading);
    case S::Connected:
        // The upgrade answered.
        return Bit(S::Upgrading);
    case S::Waiting:
        // The failure step from every step of an attempt (and after a lost connection); a
        // reconnect whose socket cannot be made waits again.
        return Bit(S::Connecting) | Bit(S::Posting) | Bit(S::Downloading) | Bit(S::Upgrading) | Bit(S::Connected) |
               Bit(S::Waiting);
    case S::Refused:
        // A 403 answer to the POST or to the upgrade.
        return Bit(S::Posting) | Bit(S::Upgrading);
    }
    return 0;
}

} // namespace

bool CWixoClientState::IsAllowed(EWixoClientState from, EWixoClientState to)
{
    return (EnteredFrom(to) & Bit(from)) != 0;
}

bool CWixoClientState::Enter(EWixoClientState to)
{
    if (!IsAllowed(m_state, to))
        return false;
    m_state = to;
    return true;
}

void CWixoClientState::Move(EWixoClientState to)
{
    const EWixoClientState from = m_state;
    if (Enter(to))
        return;
    MOX_WIXO_CLIENT_LOG("enterState", LogLevelCritical, L"State change from %s to %s refused by the state table",
                        Name(from), Name(to));
#if defined(MOX_THREAD_CHECKS)
    std::fprintf(stderr,
                 "State check failed: MoxWixo::CWixoClient::enterState: state change from %s to %s refused "
                 "by the state table\n",
                 Name(from), Name(to));
    std::abort();
#endif
}

const char* CWixoClientState::Name(EWixoClientState state)
{
    switch (state)
    {
    case S::Stopped:
        return "Stopped";
    case S::Connecting:
        return "Connecting";
    case S::Posting:
        return "Posting";
    case S::Downloading:
        return "Downloading";
    case S::Upgrading:
        return "Upgrading";
    case S::Connected:
        return "Connected";
    case S::Waiting:
        return "Waiting";
    case S::Refused:
        return "Refused";
    }
    return "?";
}

} // namespace MoxWixo
