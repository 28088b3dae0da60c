#pragma once

// Support for the network layer's own tests: captures what the layer reports through the
// network log callback. Only the *_test.cpp files include it.

#include "net/NetworkLog.h"

#include <mutex>
#include <string>
#include <vector>

class CNetworkLogRecorder
{
public:
    CNetworkLogRecorder()
    {
        Clear();
        SetNetworkLogCallback(&CNetworkLogRecorder::record);
    }
    ~CNetworkLogRecorder() { SetNetworkLogCallback(nullptr); }

    std::vector<std::wstring> Lines() const
    {
        std::lock_guard<std::mutex> lock(mutex());
        return lines();
    }
    // True when some report begins with `prefix`.
    bool Has(const std::wstring& prefix) const
    {
        for (const std::wstring& line : Lines())
            if (line.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
    }

private:
    static void record(std::wstring text)
    {
        std::lock_guard<std::mutex> lock(mutex());
        lines().push_back(std::move(text));
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::wstring>& lines()
    {
        static std::vector<std::wstring> l;
        return l;
    }
};
