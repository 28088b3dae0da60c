/*
 * Passes file-problem texts to one process-wide callback held in an atomic, so it can be set and
 * used from any thread. The keyed variant keeps each key in a set guarded by a mutex and reports
 * only the first time a key is added.
 */
#include "common/FileReport.h"

#include "platform/Mutex.h"

#include <atomic>
#include <set>

namespace
{

std::atomic<FileReportCallback> g_callback{nullptr};

class CReportedKeys
{
public:
    // Whether the key is new (and now remembered).
    bool Add(const std::string& key) EXCLUDES(m_lock)
    {
        CMutexLock lock(m_lock);
        return m_keys.insert(key).second;
    }

private:
    CMutex m_lock;
    std::set<std::string> m_keys GUARDED_BY(m_lock);
};

CReportedKeys& ReportedKeys()
{
    static CReportedKeys keys;
    return keys;
}

} // namespace

void SetFileReportCallback(FileReportCallback callback)
{
    g_callback.store(callback);
}

void ReportFileProblem(const std::wstring& text)
{
    // The callback is loaded once, so a concurrent reset to null cannot land between the test and
    // the call.
    if (const FileReportCallback callback = g_callback.load())
        callback(text);
}

void ReportFileProblemOnce(const std::string& key, const std::wstring& text)
{
    if (ReportedKeys().Add(key))
        ReportFileProblem(text);
}
