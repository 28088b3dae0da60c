#pragma once
// The system's time zone as the C library knows it (TZ, else /etc/localtime), described in the
// TIME_ZONE_INFORMATION shape the date-time code is built around, and the bias of any instant.
//
// Biases are minutes, positive west of Greenwich: UTC = local + bias. The bias of an instant is
// looked up in the time-zone database for that very instant, never the bias in force today, so a
// date in the other season converts with its own daylight-saving state.

#include "common/DateTime.h"
#include "platform/WinTime.h"

#include <cstdint>

class CTimeZone
{
public:
    CTimeZone();
    CTimeZone(const TIME_ZONE_INFORMATION& information, std::uint32_t identifier);

    // The zone in force now: Bias is the standard offset negated, DaylightBias the extra bias of
    // daylight time, StandardDate and DaylightDate the local clock times of this year's changes
    // (absolute dates; all zero without daylight time). The identifier is TIME_ZONE_ID_UNKNOWN
    // for a zone without daylight time this year, else TIME_ZONE_ID_DAYLIGHT or _STANDARD as now.
    static CTimeZone GetLocal();

    // Bias + DaylightBias in daylight time, else Bias + StandardBias, in minutes.
    CTimeSpan GetBias() const;
    // The bias of an instant, from the time-zone database. A UTC value is an instant as it
    // stands. Any other value is a local clock time: one that occurs twice (the hour repeated
    // when clocks go back) is read as the first occurrence, and one that never occurs (the hour
    // skipped when clocks go forward) with the offset in force just before the change, so that
    // 02:30 on a spring-forward night at 02:00 reads as 03:30 daylight time.
    static CTimeSpan GetBias(CDateTime value);
    CTimeSpan GetUtcOffset() const { return -GetBias(); }
    static CTimeSpan GetUtcOffset(CDateTime value) { return -GetBias(value); }
    // UTC minus local now, in ticks.
    static CTimeSpan GetClockBias();

    bool IsDaylight() const { return m_identifier == TIME_ZONE_ID_DAYLIGHT; }
    std::uint32_t GetIdentifier() const { return m_identifier; }
    const TIME_ZONE_INFORMATION& GetInformation() const { return m_information; }

    // Bias, names and both change dates; DaylightBias and the identifier are not compared.
    bool operator==(const CTimeZone& other) const;

private:
    TIME_ZONE_INFORMATION m_information;
    std::uint32_t m_identifier = TIME_ZONE_ID_UNKNOWN;
};

bool SystemTimeEquals(const SYSTEMTIME& a, const SYSTEMTIME& b);
