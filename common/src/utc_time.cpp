/*
 * Converts seconds since the Unix epoch to a UTC date and time with integer arithmetic alone, and
 * formats the result for log lines.
 */
#include "common/utc_time.hpp"

#include <fmt/format.h>

namespace common {

UtcTime split_utc(std::int64_t seconds_since_epoch) noexcept {
    constexpr std::int64_t kDay = 86400;
    std::int64_t days = seconds_since_epoch / kDay;
    std::int64_t rest = seconds_since_epoch % kDay;
    // Division truncates toward zero, so times before 1970 need a correction: -1 becomes day -1
    // with 86399 seconds, which is 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += kDay;
        --days;
    }
    // Days to civil date, after Howard Hinnant's algorithm (eras of 400 years from 0000-03-01).
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Years start in March here, which puts the leap day last. For 1970-01-01, doy is 306 and mp
    // 10, giving day 1 and month 1; January and February then add one to the year.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const auto day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return UtcTime{year,
                   month,
                   day,
                   static_cast<int>(rest / 3600),
                   static_cast<int>(rest / 60 % 60),
                   static_cast<int>(rest % 60)};
}

std::string log_time_text(std::int64_t seconds_since_epoch, long microseconds) {
    const UtcTime t = split_utc(seconds_since_epoch);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", t.year, t.month, t.day, t.hour,
                       t.minute, t.second, microseconds);
}

}  // namespace common
