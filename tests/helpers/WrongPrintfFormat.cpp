// Compiled, never linked, by the test LogFormattedMessage.WrongFormatsDoNotCompile: each
// MOX_WRONG_FORMAT case must fail to compile with the error it names; case 0 must compile.

#include "MoxLogManager/LogFormattedMessage.h"

#include <string>

void LogCall()
{
    const std::wstring host = L"kitchen";
#if MOX_WRONG_FORMAT == 0
    MOX_LOG_FORMATTED(LogLevelCritical, L"%ls:%u", host.c_str(), 8080u);
#elif MOX_WRONG_FORMAT == 1
    MOX_LOG_FORMATTED(LogLevelCritical, L"%ls:%u", host.c_str());
#elif MOX_WRONG_FORMAT == 2
    MOX_LOG_FORMATTED(LogLevelCritical, L"%s:%u", host.c_str(), 8080u);
#elif MOX_WRONG_FORMAT == 3
    MOX_LOG_FORMATTED(LogLevelCritical, L"%ls", host);
#elif MOX_WRONG_FORMAT == 4
    MOX_LOG_FORMATTED(LogLevelCritical, L"%S", "narrow");
#elif MOX_WRONG_FORMAT == 5
    int written = 0;
    MOX_LOG_FORMATTED(LogLevelCritical, L"%n", &written);
#endif
}
