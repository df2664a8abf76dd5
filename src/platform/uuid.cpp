/*
 * Makes time-ordered identifiers from the clock, a counter and random bytes, and checks the text
 * form of identifiers. The last instant and the counter are shared by all threads under one mutex,
 * while the random bytes are drawn before it is taken.
 */
#include "platform/uuid.h"

#include <chrono>
#include <mutex>

#include "platform/encoding.h"
#include "platform/random.h"

namespace quorvel {

Result<std::string> new_uuid_v7() {
  static std::mutex mu;
  static uint64_t last_ms = 0;
  static uint16_t counter = 0;

  uint8_t rnd[10];
  QV_TRY(fill_random(rnd));

  uint64_t ms;
  uint16_t seq;
  {
    std::lock_guard lock(mu);
    ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    if (ms > last_ms) {
      last_ms = ms;
      // Starting at 2047 or lower leaves at least 2048 steps before the 12 bits run out.
      counter = static_cast<uint16_t>((rnd[0] << 8 | rnd[1]) & 0x07ff);  // leave room to count up
    } else {
      ms = last_ms;  // the clock stood still or stepped back: keep counting on the last instant
      // When the counter is used up, the stored instant moves one millisecond ahead of the clock,
      // and later ids count on from there until the clock passes it.
      if (++counter > 0x0fff) {
        counter = 0;
        last_ms = ++ms;
      }
    }
    seq = counter;
  }

  uint8_t b[16];
  for (int i = 0; i < 6; ++i) b[i] = static_cast<uint8_t>(ms >> (40 - 8 * i));
  b[6] = static_cast<uint8_t>(0x70 | (seq >> 8));
  b[7] = static_cast<uint8_t>(seq & 0xff);
  b[8] = static_cast<uint8_t>(0x80 | (rnd[2] & 0x3f));
  for (int i = 9; i < 16; ++i) b[i] = rnd[i - 6];

  std::string hex = hex_encode(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

bool is_uuid_text(std::string_view t) {
  if (t.size() != 36) return false;
  for (size_t i = 0; i < 36; ++i) {
    char c = t[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace quorvel
