// Entry point of the display client: process entry, then the application object until the client
// closes.
#include "MoxDisplayClient/MoxDisplayClient.h"
#include "MoxDisplayClient/ProcessEntry.h"

#include <memory>

int main(int argc, char** argv)
{
    return RunProcessEntry(argc, argv, [](const CProcessStart& start) {
        auto application = std::make_shared<CMoxDisplayClient>(start);
        application->Run();
        return CApplicationResult{application, application->GetStartFailure()};
    });
}
