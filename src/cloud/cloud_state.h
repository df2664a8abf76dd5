// The managed state of the cloud features, as start-up builds it: the service client and the
// one running cloud task. The cloud area adds the cancel flag and the status-event time here.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/http_client.h"

namespace quorvel {

struct CloudServiceClient {
  std::string base;  // trailing "/" removed
  std::optional<std::string> machine_id;
  std::shared_ptr<HttpClient> api;       // 10 s connect, 40 s total, no redirects
  std::shared_ptr<HttpClient> transfer;  // 15 s connect, 90 s per read, no redirects
  bool is_local = false;
};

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
