/*
 * Downloads one stored file in repeated GET attempts that share a single PartFile.
 * download_from_cloud checks the id and the link, opens the part file, then loops: run_attempt
 * appends what arrives and sorts the answer into an Attempt, and the loop finishes, asks for a new
 * link, waits and retries, or gives up. The count of written bytes survives between attempts and
 * decides where the next one resumes. Attempts and the final move run through run_blocking one
 * after another, so the part state needs no lock.
 */
#include "cloud/cloud_download.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "platform/handle.h"

namespace quorvel {

namespace {

// An empty flag means the caller offers no way to cancel.
bool is_set(const CancelFlag& cancel) { return cancel && cancel->load(); }

// The first byte of a "bytes FIRST-LAST/LENGTH" Content-Range, or nothing.
std::optional<uint64_t> content_range_start(std::string_view v) {
  if (!v.starts_with("bytes ")) return std::nullopt;
  v.remove_prefix(6);
  uint64_t first = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), first);
  if (ec != std::errc() || end == v.data() || end == v.data() + v.size() || *end != '-') return std::nullopt;
  return first;
}

// The part file and what one call of the download knows, touched only by the thread that runs
// the current attempt.
struct PartFile {
  std::filesystem::path path;
  Handle<std::FILE*, std::fclose> file;
  // Has to equal the length of the part file: the Range header, the check of Content-Range and the
  // test for completeness all build on it.
  uint64_t written = 0;
  uint64_t expected = 0;
  std::optional<AppError> io_error;

  void close() { file.reset(); }
  // The flush comes first, or bytes still buffered by stdio would land in the file after it was
  // cut. The seek is needed too, since ftruncate leaves the position where it was and the next
  // write would leave a gap of zeros.
  bool empty_out() {
    if (std::fflush(file.get()) != 0 || ::ftruncate(::fileno(file.get()), 0) != 0 ||
        ::fseeko(file.get(), 0, SEEK_SET) != 0) {
      io_error = AppError::io_errno(fmt::format("empty {}", path.string()), errno);
      return false;
    }
    written = 0;
    return true;
  }
};

enum class Attempt {
  complete,
  failed,          // another attempt is allowed
  failed_finally,  // no further attempt
  expired,         // 403: ask for a new link
  io,
};

// One GET of the link, its body appended to the part file. Blocking.
Attempt run_attempt(const HttpClient& transfer, const std::string& link, PartFile& part, const CloudProgress& progress,
                    const CancelFlag& cancel) {
  struct Seen {
    long status = 0;
    bool started = false;
    bool accept = false;
    bool restart = false;  // a range that does not start at the bytes on disk
    bool overflow = false;
  } seen;
  HttpRequest req;
  req.url = link;
  if (part.written > 0) req.headers.emplace_back("Range", fmt::format("bytes={}-", part.written));
  auto start = [&](long status, const Headers& headers) {
    seen.started = true;
    seen.status = status;
    if (status == 200) {
      // The storage ignored the Range and sends the whole file, so the bytes on disk go first;
      // otherwise the body would be appended to them.
      seen.accept = part.written == 0 || part.empty_out();
    } else if (status == 206) {
      auto first = find_header(headers, "content-range");
      auto at = first ? content_range_start(*first) : std::nullopt;
      // With 400 bytes on disk only a range starting at 400 fits. Any other start, or an
      // unreadable header, refuses the body and asks for a restart from zero.
      seen.accept = at && *at == part.written;
      seen.restart = !seen.accept;
    }
    return AnswerBody::to_sink;
  };
  req.on_start = start;
  auto sent = transfer.send(req, [&](std::string_view chunk) {
    if (!seen.accept || is_set(cancel)) return false;
    // Checked before writing, so the part file never grows past the announced size: 900 bytes on
    // disk and a chunk of 200 against 1000 expected ends the attempt with the chunk unwritten.
    if (part.written + chunk.size() > part.expected) {
      seen.overflow = true;
      return false;
    }
    if (std::fwrite(chunk.data(), 1, chunk.size(), part.file.get()) != chunk.size()) {
      part.io_error = AppError::io_errno(fmt::format("write {}", part.path.string()), errno);
      return false;
    }
    part.written += chunk.size();
    if (progress) progress(part.written, part.expected);
    return true;
  });
  // An answer without a body never reached the sink: judge its head now.
  if (sent && !seen.started) start(sent->status, sent->headers);
  // The order matters: a failed empty_out also leaves `accept` false, and would otherwise be
  // judged by its status alone.
  if (part.io_error) return Attempt::io;
  if (seen.overflow) return Attempt::failed_finally;
  if (seen.restart) return part.empty_out() ? Attempt::failed : Attempt::io;
  // The byte count decides, not `sent`: a connection lost after the last byte still counts as
  // complete, and a short body stays on disk for the next attempt to resume.
  if (seen.accept) return part.written == part.expected ? Attempt::complete : Attempt::failed;
  if (!seen.started) return Attempt::failed;  // no answer: connection, time-out
  const long s = seen.status;
  if (s == 403) return Attempt::expired;
  return s == 408 || s == 429 || (s >= 500 && s <= 599) ? Attempt::failed : Attempt::failed_finally;
}

// The data is synced before the rename, so the destination name does not appear ahead of its
// contents. On failure the part file stays under its own name.
Status finish(PartFile& part, const std::filesystem::path& destination) {
  if (std::fflush(part.file.get()) != 0 || ::fsync(::fileno(part.file.get())) != 0)
    return AppError::io_errno(fmt::format("flush {}", part.path.string()), errno);
  part.close();
  std::error_code ec;
  std::filesystem::rename(part.path, destination, ec);
  if (ec) return AppError::io(fmt::format("rename {}: {}", part.path.string(), ec.message()));
  return ok_status();
}

}  // namespace

std::filesystem::path download_part_path(const std::filesystem::path& destination) {
  auto name = destination.filename().string();
  auto dot = name.rfind('.');
  // Only the last extension goes: "a.tar.gz" becomes "a.tar.part". The file stays in the
  // destination's folder, which lets finish put it in place by a plain rename.
  name = dot == std::string::npos ? name + ".part" : name.substr(0, dot) + ".part";
  return destination.parent_path() / name;
}

Result<DownloadLink> request_download_link(Runtime& rt, const CloudServiceClient& client, std::string token,
                                           std::string id) {
  auto json =
      call_service_json(rt, client, ServiceMethod::get, fmt::format("/v1/backups/{}/download", id), std::move(token));
  if (!json) return std::move(json).error();
  auto r = RecordReader::open(*json, {"url", "size_bytes"});
  if (!r) return std::move(r).error();
  DownloadLink link;
  auto url = r->text("url");
  if (!url) return std::move(url).error();
  auto size = r->u64("size_bytes");
  if (!size) return std::move(size).error();
  link.url = std::move(url).value();
  link.size_bytes = *size;
  return link;
}

Status download_from_cloud(Runtime& rt, const CloudServiceClient& client, std::string token, std::string id,
                           std::optional<DownloadLink> known, std::filesystem::path destination, CloudProgress progress,
                           CancelFlag cancel) {
  if (auto st = check_backup_id(id); !st) return st;
  DownloadLink link;
  if (known) {
    link = std::move(*known);
  } else {
    auto asked = request_download_link(rt, client, token, id);
    if (!asked) return std::move(asked).error();
    link = std::move(asked).value();
  }
  if (auto st = check_link(client.is_local, link.url); !st) return st;

  auto part = std::make_shared<PartFile>();
  part->path = download_part_path(destination);
  part->expected = link.size_bytes;
  // "w+b" empties a part file left by an earlier call, so resuming works only between the attempts
  // of one call.
  part->file.reset(std::fopen(part->path.c_str(), "w+b"));
  if (!part->file) return AppError::io_errno(fmt::format("create {}", part->path.string()), errno);

  // Ends the call with the part file removed.
  auto give_up = [&part](AppError e) -> AppError {
    part->close();
    std::error_code ignored;
    std::filesystem::remove(part->path, ignored);
    return e;
  };
  uint32_t without_progress = 0;
  for (;;) {
    if (is_set(cancel)) return give_up(AppError::cancelled());
    const uint64_t at_start = part->written;
    auto transfer = client.transfer;
    auto attempt = [transfer, url = link.url, part, progress, cancel]() -> Result<Attempt> {
      return run_attempt(*transfer, url, *part, progress, cancel);
    };
    auto outcome = run_blocking(rt, std::move(attempt));
    if (!outcome) {
      part->close();
      return std::move(outcome).error();
    }
    Attempt a = *outcome;
    if (a == Attempt::io) {
      part->close();
      return std::move(*part->io_error);
    }
    if (a == Attempt::complete) {
      auto move_into_place = [part, destination] { return finish(*part, destination); };
      auto st = run_blocking(rt, std::move(move_into_place));
      if (!st) part->close();
      return st;
    }
    if (a == Attempt::expired) {
      auto fresh = request_download_link(rt, client, token, id);
      if (!fresh) return give_up(std::move(fresh).error());
      if (auto st = check_link(client.is_local, fresh->url); !st) return give_up(std::move(st).error());
      // Only the address is replaced; the bytes on disk and the expected size stay, and the next
      // attempt resumes with the new link.
      link.url = std::move(fresh->url);
    }
    if (is_set(cancel)) return give_up(AppError::cancelled());
    // A restart that ends with no more bytes than before counts as no progress. Any growth sets
    // the count back to 0, so a long download may fail many times, while the fifth fruitless
    // attempt in a row ends it.
    without_progress = part->written > at_start ? 0 : without_progress + 1;
    if (without_progress >= kDownloadTriesWithoutProgress || a == Attempt::failed_finally)
      return give_up(AppError::server_unreachable("the backup download kept failing"));
    retry_wait(rt, client, without_progress);
  }
}

}  // namespace quorvel
