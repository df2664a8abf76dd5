/*
 * Uploads one file in parts. upload_to_cloud announces the size, gets a plan with an id, a part
 * size and perhaps some links, and hands it to send_and_complete, which runs upload_parts over all
 * parts and then asks the service to complete. Links live in a LinkMap that the plan fills first;
 * upload_parts tops it up through ask_links and drops a link that storage refuses. The shared
 * high-water mark in UploadContext spans all parts, retries and the resend round. Errors travel
 * back up to upload_to_cloud, which deletes the started upload before answering.
 */
#include "cloud/cloud_upload.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "platform/handle.h"

namespace quorvel {

namespace {

bool is_set(const CancelFlag& cancel) { return cancel && cancel->load(); }

AppError part_refused(uint32_t n) {
  return AppError::server_unreachable(fmt::format("cloud storage did not accept part {}", n));
}

Result<uint32_t> read_part_url(const Json& v, LinkMap& links, bool is_local) {
  QV_ASSIGN(auto r, RecordReader::open(v, {"number", "url"}));
  QV_ASSIGN(uint32_t number, r.u32("number"));
  QV_ASSIGN(std::string url, r.text("url"));
  // Checked before it is stored, so a refused link never gets into the map and no part is sent to
  // it. If a number comes twice, the later link replaces the earlier one.
  QV_TRY(check_link(is_local, url));
  links[number] = std::move(url);
  return number;
}

// The `parts` list of a plan or a link answer, each link checked and put into `links`.
Status take_part_urls(const RecordReader& r, const Json* parts, LinkMap& links, bool is_local) {
  QV_ASSIGN(auto numbers, r.list<uint32_t>(parts, [&](const Json& v) { return read_part_url(v, links, is_local); }));
  (void)numbers;
  return ok_status();
}

struct Plan {
  std::string id;
  uint64_t part_size = 0;
  uint32_t part_count = 0;
  LinkMap links;
};

// The parts of the plan are checked after the plan itself, so a bad plan wins over a bad link.
Result<Plan> read_plan(const Json& answer, uint64_t size, bool is_local) {
  QV_ASSIGN(auto r, RecordReader::open(answer, {"id", "part_size", "part_count", "parts"}));
  Plan p;
  QV_ASSIGN(p.id, r.text("id"));
  QV_ASSIGN(p.part_size, r.u64("part_size"));
  QV_ASSIGN(p.part_count, r.u32("part_count"));
  const Json* parts = r.optional("parts");
  if (parts && !parts->is_array()) return RecordReader::unreadable();
  // The part count must be the size divided by the part size, rounded up: 12 bytes in parts of 5
  // give 2 + 1 = 3. The zero test comes first because it guards the division. An empty file must
  // have a count of 0; then no part is sent and the completion follows at once.
  if (p.part_size == 0 || (size / p.part_size + (size % p.part_size ? 1 : 0)) != p.part_count)
    return AppError::server("unexpected upload plan");
  // The id becomes part of the request paths for links, completion and withdrawal, so it is
  // checked before any of them is built.
  QV_TRY(check_backup_id(p.id));
  if (parts) QV_TRY(take_part_urls(r, parts, p.links, is_local));
  return p;
}

Result<Uploaded> read_uploaded(const Json& answer) {
  QV_ASSIGN(auto r, RecordReader::open(answer, {"id", "seq"}));
  Uploaded u;
  QV_ASSIGN(u.id, r.text("id"));
  if (r.optional("seq", true)) {
    QV_ASSIGN(int64_t seq, r.i64("seq"));
    u.seq = seq;
  }
  return u;
}

// The part numbers of a first backup_incomplete: a non-empty list of unsigned 32-bit numbers.
// Nothing when the answer is not of that form (it is then mapped as any other error). A number
// past the last part is refused as an unreadable answer.
std::optional<Result<std::vector<uint32_t>>> parts_needed(const ServiceError& e, uint32_t part_count) {
  // The two layers of the result differ: an empty optional sends the caller to the ordinary error
  // mapping, while an error inside it is answered as it stands.
  if (e.code != "backup_incomplete" || !e.details.is_object()) return std::nullopt;
  auto it = e.details.find("parts_needed");
  if (it == e.details.end() || !it->is_array() || it->empty()) return std::nullopt;
  std::vector<uint32_t> out;
  for (const auto& v : *it) {
    // The range is tested on the 64-bit value before the cast, which would otherwise turn
    // 4294967297 into part 1. A 0 passes here and is refused by upload_parts.
    if (!v.is_number_unsigned() || v.get<uint64_t>() > UINT32_MAX) return std::nullopt;
    out.push_back(static_cast<uint32_t>(v.get<uint64_t>()));
  }
  for (uint32_t n : out)
    if (n > part_count) return Result<std::vector<uint32_t>>(RecordReader::unreadable());
  return Result<std::vector<uint32_t>>(std::move(out));
}

// Sends the parts and completes, once more with the parts the service lacks.
Result<Uploaded> send_and_complete(Runtime& rt, const CloudServiceClient& client, const std::string& token,
                                   const UploadContext& ctx, uint32_t part_count, LinkMap links,
                                   const CloudProgress& progress, const CancelFlag& cancel) {
  std::vector<uint32_t> all;
  for (uint32_t n = 1; n <= part_count; ++n) all.push_back(n);
  if (auto st = upload_parts(rt, client, token, ctx, std::move(all), links, progress, cancel); !st)
    return std::move(st).error();
  const std::string path = fmt::format("/v1/backups/{}/complete", ctx.id);
  for (int round = 0;; ++round) {
    auto outcome = send_service_request(rt, client, ServiceMethod::post, path, token);
    if (!outcome) return std::move(outcome).error();
    if (auto* answer = std::get_if<ServiceAnswer>(&*outcome)) {
      auto json = read_answer_json(*answer);
      if (!json) return std::move(json).error();
      return read_uploaded(*json);
    }
    const auto& err = std::get<ServiceError>(*outcome);
    // Only the first completion may lead to a resend. A second backup_incomplete is mapped like
    // any other error, so the loop ends after two completions at the latest.
    auto needed = round == 0 ? parts_needed(err, part_count) : std::nullopt;
    if (!needed) return map_service_error(err);
    if (!*needed) return std::move(*needed).error();
    // The resend starts with no links, so upload_parts asks for new ones instead of using those of
    // the first round again.
    LinkMap fresh;
    if (auto st = upload_parts(rt, client, token, ctx, std::move(needed->value()), fresh, progress, cancel); !st)
      return std::move(st).error();
  }
}

// Asks for the links of the group's parts from `index` on that have none yet.
Status ask_links(Runtime& rt, const CloudServiceClient& client, const std::string& token, const UploadContext& ctx,
                 const std::vector<uint32_t>& group, uint32_t n, LinkMap& links) {
  Json numbers = Json::array();
  for (uint32_t m : group)
    if (m >= n && !links.contains(m)) numbers.push_back(m);
  Json body = Json::object();
  body["parts"] = std::move(numbers);
  auto json = call_service_json(rt, client, ServiceMethod::post, fmt::format("/v1/backups/{}/part-urls", ctx.id), token,
                                std::move(body));
  if (!json) return std::move(json).error();
  auto r = RecordReader::open(*json, {"parts"});
  if (!r) return std::move(r).error();
  auto parts = r->required("parts");
  if (!parts) return std::move(parts).error();
  return take_part_urls(*r, *parts, links, client.is_local);
}

}  // namespace

Json upload_start_body(const UploadKind& kind, uint64_t size) {
  Json body = {{"size_bytes", size}};
  if (kind.type == UploadKind::Type::change) body["kind"] = "change";
  if (kind.type == UploadKind::Type::blob) {
    body["kind"] = "blob";
    body["name"] = kind.name;
  }
  return body;
}

// Opens the file anew for each part, so no handle stays open during the transfers, and a file
// shortened since its size was taken fails here instead of sending a short part.
Result<std::string> read_part(const std::filesystem::path& path, uint64_t offset, uint64_t length) {
  Handle<std::FILE*, std::fclose> f(std::fopen(path.c_str(), "rb"));
  if (!f) return AppError::io_errno(fmt::format("open {}", path.string()), errno);
  if (::fseeko(f.get(), static_cast<off_t>(offset), SEEK_SET) != 0)
    return AppError::io_errno(fmt::format("seek {}", path.string()), errno);
  std::string buf(length, '\0');
  if (std::fread(buf.data(), 1, length, f.get()) != length)
    return AppError::io(fmt::format("read {}: the file is shorter than the part", path.string()));
  return buf;
}

Status upload_parts(Runtime& rt, const CloudServiceClient& client, std::string token, const UploadContext& ctx,
                    std::vector<uint32_t> parts, LinkMap& links, CloudProgress progress, CancelFlag cancel) {
  for (size_t start = 0; start < parts.size(); start += kPartLinkGroup) {
    std::vector<uint32_t> group(parts.begin() + static_cast<ptrdiff_t>(start),
                                parts.begin() + static_cast<ptrdiff_t>(std::min(parts.size(), start + kPartLinkGroup)));
    for (uint32_t n : group) {
      // Must come before the offset is computed, as n - 1 would wrap around for 0.
      if (n == 0) return AppError::io("part 0 does not exist");
      // Widened to 64 bits before multiplying, so offsets past 4 GiB stay right. With 12 bytes in
      // parts of 5, part 3 starts at 10 and its length is cut to 2.
      const uint64_t offset = uint64_t{n - 1} * ctx.part_size;
      if (offset >= ctx.length) return AppError::io(fmt::format("part {} lies past the end of the file", n));
      const uint64_t length = std::min(ctx.part_size, ctx.length - offset);
      auto read_job = [path = ctx.path, offset, length] { return read_part(path, offset, length); };
      auto read = run_blocking(rt, std::move(read_job));
      if (!read) return std::move(read).error();
      // Read once and shared by all tries of this part; the source below hands out views into it,
      // so its copy of the pointer keeps the bytes alive during the send.
      auto buffer = std::make_shared<const std::string>(std::move(read).value());
      for (uint32_t tries = 0;;) {
        if (is_set(cancel)) return AppError::cancelled();
        if (!links.contains(n)) {
          if (auto st = ask_links(rt, client, token, ctx, group, n, links); !st) return st;
          if (!links.contains(n)) return AppError::server("no link for a part");
        }
        HttpRequest put;
        put.method = "PUT";
        put.url = links[n];
        put.timeout = client.part_timeout;
        put.source_size = length;
        // New for each try, so a repeated PUT starts again at the part's first byte. It sits
        // behind a pointer so that copies of the source share one position.
        auto sent_to = std::make_shared<uint64_t>(0);
        put.source = [buffer, sent_to, offset, high = ctx.high_water, total = ctx.length, progress,
                      cancel](std::string_view& piece) {
          if (*sent_to >= buffer->size()) {
            piece = {};
            return true;
          }
          if (is_set(cancel)) return false;
          // substr stops at the end of the buffer, so a part of 600 KiB goes out as 256, 256 and
          // 88 KiB.
          piece = std::string_view(*buffer).substr(*sent_to, kPartSlice);
          *sent_to += piece.size();
          uint64_t reached = offset + *sent_to;
          uint64_t seen = high->load();
          // Raises the mark to `reached` unless it is already higher; a failed exchange reloads
          // `seen` and the test runs again. When a repeated part has reached 300 and the mark
          // stands at 900, 900 is reported.
          while (seen < reached && !high->compare_exchange_weak(seen, reached)) {}
          if (progress) progress(std::max(seen, reached), total);
          return true;
        };
        auto transfer = client.transfer;
        auto send_job = [transfer, put = std::move(put)] { return transfer->send(put); };
        auto answer = run_blocking(rt, std::move(send_job));
        bool repeat = true;
        if (!answer) {
          // The source breaks off the send on a cancel, so a failed send is checked for that
          // first; any other failure without an answer counts as a try and is repeated.
          if (is_set(cancel)) return AppError::cancelled();
        } else if (answer->status >= 200 && answer->status <= 299) {
          break;
        } else if (answer->status == 403) {
          // Dropping the link makes the next try ask for a new one. The 403 still counts as a try,
          // so links that keep being refused cannot loop forever.
          links.erase(n);
        } else {
          long s = answer->status;
          // Time-outs, throttling and server errors are worth another try; any other status, such
          // as 400 or 404, fails the part at once.
          repeat = s == 408 || s == 429 || (s >= 500 && s <= 599);
        }
        ++tries;
        // The fifth failure ends the part without a wait, so there are at most four waits.
        if (tries >= kPartTries || !repeat) return part_refused(n);
        retry_wait(rt, client, tries);
      }
    }
  }
  return ok_status();
}

Result<std::optional<Uploaded>> upload_to_cloud(Runtime& rt, const CloudServiceClient& client, std::string token,
                                                UploadKind kind, std::filesystem::path path, CloudProgress progress,
                                                CancelFlag cancel) {
  std::error_code ec;
  // Taken once and used for the start request, the plan check, the part offsets and the progress
  // total, which must all agree.
  const uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return AppError::io(fmt::format("{}: {}", path.string(), ec.message()));

  auto started =
      send_service_request(rt, client, ServiceMethod::post, "/v1/backups", token, upload_start_body(kind, size));
  if (!started) return std::move(started).error();
  if (auto* err = std::get_if<ServiceError>(&*started)) {
    if (err->code == "blob_exists") return std::optional<Uploaded>();
    return map_service_error(*err);
  }
  auto json = read_answer_json(std::get<ServiceAnswer>(*started));
  if (!json) return std::move(json).error();
  auto plan = read_plan(*json, size, client.is_local);
  if (!plan) return std::move(plan).error();

  UploadContext ctx;
  ctx.id = plan->id;
  ctx.path = path;
  ctx.length = size;
  ctx.part_size = plan->part_size;
  // The delete below is sent without the cancel flag, so a cancelled upload is withdrawn too.
  auto done = send_and_complete(rt, client, token, ctx, plan->part_count, std::move(plan->links), progress, cancel);
  if (done) return std::optional<Uploaded>(std::move(done).value());
  // Withdrawn before the failure is answered; the withdrawal's own outcome changes nothing.
  auto withdrawn = call_service(rt, client, ServiceMethod::del, fmt::format("/v1/backups/{}", ctx.id), token);
  (void)withdrawn;
  return std::move(done).error();
}

}  // namespace quorvel
