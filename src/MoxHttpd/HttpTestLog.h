#pragma once
// Support for the HTTP tests: the process-wide log manager writing into a temporary folder, so
// a test can read back what the library logged. Only *_test.cpp files include it.

#include "MoxLogManager/LogLevel.h"
#include "MoxLogManager/LogManager.h"
#include "common/StringUtils.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace MoxHttpdTest {

class CCapturedLog
{
public:
    CCapturedLog()
    {
        char folder[] = "/tmp/mox-http-log-XXXXXX";
        if (mkdtemp(folder) != nullptr)
            m_folder = folder;
        CLogManager::Initialize(Utf8ToWide(m_folder), L"Http.log", LogLevelAll);
    }
    ~CCapturedLog()
    {
        CLogManager::Shutdown();
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    CCapturedLog(const CCapturedLog&) = delete;
    CCapturedLog& operator=(const CCapturedLog&) = delete;

    // Everything logged so far; the manager is shut down first, which writes the whole queue.
    std::wstring Text()
    {
        CLogManager::Shutdown();
        std::ifstream file(m_folder + "/Http.log", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return Utf16LeToWide(bytes);
    }

private:
    std::string m_folder;
};

} // namespace MoxHttpdTest
