// Start-up without the window: the managed states that start-up registers before the event loop
// (Pending, Research, PendingRestore, Cloud) and the setup step `setup_app`.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "app/background.h"
#include "cloud/cloud_client.h"
#include "platform/keychain.h"
#include "platform/version.h"
#include "shell/shell.h"
#include "store/app_state.h"

namespace quorvel {

// What the harness and the window's test build may change in the cloud service client.
struct CloudClientOverrides {
  std::optional<std::string> base;  // taken only when it is http on 127.0.0.1
  CloudSleeper sleeper;
  std::optional<std::chrono::milliseconds> transfer_read_timeout;
};

// From QUORVEL_TEST_CLOUD_BASE (a loopback http address; anything else is ignored),
// QUORVEL_TEST_CLOUD_NO_WAIT=1 (waits between tries end at once) and
// QUORVEL_TEST_CLOUD_READ_TIMEOUT_MS (the transfer client's wait for data).
CloudClientOverrides cloud_overrides_from_env();

// What the harness and the window's test build may change in the case-law client: the three
// bases (each taken only when it is http on a 127.x.x.x address) and the window's waits.
struct ResearchClientOverrides {
  std::optional<std::string> public_base;
  std::optional<std::string> storage_base;
  std::optional<std::string> server_base;  // the research path is added to it
  bool no_wait = false;
};

// Read from the environment by `research_overrides_from_env` (app/research_overrides.h), which
// only the harness and the window's test build include.

// Registers Pending, Research, PendingRestore and Cloud, in this order. Fails with the HTTP
// client's error ("HTTP client ..." is the caller's stop message).
Status register_startup_states(Application& app, std::optional<std::string> machine_id,
                               CloudClientOverrides cloud_overrides = {},
                               ResearchClientOverrides research_overrides = {});

// The bound socket of the local media server with its token; the media server's request loop
// takes it over. Kept as a managed state for the whole run.
struct MediaListener {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io};
  uint16_t port = 0;
  std::string token;          // 64 lowercase hex digits
  std::string expected_host;  // "127.0.0.1:PORT"
};

// Binds `host`:0 (address reuse on, backlog 128) and draws the 32-byte token.
Result<std::shared_ptr<MediaListener>> bind_media_listener(const std::string& host = "127.0.0.1");

struct SetupOptions {
  std::optional<std::filesystem::path> data_dir;  // else resolve_data_dir()
  std::string app_version = kAppVersion;
  std::shared_ptr<Clock> clock;                            // else the system clock
  std::shared_ptr<Keychain> keychain;                      // the keychain backend (none: every use fails `keychain`)
  std::function<std::optional<std::string>()> machine_id;  // else compute_machine_id
  std::string media_host = "127.0.0.1";
  ActivityRecorder activity_recorder;  // else record_last_active
  CloudHooks hooks;                    // an empty sync hook: the real sync pass
  bool start_background = true;        // the activity thread and the two loops
};

// Steps 1 to 11 of the setup step. Only the data folder and the media socket can fail it; then
// nothing is registered and nothing has started.
Status setup_app(Application& app, SetupOptions options);

}  // namespace quorvel
