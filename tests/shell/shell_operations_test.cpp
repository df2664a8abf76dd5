// The page's shell operations over the test shell: the table against the access list, events,
// window facts and identity, destroy and restart, and the updater's work on the runtime's pool.
#include <fstream>

#include <gtest/gtest.h>

#include "shell/e2e/http_fixture.h"
#include "shell/e2e/minisign_fixture.h"
#include "shell/shell_config.h"
#include "shell/shell_operations.h"
#include "shell/test_shell.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

// Holds what one test needs. Members are built in declaration order and destroyed in reverse, so
// runtime and shell must stay above ops: its initializer takes both, and pool work could otherwise
// reach objects that are already gone. The one TestShell fills two constructor parameters, so
// whatever ops does through either shows up in the same recorded state.
struct Operations {
  explicit Operations(UpdaterSettings updater = {})
      : ops(shell, shell, runtime.blocking_executor(), AppIdentity{"1.4.0", "Quorvel", "com.example.quorvel"},
            std::move(updater)) {}
  // Runs one page call to its end. The answer is shared because an operation may complete it from
  // a pool thread, and wait() blocks until it is filled, so callers can check shell state straight
  // afterwards.
  RecordedCall::Answer call(const std::string& op, nlohmann::json args = nlohmann::json::object()) {
    auto answer = std::make_shared<RecordedCall>();
    ops.handle(PluginCall{op, std::move(args)}, answer);
    return answer->wait();
  }
  Runtime runtime;
  TestShell shell;
  ShellOperations ops;
};

// The check runs one way: each name the handler table offers must be on the access list, while a
// granted name without a handler is allowed. The loop below covers the opposite side, names with
// no handler, which must get a refusal and not silence.
TEST(ShellOperations, EveryHandlerIsAGrantedOperationAndOthersAreNotAvailable) {
  auto granted = granted_operations();
  for (auto name : ShellOperations::names())
    EXPECT_NE(std::find(granted.begin(), granted.end(), name), granted.end()) << name;
  Operations o;
  for (const char* op : {"plugin:menu|new", "plugin:window|theme", "plugin:updater|rollback"}) {
    auto a = o.call(op);
    EXPECT_FALSE(a.ok);
    // A failed call carries its message as a JSON string, so the expected text goes through
    // page_json to gain the quotes.
    EXPECT_EQ(a.json, page_json(std::string(op) + " is not available on this platform"));
  }
}

TEST(ShellOperations, ListenersEventsWindowFactsIdentityDestroyAndRestart) {
  Operations o;
  // The four flags alternate false, true, false, true, so swapping two neighbouring facts changes
  // an answer below. Width 900 and height 640 differ for the same reason.
  o.shell.set_window_facts(WindowFacts{"Matter 12", false, true, false, true, 2, 900, 640});
  struct Case {
    const char* op;
    nlohmann::json args;
    std::string answer;
  };
  const Case cases[] = {
      {"plugin:window|title", {}, R"("Matter 12")"},
      {"plugin:window|is_focused", {}, "false"},
      {"plugin:window|is_visible", {}, "true"},
      {"plugin:window|is_resizable", {}, "false"},
      {"plugin:window|is_maximized", {}, "true"},
      {"plugin:window|scale_factor", {}, "2"},
      {"plugin:window|inner_size", {}, R"({"height":640,"width":900})"},
      {"plugin:app|version", {}, R"("1.4.0")"},
      {"plugin:app|name", {}, R"("Quorvel")"},
      {"plugin:app|identifier", {}, R"("com.example.quorvel")"},
      {"plugin:event|emit", {{"event", "ping"}, {"payload", {{"n", 1}}}}, "null"},
      {"plugin:event|emit_to", {{"event", "bare"}}, "null"},
  };
  for (const auto& c : cases) {
    // A case written with {} holds a null json value, not an empty object, so it is turned into an
    // object before the call.
    auto a = o.call(c.op, c.args.is_null() ? nlohmann::json::object() : c.args);
    EXPECT_TRUE(a.ok) << c.op;
    EXPECT_EQ(a.json, c.answer) << c.op;
  }
  auto events = o.shell.events();
  // Of all the cases above, just the two emits leave an event. The one sent without a payload is
  // delivered as the JSON text null, not as an empty string.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "ping");
  EXPECT_EQ(events[0].payload, R"({"n":1})");
  EXPECT_EQ(events[1].name, "bare");
  EXPECT_EQ(events[1].payload, "null");

  // Listening is state kept in ops between calls: listen adds the name and unlisten takes it away.
  // Names match whole, so a listener for close-requested does not count as one for close.
  EXPECT_FALSE(o.ops.page_listens("close-requested"));
  EXPECT_TRUE(o.call("plugin:event|listen", {{"event", "close-requested"}}).ok);
  EXPECT_TRUE(o.ops.page_listens("close-requested"));
  EXPECT_FALSE(o.ops.page_listens("close"));
  EXPECT_TRUE(o.call("plugin:event|unlisten", {{"event", "close-requested"}}).ok);
  EXPECT_FALSE(o.ops.page_listens("close-requested"));

  EXPECT_EQ(o.call("plugin:window|destroy").json, "null");
  EXPECT_EQ(o.call("plugin:process|restart").json, "null");
  EXPECT_EQ(o.shell.destroyed.load(), 1);
  EXPECT_EQ(o.shell.restarted.load(), 1);
}

TEST(ShellOperations, UpdaterChecksDownloadsAndInstallsOnThePool) {
  test::TempDir d;
  test::HttpFixture server;
  test::TestSigner signer;
  const std::string image = "new image";
  server.set("/bin", image);
  // The signature is the one part that varies; the address and the served bytes stay the same. A
  // manifest can thus be well formed and still carry a signature that does not fit its download.
  auto manifest = [&](const std::string& sig) {
    return nlohmann::json{{"version", "1.5.0"},
                          {"notes", "fixes"},
                          {"platforms", {{"linux-x86_64", {{"url", server.url("/bin")}, {"signature", sig}}}}}}
        .dump();
  };
  // The temporary stream closes at the end of the statement, so the old program is on disk before
  // any update runs.
  std::ofstream(d / "quorvel") << "old";
  Operations o(
      UpdaterSettings{{server.url("/latest.json")}, signer.pubkey(), "1.4.0", "linux-x86_64", d / "quorvel", true});

  // No check has run yet, so no resource id has been handed out and even a plausible one is
  // refused.
  EXPECT_EQ(o.call("plugin:updater|install", {{"rid", 1}}).json, R"("unknown update resource")");
  // This signature covers the text tampered while the server sends new image. The check still
  // succeeds because it makes the offer before there are bytes to verify; the mismatch comes out
  // at the install step.
  server.set("/latest.json", manifest(signer.sign("tampered")));
  auto check = o.call("plugin:updater|check");
  ASSERT_TRUE(check.ok) << check.json;
  auto offer = nlohmann::json::parse(check.json);
  EXPECT_EQ(offer["version"], "1.5.0");
  EXPECT_EQ(offer["currentVersion"], "1.4.0");
  EXPECT_EQ(offer["body"], "fixes");
  auto bad = o.call("plugin:updater|download_and_install", {{"rid", offer["rid"]}});
  EXPECT_FALSE(bad.ok);
  // The refused install must leave the program file as it was.
  std::ifstream still(d / "quorvel");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(still), {}), "old");
  // The progress events describe the transfer, so Finished is sent even though the install after
  // it was refused. An image this small arrives in one Progress event.
  std::vector<std::string> kinds;
  for (const auto& e : o.shell.events()) {
    EXPECT_EQ(e.name, "updater-progress");
    kinds.push_back(nlohmann::json::parse(e.payload)["event"]);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"Started", "Progress", "Finished"}));

  // A second check makes a new offer under a new id. The steps are then taken one by one: install
  // before download is refused, download keeps the bytes under that id, and install uses them up.
  server.set("/latest.json", manifest(signer.sign(image)));
  auto good = nlohmann::json::parse(o.call("plugin:updater|check").json);
  EXPECT_NE(good["rid"], offer["rid"]);
  EXPECT_EQ(o.call("plugin:updater|install", {{"rid", good["rid"]}}).json, R"("the update was not downloaded")");
  EXPECT_EQ(o.call("plugin:updater|download", {{"rid", good["rid"]}}).json, "null");
  EXPECT_EQ(o.call("plugin:updater|install", {{"rid", good["rid"]}}).json, "null");
  std::ifstream now(d / "quorvel");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(now), {}), image);
  // A download is installed once.
  EXPECT_EQ(o.call("plugin:updater|install", {{"rid", good["rid"]}}).json, R"("the update was not downloaded")");
}

}  // namespace
}  // namespace quorvel
