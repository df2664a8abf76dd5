// Shared pieces of the cloud client tests: a runtime, and the client aimed at the stand-in with a
// sleeper that only records its waits. A test calls the cloud steps directly on its own thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "cloud/cloud_client.h"
#include "cloud/cloud_standin.h"
#include "support/temp_dir.h"

namespace quorvel::test {

class CloudTest : public ::testing::Test {
 protected:
  explicit CloudTest(CloudStandIn::Options options = {}) : service_(options) {
    account_ = service_.add_account();
    token_ = service_.add_device(account_, "Office PC");
    other_token_ = service_.add_device(account_, "Laptop");
    auto stranger_account = service_.add_account();
    stranger_token_ = service_.add_device(stranger_account, "Stranger");
    client_ = make_client(service_.base(), "m-1234");
  }

  CloudServiceClient make_client(const std::string& base, std::optional<std::string> machine_id) {
    auto c = make_cloud_client(base, std::move(machine_id));
    EXPECT_TRUE(c.ok());
    CloudServiceClient client = std::move(c).value();
    client.sleeper = [this](std::chrono::milliseconds d) {
      std::lock_guard<std::mutex> l(waits_mu_);
      waits_.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
    };
    return client;
  }

  std::vector<long> waits() {
    std::lock_guard<std::mutex> l(waits_mu_);
    return waits_;
  }

  CloudStandIn service_;
  Runtime runtime_{Runtime::Options{2, 4}};
  std::string account_;
  std::string token_;
  std::string other_token_;
  std::string stranger_token_;
  CloudServiceClient client_;
  TempDir dir_;
  std::mutex waits_mu_;
  std::vector<long> waits_;
};

// The error of a failed result, for comparisons.
template <typename T>
AppError error_of(const Result<T>& r) {
  EXPECT_FALSE(r.ok());
  return r.ok() ? AppError::io("succeeded") : r.error();
}

}  // namespace quorvel::test
