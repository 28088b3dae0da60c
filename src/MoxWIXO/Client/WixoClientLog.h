#pragma once
// The WIXO client's parts log under the client's own step names ("MoxWixo::CWixoClient::" and the
// step), as they always have: the names readers of the station's log search for do not depend on
// which part of the client carries the step out.

#include "MoxLogManager/LogMessage.h"

#define MOX_WIXO_CLIENT_LOG(step, level, ...)                                                                          \
    do                                                                                                                 \
    {                                                                                                                  \
        if (::CLogCallGate::IsEnabled(level))                                                                          \
            ::LogMessage(__FILE__, __LINE__, "MoxWixo::CWixoClient::" step, (level), __VA_ARGS__);                     \
    } while (false)
