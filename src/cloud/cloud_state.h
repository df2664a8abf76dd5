// The managed state of the cloud features, as start-up builds it: the service client and the
// one running cloud task. The cloud area adds the cancel flag and the status-event time here.
#pragma once

#include <mutex>

#include "cloud/cloud_client.h"

namespace quorvel {

struct Cloud {
  CloudServiceClient client;
  std::mutex task_mu;
  bool task_running = false;  // under task_mu

  bool is_task_running() {
    std::lock_guard<std::mutex> l(task_mu);
    return task_running;
  }
};

}  // namespace quorvel
