#include "window/DibSectionReport.h"

#include "window/GraphicsLog.h"

void ReportDibFailure(const std::wstring& text)
{
    ReportGraphicsText(text);
}
