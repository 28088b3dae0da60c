#pragma once
// Where the DIB section's failure messages go: the graphics log callback of the window code.

#include <string>

void ReportDibFailure(const std::wstring& text);
