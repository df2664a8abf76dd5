// End to end: the real program in its window under Xvfb, driven by WebKitWebDriver, with a
// temporary data folder and tiny Argon2 costs (QUORVEL_TEST_KDF=1).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <cctype>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/archives/archives.h"
#include "core/work/session_close.h"
#include "core/work/sessions.h"
#include "core/work/work_types.h"
#include "platform/keychain_memory.h"
#include "cloud/cloud_standin.h"
#include "research/case_law_stand_in.h"
#include "shell/e2e/webdriver_client.h"
#include "store/unlock.h"
#include "support/temp_dir.h"
#include "support/test_app_inner.h"

namespace quorvel::test {
namespace {

using nlohmann::json;

const std::string kPassword = "correcto caballo bateria";

std::string tid(const std::string& id) { return "[data-testid=\"" + id + "\"]"; }
std::string present(const std::string& css) { return "return !!document.querySelector(" + json(css).dump() + ");"; }

// Small real files to import: one-page PDFs, an RGB PNG and a silent WAV.

// A one-page PDF drawing `content` with font F1, the first of `fonts` (objects 5 on).
std::string pdf_with(const std::string& content, const std::vector<std::string>& fonts) {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
  };
  objects.insert(objects.end(), fonts.begin(), fonts.end());
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t at : offsets) {
    std::string n = std::to_string(at);
    out += std::string(10 - n.size(), '0') + n + " 00000 n \n";
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// Text in the unembedded Helvetica.
std::string one_page_pdf() {
  return pdf_with("BT /F1 36 Tf 72 700 Td (Contrato de arrendamiento) Tj ET 0 0 1 RG 4 w 72 80 468 560 re S",
                  {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
}

// Check marks and boxes in the unembedded ZapfDingbats, drawn from the PDF library's font data.
std::string dingbats_pdf() {
  return pdf_with("BT /F1 48 Tf 72 700 Td (3456nopq) Tj ET",
                  {"<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>"});
}

// Japanese text in an unembedded CID font through the UniJIS-UCS2-H character map.
std::string japanese_pdf() {
  return pdf_with(
      "BT /F1 48 Tf 72 700 Td <65E5672C8A9E> Tj ET",
      {"<< /Type /Font /Subtype /Type0 /BaseFont /KozMinPr6N-Regular /Encoding /UniJIS-UCS2-H /DescendantFonts [6 0 R] >>",
       "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /KozMinPr6N-Regular /CIDSystemInfo << /Registry (Adobe) "
       "/Ordering (Japan1) /Supplement 6 >> /FontDescriptor 7 0 R /DW 1000 >>",
       "<< /Type /FontDescriptor /FontName /KozMinPr6N-Regular /Flags 6 /FontBBox [0 -200 1000 900] /ItalicAngle 0 "
       "/Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>"});
}

void put_u32be(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xff);
}

uint32_t crc32_of(std::string_view bytes) {
  uint32_t c = ~0u;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// A gradient PNG; its image data is one zlib stream of stored (uncompressed) blocks.
std::string gradient_png(uint32_t width, uint32_t height) {
  std::string raw;
  for (uint32_t y = 0; y < height; ++y) {
    raw += '\0';
    for (uint32_t x = 0; x < width; ++x) raw += {char(x * 255 / width), char(y * 255 / height), char(160)};
  }
  std::string z = "\x78\x01";
  for (size_t at = 0; at < raw.size(); at += 65535) {
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    z += char(at + n == raw.size() ? 1 : 0);
    z += {char(n & 0xff), char(n >> 8), char(~n & 0xff), char((~n >> 8) & 0xff)};
    z.append(raw, at, n);
  }
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  put_u32be(z, (b << 16) | a);
  auto chunk = [](const std::string& type, const std::string& data) {
    std::string out;
    put_u32be(out, uint32_t(data.size()));
    out += type + data;
    put_u32be(out, crc32_of(std::string_view(out).substr(4)));
    return out;
  };
  std::string ihdr;
  put_u32be(ihdr, width);
  put_u32be(ihdr, height);
  ihdr += {char(8), char(2), char(0), char(0), char(0)};
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", z) + chunk("IEND", "");
}

// A silent 8 kHz mono 16-bit WAV of `seconds`.
std::string silent_wav(uint32_t seconds) {
  const uint32_t data = seconds * 8000 * 2;
  auto le = [](std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xff);
  };
  std::string out = "RIFF";
  le(out, 36 + data, 4);
  out += "WAVEfmt ";
  le(out, 16, 4);
  le(out, 1, 2);
  le(out, 1, 2);
  le(out, 8000, 4);
  le(out, 16000, 4);
  le(out, 2, 2);
  le(out, 16, 2);
  out += "data";
  le(out, data, 4);
  return out + std::string(data, '\0');
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

class DesktopE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_.path() / "share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home_.path() / "cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_.path() / "config").c_str(), 1);
    ::setenv("QUORVEL_DATA_DIR", data().c_str(), 1);
    ::setenv("QUORVEL_TEST_KDF", "1", 1);
    // The next native dialog chooses the paths this file lists (see `answer_next_dialog`).
    ::setenv("QUORVEL_TEST_DIALOG", (home_.path() / "dialog-answer").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_address().c_str(), 1);
    driver_ = std::make_unique<WebDriver>();  // after the environment, which the program inherits
    ASSERT_TRUE(driver_->running());
  }

  // No session bus by default: the keychain answers "unavailable" at once instead of reaching a real one.
  virtual std::string bus_address() { return "unix:path=" + (home_.path() / "no-bus").string(); }

  std::filesystem::path data() const { return home_.path() / "data"; }
  std::filesystem::path socket_path() const { return runtime_.path() / "com.quorvel.desktop.sock"; }

  // Whether a running instance still answers on the single-instance socket.
  bool instance_listening() const {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socket_path().c_str());
    bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return up;
  }

  // Starts the program and waits for the page to show a stage other than "loading".
  void launch() {
    // QUORVEL_E2E_BROWSER names a wrapper (a debugger, say) to start instead of the program.
    const char* browser = std::getenv("QUORVEL_E2E_BROWSER");
    const auto start = std::chrono::steady_clock::now();
    auto failure = driver_->start_session(browser && *browser ? browser : QV_PROGRAM);
    ASSERT_TRUE(failure.empty()) << failure;
    const auto session = std::chrono::steady_clock::now();
    const auto up = wait(present("[data-stage]:not([data-stage=\"loading\"])"));
    auto ms = [](auto from) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from).count();
    };
    std::fprintf(stderr, "launch: session after %lld ms, page up after %lld ms\n",
                 (long long)(session - start).count() / 1000000, (long long)ms(session));
    if (!up) {
      // Whether it was slow or stuck: a later start is reported, the test fails either way.
      const bool later =
          driver_->wait_for(present("[data-stage]:not([data-stage=\"loading\"])"), std::chrono::seconds(60));
      FAIL() << "the page never left loading: " << up.message() << "\n  "
             << (later ? "it did " + std::to_string(ms(session)) + " ms after the session began"
                       : std::string("not even after 80 s"));
    }
  }
  // Ends the program and waits until its single-instance socket no longer answers.
  void quit() {
    driver_->end_session();
    for (int i = 0; i < 400 && instance_listening(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(instance_listening()) << "the program did not end";
  }
  // Polls config.json for at most 20 s until it names `locale`.
  bool stored_locale_becomes(const std::string& locale) {
    for (int i = 0; i < 400; ++i) {
      std::ifstream in(data() / "config.json");
      std::stringstream buf;
      buf << in.rdbuf();
      auto j = json::parse(buf.str(), nullptr, false);
      if (j.is_object() && j.value("locale", std::string()) == locale) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string stage() {
    auto v = driver_->script("const e = document.querySelector('[data-stage]'); return e ? e.dataset.stage : null;");
    return v.is_string() ? v.get<std::string>() : "";
  }
  // What the page shows, for failure messages: its stage, the start of its visible text and that
  // of the open dialog.
  std::string page_state() {
    auto v = driver_->script(
        "const s = document.querySelector('[data-stage]'); const d = [...document.querySelectorAll('[role=\"dialog\"], [role=\"alertdialog\"]')].pop();"
        "return 'stage=' + (s ? s.dataset.stage : '?') + ' text=' + (document.body ? document.body.innerText : '').slice(0, 600) +"
        "  (d ? '\\n  dialog: ' + d.innerText.slice(0, 400) : '');");
    return v.is_string() ? v.get<std::string>() : "(the page did not answer: " + v.dump() + ")";
  }
  // Polls `condition` for at most 20 s; on failure the message carries what the page shows.
  ::testing::AssertionResult wait(const std::string& condition) {
    if (driver_->wait_for(condition)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "timed out waiting for: " << condition << "\n  page: " << page_state();
  }
  ::testing::AssertionResult shown(const std::string& id) { return wait(present(tid(id))); }
  std::string text(const std::string& css) {
    auto v = driver_->script("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;",
                             json::array({css}));
    return v.is_string() ? v.get<std::string>() : "";
  }
  int count(const std::string& css) {
    auto v = driver_->script("return document.querySelectorAll(arguments[0]).length;", json::array({css}));
    return v.is_number() ? v.get<int>() : -1;
  }
  void click(const std::string& css) { ASSERT_TRUE(driver_->click(css)) << driver_->last_error(); }
  void type(const std::string& css, const std::string& value) { ASSERT_TRUE(driver_->type(css, value)) << css; }
  void shot(const std::string& name) {
    // Let fonts and the layout settle: wait for the document's fonts, then one frame.
    driver_->async(
        "document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));");
    EXPECT_TRUE(driver_->screenshot(std::filesystem::path(QV_BINARY_DIR) / "screenshots" / (name + ".png")))
        << name << " " << driver_->last_error();
  }

  // The four wizard steps in `lang`; `key` gets the recovery key as shown. Without `confirm` the
  // wizard is left on the key step.
  void set_up(const std::string& lang, std::string& key, bool confirm = true) {
    ASSERT_TRUE(shown("setup-step-1"));
    shot("wizard-language");
    click(tid("setup-language-" + lang));
    ASSERT_TRUE(shown("setup-step-2"));
    ASSERT_TRUE(wait("return document.documentElement.lang === " + json(lang).dump() + ";"));
    shot(lang + "-wizard");
    type(tid("setup-field-full_name") + " input", "Ana Ruiz");
    type(tid("setup-field-email") + " input", "ana@ruiz.pr");
    type(tid("setup-field-firm_name") + " input", "Ruiz & Asociados");
    type(tid("setup-field-bar_number") + " input", "12345");
    click(tid("setup-next"));
    ASSERT_TRUE(shown("setup-step-3"));
    type(tid("setup-field-password") + " input", kPassword);
    type(tid("setup-field-confirmation") + " input", kPassword);
    shot(lang + "-wizard-password");
    click(tid("setup-create"));
    ASSERT_TRUE(shown("setup-step-4"));
    ASSERT_TRUE(shown("recovery-key"));
    key = text(tid("recovery-key"));
    shot(lang + "-wizard-recovery-key");
    if (!confirm) return;
    click(tid("recovery-confirm"));
    click(tid("setup-finish"));
    ASSERT_TRUE(shown("main-frame"));
  }

  // A new person archive named `name`, opened.
  void new_person_archive(const std::string& name) {
    click(tid("new-archive"));
    ASSERT_TRUE(shown("new-archive-kind-person"));
    click(tid("new-archive-kind-person"));
    ASSERT_TRUE(shown("new-archive-name"));
    type(tid("new-archive-name"), name);
    click(tid("new-archive-create"));
    ASSERT_TRUE(shown("archive-view"));
  }

  // The paths the program's next native dialog chooses; none cancels it. Written under another name
  // and renamed, so that a dialog never reads half of it.
  void answer_next_dialog(const std::vector<std::filesystem::path>& paths) {
    const auto answer = home_.path() / "dialog-answer";
    ASSERT_FALSE(std::filesystem::exists(answer)) << "no dialog took the previous answer";
    {
      std::ofstream out(home_.path() / "dialog-answer.part");
      for (const auto& p : paths) out << p.string() << "\n";
    }
    std::filesystem::rename(home_.path() / "dialog-answer.part", answer);
  }
  // Polls for at most 20 s until a dialog has taken its answer away.
  ::testing::AssertionResult dialog_answered() {
    if (eventually([&] { return !std::filesystem::exists(home_.path() / "dialog-answer"); }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no dialog took its answer; page: " << page_state();
  }

  // A press of the main pointer button dragged over the element `css` from one fraction of its box
  // to another, as WebDriver pointer actions.
  void drag(const std::string& css, double x1, double y1, double x2, double y2) {
    auto box = driver_->script(
        "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
        "return [r.left, r.top, r.width, r.height];",
        json::array({css}));
    ASSERT_TRUE(box.is_array() && box.size() == 4) << css;
    auto at = [&](double fx, double fy) {
      return json{{"type", "pointerMove"},
                  {"duration", 50},
                  {"origin", "viewport"},
                  {"x", int(box[0].get<double>() + box[2].get<double>() * fx)},
                  {"y", int(box[1].get<double>() + box[3].get<double>() * fy)}};
    };
    json actions = {{"actions", json::array({{{"type", "pointer"},
                                              {"id", "mouse"},
                                              {"parameters", {{"pointerType", "mouse"}}},
                                              {"actions", json::array({at(x1, y1),
                                                                       {{"type", "pointerDown"}, {"button", 0}},
                                                                       at((x1 + x2) / 2, (y1 + y2) / 2),
                                                                       at(x2, y2),
                                                                       {{"type", "pointerUp"}, {"button", 0}}})}}})}};
    ASSERT_TRUE(driver_->actions(actions)) << driver_->last_error();
  }

  // WebDriver's key values (private-use code points) as UTF-8.
  static constexpr const char* kTab = "\xee\x80\x84";
  static constexpr const char* kEnter = "\xee\x80\x87";
  static constexpr const char* kEscape = "\xee\x80\x8c";
  static constexpr const char* kArrowLeft = "\xee\x80\x92";
  static constexpr const char* kArrowRight = "\xee\x80\x94";
  static constexpr const char* kShift = "\xee\x80\x88";
  // Presses and releases each key in turn, as WebDriver key actions; with `shift` Shift is held.
  void press(const std::vector<std::string>& keys, bool shift = false) {
    json steps = json::array();
    if (shift) steps.push_back({{"type", "keyDown"}, {"value", kShift}});
    for (const auto& k : keys) {
      steps.push_back({{"type", "keyDown"}, {"value", k}});
      steps.push_back({{"type", "keyUp"}, {"value", k}});
    }
    if (shift) steps.push_back({{"type", "keyUp"}, {"value", kShift}});
    json actions = {{"actions", json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", steps}}})}};
    ASSERT_TRUE(driver_->actions(actions)) << driver_->last_error();
  }
  // Whether the focused element matches `css` (and holds `text` when given).
  bool focused(const std::string& css, const std::string& text = "") {
    return driver_->script(
               "const e = document.activeElement; return !!e && e.matches(arguments[0]) && "
               "e.textContent.includes(arguments[1]);",
               json::array({css, text})) == true;
  }
  std::string focused_description() {
    auto v = driver_->script(
        "const e = document.activeElement; return e ? e.tagName + ' ' + (e.dataset.testid || '') + ' ' + "
        "(e.textContent || '').trim().slice(0, 60) : 'none';");
    return v.is_string() ? v.get<std::string>() : v.dump();
  }
  // Presses Tab (Shift+Tab when `backwards`) until the focus is on `css` (holding `text`), at most 40 times.
  ::testing::AssertionResult tab_to(const std::string& css, const std::string& text = "", bool backwards = false) {
    for (int i = 0; i < 40; ++i) {
      if (focused(css, text)) return ::testing::AssertionSuccess();
      press({kTab}, backwards);
    }
    if (focused(css, text)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "Tab never reached " << css << " " << text << "; focus is on "
                                         << focused_description();
  }
  // Tabs to `css` (holding `text`) as `tab_to` does, then presses Enter on it.
  ::testing::AssertionResult enter_on(const std::string& css, const std::string& text = "", bool backwards = false) {
    auto reached = tab_to(css, text, backwards);
    if (reached) press({kEnter});
    return reached;
  }
  // Polls for at most 20 s until the focus is on `css` (holding `text`).
  ::testing::AssertionResult focus_lands(const std::string& css, const std::string& text = "") {
    for (int i = 0; i < 400; ++i) {
      if (focused(css, text)) return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ::testing::AssertionFailure() << "the focus is not on " << css << " " << text << " but on "
                                         << focused_description();
  }
  // Puts the focus on `css` as a start for Tab.
  void focus(const std::string& css) {
    ASSERT_TRUE(
        driver_->script("const e = document.querySelector(arguments[0]); if (!e) return false; e.focus(); return true;",
                        json::array({css})) == true)
        << css;
  }
  // Scrolls the element `css` into view, its top at the top of its scrolling box.
  void reveal(const std::string& css) {
    ASSERT_TRUE(driver_->script("const e = document.querySelector(arguments[0]); if (!e) return false; "
                                "e.scrollIntoView({block: 'start'}); return true;",
                                json::array({css})) == true)
        << css;
  }
  // The smallest window the program allows.
  void smallest_window() {
    ASSERT_TRUE(driver_->resize(900, 600)) << driver_->last_error();
    ASSERT_TRUE(wait("return window.innerWidth <= 900 && window.innerHeight <= 600;")) << driver_->viewport().dump();
  }
  // A screenshot at the smallest window; nothing on the page reaches past its right edge.
  void small_shot(const std::string& name) {
    auto wide = driver_->script(
        "const w = document.documentElement.clientWidth; const out = [];"
        "if (document.documentElement.scrollWidth > w) out.push('page ' + document.documentElement.scrollWidth);"
        "for (const e of document.querySelectorAll('main *')) { const r = e.getBoundingClientRect();"
        "  if (r.width > 0 && r.right > w + 1 && getComputedStyle(e).visibility !== 'hidden') out.push((e.dataset.testid || e.tagName) + ' ' + Math.round(r.right)); }"
        "return out.slice(0, 8).join(', ');");
    EXPECT_EQ(wide, "") << name << ": past the right edge";
    shot(name);
  }

  void unlock(const std::string& password) {
    ASSERT_TRUE(shown("unlock-screen"));
    type(tid("unlock-password"), password);
    click(tid("unlock-submit"));
  }

  TempDir home_, runtime_;
  std::unique_ptr<WebDriver> driver_;
};

TEST_F(DesktopE2E, SetUpUnlockLanguageAndRecoveryAcrossRestarts) {
  std::filesystem::create_directories(std::filesystem::path(QV_BINARY_DIR) / "screenshots");
  ASSERT_NO_FATAL_FAILURE(launch());
  EXPECT_EQ(stage(), "needs_setup");
  std::string key;
  ASSERT_NO_FATAL_FAILURE(set_up("es", key));
  // Eight groups of four characters, joined by hyphens.
  std::smatch m;
  const std::regex groups("^\\s*([A-Z0-9]{4})(-[A-Z0-9]{4}){7}\\s*$");
  EXPECT_TRUE(std::regex_match(key, m, groups)) << key;
  EXPECT_EQ(stage(), "unlocked");
  EXPECT_TRUE(shown("top-bar"));
  shot("es-main-frame");
  EXPECT_TRUE(std::filesystem::exists(data() / "keys.json"));
  EXPECT_TRUE(std::filesystem::exists(data() / "quorvel.db"));
  EXPECT_TRUE(std::filesystem::exists(data() / "config.json"));

  // Restart: the store is locked; a wrong password is refused in Spanish, the right one opens.
  ASSERT_NO_FATAL_FAILURE(quit());
  ASSERT_NO_FATAL_FAILURE(launch());
  EXPECT_EQ(stage(), "locked");
  EXPECT_TRUE(shown("unlock-screen"));
  shot("es-unlock");
  type(tid("unlock-password"), "otra cosa");
  click(tid("unlock-submit"));
  EXPECT_TRUE(shown("unlock-error"));
  EXPECT_NE(text(tid("unlock-error")).find("Contraseña incorrecta."), std::string::npos) << text(tid("unlock-error"));
  type(tid("unlock-password"), kPassword);
  click(tid("unlock-submit"));
  EXPECT_TRUE(shown("main-frame"));

  // English survives a restart.
  click("[data-testid=\"top-bar\"] button[data-lang=\"en\"]");
  EXPECT_TRUE(wait("return document.documentElement.lang === 'en';"));
  // The page switches at once; the stored choice follows when set_locale has answered.
  EXPECT_TRUE(stored_locale_becomes("en"));
  shot("en-main-frame");
  ASSERT_NO_FATAL_FAILURE(quit());
  ASSERT_NO_FATAL_FAILURE(launch());
  EXPECT_TRUE(shown("unlock-screen"));
  EXPECT_TRUE(wait("return document.documentElement.lang === 'en';"));
  shot("en-unlock");

  // Recovery: the key in lower case without hyphens sets a new password, which then unlocks.
  click(tid("unlock-forgot"));
  EXPECT_TRUE(shown("recovery-screen"));
  std::string typed;
  for (char c : key)
    if (std::isalnum(static_cast<unsigned char>(c))) typed += char(std::tolower(static_cast<unsigned char>(c)));
  const std::string fresh = "nueva clave muy larga";
  type(tid("recovery-key-input"), typed);
  type(tid("recovery-password"), fresh);
  type(tid("recovery-confirmation"), fresh);
  click(tid("recovery-submit"));
  EXPECT_TRUE(shown("main-frame"));
  ASSERT_NO_FATAL_FAILURE(quit());
  ASSERT_NO_FATAL_FAILURE(launch());
  EXPECT_TRUE(shown("unlock-screen"));
  type(tid("unlock-password"), kPassword);
  click(tid("unlock-submit"));
  EXPECT_TRUE(shown("unlock-error"));
  type(tid("unlock-password"), fresh);
  click(tid("unlock-submit"));
  EXPECT_TRUE(shown("main-frame"));
}

// A set-up left on the key step keeps the key in the store: the next unlock shows the same key
// until it is confirmed, and that key recovers the store.
TEST_F(DesktopE2E, AnUnconfirmedRecoveryKeyIsShownAgainAfterTheNextUnlock) {
  std::filesystem::create_directories(std::filesystem::path(QV_BINARY_DIR) / "screenshots");
  ASSERT_NO_FATAL_FAILURE(launch());
  std::string key;
  ASSERT_NO_FATAL_FAILURE(set_up("es", key, false));
  ASSERT_FALSE(key.empty());
  ASSERT_NO_FATAL_FAILURE(quit());

  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(unlock(kPassword));
  ASSERT_TRUE(shown("setup-step-4"));
  EXPECT_EQ(text(tid("recovery-key")), key);
  EXPECT_EQ(count(tid("step-of")), 0);
  shot("es-unconfirmed-recovery-key");
  ASSERT_NO_FATAL_FAILURE(quit());

  // Still shown after a second restart; this time it is confirmed.
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(unlock(kPassword));
  ASSERT_TRUE(shown("setup-step-4"));
  EXPECT_EQ(text(tid("recovery-key")), key);
  click(tid("recovery-confirm"));
  click(tid("setup-finish"));
  ASSERT_TRUE(shown("main-frame"));
  ASSERT_NO_FATAL_FAILURE(quit());

  // No key step any more, and the key that was shown recovers the store.
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(shown("unlock-screen"));
  click(tid("unlock-forgot"));
  ASSERT_TRUE(shown("recovery-screen"));
  const std::string fresh = "otra clave bastante larga";
  type(tid("recovery-key-input"), key);
  type(tid("recovery-password"), fresh);
  type(tid("recovery-confirmation"), fresh);
  click(tid("recovery-submit"));
  ASSERT_TRUE(shown("main-frame"));
  EXPECT_EQ(count(tid("setup-step-4")), 0);
  ASSERT_NO_FATAL_FAILURE(quit());
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(unlock(fresh));
  ASSERT_TRUE(shown("main-frame"));
  EXPECT_EQ(count(tid("setup-step-4")), 0);
}

TEST_F(DesktopE2E, WorkSessionWithCaseNoteAndTwoBilledTypes) {
  std::filesystem::create_directories(std::filesystem::path(QV_BINARY_DIR) / "screenshots");
  ASSERT_NO_FATAL_FAILURE(launch());
  std::string key;
  ASSERT_NO_FATAL_FAILURE(set_up("en", key));
  ASSERT_TRUE(shown("home-view"));

  // Closes the running session billing one line per entry of `minutes`, to the first work types.
  auto close_session = [&](const std::vector<std::string>& minutes, const std::string& shot_name) {
    click(tid("archive-close"));
    ASSERT_TRUE(shown("close-dialog"));
    ASSERT_TRUE(shown("close-option"));
    ASSERT_GE(count(tid("close-option")), int(minutes.size()));
    for (size_t i = 1; i <= minutes.size(); ++i)
      click("[data-testid=\"close-option\"]:nth-of-type(" + std::to_string(i) + ") " + tid("close-option-check"));
    ASSERT_TRUE(wait("return document.querySelectorAll('[data-testid=\"close-line\"]').length === " +
                     std::to_string(minutes.size()) + ";"));
    for (size_t i = 1; i <= minutes.size(); ++i)
      type("[data-testid=\"close-line\"]:nth-of-type(" + std::to_string(i) + ") " + tid("close-line-minutes"),
           minutes[i - 1]);
    if (!shot_name.empty()) shot(shot_name);
    ASSERT_TRUE(wait("return !document.querySelector('[data-testid=\"close-selected\"]').disabled;"));
    click(tid("close-selected"));
    ASSERT_TRUE(shown("home-view"));
  };

  auto run_session = [&](const std::string& lang, const std::string& name) {
    ASSERT_NO_FATAL_FAILURE(new_person_archive(name)) << "the new archive did not open";
    // The live clock runs.
    ASSERT_TRUE(shown("session-clock"));
    std::string first = text(tid("session-clock"));
    ASSERT_TRUE(wait(
        "return document.querySelector('[data-testid=\"session-clock\"]').textContent !== " + json(first).dump() + ";"))
        << "the clock stayed at " << first;
    shot(lang + "-archive-view");

    // A case.
    click(tid("case-new"));
    ASSERT_TRUE(shown("case-dialog"));
    type(tid("case-title"), "Divorcio " + name);
    click(tid("case-save"));
    ASSERT_TRUE(wait("return !document.querySelector('[data-testid=\"case-dialog\"]');"));
    ASSERT_TRUE(
        wait("return [...document.querySelectorAll('[data-testid=\"case-chip\"]')].some(e => "
             "e.textContent.includes('Divorcio'));"));

    // A note, written through the page's bridge (the notes tab shows an empty state for now).
    auto archives = driver_->invoke("list_archives", json::object());
    ASSERT_TRUE(archives.contains("ok")) << archives.dump();
    std::string id;
    for (auto& a : archives["ok"].is_array() ? archives["ok"] : archives["ok"]["archives"])
      if (a.value("name", "") == name || a.value("display_name", "") == name) id = a.value("id", "");
    ASSERT_FALSE(id.empty()) << archives.dump();
    auto note = driver_->invoke("create_note", {{"archiveId", id}, {"caseId", nullptr}, {"body", "Primera reunión"}});
    ASSERT_TRUE(note.contains("ok")) << note.dump();
    auto notes = driver_->invoke("list_notes", {{"archiveId", id}, {"caseFilter", "all"}});
    EXPECT_NE(notes.dump().find("Primera reuni"), std::string::npos) << notes.dump();

    // Close the session with two work types.
    ASSERT_NO_FATAL_FAILURE(close_session({"30", "18"}, lang + "-close-dialog"));
    ASSERT_TRUE(shown("home-view"));
    ASSERT_TRUE(wait("return document.querySelectorAll('[data-testid=\"archive-card\"]').length >= 1;"));
    shot(lang + "-home-list");

    // The billed lines are in the history.
    ASSERT_TRUE(
        wait("return [...document.querySelectorAll('[data-testid=\"archive-card\"]')].some(e => "
             "e.textContent.includes(" +
             json(name).dump() + "));"));
    ASSERT_TRUE(driver_->script("const c = [...document.querySelectorAll('[data-testid=\"archive-card\"]')].find(e => "
                                "e.textContent.includes(arguments[0])); c.click(); return true;",
                                json::array({name})) == true);
    ASSERT_TRUE(shown("archive-view"));
    click(tid("tab-history"));
    ASSERT_TRUE(shown("history-session"));
    // One line per billed work type, each with its minutes.
    ASSERT_TRUE(
        wait("const l = [...document.querySelectorAll('[data-testid=\"history-session\"] li')]"
             ".map(e => e.textContent); return l.some(t => t.includes('· 30 min ·')) && "
             "l.some(t => t.includes('· 18 min ·'));"));
    shot(lang + "-history");
  };
  ASSERT_NO_FATAL_FAILURE(run_session("en", "Carmen López"));
  // The same in Spanish, switched from the top bar; the reopened archive's session is closed first.
  click("[data-testid=\"top-bar\"] button[data-lang=\"es\"]");
  ASSERT_TRUE(wait("return document.documentElement.lang === 'es';"));
  ASSERT_NO_FATAL_FAILURE(close_session({"6"}, ""));
  // At the smallest window the program allows.
  ASSERT_TRUE(driver_->resize(900, 600)) << driver_->last_error();
  ASSERT_TRUE(wait("return window.innerWidth <= 900 && window.innerHeight <= 600;")) << driver_->viewport().dump();
  std::fprintf(stderr, "viewport at the smallest window: %s\n", driver_->viewport().dump().c_str());
  ASSERT_NO_FATAL_FAILURE(run_session("es", "Martín Pérez"));
}

TEST_F(DesktopE2E, NoteVersionsAndADocumentFromABuiltInTemplate) {
  std::filesystem::create_directories(std::filesystem::path(QV_BINARY_DIR) / "screenshots");
  ASSERT_NO_FATAL_FAILURE(launch());
  std::string key;
  ASSERT_NO_FATAL_FAILURE(set_up("es", key));
  ASSERT_TRUE(driver_->resize(1440, 900)) << driver_->last_error();
  ASSERT_NO_FATAL_FAILURE(new_person_archive("Luis Ortiz Rivera"));

  // A note, then its revision: two versions, the first text first.
  type(tid("note-new"), "Primera reunión con el cliente.");
  click(tid("note-add"));
  ASSERT_TRUE(shown("note-card"));
  click(tid("note-edit"));
  type(tid("note-edit-box"), "Primera reunión: trae el contrato el lunes.");
  click(tid("note-save"));
  ASSERT_TRUE(wait("return document.querySelector('[data-testid=\"note-body\"]')?.textContent.includes('lunes');"));
  click(tid("note-versions-toggle"));
  ASSERT_TRUE(
      wait("const v = [...document.querySelectorAll('[data-testid=\"note-version\"]')].map(e => e.textContent);"
           "return v.length === 2 && v[0].includes('con el cliente') && v[1].includes('lunes');"));

  // A document from the built-in services agreement, with two fields filled in.
  click(tid("tab-documents"));
  ASSERT_TRUE(shown("documents-new"));
  click(tid("documents-new"));
  ASSERT_TRUE(shown("new-document-dialog"));
  click("[data-choice=\"builtin-services-es\"]");
  ASSERT_TRUE(shown("document-page"));
  ASSERT_TRUE(
      wait("return document.querySelector('[data-testid=\"document-title-input\"]').value === "
           "'Contrato de servicios profesionales — Luis Ortiz Rivera';"));
  // Merged from the profile and the archive.
  ASSERT_TRUE(
      wait("return document.querySelector('[data-testid=\"field-input-lawyer.full_name\"]').value === 'Ana Ruiz';"));
  type("[data-testid=\"field-input-custom.city\"]", "San Juan");
  type("[data-testid=\"field-input-custom.matter\"]", "la reclamación de cantidad contra Banco Isleño");
  ASSERT_TRUE(wait(
      "return [...document.querySelectorAll('.qv-sheet [data-field=\"custom.city\"]')].every(e => e.textContent === 'San Juan');"));
  click(tid("document-save"));
  ASSERT_TRUE(wait(
      "const b = document.querySelector('[data-testid=\"document-save\"]'); return b.disabled && b.textContent.includes('Guardado');"));
  shot("es-1440-editor");
  click(tid("document-back"));
  ASSERT_TRUE(shown("document-row"));
  shot("es-1440-documents");
  ASSERT_TRUE(driver_->resize(900, 600)) << driver_->last_error();
  ASSERT_TRUE(wait("return window.innerWidth <= 900;"));
  shot("es-900-documents");

  // Reopened, the values are there.
  click(tid("document-open"));
  ASSERT_TRUE(shown("document-page"));
  ASSERT_TRUE(
      wait("return document.querySelector('[data-testid=\"field-input-custom.city\"]')?.value === 'San Juan' && "
           "document.querySelector('[data-testid=\"field-input-custom.matter\"]').value.includes('Banco Isleño') && "
           "document.querySelector('.qv-sheet').textContent.includes('Banco Isleño');"));
  shot("es-900-editor");

  // The same screens in English.
  click("[data-testid=\"top-bar\"] button[data-lang=\"en\"]");
  ASSERT_TRUE(wait("return document.documentElement.lang === 'en';"));
  ASSERT_TRUE(wait("return document.querySelector('[data-testid=\"document-back\"]')?.textContent.includes('Back');"));
  shot("en-900-editor");
  click(tid("document-back"));
  ASSERT_TRUE(shown("document-row"));
  shot("en-900-documents");
  ASSERT_TRUE(driver_->resize(1440, 900)) << driver_->last_error();
  ASSERT_TRUE(wait("return window.innerWidth > 900;"));
  shot("en-1440-documents");
  click(tid("document-open"));
  ASSERT_TRUE(shown("field-panel"));
  shot("en-1440-editor");
}

// Typed document text is saved when the user leaves the document by another tab and by closing
// the archive; a typed note and a pending note on a file stay while the archive stays open.
TEST_F(DesktopE2E, LeavingADocumentByAnotherTabOrByClosingTheArchiveKeepsWhatWasTyped) {
  std::filesystem::create_directories(std::filesystem::path(QV_BINARY_DIR) / "screenshots");
  ASSERT_NO_FATAL_FAILURE(launch());
  std::string key;
  ASSERT_NO_FATAL_FAILURE(set_up("es", key));
  ASSERT_NO_FATAL_FAILURE(smallest_window());
  ASSERT_NO_FATAL_FAILURE(new_person_archive("Rosa Díaz Vélez"));

  // A note typed and not added outlives a visit to another tab.
  type(tid("note-new"), "Llamar al perito");
  click(tid("tab-documents"));
  ASSERT_TRUE(shown("documents-new"));
  click(tid("documents-new"));
  ASSERT_TRUE(shown("new-document-dialog"));
  click("[data-choice=\"builtin-services-es\"]");
  ASSERT_TRUE(shown("document-page"));
  small_shot("es-900-document-toolbar");

  auto type_at_end = [&](const std::string& words) {
    driver_->script(
        "const ps = document.querySelectorAll('.qv-sheet p'); const p = ps[ps.length - 1];"
        "const r = document.createRange(); r.selectNodeContents(p); r.collapse(false);"
        "const s = getSelection(); s.removeAllRanges(); s.addRange(r); document.querySelector('.qv-sheet').focus();");
    std::vector<std::string> keys;
    for (size_t i = 0; i < words.size();) {
      const auto lead = static_cast<unsigned char>(words[i]);
      const size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      keys.push_back(words.substr(i, n));
      i += n;
    }
    ASSERT_NO_FATAL_FAILURE(press(keys));
    ASSERT_TRUE(wait("return document.querySelector('.qv-sheet').textContent.includes(" + json(words).dump() + ");"));
  };
  auto reopen = [&] {
    click(tid("tab-documents"));
    if (driver_->script(present(tid("document-page"))) == true) click(tid("document-back"));
    ASSERT_TRUE(shown("document-row"));
    click(tid("document-open"));
    ASSERT_TRUE(shown("document-page"));
  };

  // Another tab: the document is saved first, and its text is there when it is opened again.
  ASSERT_NO_FATAL_FAILURE(type_at_end(" Cláusula añadida antes de cambiar de pestaña."));
  click(tid("tab-notes"));
  ASSERT_TRUE(shown("notes-tab"));
  EXPECT_TRUE(wait("return document.querySelector('[data-testid=\"note-new\"]').value === 'Llamar al perito';"));
  ASSERT_NO_FATAL_FAILURE(reopen());
  ASSERT_TRUE(wait(
      "return document.querySelector('.qv-sheet').textContent.includes('Cláusula añadida antes de cambiar de pestaña.');"));

  // The toolbar with Save stays in view while the text scrolls.
  ASSERT_NO_FATAL_FAILURE(type_at_end(" Y otra."));
  driver_->script("document.querySelector('main').scrollTop = 100000;");
  ASSERT_TRUE(wait(
      "const b = document.querySelector('[data-testid=\"document-save\"]').getBoundingClientRect();"
      "return document.querySelector('main').scrollTop > 0 && b.top >= 0 && b.bottom <= window.innerHeight && !document.querySelector('[data-testid=\"document-save\"]').disabled;"));
  small_shot("es-900-document-scrolled");

  // Closing the archive: saved before the close dialog shows.
  click(tid("archive-close"));
  ASSERT_TRUE(shown("close-dialog"));
  click(tid("close-keep-working"));
  ASSERT_TRUE(wait("return !document.querySelector('[data-testid=\"close-dialog\"]');"));
  // Saved by the close already: nothing is left to save.
  ASSERT_TRUE(wait("const b = document.querySelector('[data-testid=\"document-save\"]'); return !!b && b.disabled;"));
  ASSERT_NO_FATAL_FAILURE(reopen());
  ASSERT_TRUE(wait(
      "return document.querySelector('.qv-sheet').textContent.includes('Cláusula añadida antes de cambiar de pestaña. Y otra.');"));
}

// A list of 200 images: every one of a burst of requests for them is answered with the image.
TEST_F(DesktopE2E, TwoHundredImagesOfAListAllAppear) {
  const auto files = home_.path() / "photos";
  std::filesystem::create_directories(files);
  std::vector<std::filesystem::path> paths;
  for (int i = 0; i < 200; ++i) {
    paths.push_back(files / ("foto-" + std::to_string(i) + ".png"));
    write_file(paths.back(), gradient_png(24 + i, 24));
  }
  ASSERT_NO_FATAL_FAILURE(launch());
  std::string key;
  ASSERT_NO_FATAL_FAILURE(set_up("es", key));
  ASSERT_NO_FATAL_FAILURE(new_person_archive("Galería de Pruebas"));
  click(tid("tab-attachments"));
  ASSERT_TRUE(shown("attachments-tab"));
  // An import takes at most 100 files: two picks of 100.
  for (size_t from : {0, 100}) {
    ASSERT_NO_FATAL_FAILURE(answer_next_dialog({paths.begin() + from, paths.begin() + from + 100}));
    click(tid("attachments-add"));
    ASSERT_TRUE(dialog_answered());
    ASSERT_TRUE(wait("return document.querySelectorAll('[data-testid=\"attachment-row\"] img').length === " +
                     std::to_string(from + 100) + ";"));
  }
  // All 200 at once, each under an address of its own so that none comes from the cache.
  auto burst = driver_->async(
      "const srcs = [...document.querySelectorAll('[data-testid=\"attachment-row\"] img')].map(i => i.src + '?burst');"
      "Promise.all(srcs.map(src => new Promise(r => { const im = new Image(); im.onload = () => r(im.naturalWidth > 0);"
      " im.onerror = () => r(false); im.src = src; }))).then(ok => done(ok.filter(Boolean).length));");
  EXPECT_EQ(burst, 200) << burst.dump();
  // And the list's own thumbnails, down to the last one.
  driver_->script("document.querySelector('[data-testid=\"attachment-row\"]:last-child').scrollIntoView();");
  EXPECT_TRUE(wait(
      "const i = document.querySelector('[data-testid=\"attachment-row\"]:last-child img'); return i.complete && i.naturalWidth > 0;"));
}

TEST_F(DesktopE2E, AttachmentsImportedThroughTheDialogWithNotesThatOutlastARestart) {
  std::filesystem::create_directories(std::filesystem::path(QV_BINARY_DIR) / "screenshots");
  const auto files = home_.path() / "files";
  std::filesystem::create_directories(files);
  write_file(files / "contrato.pdf", one_page_pdf());
  const std::string png = gradient_png(640, 400);
  write_file(files / "local.png", png);
  write_file(files / "audiencia.wav", silent_wav(3));

  ASSERT_NO_FATAL_FAILURE(launch());
  std::string key;
  ASSERT_NO_FATAL_FAILURE(set_up("es", key));
  ASSERT_TRUE(driver_->resize(1440, 900)) << driver_->last_error();
  auto open_archive_tab = [&] {
    ASSERT_TRUE(shown("archive-view"));
    click(tid("tab-attachments"));
    ASSERT_TRUE(shown("attachments-tab"));
  };
  ASSERT_NO_FATAL_FAILURE(new_person_archive("Marta Vega Colón"));
  ASSERT_NO_FATAL_FAILURE(open_archive_tab());

  // A cancelled pick adds nothing; then the three files through the dialog.
  ASSERT_NO_FATAL_FAILURE(answer_next_dialog({}));
  click(tid("attachments-add"));
  ASSERT_TRUE(dialog_answered());
  ASSERT_TRUE(shown("attachments-empty"));
  ASSERT_NO_FATAL_FAILURE(answer_next_dialog({files / "contrato.pdf", files / "local.png", files / "audiencia.wav"}));
  click(tid("attachments-add"));
  ASSERT_TRUE(dialog_answered());
  ASSERT_TRUE(wait("return document.querySelectorAll('[data-testid=\"attachment-row\"]').length === 3;"));
  ASSERT_TRUE(wait("return !!document.querySelector('[data-testid=\"attachment-row\"] img')?.complete;"));

  // The vault scheme's ranged answer: 206 with a Content-Range the page can read.
  auto ranged = driver_->async(
      "const src = document.querySelector('[data-testid=\"attachment-row\"] img').src;"
      "fetch(src, {headers: {Range: 'bytes=0-1'}}).then(async r => done({status: r.status, range: r.headers.get('Content-Range'),"
      " size: (await r.arrayBuffer()).byteLength}), e => done({error: String(e)}));");
  EXPECT_EQ(ranged.value("status", 0), 206) << ranged.dump();
  EXPECT_EQ(ranged.value("range", std::string()), "bytes 0-1/" + std::to_string(png.size())) << ranged.dump();
  EXPECT_EQ(ranged.value("size", 0), 2) << ranged.dump();
  shot("es-1440-attachments");

  auto open_file = [&](const std::string& name) {
    ASSERT_TRUE(driver_->script(
                    "const b = [...document.querySelectorAll('[data-testid=\"attachment-open\"]')]"
                    ".find(e => e.textContent.includes(arguments[0])); if (!b) return false; b.click(); return true;",
                    json::array({name})) == true)
        << name;
    ASSERT_TRUE(shown("attachment-viewer"));
  };
  auto pdf_drawn = "return !!document.querySelector('[data-testid=\"pdf-canvas\"] canvas');";
  auto back = [&] {
    click(tid("viewer-back"));
    ASSERT_TRUE(shown("attachments-list"));
  };

  // At the smallest window, by keyboard only: the list, each viewer opened from its row with its
  // main control used, and back to the list with the focus on the row it was opened from.
  auto small_screens = [&](const std::string& lang) {
    ASSERT_NO_FATAL_FAILURE(smallest_window());
    ASSERT_TRUE(shown("attachments-list"));
    small_shot(lang + "-900-attachments");
    // The delete question closes on Escape and gives the focus back to its button.
    focus(tid("attachments-search"));
    ASSERT_TRUE(enter_on(tid("attachment-delete")));
    ASSERT_TRUE(shown("attachment-delete-question"));
    press({kEscape});
    ASSERT_TRUE(wait("return !document.querySelector('[data-testid=\"attachment-delete-question\"]');"));
    ASSERT_TRUE(focus_lands(tid("attachment-delete")));
    EXPECT_EQ(count(tid("attachment-row")), 3);
    auto open_by_keys = [&](const std::string& name) {
      focus(tid("attachments-search"));
      ASSERT_TRUE(enter_on(tid("attachment-open"), name));
      ASSERT_TRUE(shown("attachment-viewer"));
      ASSERT_TRUE(focus_lands(tid("viewer-back")));
    };
    auto back_by_keys = [&](const std::string& name) {
      ASSERT_TRUE(enter_on(tid("viewer-back"), "", true));
      ASSERT_TRUE(shown("attachments-list"));
      ASSERT_TRUE(focus_lands(tid("attachment-open"), name));
    };
    // The PDF: its note selected from the notes panel.
    ASSERT_NO_FATAL_FAILURE(open_by_keys("contrato.pdf"));
    ASSERT_TRUE(wait(pdf_drawn));
    ASSERT_TRUE(shown("area-mark"));
    // The notes stand beside the file, not below a document that may run to many pages.
    EXPECT_TRUE(driver_->script(
                    "const p = document.querySelector('[data-testid=\"annotations-panel\"]').getBoundingClientRect();"
                    "const v = document.querySelector('[data-testid=\"pdf-view\"]').getBoundingClientRect();"
                    "return p.left >= v.right && p.top < window.innerHeight;") == true);
    small_shot(lang + "-900-pdf-viewer");
    ASSERT_TRUE(enter_on(tid("annotation-select")));
    ASSERT_TRUE(
        wait("return document.querySelector('[data-testid=\"annotation\"]').className.includes('border-amber-400');"));
    ASSERT_NO_FATAL_FAILURE(back_by_keys("contrato.pdf"));
    // The image: a whole-file note started and cancelled.
    ASSERT_NO_FATAL_FAILURE(open_by_keys("local.png"));
    ASSERT_TRUE(wait(
        "const i = document.querySelector('[data-testid=\"image-view\"] img'); return !!i && i.complete && i.naturalWidth === 640;"));
    small_shot(lang + "-900-image-viewer");
    ASSERT_TRUE(enter_on(tid("note-general")));
    ASSERT_TRUE(shown("pending-note"));
    ASSERT_TRUE(focus_lands(tid("pending-body")));
    ASSERT_TRUE(enter_on(tid("pending-cancel")));
    ASSERT_TRUE(wait("return !document.querySelector('[data-testid=\"pending-note\"]');"));
    ASSERT_TRUE(focus_lands(tid("note-general")));
    ASSERT_NO_FATAL_FAILURE(back_by_keys("local.png"));
    // The audio: its time note's button seeks the player.
    ASSERT_NO_FATAL_FAILURE(open_by_keys("audiencia.wav"));
    ASSERT_TRUE(wait(
        "const a = document.querySelector('[data-testid=\"media-player\"]'); return !!a && a.readyState >= 1 && a.duration > 2;"));
    ASSERT_TRUE(shown("time-mark"));
    small_shot(lang + "-900-audio-viewer");
    ASSERT_TRUE(enter_on(tid("time-mark")));
    ASSERT_TRUE(
        wait("return Math.abs(document.querySelector('[data-testid=\"media-player\"]').currentTime - 1.5) < 0.01;"));
    ASSERT_NO_FATAL_FAILURE(back_by_keys("audiencia.wav"));
  };

  // An area note on the PDF's page.
  ASSERT_NO_FATAL_FAILURE(open_file("contrato.pdf"));
  ASSERT_TRUE(wait(pdf_drawn));
  ASSERT_NO_FATAL_FAILURE(drag("[data-testid=\"pdf-page\"] [data-testid=\"area-layer\"]", 0.12, 0.08, 0.7, 0.2));
  ASSERT_TRUE(shown("pending-note"));
  type(tid("pending-body"), "Cláusula de renta: revisar el aumento anual.");
  click(tid("pending-save"));
  ASSERT_TRUE(shown("area-mark"));
  ASSERT_TRUE(wait(
      "return document.querySelector('[data-testid=\"annotation-body\"]')?.textContent.includes('aumento anual');"));
  shot("es-1440-pdf-viewer");
  ASSERT_NO_FATAL_FAILURE(back());

  // The image.
  ASSERT_NO_FATAL_FAILURE(open_file("local.png"));
  ASSERT_TRUE(wait(
      "const i = document.querySelector('[data-testid=\"image-view\"] img'); return !!i && i.complete && i.naturalWidth === 640;"));
  shot("es-1440-image-viewer");
  ASSERT_NO_FATAL_FAILURE(back());

  // A time note on the audio, taken after a seek to 1.46 s: stored at 1.5 s.
  ASSERT_NO_FATAL_FAILURE(open_file("audiencia.wav"));
  ASSERT_TRUE(wait(
      "const a = document.querySelector('[data-testid=\"media-player\"]'); return !!a && a.readyState >= 1 && a.duration > 2;"));
  driver_->script("document.querySelector('[data-testid=\"media-player\"]').currentTime = 1.46;");
  ASSERT_TRUE(wait("return document.querySelector('[data-testid=\"note-at\"]').textContent.includes('00:01');"));
  click(tid("note-at"));
  ASSERT_TRUE(shown("pending-note"));
  type(tid("pending-body"), "El testigo empieza a declarar.");
  click(tid("pending-save"));
  ASSERT_TRUE(wait("return document.querySelector('[data-testid=\"time-mark\"]')?.textContent.includes('00:01');"));
  shot("es-1440-audio-viewer");
  ASSERT_NO_FATAL_FAILURE(back());
  ASSERT_NO_FATAL_FAILURE(small_screens("es"));
  ASSERT_TRUE(driver_->resize(1440, 900)) << driver_->last_error();

  // The session is closed, and the program ends.
  click(tid("archive-close"));
  ASSERT_TRUE(shown("close-option"));
  click("[data-testid=\"close-option\"]:nth-of-type(1) " + tid("close-option-check"));
  ASSERT_TRUE(shown("close-line"));
  type(tid("close-line-minutes"), "12");
  ASSERT_TRUE(wait("return !document.querySelector('[data-testid=\"close-selected\"]').disabled;"));
  click(tid("close-selected"));
  ASSERT_TRUE(shown("home-view"));
  ASSERT_NO_FATAL_FAILURE(quit());

  // After a restart: the three files, the notes on the PDF and on the audio.
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(unlock(kPassword));
  ASSERT_TRUE(wait(present(tid("archive-card"))));
  ASSERT_TRUE(driver_->resize(1440, 900)) << driver_->last_error();
  click(tid("archive-card"));
  ASSERT_NO_FATAL_FAILURE(open_archive_tab());
  ASSERT_TRUE(
      wait("return document.querySelectorAll('[data-testid=\"attachment-row\"]').length === 3 && "
           "document.querySelectorAll('[data-testid=\"attachment-note-count\"]').length === 2;"));
  ASSERT_NO_FATAL_FAILURE(open_file("audiencia.wav"));
  ASSERT_TRUE(
      wait("return document.querySelector('[data-testid=\"time-mark\"]')?.textContent.includes('1 · 00:01') && "
           "document.querySelector('[data-testid=\"annotation-body\"]').textContent.includes('testigo');"));
  ASSERT_NO_FATAL_FAILURE(back());
  ASSERT_NO_FATAL_FAILURE(open_file("contrato.pdf"));
  ASSERT_TRUE(wait(pdf_drawn));
  ASSERT_TRUE(
      wait("return document.querySelectorAll('[data-testid=\"area-mark\"]').length === 1 && "
           "document.querySelector('[data-testid=\"annotation-body\"]').textContent.includes('aumento anual');"));

  // The same screens in English.
  click("[data-testid=\"top-bar\"] button[data-lang=\"en\"]");
  ASSERT_TRUE(wait("return document.documentElement.lang === 'en';"));
  ASSERT_TRUE(wait("return document.querySelector('[data-testid=\"viewer-back\"]')?.textContent.includes('Back');"));
  shot("en-1440-pdf-viewer");
  ASSERT_NO_FATAL_FAILURE(back());
  shot("en-1440-attachments");
  ASSERT_NO_FATAL_FAILURE(open_file("local.png"));
  ASSERT_TRUE(wait(
      "const i = document.querySelector('[data-testid=\"image-view\"] img'); return !!i && i.complete && i.naturalWidth === 640;"));
  shot("en-1440-image-viewer");
  ASSERT_NO_FATAL_FAILURE(back());
  ASSERT_NO_FATAL_FAILURE(small_screens("en"));
}

// PDFs that need the PDF library's data (a standard font, a font built from its data, a character
// map) open under the page's content security policy: nothing is refused and their text is drawn.
TEST_F(DesktopE2E, PdfsNeedingTheLibraryDataAreDrawnUnderThePagePolicy) {
  std::filesystem::create_directories(std::filesystem::path(QV_BINARY_DIR) / "screenshots");
  const auto files = home_.path() / "files";
  std::filesystem::create_directories(files);
  // `data_font`: the text's font is built from the library's data, not a system font standing in.
  struct Pdf {
    std::string name, bytes;
    bool data_font;
  };
  const std::vector<Pdf> pdfs = {{"contrato.pdf", one_page_pdf(), false},
                                 {"casillas.pdf", dingbats_pdf(), true},
                                 {"japones.pdf", japanese_pdf(), false}};
  std::vector<std::filesystem::path> paths;
  for (const auto& pdf : pdfs) {
    write_file(files / pdf.name, pdf.bytes);
    paths.push_back(files / pdf.name);
  }
  ASSERT_NO_FATAL_FAILURE(launch());
  std::string key;
  ASSERT_NO_FATAL_FAILURE(set_up("es", key));
  ASSERT_TRUE(driver_->resize(1440, 900)) << driver_->last_error();
  ASSERT_NO_FATAL_FAILURE(new_person_archive("Marta Vega Colón"));
  click(tid("tab-attachments"));
  ASSERT_TRUE(shown("attachments-tab"));
  ASSERT_NO_FATAL_FAILURE(answer_next_dialog(paths));
  click(tid("attachments-add"));
  ASSERT_TRUE(dialog_answered());
  ASSERT_TRUE(wait("return document.querySelectorAll('[data-testid=\"attachment-row\"]').length === 3;"));
  ASSERT_TRUE(driver_->script("window.__refused = []; document.addEventListener('securitypolicyviolation', "
                              "e => window.__refused.push(e.violatedDirective + ' ' + e.blockedURI)); return true;") ==
              true);
  for (const auto& pdf : pdfs) {
    ASSERT_TRUE(driver_->script(
                    "const b = [...document.querySelectorAll('[data-testid=\"attachment-open\"]')]"
                    ".find(e => e.textContent.includes(arguments[0])); if (!b) return false; b.click(); return true;",
                    json::array({pdf.name})) == true)
        << pdf.name;
    // The line of text is drawn: dark pixels in the canvas's top eighth.
    EXPECT_TRUE(wait(
        "const c = document.querySelector('[data-testid=\"pdf-canvas\"] canvas'); if (!c || document.fonts.status !== 'loaded') return false;"
        "const d = c.getContext('2d').getImageData(0, 0, c.width, Math.ceil(c.height / 8)).data; let n = 0;"
        "for (let i = 0; i < d.length; i += 4) if (d[i] + d[i + 1] + d[i + 2] < 300) n++; return n > 500;"))
        << pdf.name;
    EXPECT_EQ(driver_->script(
                  "return [...document.fonts].some(f => /_f\\d+$/.test(f.family) && f.status === 'loaded');"),
              pdf.data_font)
        << pdf.name;
    shot("es-1440-pdf-" + pdf.name.substr(0, pdf.name.find('.')));
    click(tid("viewer-back"));
    ASSERT_TRUE(shown("attachments-list"));
  }
  EXPECT_EQ(driver_->script("return window.__refused.join(', ');"), "");
}

// The reports and settings views against a data folder holding closed sessions over three
// months, with a gnome-keyring on a private session bus so that the lock policy can be kept.
class ReportsSettingsE2E : public DesktopE2E {
 protected:
  void SetUp() override {
    // The bus and the keyring live in their own process group, ended in TearDown.
    const auto address_file = bus_dir_.path() / "address";
    keyring_ = ::fork();
    if (keyring_ == 0) {
      ::setsid();
      const std::string child = "printf %s \"$DBUS_SESSION_BUS_ADDRESS\" > '" + address_file.string() +
                                ".part' && mv '" + address_file.string() + ".part' '" + address_file.string() +
                                "' && exec sleep 600";
      ::execlp("dbus-run-session", "dbus-run-session", "--", "sh", QV_KEYRING_SCRIPT, "gnome-keyring-daemon", "sh",
               "-c", child.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(keyring_, 0);
    for (int i = 0; i < 200 && !std::filesystem::exists(address_file); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(address_file);
    std::getline(in, address_);
    ASSERT_FALSE(address_.empty()) << "no session bus with a keyring came up";
    DesktopE2E::SetUp();
  }
  void TearDown() override {
    driver_.reset();
    if (keyring_ > 0) {
      ::kill(-keyring_, SIGTERM);
      ::waitpid(keyring_, nullptr, 0);
    }
  }
  std::string bus_address() override { return address_; }

  // Closed sessions over the current month and the two before it, written through the store's
  // own operations with a clock set to each session's time.
  void seed_sessions() {
    auto clock = std::make_shared<ManualClock>(std::chrono::system_clock::now());
    AppInner inner = test_app_inner(data(), clock, std::make_shared<MemoryKeychain>(), "seed");
    auto unlocked = unlock_with_password(inner, kPassword);
    ASSERT_TRUE(unlocked.ok()) << describe(unlocked.error());
    StoreContext ctx{&inner.unlocked->db, clock.get(), std::nullopt};
    for (auto [id, es, en, rate] : {std::tuple{"consultation", "Consulta", "Consultation", 15000},
                                    std::tuple{"drafting", "Redacción de documentos", "Document drafting", 12000}}) {
      RevisionTypeInput type{std::string(id), es, en, Pricing::hourly, rate, true};
      ASSERT_TRUE(upsert_revision_type(ctx, type).ok()) << id;
    }
    std::vector<std::string> archives;
    for (const char* name : {"Carmen López Rivera", "Inversiones Costa Norte"}) {
      ArchiveInput input;
      input.display_name = name;
      auto made = insert_archive(ctx, input);
      ASSERT_TRUE(made.ok()) << describe(made.error());
      archives.push_back(made->archive.id);
    }
    // {months before this one, day, UTC hour, archive, lines}
    struct Planned {
      int months_ago, day, hour;
      size_t archive;
      std::vector<CloseLine> lines;
    };
    const std::vector<Planned> plan = {
        {2, 10, 14, 0, {{"consultation", 60}}},
        {1, 8, 14, 1, {{"drafting", 90}}},
        {1, 20, 15, 0, {{"consultation", 30}, {"drafting", 30}}},
        {0, 2, 14, 1, {{"consultation", 48}}},
        {0, 3, 16, 0, {{"drafting", 120}}},
    };
    const auto today =
        std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
    for (const Planned& p : plan) {
      const auto month = std::chrono::year_month(today.year(), today.month()) - std::chrono::months(p.months_ago);
      const auto day = std::chrono::sys_days(month / std::chrono::day(unsigned(p.day)));
      clock->set(day + std::chrono::hours(p.hour));
      auto opened = start_session(ctx, archives[p.archive]);
      ASSERT_TRUE(opened.ok()) << describe(opened.error());
      clock->advance(std::chrono::minutes(75));
      auto closed = finish_session(ctx, opened->session.id, p.lines,
                                   std::optional<std::string>("Revisión del expediente"), std::nullopt);
      ASSERT_TRUE(closed.ok()) << describe(closed.error());
    }
    ASSERT_TRUE(lock_vault(inner).ok());
  }

  // The page's own filter of a local-calendar month (0: this one) as the report command reads it.
  json month_filter(int months_ago) {
    return driver_->script(
        "const n = new Date(); const f = new Date(n.getFullYear(), n.getMonth() - arguments[0], 1);"
        "const t = new Date(f.getFullYear(), f.getMonth() + 1, 1); const s = (d) => d.toISOString().replace(/\\.\\d{3}Z$/, 'Z');"
        "return {from: s(f), to: s(t), archive_id: null, case_id: null, revision_type_ids: []};",
        json::array({months_ago}));
  }

  // Compares the cards and the detail rows on screen with a `report` answer; "" when they match.
  std::string report_mismatch(const json& answer) {
    auto v = driver_->script(R"(
      const a = arguments[0], lang = document.documentElement.lang === 'en' ? 'en-US' : 'es-PR';
      const money = (c, cur) => new Intl.NumberFormat(lang, {style: 'currency', currency: cur}).format(c / 100);
      const q = (s, root = document) => root.querySelector(`[data-testid="${s}"]`)?.textContent;
      const billed = Object.keys(a.total.amounts).sort().map((c) => money(a.total.amounts[c], c)).join(' + ') || money(0, 'USD');
      if (q('report-card-billed-value') !== billed) return 'billed ' + q('report-card-billed-value') + ' vs ' + billed;
      if (q('report-card-sessions-value') !== String(a.total.sessions)) return 'sessions ' + q('report-card-sessions-value');
      const rows = [...document.querySelectorAll('[data-testid="report-row"]')];
      if (rows.length !== a.rows.length) return 'rows ' + rows.length + ' vs ' + a.rows.length;
      for (let i = 0; i < rows.length; i++) {
        const r = a.rows[i];
        if (rows[i].dataset.session !== r.session_id) return 'row ' + i + ' is ' + rows[i].dataset.session;
        if (q('report-row-client', rows[i]) !== r.archive_name) return 'row ' + i + ' client ' + q('report-row-client', rows[i]);
        if (q('report-row-amount', rows[i]) !== money(r.amount_cents, r.currency)) return 'row ' + i + ' amount ' + q('report-row-amount', rows[i]);
      }
      return '';)",
                             json::array({answer}));
    return v.is_string() ? v.get<std::string>() : v.dump();
  }

  TempDir bus_dir_;
  pid_t keyring_ = -1;
  std::string address_;
};

TEST_F(ReportsSettingsE2E, ReportOverThreeMonthsThenPasswordLockPolicyAndLogCheck) {
  std::filesystem::create_directories(std::filesystem::path(QV_BINARY_DIR) / "screenshots");
  ASSERT_NO_FATAL_FAILURE(launch());
  std::string key;
  ASSERT_NO_FATAL_FAILURE(set_up("es", key));
  ASSERT_NO_FATAL_FAILURE(quit());
  ASSERT_NO_FATAL_FAILURE(seed_sessions());

  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(unlock(kPassword));
  ASSERT_TRUE(shown("main-frame"));
  ASSERT_TRUE(driver_->resize(1440, 900)) << driver_->last_error();
  click(tid("nav-reports"));
  ASSERT_TRUE(shown("report-row"));

  // This month: cards and rows as `report` answers them.
  auto answer = driver_->invoke("report", {{"filter", month_filter(0)}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(answer["ok"]["total"]["sessions"], 2);
  EXPECT_EQ(answer["ok"]["total"]["amounts"]["USD"], 12000 + 24000);
  EXPECT_EQ(report_mismatch(answer["ok"]), "");

  // The chart: each month's bar holds what `report` gives for that month.
  ASSERT_TRUE(shown("report-bar"));
  for (int ago = 0; ago < 12; ++ago) {
    auto month = driver_->invoke("report", {{"filter", month_filter(ago)}});
    ASSERT_TRUE(month.contains("ok")) << month.dump();
    const int64_t cents = month["ok"]["total"]["amounts"].value("USD", int64_t(0));
    auto bar = driver_->script(
        "return document.querySelectorAll('[data-testid=\"report-bar\"]')[11 - arguments[0]].dataset.cents;",
        json::array({ago}));
    EXPECT_EQ(bar, std::to_string(cents)) << ago << " months ago";
    if (ago < 3) {
      EXPECT_GT(cents, 0) << ago << " months ago";
    }
  }
  shot("es-1440-reports");

  // Last month through its bar: the two sessions of that month, one of them of two types.
  click("[data-testid=\"report-bars\"] > li:nth-child(11) [data-testid=\"report-bar\"]");
  ASSERT_TRUE(wait(
      "return document.querySelector('[data-testid=\"report-preset-last_month\"]').getAttribute('aria-pressed') === 'true'"
      " && document.querySelectorAll('[data-testid=\"report-row\"]').length === 2;"));
  auto last = driver_->invoke("report", {{"filter", month_filter(1)}});
  ASSERT_TRUE(last.contains("ok")) << last.dump();
  EXPECT_EQ(last["ok"]["total"]["amounts"]["USD"], 18000 + 7500 + 6000);
  ASSERT_TRUE(
      wait("return document.querySelector('[data-testid=\"report-card-sessions-value\"]').textContent === '2';"));
  EXPECT_EQ(report_mismatch(last["ok"]), "");
  // Last month's report written as PDF and as CSV to the places the save dialog chooses.
  for (const std::string ext : {"pdf", "csv"}) {
    const auto target = home_.path() / ("informe." + ext);
    ASSERT_NO_FATAL_FAILURE(answer_next_dialog({target}));
    click(tid(ext == "pdf" ? "report-export-pdf" : "report-export-csv"));
    ASSERT_TRUE(dialog_answered()) << ext;
    ASSERT_TRUE(wait("return document.querySelector('[data-testid=\"report-notice\"]')?.textContent === " +
                     json("Documento exportado: " + target.string()).dump() + ";"));
    std::ifstream in(target, std::ios::binary);
    std::string head(5, '\0');
    in.read(head.data(), 5);
    EXPECT_EQ(head, ext == "pdf" ? "%PDF-" : "\xEF\xBB\xBF\"F") << ext;
    click(tid("report-notice") + " button");
  }
  ASSERT_TRUE(driver_->resize(900, 600)) << driver_->last_error();
  ASSERT_TRUE(wait("return window.innerWidth <= 900;"));
  shot("es-900-reports");
  driver_->script("document.querySelector('[data-testid=\"report-detail\"]').scrollIntoView();");
  shot("es-900-reports-detail");

  click("[data-testid=\"top-bar\"] button[data-lang=\"en\"]");
  ASSERT_TRUE(wait("return document.documentElement.lang === 'en';"));
  ASSERT_TRUE(wait("return document.querySelector('[data-testid=\"report-chart\"] h2').textContent === 'By month';"));
  EXPECT_EQ(report_mismatch(last["ok"]), "");
  driver_->script("document.querySelector('main').scrollTop = 0;");
  shot("en-900-reports");
  ASSERT_TRUE(driver_->resize(1440, 900)) << driver_->last_error();
  ASSERT_TRUE(wait("return window.innerWidth > 900;"));
  shot("en-1440-reports");

  // Settings in English, then in Spanish, at both sizes.
  click(tid("nav-settings"));
  ASSERT_TRUE(shown("lock-option-always"));
  shot("en-1440-settings");
  driver_->script("document.querySelector('[data-testid=\"settings-security\"]').scrollIntoView();");
  shot("en-1440-settings-security");
  ASSERT_TRUE(driver_->resize(900, 600)) << driver_->last_error();
  ASSERT_TRUE(wait("return window.innerWidth <= 900;"));
  driver_->script("document.querySelector('main').scrollTop = 0;");
  shot("en-900-settings");
  click("[data-testid=\"top-bar\"] button[data-lang=\"es\"]");
  ASSERT_TRUE(wait("return document.documentElement.lang === 'es';"));
  shot("es-900-settings");
  driver_->script("document.querySelector('[data-testid=\"settings-rates\"]').scrollIntoView();");
  shot("es-900-settings-rates");

  // A backup whose save dialog is cancelled says nothing; a written one names its file.
  driver_->script("document.querySelector('[data-testid=\"settings-backup\"]').scrollIntoView();");
  ASSERT_NO_FATAL_FAILURE(answer_next_dialog({}));
  click(tid("backup-create"));
  ASSERT_TRUE(dialog_answered());
  ASSERT_TRUE(wait("return !document.querySelector('[data-testid=\"backup-create\"]').disabled;"));
  EXPECT_EQ(count(tid("backup-note")), 0);
  const auto backup = home_.path() / "copia.quorvel";
  ASSERT_NO_FATAL_FAILURE(answer_next_dialog({backup}));
  click(tid("backup-create"));
  ASSERT_TRUE(dialog_answered());
  ASSERT_TRUE(wait("return document.querySelector('[data-testid=\"backup-note\"]')?.textContent === " +
                   json("Copia guardada en " + backup.string()).dump() + ";"));
  EXPECT_TRUE(std::filesystem::exists(backup));

  // The password change.
  const std::string fresh = "otra clave bastante larga";
  driver_->script("document.querySelector('[data-testid=\"settings-security\"]').scrollIntoView();");
  type(tid("password-current"), kPassword);
  type(tid("password-new"), fresh);
  type(tid("password-confirmation"), fresh);
  click(tid("password-submit"));
  ASSERT_TRUE(wait(
      "return document.querySelector('[data-testid=\"password-note\"]')?.textContent === 'Contraseña cambiada.';"));
  EXPECT_EQ(text(tid("password-current")), "");

  // The lock policy: after 15 minutes, confirmed with the new password.
  click(tid("lock-option-after-15") + " input");
  ASSERT_TRUE(shown("lock-password"));
  type(tid("lock-password"), fresh);
  click(tid("lock-save"));
  ASSERT_TRUE(wait("return document.querySelector('[data-testid=\"lock-note\"]')?.textContent === 'Guardado';"));
  EXPECT_EQ(text(tid("lock-option-after-15")), "Tras 15 minutos sin uso (actual)");
  EXPECT_EQ(count(tid("lock-confirm")), 0);
  shot("es-900-settings-security");

  // The log check.
  driver_->script("document.querySelector('[data-testid=\"settings-integrity\"]').scrollIntoView();");
  click(tid("integrity-verify"));
  ASSERT_TRUE(
      wait("return /^Registro íntegro: \\d+ entradas verificadas\\.$/.test("
           "document.querySelector('[data-testid=\"integrity-note\"]')?.textContent ?? '');"))
      << text(tid("integrity-note"));
  ASSERT_TRUE(driver_->resize(1440, 900)) << driver_->last_error();
  ASSERT_TRUE(wait("return window.innerWidth > 900;"));
  shot("es-1440-settings-integrity");
  driver_->script("document.querySelector('main').scrollTop = 0;");
  shot("es-1440-settings");

  // The kept policy opens the store at the next start without a password; locked, only the new
  // password opens it.
  ASSERT_NO_FATAL_FAILURE(quit());
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(shown("main-frame")) << "the store did not open by itself under the lock policy";
  click(tid("lock-button"));
  ASSERT_NO_FATAL_FAILURE(unlock(kPassword));
  ASSERT_TRUE(shown("unlock-error"));
  ASSERT_NO_FATAL_FAILURE(unlock(fresh));
  ASSERT_TRUE(shown("main-frame"));
}

// The start-up gate and the close flow with the real sync commands, against the stand-in service.
TEST_F(DesktopE2E, TheStartUpGateAndTheLastPassBeforeClosing) {
  std::filesystem::create_directories(std::filesystem::path(QV_BINARY_DIR) / "screenshots");
  CloudStandIn service;
  const std::string account = service.add_account();
  const std::string token = service.add_device(account, "Office PC");
  // The program inherits the driver's environment: a new driver after the service's address.
  driver_.reset();
  ::setenv("QUORVEL_TEST_CLOUD_BASE", service.base().c_str(), 1);
  ::setenv("QUORVEL_TEST_CLOUD_NO_WAIT", "1", 1);
  driver_ = std::make_unique<WebDriver>();
  ASSERT_TRUE(driver_->running());
  auto device = [&] {
    std::ifstream in(data() / "device.json");
    std::stringstream buf;
    buf << in.rdbuf();
    return json::parse(buf.str(), nullptr, false);
  };
  // The page closes the window itself; the driver's session then ends without its browser.
  auto closed = [&] {
    for (int i = 0; i < 400 && instance_listening(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    driver_->end_session();
    return !instance_listening();
  };
  // The press that closes the window is made from the page, so that no answer is awaited from it.
  auto press_later = [&](const std::string& id) {
    driver_->script("setTimeout(() => document.querySelector(arguments[0]).click(), 50); return true;",
                    json::array({tid(id)}));
  };

  ASSERT_NO_FATAL_FAILURE(launch());
  std::string key;
  ASSERT_NO_FATAL_FAILURE(set_up("es", key));
  ASSERT_NO_FATAL_FAILURE(quit());
  write_file(data() / "device.json", json{{"device_id", "dev-1"},
                                          {"token", token},
                                          {"name", "Office PC"},
                                          {"cloud", {{"auto", false}, {"sync", true}}}}
                                         .dump());

  // The gate's pass after unlocking sends everything this computer holds.
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(unlock(kPassword));
  ASSERT_TRUE(shown("main-frame"));
  EXPECT_EQ(service.files(account, "change").size(), 1u);
  EXPECT_TRUE(device()["cloud"]["last_sync"].is_string()) << device().dump();
  EXPECT_EQ(device()["cloud"]["sync_full_pushed"], true);
  EXPECT_TRUE(wait("return document.body.innerText.includes('Aún no tiene archivos');"));
  shot("es-main-after-sync");

  // A change, then a close while the service refuses the upload: the notice shows the failure.
  auto created = driver_->invoke("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Marta Díaz"}}}});
  ASSERT_TRUE(created.contains("ok")) << created.dump();
  service.script(Endpoint::upload_start, Fault::error(503, "unavailable"));
  driver_->script("window.__QUORVEL_EVENT__('close-requested', null); return true;");
  ASSERT_TRUE(shown("waiting-failed"));
  shot("es-closing-failed");
  EXPECT_TRUE(device()["cloud"]["sync_error"].is_string()) << device().dump();
  EXPECT_EQ(service.files(account, "change").size(), 1u);
  press_later("waiting-close-anyway");
  ASSERT_TRUE(closed()) << "the window did not close";

  // The next start sends what the last pass could not; then one more change goes up with the last
  // pass before the window closes by itself.
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(unlock(kPassword));
  ASSERT_TRUE(shown("main-frame"));
  EXPECT_EQ(service.files(account, "change").size(), 2u);
  EXPECT_TRUE(device()["cloud"]["sync_error"].is_null()) << device().dump();
  created = driver_->invoke("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Julio Rey"}}}});
  ASSERT_TRUE(created.contains("ok")) << created.dump();
  driver_->script("window.__QUORVEL_EVENT__('close-requested', null); return true;");
  ASSERT_TRUE(closed()) << "the window did not close";
  EXPECT_EQ(service.files(account, "change").size(), 3u);
  ::unsetenv("QUORVEL_TEST_CLOUD_BASE");
  ::unsetenv("QUORVEL_TEST_CLOUD_NO_WAIT");
}

TEST_F(DesktopE2E, ACustomisedBuiltInTemplateFromTheSettings) {
  std::filesystem::create_directories(std::filesystem::path(QV_BINARY_DIR) / "screenshots");
  ASSERT_NO_FATAL_FAILURE(launch());
  std::string key;
  ASSERT_NO_FATAL_FAILURE(set_up("es", key));
  ASSERT_TRUE(driver_->resize(1440, 900)) << driver_->last_error();

  // Customises the built-in template `id` and waits for its editor with the panel of labels and keys.
  auto customise = [&](const std::string& id) {
    click(tid("nav-settings"));
    ASSERT_TRUE(shown("templates-section"));
    click("[data-builtin=\"" + id + "\"] " + tid("builtin-customize"));
    ASSERT_TRUE(shown("template-editor"));
    ASSERT_TRUE(wait(
        "return document.querySelectorAll('[data-testid=\"template-editor\"] [data-testid=\"field-entry\"]').length > 5;"));
  };
  ASSERT_NO_FATAL_FAILURE(customise("affidavit-es"));
  shot("es-1440-template-editor");
  ASSERT_TRUE(driver_->resize(900, 600)) << driver_->last_error();
  ASSERT_TRUE(wait("return window.innerWidth <= 900;"));
  shot("es-900-template-editor");
  // A custom field inserted at the end of the first line; the field menu opens again at the first press.
  for (int round = 0; round < 3; ++round) {
    driver_->script(
        "const h = document.querySelector('.qv-sheet h1'); const r = document.createRange(); r.selectNodeContents(h); r.collapse(false);"
        "const s = getSelection(); s.removeAllRanges(); s.addRange(r); document.querySelector('.qv-sheet').focus();");
    click(tid("editor-insert-field"));
    ASSERT_TRUE(shown("field-option-custom")) << round;
    click(tid("field-option-custom"));
    ASSERT_TRUE(shown("custom-field-name"));
    type(tid("custom-field-name"), "Número de la escritura " + std::to_string(round));
    ASSERT_TRUE(
        wait("return document.querySelector('[data-testid=\"custom-field-name\"]').value === 'Número de la escritura " +
             std::to_string(round) + "';"))
        << round;
    click(tid("custom-field-insert"));
    ASSERT_TRUE(wait("return !document.querySelector('[data-testid=\"custom-field-dialog\"]');"));
    ASSERT_TRUE(wait("return document.querySelectorAll('.qv-sheet h1 [data-field^=\"custom.numero\"]').length === " +
                     std::to_string(round + 1) + ";"));
    click(tid("editor-insert-field"));
    EXPECT_TRUE(wait(present(tid("field-option-custom")))) << "round " << round;
    click(tid("editor-insert-field"));
    ASSERT_TRUE(wait("return !document.querySelector('[data-testid=\"field-option-custom\"]');"));
  }
  click(tid("template-save"));
  ASSERT_TRUE(shown("template-row"));

  // Stored by the back end with its origin and no field values.
  auto stored = driver_->invoke("list_templates", json::object());
  ASSERT_TRUE(stored.contains("ok") && stored["ok"].size() == 1) << stored.dump();
  const json& tpl = stored["ok"][0];
  EXPECT_EQ(tpl.value("based_on", ""), "affidavit-es");
  EXPECT_EQ(tpl.value("category", ""), "affidavit");
  EXPECT_EQ(tpl.value("locale", ""), "es");
  const std::string body = tpl.value("body_json", "");
  EXPECT_NE(body.find("\"custom.fact_1\""), std::string::npos);
  EXPECT_NE(body.find("\"custom.numero_de_la_escritura_2\""), std::string::npos) << body.substr(0, 600);
  EXPECT_EQ(std::regex_search(body, std::regex("\"value\":\"[^\"]")), false) << body;

  // In English, the English one.
  click("[data-testid=\"top-bar\"] button[data-lang=\"en\"]");
  ASSERT_TRUE(wait("return document.documentElement.lang === 'en';"));
  ASSERT_NO_FATAL_FAILURE(customise("services-en"));
  ASSERT_TRUE(
      wait("return document.querySelector('[data-testid=\"template-name\"]').value === 'Legal services agreement';"));
  shot("en-900-template-editor");
  ASSERT_TRUE(driver_->resize(1440, 900)) << driver_->last_error();
  ASSERT_TRUE(wait("return window.innerWidth > 900;"));
  shot("en-1440-template-editor");
}

// The program against the cloud service's stand-in: a backup made from the settings, the list of
// cloud backups, and restores from it through the dialog, from the settings and from the unlock
// screen, in both languages.
class CloudE2E : public DesktopE2E {
 protected:
  void SetUp() override {
    account_ = service_.add_account();
    token_ = service_.add_device(account_, "Oficina");
    ::setenv("QUORVEL_TEST_CLOUD_BASE", service_.base().c_str(), 1);
    ::setenv("QUORVEL_TEST_CLOUD_NO_WAIT", "1", 1);
    DesktopE2E::SetUp();
  }
  void TearDown() override {
    ::unsetenv("QUORVEL_TEST_CLOUD_BASE");
    ::unsetenv("QUORVEL_TEST_CLOUD_NO_WAIT");
  }
  // This computer's cloud identity, with the daily backup already switched on (it has joined).
  void write_device() {
    json cloud = {
        {"auto", true},         {"last_success", nullptr}, {"last_attempt", nullptr},   {"last_error", nullptr},
        {"sync", false},        {"sync_cursor", 0},        {"sync_full_pushed", false}, {"last_sync", nullptr},
        {"sync_error", nullptr}};
    json device = {{"device_id", "device-office"}, {"token", token_}, {"name", "Oficina"}, {"cloud", cloud}};
    std::ofstream(data() / "device.json") << device.dump(2);
  }
  int archives() {
    auto listed = driver_->invoke("list_archives", json::object());
    return listed.contains("ok") && listed["ok"].is_array() ? int(listed["ok"].size()) : -1;
  }
  void new_archive(const std::string& name) {
    auto made = driver_->invoke("create_archive",
                                {{"input", {{"kind", "person"}, {"display_name", name}, {"reference", nullptr}}}});
    ASSERT_TRUE(made.contains("ok")) << made.dump();
  }

  // Scrolls the main frame so that the element starts near its top.
  void scroll_to(const std::string& id) {
    auto done = driver_->script(
        "const m = document.querySelector('main'); const e = document.querySelector(arguments[0]);"
        "if (!m || !e) return false; m.scrollTop += e.getBoundingClientRect().top - m.getBoundingClientRect().top - 16; return true;",
        json::array({tid(id)}));
    ASSERT_TRUE(done == true) << done.dump();
  }

  CloudStandIn service_;
  std::string account_, token_;
};

TEST_F(CloudE2E, BackUpToTheCloudSeeTheListAndRestoreFromItThroughTheDialog) {
  std::filesystem::create_directories(std::filesystem::path(QV_BINARY_DIR) / "screenshots");
  ASSERT_NO_FATAL_FAILURE(launch());
  std::string key;
  ASSERT_NO_FATAL_FAILURE(set_up("es", key));
  write_device();
  ASSERT_TRUE(driver_->resize(1280, 900)) << driver_->last_error();

  // Spanish: a backup from the settings; the list then shows it.
  click(tid("nav-settings"));
  ASSERT_TRUE(shown("cloud-panel"));
  ASSERT_TRUE(shown("cloud-none"));
  click(tid("cloud-backup-now"));
  ASSERT_TRUE(wait("return document.querySelectorAll('[data-testid=\"cloud-row\"]').length === 1;"));
  ASSERT_TRUE(shown("cloud-last"));
  EXPECT_EQ(service_.files(account_, "backup").size(), 1u);
  EXPECT_NE(text(tid("cloud-row")).find("Esta computadora"), std::string::npos) << text(tid("cloud-row"));
  ASSERT_NO_FATAL_FAILURE(scroll_to("settings-backup"));
  shot("es-cloud-panel");
  // At the smallest window, by keyboard: the row's restore opens the dialog, which fetches the
  // backup; Escape closes it and gives the focus back to the row's button.
  ASSERT_NO_FATAL_FAILURE(smallest_window());
  ASSERT_NO_FATAL_FAILURE(scroll_to("settings-backup"));
  small_shot("es-900-cloud-panel");
  ASSERT_NO_FATAL_FAILURE(scroll_to("cloud-state"));
  small_shot("es-900-cloud-list");
  focus(tid("backup-restore"));
  ASSERT_TRUE(enter_on(tid("cloud-row-restore")));
  ASSERT_TRUE(shown("restore-summary"));
  ASSERT_TRUE(focus_lands(tid("restore-password")));
  small_shot("es-900-cloud-restore-dialog");
  press({kEscape});
  ASSERT_TRUE(wait("return !document.querySelector('[data-testid=\"restore-dialog\"]');"));
  ASSERT_TRUE(focus_lands(tid("cloud-row-restore")));
  ASSERT_TRUE(driver_->resize(1280, 900)) << driver_->last_error();

  // Something made after the backup goes away with the restore.
  new_archive("Después de la copia");
  ASSERT_EQ(archives(), 1);
  click(tid("cloud-row-restore"));
  ASSERT_TRUE(shown("restore-summary"));
  EXPECT_NE(text(tid("restore-summary")).find("Ruiz & Asociados"), std::string::npos);
  type(tid("restore-password"), kPassword);
  shot("es-cloud-restore-dialog");
  click(tid("restore-submit"));
  ASSERT_TRUE(shown("top-message"));
  ASSERT_TRUE(shown("main-frame"));
  EXPECT_EQ(archives(), 0);
  shot("es-cloud-restored");

  // The restore dialog's cloud forms from the unlock screen at the smallest window, by keyboard:
  // the list, a pick, the fetched backup's form, and Escape back to the screen's restore link.
  auto small_unlock_restore = [&](const std::string& lang) {
    ASSERT_NO_FATAL_FAILURE(smallest_window());
    click(tid("lock-button"));
    ASSERT_TRUE(shown("unlock-screen"));
    ASSERT_TRUE(focus_lands(tid("unlock-password")));
    ASSERT_TRUE(enter_on(tid("unlock-restore")));
    ASSERT_TRUE(shown("restore-from-cloud"));
    small_shot(lang + "-900-restore-start");
    ASSERT_TRUE(enter_on(tid("restore-from-cloud")));
    ASSERT_TRUE(shown("restore-cloud-row"));
    small_shot(lang + "-900-restore-cloud-list");
    ASSERT_TRUE(enter_on(tid("restore-cloud-pick")));
    ASSERT_TRUE(shown("restore-summary"));
    ASSERT_TRUE(wait("return !document.querySelector('[data-testid=\"restore-fetching\"]');"));
    ASSERT_TRUE(focus_lands(tid("restore-password")));
    small_shot(lang + "-900-cloud-restore-dialog");
    press({kEscape});
    ASSERT_TRUE(wait("return !document.querySelector('[data-testid=\"restore-dialog\"]');"));
    ASSERT_TRUE(focus_lands(tid("unlock-restore")));
    ASSERT_NO_FATAL_FAILURE(unlock(kPassword));
    ASSERT_TRUE(shown("main-frame"));
    ASSERT_TRUE(driver_->resize(1280, 900)) << driver_->last_error();
  };
  ASSERT_NO_FATAL_FAILURE(small_unlock_restore("es"));

  // English: the restore dialog from the unlock screen lists the cloud backups.
  click("[data-testid=\"top-bar\"] button[data-lang=\"en\"]");
  ASSERT_TRUE(wait("return document.documentElement.lang === 'en';"));
  new_archive("After the backup");
  click(tid("nav-settings"));
  ASSERT_TRUE(shown("cloud-row"));
  ASSERT_NO_FATAL_FAILURE(scroll_to("settings-backup"));
  shot("en-cloud-panel");
  // At the smallest window, by keyboard: a row's delete question closes on Escape, the focus back
  // on its button and the backup kept.
  ASSERT_NO_FATAL_FAILURE(smallest_window());
  ASSERT_NO_FATAL_FAILURE(scroll_to("settings-backup"));
  small_shot("en-900-cloud-panel");
  ASSERT_NO_FATAL_FAILURE(scroll_to("cloud-state"));
  small_shot("en-900-cloud-list");
  focus(tid("backup-restore"));
  ASSERT_TRUE(enter_on(tid("cloud-row-delete")));
  ASSERT_TRUE(shown("cloud-delete-confirm"));
  press({kEscape});
  ASSERT_TRUE(wait("return !document.querySelector('[data-testid=\"cloud-delete-confirm\"]');"));
  ASSERT_TRUE(focus_lands(tid("cloud-row-delete")));
  EXPECT_EQ(count(tid("cloud-row")), 1);
  ASSERT_TRUE(driver_->resize(1280, 900)) << driver_->last_error();
  ASSERT_NO_FATAL_FAILURE(small_unlock_restore("en"));
  click(tid("nav-settings"));
  ASSERT_TRUE(shown("cloud-row"));
  click(tid("lock-button"));
  ASSERT_TRUE(shown("unlock-screen"));
  click(tid("unlock-restore"));
  ASSERT_TRUE(shown("restore-from-cloud"));
  click(tid("restore-from-cloud"));
  ASSERT_TRUE(shown("restore-cloud-row"));
  EXPECT_NE(text(tid("restore-cloud-row")).find("This computer"), std::string::npos) << text(tid("restore-cloud-row"));
  shot("en-restore-cloud-list");
  click(tid("restore-cloud-pick"));
  ASSERT_TRUE(shown("restore-summary"));
  ASSERT_TRUE(wait("return !document.querySelector('[data-testid=\"restore-fetching\"]');"));
  type(tid("restore-password"), kPassword);
  shot("en-cloud-restore-dialog");
  click(tid("restore-submit"));
  ASSERT_TRUE(shown("main-frame"));
  EXPECT_EQ(archives(), 0);
  // The fetched file went with the restore; nothing is left of the downloads.
  EXPECT_FALSE(std::filesystem::exists(data() / "cloud-restore"));
  EXPECT_FALSE(std::filesystem::exists(data() / "cloud"));
}

// The case-law service and its file storage as loopback stand-ins, which the window's test build
// is pointed at through the environment it inherits from WebKitWebDriver.
class ResearchE2E : public DesktopE2E {
 protected:
  void SetUp() override {
    ::setenv("QUORVEL_TEST_RESEARCH_PUBLIC", service_.base().c_str(), 1);
    ::setenv("QUORVEL_TEST_RESEARCH_STORAGE", storage_.base().c_str(), 1);
    ::setenv("QUORVEL_TEST_RESEARCH_NO_WAIT", "1", 1);
    DesktopE2E::SetUp();
  }
  void TearDown() override {
    for (const char* name :
         {"QUORVEL_TEST_RESEARCH_PUBLIC", "QUORVEL_TEST_RESEARCH_STORAGE", "QUORVEL_TEST_RESEARCH_NO_WAIT"})
      ::unsetenv(name);
  }

  // A one-page PDF with a correct cross-reference table.
  static std::string tiny_pdf() {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
      offsets.push_back(pdf.size());
      pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t o : offsets) {
      char line[24];
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
      pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
  }

  void serve_case_law() {
    const std::string api = "/api/rest/v4/";
    service_.on_json(api + "api-usage/",
                     R"({"current_usage":[{"scope":"user","rate":"5000/d","used":12,"limit":5000,"remaining":4988,)"
                     R"("window_seconds":86400,"reset_at":null},{"scope":"user","rate":"60/m","used":3,"limit":60,)"
                     R"("remaining":57,"window_seconds":60,"reset_at":null}],"membership":null})");
    auto decision = [](int cluster, int opinion, const std::string& name, const std::string& court,
                       const std::string& court_id, const std::string& date, const std::string& cite,
                       const std::string& snippet) {
      return json{{"cluster_id", cluster},
                  {"caseName", name},
                  {"court", court},
                  {"court_id", court_id},
                  {"court_citation_string", "P.R."},
                  {"dateFiled", date},
                  {"docketNumber", "CC-" + std::to_string(cluster)},
                  {"citation", json::array({cite})},
                  {"citeCount", 7},
                  {"status", "Published"},
                  {"judge", "Oronoz Rodríguez"},
                  {"absolute_url", "/opinion/" + std::to_string(cluster) + "/x/"},
                  {"opinions", json::array({{{"id", opinion}, {"type", "010combined"}, {"snippet", snippet}}})}};
    };
    json opinions = {{"count", 2},
                     {"next", nullptr},
                     {"results",
                      json::array(
                          {decision(4101, 5101, "Pueblo v. Rivera Colón", "Supreme Court of Puerto Rico", "prsupreme",
                                    "2019-03-14", "2019 TSPR 45",
                                    "la <mark>negligencia</mark> del patrono <script>alert(1)</script>"),
                           decision(4102, 5102, "Acevedo v. Banco Popular", "Court of Appeals of Puerto Rico", "prapp",
                                    "2021-06-02", "2021 TA 88", "<mark>negligencia</mark> comparada")})}};
    service_.on_prefix(api + "search/?type=o",
                       CannedAnswer{200, {{"Content-Type", "application/json"}}, opinions.dump()});
    service_.on_json(
        api + "opinions/5101/",
        json{{"id", 5101},
             {"type", "010combined"},
             {"author_str", "Oronoz Rodríguez"},
             {"html_with_citations",
              "<h2>Opinión del Tribunal</h2><p>El deber de diligencia del patrono exige medidas razonables para "
              "evitar daños previsibles a sus empleados.</p><p onclick=\"alert(1)\">Así lo resolvimos en "
              "<a href=\"/opinion/4102/acevedo/\">Acevedo v. Banco Popular</a>.</p>"}}
            .dump());
    json dockets = {
        {"count", 1},
        {"next", nullptr},
        {"results",
         json::array(
             {{{"docket_id", 9001},
               {"caseName", "Méndez v. Cooperativa de Seguros"},
               {"court", "District Court, D. Puerto Rico"},
               {"court_id", "prd"},
               {"docketNumber", "3:22-cv-01234"},
               {"dateFiled", "2022-05-10"},
               {"suitNature", "Insurance"},
               {"cause", "28:1332 Diversity"},
               {"assignedTo", "Aida Delgado-Colón"},
               {"docket_absolute_url", "/docket/9001/mendez/"},
               {"recap_documents",
                json::array({{{"id", 7001},
                              {"document_number", "1"},
                              {"entry_number", "1"},
                              {"attachment_number", "0"},
                              {"short_description", "Complaint"},
                              {"entry_date_filed", "2022-05-10"},
                              {"page_count", 1},
                              {"is_available", true},
                              {"filepath_local", "recap/gov.uscourts.prd.9001/gov.uscourts.prd.9001.1.0.pdf"}}})}}})}};
    service_.on_prefix(api + "search/?type=r",
                       CannedAnswer{200, {{"Content-Type", "application/json"}}, dockets.dump()});
    storage_.on("/recap/gov.uscourts.prd.9001/gov.uscourts.prd.9001.1.0.pdf",
                CannedAnswer{200, {{"Content-Type", "application/pdf"}}, tiny_pdf()});
  }

  // Selects the first `length` characters of the opinion's first paragraph, as a mouse would.
  void select_quote(int length) {
    driver_->script(
        "const p = document.querySelector('[data-testid=\"opinion-html\"] p'); const r = document.createRange();"
        "r.setStart(p.firstChild, 0); r.setEnd(p.firstChild, arguments[0]);"
        "const s = document.getSelection(); s.removeAllRanges(); s.addRange(r); return true;",
        json::array({length}));
  }

  void close_session() {
    click(tid("archive-close"));
    ASSERT_TRUE(shown("close-dialog"));
    ASSERT_TRUE(shown("close-option"));
    click("[data-testid=\"close-option\"]:nth-of-type(1) " + tid("close-option-check"));
    ASSERT_TRUE(wait("return document.querySelectorAll('[data-testid=\"close-line\"]').length === 1;"));
    type("[data-testid=\"close-line\"]:nth-of-type(1) " + tid("close-line-minutes"), "12");
    ASSERT_TRUE(wait("return !document.querySelector('[data-testid=\"close-selected\"]').disabled;"));
    click(tid("close-selected"));
    ASSERT_TRUE(shown("home-view"));
  }

  CaseLawStandIn service_{"127.0.0.1"};
  CaseLawStandIn storage_{"127.0.0.2"};
};

TEST_F(ResearchE2E, SearchQuoteIntoACaseAttachAFilingAndFindBothAfterARestart) {
  std::filesystem::create_directories(std::filesystem::path(QV_BINARY_DIR) / "screenshots");
  serve_case_law();
  ASSERT_NO_FATAL_FAILURE(launch());
  std::string key;
  ASSERT_NO_FATAL_FAILURE(set_up("es", key));
  ASSERT_TRUE(driver_->resize(1440, 900)) << driver_->last_error();
  // At the smallest window, by keyboard only, from the opinion results: a search by Enter, a
  // decision opened from its row, the quote dialog opened from the quoting bar and closed with
  // Escape, and back to the row.
  auto small_search = [&](const std::string& lang) {
    ASSERT_NO_FATAL_FAILURE(smallest_window());
    ASSERT_TRUE(shown("result-row"));
    reveal(tid("search-results"));
    small_shot(lang + "-900-research-results");
    focus(tid("search-q"));
    press({kEnter});
    ASSERT_TRUE(wait("return document.querySelectorAll('[data-testid=\"result-row\"]').length === 2;"));
    ASSERT_TRUE(enter_on(tid("result-row") + "[data-cluster=\"4101\"]"));
    ASSERT_TRUE(shown("opinion-html"));
    ASSERT_TRUE(focus_lands(tid("research-back")));
    EXPECT_NE(text(tid("decision-reader") + " header p").find(lang == "es" ? "Publicada" : "Published"),
              std::string::npos)
        << text(tid("decision-reader") + " header p");
    select_quote(46);
    ASSERT_TRUE(shown("quote-bar"));
    reveal(tid("opinion-html"));
    small_shot(lang + "-900-research-reader-quote");
    ASSERT_TRUE(enter_on(tid("quote-start")));
    ASSERT_TRUE(shown("quote-dialog"));
    ASSERT_TRUE(focus_lands(tid("quote-note")));
    small_shot(lang + "-900-research-quote-dialog");
    press({kEscape});
    ASSERT_TRUE(wait("return !document.querySelector('[data-testid=\"quote-dialog\"]');"));
    ASSERT_TRUE(focus_lands(tid("quote-start")));
    ASSERT_TRUE(enter_on(tid("research-back"), "", true));
    ASSERT_TRUE(shown("result-row"));
    ASSERT_TRUE(focus_lands(tid("result-row") + "[data-cluster=\"4101\"]"));
    ASSERT_TRUE(driver_->resize(1440, 900)) << driver_->last_error();
  };
  // At the smallest window, by keyboard only, from a saved decision with the docket view under the
  // search tab: back to the saved list and in again, a quote's delete question closed with Escape,
  // the docket's attach menu opened and closed, back to its row and in again.
  auto small_saved = [&](const std::string& lang) {
    ASSERT_NO_FATAL_FAILURE(smallest_window());
    ASSERT_TRUE(shown("quote-card"));
    EXPECT_NE(text(tid("saved-item") + " header p")
                  .find(lang == "es" ? "Tribunal Supremo de Puerto Rico" : "Supreme Court of Puerto Rico"),
              std::string::npos)
        << text(tid("saved-item") + " header p");
    EXPECT_TRUE(
        driver_->script("const q = document.querySelector('[data-testid=\"quotes-panel\"]').getBoundingClientRect();"
                        "const o = document.querySelector('[data-testid=\"opinion-html\"]').getBoundingClientRect();"
                        "return q.left >= o.right;") == true);
    reveal(tid("saved-item-title"));
    small_shot(lang + "-900-research-saved");
    focus(tid("research-sub-saved"));
    ASSERT_TRUE(enter_on(tid("saved-back")));
    ASSERT_TRUE(shown("saved-row"));
    ASSERT_TRUE(focus_lands(tid("saved-open")));
    small_shot(lang + "-900-research-saved-list");
    press({kEnter});
    ASSERT_TRUE(shown("quote-card"));
    ASSERT_TRUE(focus_lands(tid("saved-back")));
    ASSERT_TRUE(enter_on(tid("quote-card-delete")));
    ASSERT_TRUE(shown("quote-delete-question"));
    press({kEscape});
    ASSERT_TRUE(wait("return !document.querySelector('[data-testid=\"quote-delete-question\"]');"));
    ASSERT_TRUE(focus_lands(tid("quote-card-delete")));
    EXPECT_EQ(count(tid("quote-card")), 1);
    // The sub-tabs are one tab stop, the saved list's; the arrow key moves to the search.
    ASSERT_TRUE(enter_on(tid("research-sub-saved"), "", true));
    press({kArrowRight});
    ASSERT_TRUE(focus_lands(tid("research-sub-search")));
    ASSERT_TRUE(shown("docket-view"));
    small_shot(lang + "-900-research-docket");
    ASSERT_TRUE(enter_on(tid("filing-attach-menu")));
    ASSERT_TRUE(shown("save-target"));
    small_shot(lang + "-900-research-docket-menu");
    press({kEscape});
    ASSERT_TRUE(wait("return !document.querySelector('[data-testid=\"save-target\"]');"));
    ASSERT_TRUE(focus_lands(tid("filing-attach-menu")));
    ASSERT_TRUE(enter_on(tid("research-back"), "", true));
    ASSERT_TRUE(shown("result-row"));
    ASSERT_TRUE(focus_lands(tid("result-row") + "[data-docket=\"9001\"]"));
    press({kEnter});
    ASSERT_TRUE(shown("docket-view"));
    ASSERT_TRUE(focus_lands(tid("research-back")));
    ASSERT_TRUE(tab_to(tid("research-sub-search"), "", true));
    press({kArrowLeft});
    ASSERT_TRUE(shown("quote-card"));
    ASSERT_TRUE(driver_->resize(1440, 900)) << driver_->last_error();
  };
  ASSERT_NO_FATAL_FAILURE(new_person_archive("Carmen Rivera Soto"));
  click(tid("case-new"));
  ASSERT_TRUE(shown("case-dialog"));
  type(tid("case-title"), "Daños y perjuicios");
  click(tid("case-save"));
  ASSERT_TRUE(wait("return !document.querySelector('[data-testid=\"case-dialog\"]');"));
  // The case is the filter, so research is saved into it.
  ASSERT_TRUE(wait(
      "const c = [...document.querySelectorAll('[data-testid=\"case-chip\"]')].find(e => e.textContent.includes('Daños'));"
      "if (c && c.getAttribute('aria-pressed') !== 'true') c.click(); return !!c;"));

  // The own token, through the research tab's token card; the usage line follows.
  click(tid("tab-research"));
  click(tid("research-sub-search"));
  ASSERT_TRUE(shown("token-card"));
  type(tid("token-input"), "abc123def456");
  click(tid("token-save"));
  ASSERT_TRUE(shown("usage-line"));
  EXPECT_NE(text(tid("usage-line")).find("57 de 60 por minuto · 4988 de 5000 por día"), std::string::npos)
      << text(tid("usage-line"));

  // Search: the Puerto Rico courts are chosen on the Spanish page.
  type(tid("search-q"), "negligencia");
  click(tid("search-submit"));
  ASSERT_TRUE(wait("return document.querySelectorAll('[data-testid=\"result-row\"]').length === 2;"));
  bool searched_pr = false;
  for (const auto& r : service_.log())
    if (r.path.starts_with("/api/rest/v4/search/?type=o")) {
      searched_pr = r.path.find("court=prsupreme") != std::string::npos ||
                    r.path.find("court=prapp") != std::string::npos;
      EXPECT_EQ(r.header("Authorization").value_or(""), "Token abc123def456");
    }
  EXPECT_TRUE(searched_pr);
  // The snippet keeps only its marks.
  EXPECT_EQ(count(tid("result-snippet") + " mark"), 2);
  EXPECT_EQ(count(tid("result-snippet") + " script"), 0);
  shot("es-research-results");
  ASSERT_NO_FATAL_FAILURE(small_search("es"));

  // The reader, and a quote into the case: the decision is saved first, once.
  click(tid("result-row"));
  ASSERT_TRUE(shown("opinion-html"));
  EXPECT_EQ(count(tid("opinion-html") + " [onclick]"), 0);
  EXPECT_EQ(count(tid("opinion-html") + " a[href=\"#cl-4102\"]"), 1);
  select_quote(46);
  ASSERT_TRUE(shown("quote-bar"));
  EXPECT_EQ(text(tid("quote-preview")), "El deber de diligencia del patrono exige medid");
  shot("es-research-reader-quote");
  click(tid("quote-start"));
  ASSERT_TRUE(shown("quote-dialog"));
  type(tid("quote-note"), "Deber de previsibilidad");
  click(tid("quote-save"));
  ASSERT_TRUE(wait(
      "return document.querySelector('[data-testid=\"reader-note\"]')?.textContent.includes('Cita guardada en #1 Daños');"));

  // A docket's free filing, attached to the case.
  click(tid("research-back"));
  click(tid("mode-recap"));
  click(tid("search-submit"));
  ASSERT_TRUE(wait("return document.querySelector('[data-testid=\"result-row\"][data-docket=\"9001\"]') !== null;"));
  click(tid("result-row"));
  ASSERT_TRUE(shown("filing-attach"));
  click(tid("filing-attach"));
  ASSERT_TRUE(
      wait("return document.querySelector('[data-testid=\"docket-note\"]')?.textContent.includes('Se adjuntó');"));
  EXPECT_EQ(storage_.count("/recap/gov.uscourts.prd.9001/gov.uscourts.prd.9001.1.0.pdf"), 1u);

  // The saved tab with the quote panel.
  click(tid("research-sub-saved"));
  ASSERT_TRUE(shown("saved-row"));
  click(tid("saved-open"));
  ASSERT_TRUE(shown("quote-card"));
  shot("es-research-saved");
  ASSERT_NO_FATAL_FAILURE(small_saved("es"));

  // The same screens in English.
  click("[data-testid=\"top-bar\"] button[data-lang=\"en\"]");
  ASSERT_TRUE(wait("return document.documentElement.lang === 'en';"));
  ASSERT_TRUE(
      wait("return document.querySelector('[data-testid=\"quotes-panel\"]')?.textContent.includes('Quotes (1)');"));
  shot("en-research-saved");
  ASSERT_NO_FATAL_FAILURE(small_saved("en"));
  click(tid("research-sub-search"));
  click(tid("research-back"));
  click(tid("mode-opinions"));
  click(tid("search-submit"));
  ASSERT_TRUE(
      wait("return document.querySelectorAll('[data-testid=\"result-row\"]').length === 2 && "
           "document.querySelector('[data-testid=\"result-count\"]').textContent.includes('results');"));
  shot("en-research-results");
  ASSERT_NO_FATAL_FAILURE(small_search("en"));
  click(tid("result-row"));
  ASSERT_TRUE(shown("opinion-html"));
  select_quote(46);
  ASSERT_TRUE(shown("quote-bar"));
  ASSERT_TRUE(wait("return document.querySelector('[data-testid=\"reader-save\"]')?.textContent === 'Saved';"));
  shot("en-research-reader-quote");
  click("[data-testid=\"top-bar\"] button[data-lang=\"es\"]");
  ASSERT_TRUE(wait("return document.documentElement.lang === 'es';"));
  ASSERT_NO_FATAL_FAILURE(close_session());

  // After a restart the quote and the attachment are in the archive.
  ASSERT_NO_FATAL_FAILURE(quit());
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(unlock(kPassword));
  ASSERT_TRUE(shown("home-view"));
  ASSERT_TRUE(
      wait("const c = [...document.querySelectorAll('[data-testid=\"archive-card\"]')].find(e => "
           "e.textContent.includes('Carmen Rivera')); if (c) c.click(); return !!c;"));
  ASSERT_TRUE(shown("archive-view"));
  click(tid("tab-research"));
  ASSERT_TRUE(wait(
      "return document.querySelector('[data-testid=\"saved-row\"]')?.textContent.includes('Pueblo v. Rivera Colón');"));
  EXPECT_NE(text(tid("saved-row")).find("1 cita"), std::string::npos) << text(tid("saved-row"));
  click(tid("saved-open"));
  ASSERT_TRUE(
      wait("return document.querySelector('[data-testid=\"quote-card-text\"]')?.textContent === "
           "'El deber de diligencia del patrono exige medid';"));
  EXPECT_EQ(driver_->script("return document.querySelector('[data-testid=\"quote-card-note\"]').value;"),
            "Deber de previsibilidad");
  click(tid("tab-attachments"));
  ASSERT_TRUE(
      wait("return [...document.querySelectorAll('[data-testid=\"attachment-name\"]')].some(e => "
           "e.textContent.includes('Méndez v. Cooperativa de Seguros - Complaint'));"));
}

}  // namespace
}  // namespace quorvel::test
