/*
 * Downloads a filing's PDF into a temporary folder of its own, checks its first bytes, seals it
 * and records it as an attachment of an archive. The command checks the path and hands over to
 * `attach_filing`, which takes what it needs under the state lock and then works without that lock
 * through download, check, sealing and recording. `run_transfer` does the blocking HTTP work and
 * notes in a `Transfer` what happened; `download_filing` turns that into one status. The temporary
 * folder is removed however the work ends.
 */
#include "research/filing_pdf.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <glib.h>

#include "commands/inner_context.h"
#include "core/attachments/attachments.h"
#include "platform/files.h"
#include "platform/scope_guard.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "platform/uuid.h"
#include "research/path_checks.h"
#include "research/research_client.h"
#include "store/data_dir.h"
#include "command_args/research_saving.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// Counted in characters, not bytes, and without the ".pdf" that `attach_filing` adds.
constexpr size_t kNameChars = 90;
// Chunks are gathered up to this size before a write, so many small chunks do not each cost a
// system call.
constexpr size_t kWriteBuffer = 64 * 1024;

// Goes by Unicode category, so accented and non-Latin letters stay in a file name. Combining marks
// are in none of these categories and count as separators.
bool is_letter_or_number(char32_t c) {
  switch (g_unichar_type(static_cast<gunichar>(c))) {
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER: return true;
    default: return false;
  }
}

// Header names are compared without regard to case, and a malformed value is passed over in favour
// of a later header. Nothing means that no usable length was declared, so the count of received
// bytes has to enforce the limit.
std::optional<uint64_t> declared_length(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (ascii_lower(name) != "content-length") continue;
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec == std::errc() && end == value.data() + value.size()) return n;
    // A number too large for 64 bits is still a declared length; the largest value makes it exceed
    // any smaller limit.
    if (ec == std::errc::result_out_of_range) return UINT64_MAX;
  }
  return std::nullopt;
}

// What the blocking send saw: the final status and headers, the capped error body, and why the
// body stopped when it was stopped here.
struct Transfer {
  // `none` also covers a transfer that failed in the client itself, whose error is then in
  // `response`. `io` comes with `io_error` set.
  enum class Stop { none, too_large, io };
  std::optional<long> status;
  Headers headers;
  std::string error_body;
  Stop stop = Stop::none;
  std::optional<AppError> io_error;
  Result<HttpResponse> response = AppError::network("no answer");
};

// Blocks until the transfer ends, so it runs through `run_blocking`. The callbacks share `t`,
// `fd`, `buffer` and `total` by reference, and the client must not call them after `send` returns.
// `on_start` has to come before the first chunk, because the sink decides by `t.status` whether
// bytes belong to the file or to an error body.
Transfer run_transfer(const HttpClient& client, HttpRequest request, const fs::path& file, uint64_t limit) {
  Transfer t;
  UniqueFd fd;
  std::string buffer;
  uint64_t total = 0;
  auto fail_io = [&](AppError error) {
    t.stop = Transfer::Stop::io;
    t.io_error = std::move(error);
  };
  // Empties the buffer even when the write failed, and returns false then, which the sink passes
  // on to end the transfer.
  auto flush = [&] {
    if (auto st = write_all(fd.get(), buffer, file); !st) fail_io(std::move(st).error());
    buffer.clear();
    return t.stop == Transfer::Stop::none;
  };
  request.on_start = [&](long status, const Headers& headers) {
    t.status = status;
    t.headers = headers;
    // Error answers still go to the sink, which collects their body for the error message; no file
    // is made for them.
    if (status < 200 || status > 299) return AnswerBody::to_sink;
    // Refused with the head: no body byte is waited for.
    if (auto n = declared_length(headers); n && *n > limit) {
      t.stop = Transfer::Stop::too_large;
      return AnswerBody::refused;
    }
    auto made = create_new_file(file);
    // The answer is still `to_sink` after a failure here; the sink sees `stop` and refuses the
    // first chunk.
    if (!made) fail_io(std::move(made).error());
    else fd = std::move(*made);
    return AnswerBody::to_sink;
  };
  BodySink sink = [&](std::string_view chunk) {
    if (t.stop != Transfer::Stop::none) return false;
    if (!t.status || *t.status < 200 || *t.status > 299) return keep_error_body(t.error_body, chunk);
    // Counted before buffering, so the chunk that crosses the limit is dropped whole. Exactly
    // `limit` bytes are accepted; one more stops the transfer.
    total += chunk.size();
    if (total > limit) {
      t.stop = Transfer::Stop::too_large;
      return false;
    }
    buffer.append(chunk);
    return buffer.size() < kWriteBuffer || flush();
  };
  buffer.reserve(kWriteBuffer);
  t.response = client.send(request, sink);
  // The last bytes, fewer than a full buffer, are still unwritten at this point. They are flushed
  // only after a complete transfer, since the file is of no use otherwise.
  if (fd) {
    if (t.stop == Transfer::Stop::none && t.response) flush();
    // Closed by hand because a delayed write error can first show up in `close`, which a
    // destructor could not report. `release` gives up ownership so that the descriptor is not
    // closed twice. An earlier error takes precedence over this one.
    if (::close(fd.release()) != 0 && t.stop == Transfer::Stop::none && t.response)
      fail_io(AppError::io_errno("close " + file.string(), errno));
  }
  return t;
}

// Steps after the argument reads; the download folder is gone by the time this returns.
Result<OrderedJson> attach_filing(Runtime& rt, AppStateHandle state, const Research& research, std::string archive_id,
                                  std::optional<std::string> case_id, std::string path, std::string title) {
  struct Prepared {
    ImportContext import;
    fs::path tmp;
  };
  // The lock covers only this preparation. What the later steps need is moved out in `Prepared`,
  // so a slow download does not hold up other users of the state.
  Result<Prepared> prepared = with_state_lock(rt, state, [&archive_id, &case_id](AppInner& s) -> Result<Prepared> {
    const UnlockedStore* store = s.unlocked ? &*s.unlocked : nullptr;
    QV_ASSIGN(ImportContext import,
              prepare_import(store_context(s), s.data_dir / data_names::kVault,
                             store ? store->key.span() : std::span<const uint8_t>(), archive_id, case_id));
    return Prepared{std::move(import), s.data_dir / data_names::kTmp};
  });
  if (!prepared) return std::move(prepared).error();

  // A fresh identifier gives each call its own folder, so two downloads with the same title do not
  // collide.
  auto id = new_uuid_v7();
  if (!id) return std::move(id).error();
  // The call's own folder goes with everything in it on every road out of here.
  fs::path folder;
  ScopeGuard remove_folder([&folder] {
    if (!folder.empty()) remove_tree_quietly(folder);
  });
  if (auto st = create_private_dir(prepared->tmp / *id); !st) return st.error();
  // Set only after the folder was made, so the guard never removes a folder that this call did not
  // create.
  folder = prepared->tmp / *id;
  const fs::path file = folder / (filing_file_name(title) + ".pdf");

  if (auto st = download_filing(rt, research, research.storage_base + "/" + path, file); !st) return st.error();
  // Checked before sealing, so that an error page sent with a 200 status does not become an
  // attachment.
  if (auto st = check_pdf_file(file); !st) return st.error();

  Result<std::vector<VaultFile>> sealed =
      run_blocking(rt, [&import = prepared->import, &file] { return seal_files(import, {file}); });
  if (!sealed) return std::move(sealed).error();
  // Takes the state handle, not a held lock. `sealed` is moved from here and must not be used
  // afterwards.
  Result<std::vector<Attachment>> recorded = run_blocking(rt, [&state, &import = prepared->import, &sealed] {
    return record_sealed_files(*state, import, std::move(sealed).value());
  });
  if (!recorded) return std::move(recorded).error();
  if (recorded->empty()) return AppError::not_found("attachment");
  return record_json(recorded->front(), kAttachmentFields);
}

void research_attach_pdf(CommandCall& call) {
  auto state = call.state<AppState>("state");
  if (!state) return;
  auto research = call.state<Research>("research");
  if (!research) return;
  auto values = call.args(cmd::research_attach_pdf);
  if (!values) return;
  auto& [archive_id, case_id, path, title] = *values;
  // Checked before any work starts, because `attach_filing` joins the path to the storage address
  // as it is.
  if (auto st = check_pdf_path(path); !st) return call.reject(st.error());
  call.answer(attach_filing(call.runtime(), std::move(state), *research, std::move(archive_id), std::move(case_id),
                            std::move(path), std::move(title)));
}

}  // namespace

// Each run of unwanted characters becomes one space, written only when a kept character follows:
// "Order  (Denied)/Appeal." gives "Order (Denied) Appeal". The final loop cannot empty the name,
// because the test before it found a character other than a full stop or space.
std::string filing_file_name(std::string_view title) {
  std::string cleaned;
  bool space = false;
  size_t chars = 0;
  for (size_t i = 0; i < title.size() && chars < kNameChars;) {
    char32_t c = next_utf8_char(title, i);
    // `strchr` also matches the terminating zero, hence the test for 0; the ASCII test comes first
    // so that the cast to `char` loses nothing.
    const bool keep = is_letter_or_number(c) || (c < 0x80 && std::strchr(".,-_()", static_cast<char>(c)) && c != 0);
    if (!keep) {
      space = true;
      continue;
    }
    if (space && !cleaned.empty()) {
      cleaned += ' ';
      if (++chars == kNameChars) break;
    }
    space = false;
    append_utf8(cleaned, c);
    ++chars;
  }
  // Nothing left, or only full stops and spaces, which would leave a hidden name.
  if (cleaned.find_first_not_of(". ") == std::string::npos) return "documento";
  while (cleaned.back() == '.') cleaned.pop_back();
  return cleaned;
}

Status download_filing(Runtime& rt, const Research& research, std::string address, fs::path file, uint64_t limit) {
  std::shared_ptr<HttpClient> client = research.client;
  if (!client) return AppError::network("the research client is not available");
  HttpRequest request;
  request.url = std::move(address);
  accept_json(request);
  // The lambda borrows locals, so `run_blocking` must have finished with it before this function
  // returns.
  Result<Transfer> sent =
      run_blocking(rt, [&] { return Result<Transfer>(run_transfer(*client, std::move(request), file, limit)); });
  if (!sent) return std::move(sent).error();
  Transfer& t = *sent;
  // The reasons noted in `stop` are tested before `response`, because a transfer cut off by the
  // sink or refused at its head may also come back as a client error, which would hide the real
  // cause.
  if (t.stop == Transfer::Stop::too_large) return AppError::validation("file is too large");
  if (t.stop == Transfer::Stop::io) return std::move(*t.io_error);
  if (t.status && (*t.status < 200 || *t.status > 299)) {
    std::optional<std::string> retry_after = find_header(t.headers, "retry-after");
    // The window's state is shared between requests, so its mutex is held while
    // `research_status_error` works on it.
    std::lock_guard<std::mutex> l(research.window->mu);
    return research_status_error(research.window->state, research.timing.now(), *t.status,
                                 retry_after ? std::optional<std::string_view>(*retry_after) : std::nullopt,
                                 t.error_body, std::nullopt);
  }
  if (!t.response) return std::move(t.response).error();
  // No body byte arrived: an empty 2xx body (no file: not a PDF) or an answer given back as it is.
  if (!t.status && (t.response->status < 200 || t.response->status > 299)) {
    // `on_start` did not run here, so status and body come from the response itself, and the body
    // is cut to the limit for error bodies.
    std::lock_guard<std::mutex> l(research.window->mu);
    return research_status_error(research.window->state, research.timing.now(), t.response->status, std::nullopt,
                                 t.response->body.substr(0, kResearchErrorBodyLimit), std::nullopt);
  }
  return ok_status();
}

// A missing file, a short one and one with other leading bytes all give the same error. This is
// also where a successful answer without a body ends up. Only the first four bytes are looked at,
// not the rest of the structure.
Status check_pdf_file(const fs::path& file) {
  auto opened = open_regular_file(file);
  if (!opened) return AppError::source("the file is not a PDF");
  UniqueFd fd = std::move(*opened);
  char head[4];
  size_t got = 0;
  // A read may return fewer bytes than asked for, so the loop goes on until four have arrived or
  // the file ends; an interrupted read is tried again.
  while (got < sizeof head) {
    ssize_t n = ::read(fd.get(), head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < 4 || std::memcmp(head, "%PDF", 4) != 0) return AppError::source("the file is not a PDF");
  return ok_status();
}

void register_filing_pdf_commands(CommandRegistry& registry) {
  registry.add(cmd::research_attach_pdf, research_attach_pdf);
}

}  // namespace quorvel
