// Stored times (RFC 3339 UTC, whole seconds, "Z"), file-name stamps and the replaceable clock.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

using TimePoint = std::chrono::system_clock::time_point;

// "2026-12-16T22:38:45Z": the fraction of the second is dropped, not rounded.
std::string format_rfc3339(TimePoint t);
// Accepts "Z" or a "+hh:mm"/"-hh:mm" offset and an optional fraction; nullopt otherwise.
std::optional<TimePoint> parse_rfc3339(std::string_view text);
// The same check, as whole UTC seconds and the fraction, for any year from 0000 to 9999 (a
// TimePoint spans only about 1678 to 2262).
struct Rfc3339Instant {
  std::chrono::sys_seconds seconds;
  std::chrono::nanoseconds fraction{0};
};
std::optional<Rfc3339Instant> parse_rfc3339_instant(std::string_view text);
// The current UTC time from the system clock, as stored.
std::string now_rfc3339();
// "YYYY-MM-DD" of a time in UTC.
std::string format_date_utc(TimePoint t);
// "YYYY-MM-DD" of a time in the computer's time zone.
std::string format_date_local(TimePoint t);
// Local time as %Y%m%d-%H%M%S (database copies, staging and set-aside folders).
std::string local_stamp(TimePoint t);
// UTC time as %Y%m%d%H%M%S.
std::string utc_stamp(TimePoint t);

// The time source held by the application state; tests substitute a settable one.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
};

class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::system_clock::now(); }
};

class ManualClock final : public Clock {
 public:
  explicit ManualClock(TimePoint t) : t_(t.time_since_epoch().count()) {}
  TimePoint now() const override { return TimePoint(TimePoint::duration(t_.load())); }
  void set(TimePoint t) { t_.store(t.time_since_epoch().count()); }
  void advance(TimePoint::duration d) { t_.fetch_add(d.count()); }

 private:
  std::atomic<TimePoint::rep> t_;
};

}  // namespace quorvel
