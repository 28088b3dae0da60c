// A hardware-diagnostics library for the keypad probe tests: GetPS2PortStatus answers the numbers
// of $MOX_PS2_ANSWERS ("0,0,4") in turn, the last one again once they run out, and counts its calls.
#include <cstdlib>
#include <cstring>

namespace
{
int g_calls = 0;
}

extern "C"
{
    __attribute__((visibility("default"))) int GetPS2PortStatus()
    {
        const char* answers = std::getenv("MOX_PS2_ANSWERS");
        int answer = 0;
        for (int i = 0; answers != nullptr && *answers != '\0' && i <= g_calls; ++i)
        {
            answer = std::atoi(answers);
            const char* comma = std::strchr(answers, ',');
            if (comma == nullptr)
                break;
            answers = comma + 1;
        }
        ++g_calls;
        return answer;
    }

    __attribute__((visibility("default"))) int MoxProbeCalls()
    {
        return g_calls;
    }
    __attribute__((visibility("default"))) void MoxProbeReset()
    {
        g_calls = 0;
    }
}
