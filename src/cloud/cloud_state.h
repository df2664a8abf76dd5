// The managed state of the cloud features, as start-up builds it: the service client, the slot of
// the one running cloud task and the time of the last status event (see cloud/cloud_task.h).
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "cloud/cloud_client.h"
#include "cloud/cloud_task.h"

namespace quorvel {

struct Cloud {
  CloudServiceClient client;

  std::mutex task_mu;
  std::optional<CloudTask> task;  // under task_mu

  std::mutex status_mu;
  std::optional<std::chrono::steady_clock::time_point> last_status;  // under status_mu
  // The monotonic clock of the status throttle; empty: std::chrono::steady_clock.
  std::function<std::chrono::steady_clock::time_point()> monotonic_now;
};

}  // namespace quorvel
