/*
 * Assembles the running application in two steps. register_startup_states stores the states that
 * do not depend on a data folder, among them the research and cloud clients. setup_app then picks
 * the folder, creates AppState, opens the media server on a local port, repairs what an
 * interrupted run left and starts the background work. States are shared through the shell, where
 * commands and loops look them up by type.
 */
#include "app/setup.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "cloud/cloud_backup.h"
#include "cloud/cloud_state.h"
#include "cloud/sync_pass.h"
#include "commands/managed_states.h"
#include "media/media_server.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/machine_id.h"
#include "platform/random.h"
#include "platform/url.h"
#include "research/research_state.h"
#include "store/config_file.h"
#include "store/data_dir.h"
#include "store/last_active.h"
#include "store/leftovers.h"
#include "store/restore.h"

namespace quorvel {

CloudClientOverrides cloud_overrides_from_env() {
  CloudClientOverrides o;
  // A base that is not local is ignored, so the normal server stays in use.
  if (const char* base = std::getenv("QUORVEL_TEST_CLOUD_BASE"); base && is_local(base)) o.base = base;
  if (const char* no_wait = std::getenv("QUORVEL_TEST_CLOUD_NO_WAIT"); no_wait && std::string_view(no_wait) == "1")
    o.sleeper = [](std::chrono::milliseconds) {};
  if (const char* ms = std::getenv("QUORVEL_TEST_CLOUD_READ_TIMEOUT_MS")) {
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(ms, ms + std::strlen(ms), n);
    // The whole text must be a positive number: "250" gives 250 ms, while "250ms", "0", an empty
    // value or one too large for 64 bits leaves the default.
    if (ec == std::errc() && *end == '\0' && n > 0) o.transfer_read_timeout = std::chrono::milliseconds(n);
  }
  return o;
}

Status register_startup_states(Application& app, std::optional<std::string> machine_id,
                               CloudClientOverrides cloud_overrides, ResearchClientOverrides research_overrides) {
  app.shell.manage(std::make_shared<Pending>());

  auto research = std::make_shared<Research>();
  research->public_base = research_overrides.public_base.value_or(trim_trailing_slashes(kCourtListenerBase));
  research->proxy_base = research_overrides.server_base.value_or(server_base_url()) + kResearchProxyPath;
  research->storage_base = research_overrides.storage_base.value_or(trim_trailing_slashes(kCourtListenerStorageBase));
  if (research_overrides.no_wait) research->timing.sleep = [](Runtime&, MonotonicDuration) {};
  // The hosts are taken after the overrides are applied, so a replaced base is allowed too. This
  // must come before the client is created, because the list goes into its configuration.
  for (const auto* base : {&research->public_base, &research->storage_base, &research->proxy_base})
    if (auto host = url_host(*base)) research->allowed_hosts.push_back(*host);
  auto research_client = HttpClient::create(research_client_config(research->allowed_hosts));
  if (!research_client) return std::move(research_client).error();
  research->client = std::move(research_client).value();
  app.shell.manage(std::move(research));

  app.shell.manage(std::make_shared<PendingRestore>());

  auto cloud = std::make_shared<Cloud>();
  // Checked again here because the overrides may come from a caller other than
  // cloud_overrides_from_env; a base that is not local falls back to the normal server.
  const bool local_base = cloud_overrides.base && is_local(*cloud_overrides.base);
  QV_ASSIGN(cloud->client,
            make_cloud_client(local_base ? *cloud_overrides.base : server_base_url(), std::move(machine_id)));
  if (cloud_overrides.sleeper) cloud->client.sleeper = std::move(cloud_overrides.sleeper);
  if (cloud_overrides.transfer_read_timeout) {
    // Only the transfer client is rebuilt, from its usual configuration with another read timeout;
    // the rest of the cloud client stays as made.
    auto config = transfer_client_config();
    config.read_timeout = *cloud_overrides.transfer_read_timeout;
    QV_ASSIGN(cloud->client.transfer, HttpClient::create(std::move(config)));
  }
  // Stored last, so an early return above never leaves a half-built Cloud in the shell.
  app.shell.manage(std::move(cloud));
  return ok_status();
}

Result<std::shared_ptr<MediaListener>> bind_media_listener(const std::string& host) {
  auto m = std::make_shared<MediaListener>();
  asio::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (ec) return AppError::io(fmt::format("bind {}: {}", host, ec.message()));
  // Port 0 lets the system choose a free port; the real number is read back from the socket once
  // it is bound.
  asio::ip::tcp::endpoint endpoint(address, 0);
  if (m->acceptor.open(endpoint.protocol(), ec); ec) return AppError::io(fmt::format("socket: {}", ec.message()));
  if (m->acceptor.set_option(asio::socket_base::reuse_address(true), ec); ec)
    return AppError::io(fmt::format("socket option: {}", ec.message()));
  if (m->acceptor.bind(endpoint, ec); ec) return AppError::io(fmt::format("bind {}:0: {}", host, ec.message()));
  if (m->acceptor.listen(128, ec); ec) return AppError::io(fmt::format("listen: {}", ec.message()));
  auto local = m->acceptor.local_endpoint(ec);
  if (ec) return AppError::io(fmt::format("local address: {}", ec.message()));
  m->port = local.port();
  // 32 random bytes become 64 hex characters, which setup_app puts into the path of the media URL.
  QV_ASSIGN(auto token, random_bytes(32));
  m->token = hex_encode(token);
  m->expected_host = fmt::format("127.0.0.1:{}", m->port);
  return m;
}

// The order matters: the media server and the activity thread need the state object, while the
// shell gets AppState only after the repair. An error returns at once, and states stored before it
// stay in the shell.
Status setup_app(Application& app, SetupOptions options) {
  std::filesystem::path dir;
  if (options.data_dir) {
    dir = *options.data_dir;
  } else {
    QV_ASSIGN(dir, resolve_data_dir());
  }

  AppInner inner;
  inner.data_dir = dir;
  inner.app_version = options.app_version;
  // A supplied function is used even when it returns nothing; the value is computed here only when
  // no function was given.
  inner.machine_id = options.machine_id ? options.machine_id() : compute_machine_id();
  inner.clock = options.clock ? options.clock : std::make_shared<SystemClock>();
  inner.keychain = DataKeyKeychain{options.keychain, keychain_account_name(dir)};
  inner.kdf = kDefaultKdfParams;
  auto state = AppState::make(std::move(inner));
  // config.json is replaced whole, so reading it beside a writer sees one version or the other.
  app.shell.set_dialog_language([dir] { return std::string(locale_text(load_config(dir).locale)); });

  QV_ASSIGN(auto media, bind_media_listener(options.media_host));
  asio::error_code released;  // the media server takes the socket over; a failed release gives -1
  QV_ASSIGN(std::shared_ptr<LocalMediaServer> media_server,
            start_media_server(media->acceptor.release(released), media->token, media->expected_host, state));
  app.shell.manage(std::move(media_server));
  auto server = std::make_shared<MediaServer>();
  server->base = fmt::format("http://127.0.0.1:{}/{}", media->port, media->token);
  app.shell.manage(std::move(server));
  app.shell.manage(std::move(media));

  if (options.start_background) {
    ActivityRecorder record = options.activity_recorder ? options.activity_recorder
                                                        : ActivityRecorder([](AppInner& s) { record_last_active(s); });
    start_activity_thread(state, std::move(record));
  }

  {
    // The media server and the activity thread already have the state, so the lock is held for the
    // whole repair. An activity cycle that falls in this time finds it busy and skips its turn.
    auto guard = state->lock();
    // A restore cut short by a crash is finished or undone before anything reads the folder; when
    // that fails the journal stays and the next restore tries again.
    // Then whatever a killed write left behind under a temporary name goes too.
    if (recover_interrupted_restore(guard->data_dir).ok()) remove_interrupted_leftovers(guard->data_dir);
    remove_tree_quietly(guard->data_dir / data_names::kCloud);  // leftovers
    remove_tree_quietly(guard->data_dir / data_names::kCloudRestore);
  }

  // Until this point a lookup through the shell finds no AppState, so nothing that goes that way
  // can touch the folder during the repair.
  app.shell.manage(state);

  if (options.start_background) {
    // Hooks supplied by the caller are kept; only empty ones get the real cloud work.
    if (!options.hooks.run_sync_pass)
      options.hooks.run_sync_pass = [](Application& a) { run_sync_pass(a, true, true); };
    if (!options.hooks.run_auto_backup_if_due) options.hooks.run_auto_backup_if_due = run_auto_backup_if_due;
    // Each task takes its own copies of app and the hooks, because the loops go on after this
    // function has returned.
    app.runtime.spawn([app, hooks = options.hooks]() mutable { auto_backup_loop(app, hooks); });
    app.runtime.spawn([app, hooks = options.hooks]() mutable { sync_loop(app, hooks); });
  }
  return ok_status();
}

}  // namespace quorvel
