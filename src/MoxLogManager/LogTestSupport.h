#pragma once
// Support for tests that check what a component logs: runs the process-wide log manager in a
// temporary folder with every level on, keeps the messages of the entries it writes and reads the
// written file back. Only *_test.cpp files include it.

#include "MoxLogManager/LogCallGate.h"
#include "MoxLogManager/LogLevel.h"
#include "MoxLogManager/LogManager.h"
#include "common/StringUtils.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

class CLogRecorder
{
public:
    CLogRecorder()
    {
        m_folder = std::filesystem::temp_directory_path() /
                   ("mox-log-" + std::to_string(::getpid()) + "-" + std::to_string(++s_serial));
        CLogManager::Initialize(m_folder.wstring(), L"test.log", LogLevelAll);
        CLogCallGate::CScope scope;
        m_manager = scope.GetManager();
        if (m_manager != nullptr)
            m_manager->GetEntryEvent().AddHandler(CEvent<CLogEntry>::Handler(this, &CLogRecorder::onEntry));
    }
    ~CLogRecorder()
    {
        CLogManager::Shutdown();
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    CLogRecorder(const CLogRecorder&) = delete;
    CLogRecorder& operator=(const CLogRecorder&) = delete;

    // Waits (bounded) until an entry whose message contains text has been written.
    bool WaitFor(const std::wstring& text, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return containsLocked(text); });
    }
    // Whether such an entry has been written so far (entries are written shortly after the call:
    // wait for a later one first).
    bool Has(const std::wstring& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return containsLocked(text);
    }
    std::vector<std::wstring> Messages()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }
    // The whole file as written, every field of every line. Shuts the manager down first, which
    // writes the whole queue; log calls after it are dropped.
    std::wstring FileText()
    {
        CLogManager::Shutdown();
        std::ifstream file(m_folder / "test.log", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return Utf16LeToWide(bytes);
    }

private:
    void onEntry(void*, CLogEntry* entry)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back(entry->message);
        m_changed.notify_all();
    }
    bool containsLocked(const std::wstring& text) const
    {
        for (const std::wstring& message : m_messages)
            if (message.find(text) != std::wstring::npos)
                return true;
        return false;
    }

    static inline int s_serial = 0;
    std::filesystem::path m_folder;
    CLogManager* m_manager = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::wstring> m_messages;
};
