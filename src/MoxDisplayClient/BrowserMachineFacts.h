#pragma once
// The machine as the embedded browsers' headers describe it, taken from the machine record: the
// display shows pages but knows nothing of the machine, so the application hands it these facts.

#include "MoxWIXO/Display/Window/WebBrowserWindow.h"

class CMachineInformation;

MoxWixo::CWebBrowserWindow::CMachineFacts GetBrowserMachineFacts(const CMachineInformation& machine);
