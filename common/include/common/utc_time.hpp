#pragma once

#include <cstdint>
#include <string>

namespace common {

struct UtcTime {
    std::int64_t year;
    int month;  // 1..12
    int day;    // 1..31
    int hour;
    int minute;
    int second;
};

// Calendar fields of a count of seconds since 1970-01-01 UTC. Pure arithmetic with no locks or
// allocation, so a crash handler may call it.
UtcTime split_utc(std::int64_t seconds_since_epoch) noexcept;

// "2026-03-07T09:05:00.123456Z": the time stamp of a log line.
std::string log_time_text(std::int64_t seconds_since_epoch, long microseconds);

}  // namespace common
