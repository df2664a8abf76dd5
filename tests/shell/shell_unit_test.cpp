// The portable parts of the desktop shell: key, message checks, configuration, embedded table,
// window events, single instance and the updater.
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "platform/encoding.h"
#include "shell/assets.h"
#include "shell/e2e/http_fixture.h"
#include "shell/e2e/minisign_fixture.h"
#include "shell/ipc.h"
#include "shell/shell_config.h"
#include "shell/single_instance.h"
#include "shell/updater.h"
#include "shell/window_events.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using test::TempDir;

// Z85 turns 4 bytes into 5 characters, so 16 random bytes give 16 / 4 * 5 = 20 characters.
TEST(IpcKey, TwentyZ85CharactersDecodingTo16BytesAndFreshEachTime) {
  auto a = generate_ipc_key(), b = generate_ipc_key();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 20u);
  EXPECT_NE(*a, *b);
  auto raw = z85_decode(*a);
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->size(), 16u);
}

// Builds a message as the page sends it. It goes through a json object, which holds one value per
// member, so tests of repeated members have to write their text by hand.
std::string msg(const std::string& key, const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
  return nlohmann::json{{"key", key}, {"cmd", cmd}, {"args", args}}.dump();
}

TEST(IpcCheck, WrongOrMissingKeyIsRefusedBeforeAnyCommand) {
  const std::string key = "0123456789abcdefghij";
  // This key differs from the right one in the case of its last letter alone, so a comparison that
  // ignores case or stops early would let it through. The next lines cover a shorter key, no key
  // at all and text that is not JSON.
  EXPECT_TRUE(std::holds_alternative<RefusedCall>(check_ipc_message(msg("0123456789abcdefghiJ", "echo"), key, "main")));
  EXPECT_TRUE(std::holds_alternative<RefusedCall>(check_ipc_message(msg("short", "echo"), key, "main")));
  EXPECT_TRUE(std::holds_alternative<RefusedCall>(check_ipc_message(R"({"cmd":"echo"})", key, "main")));
  EXPECT_TRUE(std::holds_alternative<RefusedCall>(check_ipc_message("not json", key, "main")));
  auto ok = check_ipc_message(msg(key, "list_cases", {{"archiveId", "a"}}), key, "main");
  ASSERT_TRUE(std::holds_alternative<PageCommand>(ok));
  EXPECT_EQ(std::get<PageCommand>(ok).cmd, "list_cases");
  EXPECT_EQ(std::get<PageCommand>(ok).args["archiveId"], "a");
  // The right key is not enough: arguments given as an array refuse the whole message.
  EXPECT_TRUE(
      std::holds_alternative<RefusedCall>(check_ipc_message(msg(key, "echo", nlohmann::json::array()), key, "main")));
}

// Parsing keeps the later of two equal members, so the repetition can't be seen in the parsed
// arguments. The check therefore reports the path of the repeated member beside them, and the
// message still counts as a page command.
TEST(IpcCheck, ARepeatedArgumentMemberIsNamedForTheCommandFrame) {
  const std::string key = "0123456789abcdefghij";
  // The arguments are spliced in as raw text so that repetitions reach the check. After a failed
  // expectation it returns an empty command, which lets the remaining cases run.
  auto page_command = [&](const std::string& args) {
    auto call = check_ipc_message(R"({"key":")" + key + R"(","cmd":"get_note","args":)" + args + "}", key, "main");
    EXPECT_TRUE(std::holds_alternative<PageCommand>(call)) << args;
    return std::holds_alternative<PageCommand>(call) ? std::get<PageCommand>(call) : PageCommand{};
  };
  using Path = std::vector<std::string>;
  // The first text puts an escaped quote and braces inside string values, which must not be taken
  // for structure; its repeated id is found after them. In the second the path is input, list, k:
  // it names object members and leaves out the array position. The third uses id and k once each,
  // so its path is empty.
  const std::pair<const char*, Path> cases[] = {
      {R"({"id": "a", "note": "x}\"{", "id": "b", "n": [1, {"k": "]"}]})", Path{"id"}},
      {R"({"input": {"t": 1, "list": [{"k": 1, "k": 2}]}})", Path{"input", "list", "k"}},
      {R"({"id": "a", "n": [1, {"k": "]"}]})", Path{}},
  };
  for (const auto& [args, path] : cases) EXPECT_EQ(page_command(args).args_repeated_at, path) << args;
  EXPECT_EQ(page_command(R"({"id": "a", "id": "b"})").args["id"], "b");
  // A repeated member of the message itself keeps its later value and is no argument fault.
  auto twice = check_ipc_message(R"({"key":")" + key + R"(","cmd":"a","cmd":"echo"})", key, "main");
  ASSERT_TRUE(std::holds_alternative<PageCommand>(twice));
  EXPECT_EQ(std::get<PageCommand>(twice).cmd, "echo");
  EXPECT_TRUE(std::get<PageCommand>(twice).args_repeated_at.empty());
  // Absent or null arguments are an empty object.
  for (const char* tail : {"}", R"(,"args":null})"}) {
    auto bare = check_ipc_message(R"({"key":")" + key + R"(","cmd":"echo")" + tail, key, "main");
    ASSERT_TRUE(std::holds_alternative<PageCommand>(bare));
    EXPECT_EQ(std::get<PageCommand>(bare).args, nlohmann::json::object());
  }
}

TEST(IpcCheck, ShellOperationsFollowTheAccessList) {
  const std::string key = "0123456789abcdefghij";
  // Returns the position of the alternative held by the result: 1 for a granted shell operation, 2
  // for a refusal. Reordering the alternatives of that variant would break these numbers.
  auto kind = [&](const std::string& op, const char* window = "main") {
    return check_ipc_message(msg(key, op), key, window).index();
  };
  EXPECT_EQ(kind("plugin:window|destroy"), 1u);
  EXPECT_EQ(kind("plugin:updater|check"), 1u);
  EXPECT_EQ(kind("plugin:process|restart"), 1u);
  EXPECT_EQ(kind("plugin:window|close"), 2u);
  EXPECT_EQ(kind("plugin:process|exit"), 2u);
  EXPECT_EQ(kind("plugin:dialog|open"), 2u);
  EXPECT_EQ(kind("plugin:dialog|save"), 2u);
  // The same operation that main may call is refused to a window with another label, so a grant
  // depends on the window as well as the name.
  EXPECT_EQ(kind("plugin:window|destroy", "other"), 2u);
  // The number pins the size of the access list and has to change with it. The set below has the
  // same size, which proves that no operation is listed twice.
  EXPECT_EQ(granted_operations().size(), 98u);
  std::set<std::string_view> unique(granted_operations().begin(), granted_operations().end());
  EXPECT_EQ(unique.size(), 98u);
}

TEST(IpcBridge, ScriptCarriesKeyOsAndHandlerName) {
  auto s = bridge_script("KEY-abc", "linux");
  EXPECT_NE(s.find("\"KEY-abc\""), std::string::npos);
  EXPECT_NE(s.find("\"linux\""), std::string::npos);
  EXPECT_NE(s.find(kIpcHandlerName), std::string::npos);
  // Event payloads reach the page as JSON only.
  auto e = event_delivery_script("files-dropped", "{\"token\":1}</script>");
  EXPECT_NE(e.find("null"), std::string::npos);
}

TEST(ShellConfig, WindowPolicyAndUpdater) {
  auto c = build_shell_config();
  ASSERT_EQ(c.windows.size(), 1u);
  EXPECT_EQ(c.windows[0].label, "main");
  EXPECT_EQ(c.windows[0].title, "Quorvel");
  EXPECT_EQ(c.windows[0].width, 1200);
  EXPECT_EQ(c.windows[0].min_height, 600);
  // The two lengths pin the policy and the key without repeating their text, so a deliberate
  // change to either needs a new number here.
  EXPECT_EQ(c.csp.size(), 344u);
  EXPECT_EQ(c.updater.pubkey.size(), 152u);
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  EXPECT_TRUE(c.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(c.updater.endpoints[0].ends_with("/latest.json"));
  // A key of the right length could still be malformed, so it also has to parse as the updater
  // will parse it.
  EXPECT_TRUE(parse_minisign_public_key(c.updater.pubkey).ok());
}

// Hashes go at the end of the script-src directive, wherever that directive stands. In the
// built-in policy it comes last, so the result ends with them; in the second policy they must land
// before the semicolon and leave img-src alone.
TEST(ShellConfig, ScriptHashesJoinScriptSrcOnly) {
  std::vector<std::string> h{"'sha256-AAA='", "'sha256-BBB='"};
  auto p = csp_with_script_hashes(kContentSecurityPolicy, h);
  EXPECT_TRUE(p.ends_with("script-src 'self' 'wasm-unsafe-eval' 'sha256-AAA=' 'sha256-BBB='"));
  // Each quoted hash has 13 characters and gets a space in front: 2 * 14 = 28.
  EXPECT_EQ(p.size(), kContentSecurityPolicy.size() + 28);
  EXPECT_EQ(csp_with_script_hashes("default-src 'self'; script-src 'self'; img-src x", h),
            "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; img-src x");
}

// Walks the whole table as it was built into the program, so a bad entry fails here and not when
// the page first asks for it.
TEST(EmbeddedAssets, IndexFoundExactlyAndEveryEntryDecompresses) {
  auto table = embedded_asset_entries();
  ASSERT_FALSE(table.empty());
  auto index = load_embedded_asset("/index.html");
  ASSERT_TRUE(index.ok());
  EXPECT_TRUE(index->content_type.starts_with("text/html"));
  EXPECT_NE(index->bytes.find("<div id=\"root\">"), std::string::npos);
  // Lookup is exact in case, and an unknown path is an error, not an empty asset.
  EXPECT_FALSE(load_embedded_asset("/INDEX.html").ok());
  EXPECT_FALSE(load_embedded_asset("/missing.js").ok());
  // Strictly less, so the paths are sorted and also unique. A file added twice or out of order
  // fails here.
  for (size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].path, table[i].path);
  for (const auto& e : table) {
    auto plain = decompress_asset(e);
    // Stops the test on failure, because the lines below read the decompressed bytes.
    ASSERT_TRUE(plain.ok()) << e.path;
    EXPECT_EQ(plain->size(), e.plain_size);
    if (e.path.ends_with(".png")) {
      // The signature starts with a byte outside ASCII and holds line-end bytes, so it shows
      // whether binary content comes through unchanged.
      EXPECT_EQ(plain->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << e.path;
    }
    if (e.path.ends_with(".js")) {
      EXPECT_TRUE(e.content_type.starts_with("text/javascript"));
    }
    // Changing one letter's case finds nothing.
    std::string other(e.path);
    // Flips the case of the first letter and stops, so /index.html becomes /Index.html. The casts
    // are needed because the character functions are undefined for negative char values.
    for (auto& ch : other)
      if (std::isalpha(static_cast<unsigned char>(ch))) {
        ch = char(std::isupper(static_cast<unsigned char>(ch)) ? std::tolower(ch) : std::toupper(ch));
        break;
      }
    EXPECT_EQ(find_asset(table, other), nullptr) << other;
  }
}

TEST(WindowEvents, DropOfTwoFilesAndAFolderSendsOneEventWithTwoNames) {
  TempDir d;
  std::ofstream(d / "a.txt") << "a";
  std::ofstream(d / "b.pdf") << "b";
  std::filesystem::create_directory(d / "dir");
  std::filesystem::create_symlink(d / "a.txt", d / "link.txt");
  std::vector<std::filesystem::path> registered;
  std::vector<std::pair<std::string, std::string>> sent;
  // Stands for the registry that turns paths into a token. It builds its text by hand because a
  // json object would sort its members and put names before token; the check on the sent payload
  // relies on this order to show that the text is passed on untouched.
  auto reg = [&](std::vector<std::filesystem::path> p) -> std::optional<std::string> {
    registered = p;
    nlohmann::json names = nlohmann::json::array();
    for (auto& x : p) names.push_back(x.filename().string());
    return "{\"token\":7,\"names\":" + names.dump() + "}";
  };
  auto emit = [&](const std::string& e, const std::string& p) { sent.emplace_back(e, p); };
  // Of the four paths, the folder and the one that does not exist are left out, while the two
  // files keep their order. The call returns true because something was sent.
  EXPECT_TRUE(handle_files_dropped({d / "a.txt", d / "dir", d / "b.pdf", d / "gone"}, reg, emit));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "files-dropped");
  // The payload text reaches the page as written: token first, then the names in drop order.
  EXPECT_EQ(sent[0].second, R"({"token":7,"names":["a.txt","b.pdf"]})");
  // Only folders: nothing registered, nothing sent.
  registered.clear();
  EXPECT_FALSE(handle_files_dropped({d / "dir"}, reg, emit));
  EXPECT_TRUE(registered.empty());
  EXPECT_EQ(sent.size(), 1u);
  // A link to a regular file is kept under its own name.
  EXPECT_EQ(keep_regular_files({d / "link.txt"}), std::vector<std::filesystem::path>{d / "link.txt"});
  // A failed registration sends nothing.
  EXPECT_FALSE(handle_files_dropped(
      {d / "a.txt"}, [](auto) { return std::optional<std::string>(); }, emit));
  EXPECT_EQ(sent.size(), 1u);
}

// The recorder is given a function that takes a wait flag. With wait set it may block on the
// application lock; without it, it tries once and returns false when the lock is busy, which tells
// the recorder to put the work off.
TEST(WindowEvents, BusyLockDefersTheRecordingInsteadOfBlocking) {
  std::mutex app;
  int recorded = 0;
  LastActivityRecorder rec([&](bool wait) {
    if (wait) {
      std::lock_guard l(app);
      ++recorded;
      return true;
    }
    std::unique_lock l(app, std::try_to_lock);
    if (!l.owns_lock()) return false;
    ++recorded;
    return true;
  });
  // Nobody holds the lock, so the recording is done within the call and is visible at once.
  rec.on_window_going_away();
  EXPECT_EQ(recorded, 1);
  {
    // This thread holds the lock itself, so a blocking attempt inside the next two calls would
    // hang the test.
    std::lock_guard held(app);
    rec.on_window_going_away();  // returns although the lock is held
    rec.on_window_going_away();
    // A lower bound, since two deferrals in a row may be merged into one.
    EXPECT_GE(rec.deferred_count(), 1);
  }
  // Called after the lock is released, because the deferred recording needs it. Once drain
  // returns, the counter can be read without the lock: one direct recording and at least one
  // deferred make two.
  rec.drain();
  EXPECT_GE(recorded, 2);
}

// The callback runs on another thread, hence the mutex and condition variable. Both are declared
// before first, so they are still alive when first is destroyed at the end of the test.
TEST(SingleInstance, SecondLaunchIsHandedToTheFirst) {
  TempDir d;
  auto path = d / "app.sock";
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> got;
  auto first = SingleInstance::acquire(path, {"quorvel"}, [&](std::vector<std::string> args, std::string) {
    std::lock_guard l(mu);
    got = args;
    cv.notify_all();
  });
  ASSERT_TRUE(first.ok());
  ASSERT_NE(first->get(), nullptr);
  auto second = SingleInstance::acquire(path, {"quorvel", "--x"}, {});
  ASSERT_TRUE(second.ok());
  // Success with a null pointer means that another instance is running and has been sent the
  // arguments; the caller is expected to end. An error is a separate outcome.
  EXPECT_EQ(second->get(), nullptr);
  std::unique_lock l(mu);
  // The predicate covers the case where the arguments arrived before this wait began. They come
  // over whole, program name included.
  cv.wait(l, [&] { return !got.empty(); });
  EXPECT_EQ(got, (std::vector<std::string>{"quorvel", "--x"}));
}

TEST(SingleInstance, StaleSocketFileIsReplaced) {
  TempDir d;
  auto path = d / "app.sock";
  // A plain file with nobody listening behind it stands for what a crashed instance leaves.
  // Acquire must take the path over and not treat it as a running program.
  std::ofstream(path) << "";
  auto first = SingleInstance::acquire(path, {}, {});
  ASSERT_TRUE(first.ok()) << describe(first.error());
  EXPECT_NE(first->get(), nullptr);
}

TEST(Updater, SignatureVerifiesOnlyForTheSignedBytesAndKey) {
  // Two signers with separate keys, so that a correct signature over the right bytes can be tried
  // against the wrong key.
  test::TestSigner signer, other;
  auto key = parse_minisign_public_key(signer.pubkey());
  ASSERT_TRUE(key.ok());
  const std::string data = "program bytes";
  auto bytes = as_bytes(data);
  EXPECT_TRUE(verify_minisign(bytes, signer.sign(data), *key).ok());
  // The signer can produce a second form of signature, and the same check must accept it too.
  EXPECT_TRUE(verify_minisign(bytes, signer.sign(data, false), *key).ok());
  EXPECT_FALSE(verify_minisign(bytes, signer.sign("other"), *key).ok());
  EXPECT_FALSE(verify_minisign(bytes, other.sign(data), *key).ok());
  EXPECT_FALSE(verify_minisign(bytes, "garbage", *key).ok());
}

// Parts are compared as numbers: in 1.10.0 against 1.9.9 the second part decides, 10 over 9, where
// a text comparison would say the reverse. A leading v is skipped and a version may have fewer
// parts. Equal versions are not newer, so the same release is not offered again.
TEST(Updater, Versions) {
  EXPECT_TRUE(version_is_newer("1.1.3", "1.1.2"));
  EXPECT_TRUE(version_is_newer("1.10.0", "1.9.9"));
  EXPECT_TRUE(version_is_newer("v2.0", "1.1.2"));
  EXPECT_FALSE(version_is_newer("1.1.2", "1.1.2"));
  EXPECT_FALSE(version_is_newer("1.1.1", "1.1.2"));
}

// Drives the updater directly through check, download and install, without the page operations.
// The caller carries the release and the bytes from step to step.
TEST(Updater, LoopbackCheckDownloadAndInstallRefusesABadSignature) {
  TempDir d;
  test::HttpFixture server;
  test::TestSigner signer;
  const std::string image = "new image";
  server.set("/bin", image);
  auto manifest = [&](const std::string& sig) {
    return nlohmann::json{{"version", "1.2.0"},
                          {"platforms", {{"linux-x86_64", {{"url", server.url("/bin")}, {"signature", sig}}}}}}
        .dump();
  };
  UpdaterSettings s{{server.url("/latest.json")}, signer.pubkey(), "1.1.2", "linux-x86_64", d / "quorvel", true};
  std::ofstream(d / "quorvel") << "old";
  Updater u(s);
  // Signs other text than the server sends, so check and download both succeed and install is the
  // step that refuses.
  server.set("/latest.json", manifest(signer.sign("tampered")));
  auto rel = u.check();
  ASSERT_TRUE(rel.ok()) << describe(rel.error());
  ASSERT_TRUE(rel->has_value());
  uint64_t seen = 0;
  // The callback gets the size of each piece, not a running total, so the pieces are added up and
  // must come to the 9 bytes of the image.
  auto bytes = u.download(**rel, [&](uint64_t n, std::optional<uint64_t>) { seen += n; });
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(seen, image.size());
  auto bad = u.install(**rel, *bytes);
  ASSERT_FALSE(bad.ok());
  // The code separates a bad signature from a network or file error.
  EXPECT_EQ(bad.error().code(), ErrorCode::crypto);
  std::ifstream still(d / "quorvel");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(still), {}), "old");

  server.set("/latest.json", manifest(signer.sign(image)));
  rel = u.check();
  ASSERT_TRUE(rel.ok() && rel->has_value());
  // Progress reporting is optional; an empty callback is accepted.
  bytes = u.download(**rel, {});
  ASSERT_TRUE(bytes.ok());
  EXPECT_TRUE(u.install(**rel, *bytes).ok());
  std::ifstream now(d / "quorvel");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(now), {}), image);
  // Up to date: nothing offered; plain http elsewhere than loopback is refused.
  server.set("/latest.json", nlohmann::json{{"version", "1.1.2"}, {"url", "x"}, {"signature", "y"}}.dump());
  rel = u.check();
  ASSERT_TRUE(rel.ok());
  EXPECT_FALSE(rel->has_value());
  UpdaterSettings plain = s;
  plain.endpoints = {"http://example.com/latest.json"};
  EXPECT_FALSE(Updater(plain).check().ok());
}

// Whatever sits at the updater's temporary name is replaced by a new file, never written
// through: a link to a file elsewhere, a dangling link, a hard link, a FIFO.
TEST(Updater, InstallWritesANewFileWhateverIsPlantedAtItsTemporaryName) {
  namespace fs = std::filesystem;
  // Install is given a hand-built release and its bytes, so no check, download or server takes
  // part and the endpoint list stays empty.
  test::TestSigner signer;
  const std::string image = "new program image";
  UpdateRelease release{"1.2.0", "", "", "https://x.test/bin", signer.sign(image)};
  // One way of occupying the temporary name. The text labels failures; the function gets the
  // temporary path and a folder outside the program's own.
  struct Plant {
    const char* what;
    std::function<void(const fs::path& temp, const fs::path& outside)> plant;
  };
  // Each row would betray a write through the old entry in its own way. The link and the hard link
  // would change victim, the dangling link would create made, and opening a FIFO for writing would
  // block with no reader.
  const std::vector<Plant> plants = {
      {"nothing", [](const fs::path&, const fs::path&) {}},
      {"a link to a file", [](const fs::path& t, const fs::path& o) { fs::create_symlink(o / "victim", t); }},
      {"a dangling link", [](const fs::path& t, const fs::path& o) { fs::create_symlink(o / "made", t); }},
      {"a hard link", [](const fs::path& t, const fs::path& o) { fs::create_hard_link(o / "victim", t); }},
      {"a FIFO", [](const fs::path& t, const fs::path&) { ASSERT_EQ(::mkfifo(t.c_str(), 0600), 0); }},
  };
  for (const Plant& p : plants) {
    // A fresh folder per row, so that nothing planted earlier affects the next one.
    TempDir d;
    fs::create_directories(d / "app");
    fs::create_directories(d / "outside");
    std::ofstream(d / "outside" / "victim") << "victim";
    std::ofstream(d / "app" / "quorvel") << "old";
    const fs::path target = d / "app" / "quorvel";
    // Has to equal the temporary name the updater derives from its target. If that name changes,
    // the plants miss it and every row turns into the first one.
    const fs::path temp = d / "app" / "quorvel.update-part";
    p.plant(temp, d / "outside");
    UpdaterSettings s{{}, signer.pubkey(), "1.1.2", "linux-x86_64", target, false};
    Status installed = Updater(s).install(release, as_bytes(image));
    ASSERT_TRUE(installed.ok()) << p.what << ": " << describe(installed.error());
    std::ifstream now(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(now), {}), image) << p.what;
    // symlink_status does not follow links, so a planted link that was renamed onto the target
    // shows as a link and fails.
    EXPECT_EQ(fs::symlink_status(target).type(), fs::file_type::regular) << p.what;
    // The new program must be executable whatever mode the planted entry had; the FIFO, for
    // instance, was made with 0600.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, static_cast<fs::perms>(0755)) << p.what;
    std::ifstream victim(d / "outside" / "victim");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "victim") << p.what;
    // Looks at the entry itself. A plain exists follows links and would report a dangling one as
    // absent, which matters most for the temporary name below.
    EXPECT_FALSE(fs::exists(fs::symlink_status(d / "outside" / "made"))) << p.what;
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp))) << p.what;
  }
}

}  // namespace
}  // namespace quorvel
