// Entry point of the display client: process entry, then the application object until the client
// closes.
#include "MoxDisplayClient/MoxDisplayClient.h"
#include "MoxDisplayClient/ProcessEntry.h"
#include "platform/Sanitizers.h"

#include <memory>

#if MOX_ADDRESS_SANITIZER
// A server's page brings GTK, WebKit and the libraries under them, built without frame pointers:
// with the fast unwinder a leak's stack ends in the first of them, too short to tell a library's
// own lasting allocations (scripts/lsan.supp) from anything else. Settings in ASAN_OPTIONS still
// win.
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
#endif

int main(int argc, char** argv)
{
    return RunProcessEntry(argc, argv, [](const CProcessStart& start) {
        auto application = std::make_shared<CMoxDisplayClient>(start);
        application->Run();
        return CApplicationResult{application, application->GetStartFailure()};
    });
}
