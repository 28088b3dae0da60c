#pragma once
// One queued log record: what the call site said and when, by which process and thread.

#include "common/DateTimeOffset.h"

#include <cstdint>
#include <string>

class CLogEntry
{
public:
    std::uint32_t level = 0;
    CDateTimeOffset time; // the moment of the call with the local offset then in force
    std::uint32_t processId = 0;
    std::uint32_t threadId = 0;
    std::wstring file; // the call site's source path
    std::int32_t line = 0;
    std::wstring function; // "Class::Method"
    std::wstring message;
};
