#include "window/DibSectionReport.h"

// The window base's graphics log callback is not on this branch yet; until it is, the messages
// show only in the results, as every other failure of the section does.
void ReportDibFailure(const std::wstring&)
{
}
