/*
 * Reads and writes the client's settings record as XML, and turns the record into the main
 * window's rectangle. LoadFile walks the root, DetailData, LogLevel, Window and Mode in that
 * order. It logs and stops at the first item that is missing or malformed, and it returns before
 * Size and Position when the mode is Full. SaveFile always builds the whole tree from the fields.
 * LoadOrWriteDefaults and SaveOrLogFailure wrap these two for the application and share
 * m_loggedSaveFailures, the errno values already reported; SetDefaults carries that list across
 * its reset, so each reason is logged once per record.
 */
#include "MoxDisplayClient/XmlMoxDisplayClient.h"

#include "MoxDisplayClient/XmlFileElements.h"
#include "MoxLogManager/LogMessage.h"
#include "common/StringUtils.h"
#include "common/XmlDocument.h"
#include "common/XmlValues.h"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace
{

// "a<delimiter>b" with both parts read as integers (leading blanks skipped, trailing characters
// ignored); a text with more or fewer parts fails.
bool ReadIntegerPair(const std::wstring& text, wchar_t delimiter, std::int32_t& first, std::int32_t& second)
{
    std::vector<std::wstring> parts;
    SplitString(text, delimiter, parts, false);
    std::int32_t a = 0;
    std::int32_t b = 0;
    // Both numbers are parsed into locals first, so on any failure first and second keep their old
    // values. "800x600x1" fails on the part count, and "2147483648x600" fails because its first
    // part does not fit 32 bits.
    if (parts.size() != 2 || !WStringToInt(parts[0], a) || !WStringToInt(parts[1], b))
        return false;
    first = a;
    second = b;
    return true;
}

const wchar_t* ModeText(std::int32_t mode)
{
    switch (mode)
    {
    case kWindowModeWindowed:
        return L"Windowed";
    case kWindowModeFull:
        return L"Full";
    default:
        // Mode 0 and any other value are written as an empty Mode, which LoadFile matches to
        // neither name and so reads back as mode 0.
        return L"";
    }
}

std::int32_t AtLeastOne(std::int32_t side)
{
    return side < 1 ? 1 : side;
}

} // namespace

std::wstring SettingsLogLevelText(std::uint32_t mask)
{
    // All and None keep their own names; any other mask loses the Redundancy and Verbose bits
    // before it is named.
    if (mask == LogLevelAll || mask == LogLevelNone)
        return LogLevelsToString(mask);
    const std::uint32_t written = mask & ~static_cast<std::uint32_t>(LogLevelRedundancy | LogLevelVerbose);
    // A mask of only those bits leaves nothing and gives an empty text, not "None". For example,
    // 0x40000002 (General|Verbose) is written "General", and 0x80 is written empty.
    return written == LogLevelNone ? std::wstring() : LogLevelsToString(written);
}

bool CXmlMoxDisplayClient::LoadFile(const std::wstring& path)
{
    TiXmlDocument document;
    if (!LoadXmlFile(document, path.c_str()))
    {
        MOX_LOG(LogLevelCritical, L"Failed to load %s", path);
        return false;
    }
    const TiXmlElement* root = document.FirstChildElement("MoxDisplayClient.xml");
    const TiXmlElement* detailData = root != nullptr ? root->FirstChildElement("DetailData") : nullptr;
    if (detailData == nullptr)
    {
        MOX_LOG(LogLevelCritical, L"Failed to load DetailData element");
        return false;
    }
    std::wstring text;
    if (!GetChildElementText(detailData, "LogLevel", text))
    {
        MOX_LOG(LogLevelCritical, L"Failed to load LogLevel element");
        return false;
    }
    // The parsed mask is stored as signed, so the text All becomes -1.
    LogLevelMask = static_cast<std::int32_t>(ParseLogLevels(text));

    const TiXmlElement* window = detailData->FirstChildElement("Window");
    if (window == nullptr)
    {
        MOX_LOG(LogLevelCritical, L"Failed to load Window element");
        return false;
    }
    if (!GetChildElementText(window, "Mode", text))
    {
        MOX_LOG(LogLevelCritical, L"Failed to load Window Mode element");
        return false;
    }
    // The match is exact and case-sensitive: "windowed" or an empty Mode becomes mode 0, which
    // then reads Size and Position just as a window does.
    Mode = text == L"Windowed" ? kWindowModeWindowed : text == L"Full" ? kWindowModeFull : kWindowModeOther;

    // Optional: without a text the flag keeps its value.
    bool topMost = false;
    if (GetChildElementBool(window, "TopMostWindow", topMost))
        TopMostWindow = topMost;

    // A full-screen window takes the screen's size; the saved rectangle is not even read.
    if (Mode == kWindowModeFull)
        return true;

    if (!GetChildElementText(window, "Size", text))
    {
        MOX_LOG(LogLevelCritical, L"Failed to load Window Size element");
        return false;
    }
    if (!ReadIntegerPair(text, L'x', Width, Height))
    {
        MOX_LOG(LogLevelCritical, L"Failed to parse Window Size element");
        return false;
    }
    if (!GetChildElementText(window, "Position", text))
    {
        MOX_LOG(LogLevelCritical, L"Failed to load Window Position element");
        return false;
    }
    if (!ReadIntegerPair(text, L',', X, Y))
    {
        MOX_LOG(LogLevelCritical, L"Failed to parse Window Position element");
        return false;
    }
    return true;
}

bool CXmlMoxDisplayClient::SaveFile(const std::wstring& path) const
{
    TiXmlDocument document;
    AddXmlDeclaration(document);
    TiXmlElement* root = AddChildElement(&document, "MoxDisplayClient.xml");
    TiXmlElement* header = AddChildElement(root, "Header");
    AddChildTextElement(header, "FileVersion", L"1.0");
    TiXmlElement* detailData = AddChildElement(root, "DetailData");
    AddChildTextElement(detailData, "LogLevel", SettingsLogLevelText(static_cast<std::uint32_t>(LogLevelMask)));
    TiXmlElement* window = AddChildElement(detailData, "Window");
    AddChildTextElement(window, "Mode", ModeText(Mode));
    SetXmlElementBool(AddChildElement(window, "TopMostWindow"), TopMostWindow);
    AddChildTextElement(window, "Size", IntToWString(Width) + L"x" + IntToWString(Height));
    AddChildTextElement(window, "Position", IntToWString(X) + L"," + IntToWString(Y));
    return SaveXmlFile(document, path.c_str(), true, false);
}

void CXmlMoxDisplayClient::SetDefaults()
{
    // Assigning a fresh record would also clear the list of logged failures. Moving the list out
    // and back in keeps a reason logged at start from being logged again at shut-down.
    std::vector<int> logged = std::move(m_loggedSaveFailures);
    *this = CXmlMoxDisplayClient();
    m_loggedSaveFailures = std::move(logged);
}

bool CXmlMoxDisplayClient::SaveOrLogFailure(const std::wstring& path)
{
    // errno is cleared so that a value left by earlier calls is not blamed; a failure that leaves
    // it at 0 is recorded and described as EIO.
    errno = 0;
    if (SaveFile(path))
        return true;
    const int error = errno != 0 ? errno : EIO;
    // Unsaved, the window opens at the next start where it opened at this one, whatever the station
    // did with it since: its owner must hear which file could not be kept, and why.
    if (std::find(m_loggedSaveFailures.begin(), m_loggedSaveFailures.end(), error) == m_loggedSaveFailures.end())
    {
        m_loggedSaveFailures.push_back(error);
        MOX_LOG(LogLevelCritical, L"Failed to save %s (%s), the window's placement is not kept", path,
                DescribeSaveFailure(error));
    }
    return false;
}

bool CXmlMoxDisplayClient::LoadOrWriteDefaults(const std::wstring& path)
{
    if (LoadFile(path))
        return true;
    MOX_LOG(LogLevelCritical, L"Failed to load %s, using defaults", path);
    // The record is reset before the save so that the file is written with the defaults, not with
    // the items LoadFile read before it stopped.
    SetDefaults();
    // A file that cannot be written keeps its damage until the save at shutdown tries again; the
    // defaults are in use either way.
    (void)SaveOrLogFailure(path);
    return false;
}

CSettingsWindowRectangle CXmlMoxDisplayClient::GetWindowRectangle(std::int32_t screenWidth,
                                                                  std::int32_t screenHeight) const
{
    CSettingsWindowRectangle rectangle;
    rectangle.X = X;
    rectangle.Y = Y;
    // Full mode keeps the saved X and Y but takes the screen's size; a screen of 0x0 therefore
    // gives a 1x1 rectangle at X, Y.
    rectangle.Width = AtLeastOne(Mode == kWindowModeFull ? screenWidth : Width);
    rectangle.Height = AtLeastOne(Mode == kWindowModeFull ? screenHeight : Height);
    return rectangle;
}
