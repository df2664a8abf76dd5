/*
 * Stores the clock's time as the text of one small file and reads it back as a time point, giving
 * nothing when any reading step fails.
 */
#include "store/last_active.h"

#include "platform/files.h"
#include "platform/text.h"
#include "store/app_state.h"
#include "store/config_file.h"
#include "store/data_dir.h"

namespace quorvel {

Status record_last_activity(const std::filesystem::path& data_dir, const Clock& clock) {
  return write_file_atomic(data_dir / data_names::kLastActive, format_rfc3339(clock.now()));
}

void record_last_active(const AppInner& state) {
  if (!state.unlocked || !state.clock) return;
  if (load_config(state.data_dir).lock.mode != LockMode::after) return;
  (void)record_last_activity(state.data_dir, *state.clock);
}

std::optional<TimePoint> read_last_activity(const std::filesystem::path& data_dir) {
  auto text = read_file_text(data_dir / data_names::kLastActive, kTinyFileLimit);
  if (!text) return std::nullopt;
  // A text that the lossy conversion would alter is not valid UTF-8 and counts as no record.
  if (utf8_lossy(*text) != *text) return std::nullopt;
  return parse_rfc3339(trim_unicode(*text));
}

}  // namespace quorvel
