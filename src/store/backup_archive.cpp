/*
 * Writes a store backup as one ZIP archive in two phases. The first copies the database into a
 * staging folder and gathers the file list and manifest under the application lock; the second
 * builds the archive without that lock. libzip pulls the bytes through callbacks while the archive
 * is being closed, each file is hashed as it passes, and the manifest comes last so that it can
 * list those hashes. The archive grows under a part name and is renamed once it is synced.
 * Manifest text can also be parsed back and summarized.
 */
#include "store/backup_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <system_error>

#include "platform/blake3.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/json.h"
#include "platform/scope_guard.h"
#include "platform/text.h"
#include "platform/time.h"
#include "store/data_dir.h"
#include "store/database.h"
#include "store/db_copies.h"
#include "store/device_file.h"
#include "store/profile.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotABackup = "not an Quorvel backup";
// A DOS date holds the years since 1980 above bit 9, the month above bit 5 and the day below: 0 *
// 512 + 1 * 32 + 1 = 0x21.
constexpr uint16_t kDosDate1980 = 0x0021;  // 1980-01-01
// Octal: the regular-file type 0100000 plus permissions 0644. add_entry shifts it left by 16, as a
// ZIP keeps the Unix mode in the upper half of the external attributes.
constexpr uint32_t kEntryMode = 0100644;

// An empty string passes, so callers check the length as well.
bool is_hex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// A zip_t opened for writing: discarded (nothing written) unless closed.
using ZipWriter = Handle<zip_t*, zip_discard>;

// zip_close frees the handle even when it fails; the message is taken first.
Status close_archive(ZipWriter& zip) {
  if (zip_close(zip.get()) == 0) {
    (void)zip.release();
    // A successful close has freed the zip_t, so the handle lets go of it without discarding.
    return ok_status();
  }
  std::string why = zip_strerror(zip.get());
  // After a failed close the zip_t still has to be discarded, which also ends the life of its
  // error text; hence the copy above.
  zip.reset();
  return AppError::io("write archive: " + why);
}

// A zip_source_t, owned until zip_file_add takes it over.
using ZipSource = Handle<zip_source_t*, zip_source_free>;

// Shared by the entry sources of one archive: the entries finished so far and the first fault.
struct WriteState {
  // Appended when a file source closes, so the order is that of writing.
  std::vector<Entry> entries;
  // Keeps the system error with its path, which says more than the message libzip gives at close.
  std::optional<AppError> fault;
  const Manifest* manifest = nullptr;
};

// The source of one listed file: read in pieces, hashed as libzip writes it.
struct FileSourceCtx {
  WriteState* state = nullptr;
  // Points into the snapshot's file list, which must stay unchanged until the archive is closed.
  const SnapshotFile* file = nullptr;
  UniqueFd fd;
  size_t offset = 0;  // into file->contents
  Blake3Hasher hasher;
  uint64_t size = 0;
  zip_error_t error{};
};

// The source of manifest.json: its text is made when libzip opens it, after every file entry.
struct ManifestSourceCtx {
  WriteState* state = nullptr;
  std::string text;
  size_t offset = 0;
  zip_error_t error{};
};

// The list of commands ends at -1. Seeking is not offered, so libzip reads a source straight
// through.
zip_int64_t supports() {
  return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                        ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
}

// No size in the stat: libzip then writes every entry in its ZIP64 (large-file) form.
zip_int64_t stat_unsized(void* data, zip_uint64_t len) {
  if (len < sizeof(zip_stat_t)) return -1;
  auto* st = static_cast<zip_stat_t*>(data);
  zip_stat_init(st);
  st->valid |= ZIP_STAT_COMP_METHOD;
  st->comp_method = ZIP_CM_STORE;
  return sizeof(zip_stat_t);
}

zip_int64_t file_source_cb(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* c = static_cast<FileSourceCtx*>(user);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      // Opening starts over from the first byte, so no hash or count is carried over from an
      // earlier pass.
      c->hasher = Blake3Hasher();
      c->size = 0;
      c->offset = 0;
      // Contents held in memory were captured under the lock and need no descriptor.
      if (!c->file->contents) {
        c->fd.reset(::open(c->file->source.c_str(), O_RDONLY | O_CLOEXEC));
        if (!c->fd) {
          int err = errno;
          if (!c->state->fault) c->state->fault = AppError::io_errno("open " + c->file->source.string(), err);
          zip_error_set(&c->error, ZIP_ER_OPEN, err);
          return -1;
        }
      }
      return 0;
    case ZIP_SOURCE_READ: {
      // A short piece is allowed, and 0 marks the end. Contents of 10 bytes asked for 8 at a time
      // give 8, 2 and then 0.
      size_t want = static_cast<size_t>(std::min<zip_uint64_t>(len, kBackupPieceBytes));
      size_t got = 0;
      if (c->file->contents) {
        const std::string& s = *c->file->contents;
        got = std::min(want, s.size() - c->offset);
        std::memcpy(data, s.data() + c->offset, got);
        c->offset += got;
      } else {
        ssize_t n;
        // A signal may interrupt the read before any byte arrives; that is no failure, so the read
        // is repeated.
        do {
          n = ::read(c->fd.get(), data, want);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
          int err = errno;
          if (!c->state->fault) c->state->fault = AppError::io_errno("read " + c->file->source.string(), err);
          zip_error_set(&c->error, ZIP_ER_READ, err);
          return -1;
        }
        got = static_cast<size_t>(n);
      }
      // Hash and size cover exactly the bytes handed to libzip, so the manifest describes what was
      // archived even if the file changes meanwhile.
      c->hasher.update({static_cast<const uint8_t*>(data), got});
      c->size += got;
      return static_cast<zip_int64_t>(got);
    }
    case ZIP_SOURCE_CLOSE: {
      c->fd.reset();
      Hash32 h = c->hasher.finalize();
      c->state->entries.push_back(Entry{c->file->name, c->size, hex_encode(h)});
      return 0;
    }
    case ZIP_SOURCE_STAT: return stat_unsized(data, len);
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&c->error, data, len);
    // Closes the descriptor of a source that is dropped before its close. The context is not
    // deleted here, as it belongs to the caller of add_entry.
    case ZIP_SOURCE_FREE: c->fd.reset(); return 0;
    case ZIP_SOURCE_SUPPORTS: return supports();
    default: zip_error_set(&c->error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

zip_int64_t manifest_source_cb(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* c = static_cast<ManifestSourceCtx*>(user);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: {
      // Works on a copy, so the snapshot's own manifest gets its file list only after the rename.
      Manifest m = *c->state->manifest;
      m.files = c->state->entries;
      // An exception must not travel through libzip's C code, so it becomes a recorded fault and
      // an error return.
      try {
        c->text = manifest_text(m);
      } catch (const std::exception& e) {
        if (!c->state->fault) c->state->fault = AppError::serialization(e.what());
        zip_error_set(&c->error, ZIP_ER_INTERNAL, 0);
        return -1;
      }
      c->offset = 0;
      return 0;
    }
    case ZIP_SOURCE_READ: {
      size_t got = std::min<size_t>(static_cast<size_t>(std::min<zip_uint64_t>(len, kBackupPieceBytes)),
                                    c->text.size() - c->offset);
      std::memcpy(data, c->text.data() + c->offset, got);
      c->offset += got;
      return static_cast<zip_int64_t>(got);
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE: return 0;
    case ZIP_SOURCE_STAT: return stat_unsized(data, len);
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&c->error, data, len);
    case ZIP_SOURCE_SUPPORTS: return supports();
    default: zip_error_set(&c->error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

// Adds one entry with the fixed settings: stored, 1980-01-01 00:00:00, Unix mode 0644.
Status add_entry(zip_t* z, const std::string& name, zip_source_callback cb, void* ctx) {
  zip_error_t err;
  zip_error_init(&err);
  // This reads no file content: libzip opens and reads the source when the archive is closed, so
  // ctx must live until then.
  ZipSource src(zip_source_function_create(cb, ctx, &err));
  if (!src.get()) {
    std::string why = zip_error_strerror(&err);
    zip_error_fini(&err);
    return AppError::io("start entry " + name + ": " + why);
  }
  zip_error_fini(&err);
  zip_int64_t idx = zip_file_add(z, name.c_str(), src.get(), 0);
  // A failed add leaves the source with src, which frees it on return.
  if (idx < 0) return AppError::io("start entry " + name + ": " + zip_strerror(z));
  (void)src.release();
  auto i = static_cast<zip_uint64_t>(idx);
  if (zip_set_file_compression(z, i, ZIP_CM_STORE, 0) != 0 || zip_file_set_dostime(z, i, 0, kDosDate1980, 0) != 0 ||
      zip_file_set_external_attributes(z, i, 0, ZIP_OPSYS_UNIX, kEntryMode << 16) != 0)
    return AppError::io("entry settings " + name + ": " + zip_strerror(z));
  return ok_status();
}

}  // namespace

BackupSnapshot::BackupSnapshot(BackupSnapshot&& o) noexcept
    : manifest_(std::move(o.manifest_)), staging_(std::move(o.staging_)), files_(std::move(o.files_)) {
  // A moved-from path may keep its text. Without the clear, release() on the old object would
  // remove the folder the new one still uses.
  o.staging_.clear();
}

void BackupSnapshot::release() {
  if (!staging_.empty()) remove_tree_quietly(staging_);
  // An empty path means that no folder is owned, so a second call does nothing.
  staging_.clear();
}

// Besides three fixed names, only the vault name, a two-digit hex folder and a 32-digit hex file
// are accepted, with exactly two slashes. The file must repeat its folder: under "ab" it starts
// with "ab", and "AB" is refused because the comparison is case-sensitive.
bool is_backup_entry_name(std::string_view name) {
  if (name == data_names::kDatabase || name == data_names::kKeyFile || name == data_names::kConfig) return true;
  size_t a = name.find('/');
  if (a == std::string_view::npos) return false;
  size_t b = name.find('/', a + 1);
  if (b == std::string_view::npos || name.find('/', b + 1) != std::string_view::npos) return false;
  std::string_view first = name.substr(0, a), folder = name.substr(a + 1, b - a - 1), file = name.substr(b + 1);
  return first == data_names::kVault && folder.size() == 2 && is_hex(folder) && file.size() == 32 && is_hex(file) &&
         file.substr(0, 2) == folder;
}

std::string manifest_text(const Manifest& m) {
  OrderedJson j = OrderedJson::object();
  j["format"] = m.format;
  j["version"] = m.version;
  j["app_version"] = m.app_version;
  j["schema_version"] = m.schema_version;
  j["created_at"] = m.created_at;
  j["firm_name"] = m.firm_name;
  j["attachments"] = m.attachments;
  OrderedJson files = OrderedJson::array();
  for (const Entry& e : m.files) {
    OrderedJson f = OrderedJson::object();
    f["path"] = e.path;
    f["size"] = e.size;
    f["blake3"] = e.blake3;
    files.push_back(std::move(f));
  }
  j["files"] = std::move(files);
  // Left out when absent, not written as null; manifest_from_json reads both as no cursor.
  if (m.sync_cursor) j["sync_cursor"] = *m.sync_cursor;
  return pretty_json(j);
}

namespace {

template <typename T>
std::optional<T> read_int(const Json& v) {
  // Parsed numbers from zero up are stored as unsigned, so this branch needs only the upper bound.
  // For uint32_t, 4294967295 passes and 4294967296 gives nothing.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(u);
  }
  // Parsed values that get here are negative, so only the lower bound can fail. An unsigned T
  // skips this branch and refuses -1; a fraction such as 1.0 is refused for any T.
  if (v.is_number_integer() && std::numeric_limits<T>::is_signed) {
    int64_t s = v.get<int64_t>();
    if (s < static_cast<int64_t>(std::numeric_limits<T>::min())) return std::nullopt;
    return static_cast<T>(s);
  }
  return std::nullopt;
}

// Checks presence, types and number ranges, not meaning. Extra keys are ignored, and one bad file
// entry rejects the whole manifest.
std::optional<Manifest> manifest_from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  Manifest m;
  auto text = [&](const char* k, std::string& out) {
    auto it = j.find(k);
    if (it == j.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  auto integer = [&](const char* k, auto& out) {
    auto it = j.find(k);
    if (it == j.end()) return false;
    // The type comes from the field being filled, so the accepted range follows the field's width.
    auto v = read_int<std::remove_reference_t<decltype(out)>>(*it);
    if (!v) return false;
    out = *v;
    return true;
  };
  if (!text("format", m.format) || !integer("version", m.version) || !text("app_version", m.app_version) ||
      !integer("schema_version", m.schema_version) || !text("created_at", m.created_at) ||
      !text("firm_name", m.firm_name) || !integer("attachments", m.attachments))
    return std::nullopt;
  auto files = j.find("files");
  if (files == j.end() || !files->is_array()) return std::nullopt;
  for (const Json& f : *files) {
    if (!f.is_object()) return std::nullopt;
    Entry e;
    auto p = f.find("path"), s = f.find("size"), h = f.find("blake3");
    if (p == f.end() || !p->is_string() || s == f.end() || h == f.end() || !h->is_string()) return std::nullopt;
    auto size = read_int<uint64_t>(*s);
    if (!size) return std::nullopt;
    e.path = p->get<std::string>();
    e.size = *size;
    e.blake3 = h->get<std::string>();
    m.files.push_back(std::move(e));
  }
  auto cur = j.find("sync_cursor");
  if (cur != j.end() && !cur->is_null()) {
    auto v = read_int<int64_t>(*cur);
    if (!v) return std::nullopt;
    m.sync_cursor = *v;
  }
  return m;
}

}  // namespace

// Malformed JSON and a wrong shape give the same validation error.
Result<Manifest> parse_manifest(std::string_view text) {
  auto j = parse_json_strict(text);
  if (!j.ok()) return AppError::validation(kNotABackup);
  auto m = manifest_from_json(*j);
  if (!m) return AppError::validation(kNotABackup);
  return std::move(*m);
}

BackupSummary summarize_backup(const Manifest& m) {
  // The total starts at 0 and sums the listed files. The manifest does not list itself, so its own
  // bytes are not counted.
  BackupSummary s{m.created_at, m.app_version, m.schema_version, m.firm_name, m.attachments, 0};
  for (const Entry& e : m.files) s.total_size += e.size;
  return s;
}

fs::path backup_part_path(const fs::path& destination) {
  fs::path p = destination;
  // The part file stays in the destination's folder, so the final rename does not cross file
  // systems. An existing extension is replaced, so two destinations that differ only there share
  // one part path.
  p.replace_extension(kBackupPartExtension);
  return p;
}

Result<fs::path> create_stamped_folder(const fs::path& parent, std::string_view prefix) {
  QV_TRY(create_private_dir(parent));
  const std::string base = std::string(prefix) + local_stamp(std::chrono::system_clock::now());
  for (int n = 0;; ++n) {
    fs::path dir = parent / (n == 0 ? base : base + "-" + std::to_string(n));
    // mkdir tests and claims the name in one step, so callers with the same stamp get different
    // folders: the base, then base-1, base-2 and so on.
    if (::mkdir(dir.c_str(), 0700) == 0) return dir;
    if (errno != EEXIST) return AppError::io_errno("create " + dir.string(), errno);
  }
}

namespace {

// The snapshot's other files and its manifest, under the lock, right after the database copy.
Result<BackupSnapshot> snapshot_after_copy(AppInner& inner, const fs::path& staging, const fs::path& copy) {
  // Checked again because the lock was free while the staging folder was made, and the store may
  // have been locked since.
  if (!inner.unlocked) return AppError::locked();
  const Database& db = inner.unlocked->db;
  const fs::path& data_dir = inner.data_dir;
  std::vector<SnapshotFile> files;
  // No contents are kept for the database: the staged copy is read when the archive is written.
  files.push_back({data_names::kDatabase, copy, std::nullopt});
  // The key file and settings are read now, under the lock, so that they belong to the same
  // store as the database copy even when a restore runs before the archive is written.
  fs::path keys = data_dir / data_names::kKeyFile;
  QV_ASSIGN(std::string key_text, read_file_text(keys, kSmallFileLimit));
  files.push_back({data_names::kKeyFile, keys, std::move(key_text)});
  fs::path config = data_dir / data_names::kConfig;
  std::error_code ec;
  (void)fs::status(config, ec);
  // A missing config file sets ec, and the backup goes on without that entry.
  if (!ec) {
    QV_ASSIGN(std::string config_text, read_file_text(config, kSmallFileLimit));
    files.push_back({data_names::kConfig, config, std::move(config_text)});
  }

  fs::path vault = data_dir / data_names::kVault;
  (void)fs::status(vault, ec);
  if (!ec) {
    fs::directory_iterator top(vault, ec), end;
    if (ec) return AppError::io("list " + vault.string() + ": " + ec.message());
    for (; top != end; top.increment(ec)) {
      if (ec) return AppError::io("list " + vault.string() + ": " + ec.message());
      std::error_code kind_ec;
      // Loose files at the top of the vault are passed over, as entry names need a folder level.
      if (!top->is_directory(kind_ec)) continue;
      const std::string folder = utf8_lossy(top->path().filename().native());
      fs::directory_iterator sub(top->path(), ec);
      if (ec) return AppError::io("list " + top->path().string() + ": " + ec.message());
      for (; sub != end; sub.increment(ec)) {
        if (ec) return AppError::io("list " + top->path().string() + ": " + ec.message());
        std::string name = std::string(data_names::kVault) + "/" + folder + "/" +
                           utf8_lossy(sub->path().filename().native());
        // Names outside the archive's scheme are skipped without an error. For the others only the
        // path is noted here; the bytes are read later, without the lock.
        if (is_backup_entry_name(name)) files.push_back({std::move(name), sub->path(), std::nullopt});
      }
      // A failing increment turns the iterator into the end, so the loop stops before its own
      // check can run; the error is caught here. The outer loop needs the same check.
      if (ec) return AppError::io("list " + top->path().string() + ": " + ec.message());
    }
    if (ec) return AppError::io("list " + vault.string() + ": " + ec.message());
  }

  // Counts the rows not marked deleted. The vault listing is not filtered by them, so the two
  // numbers may differ.
  QV_ASSIGN(int64_t attachments, db.query_int("SELECT count(*) FROM attachment WHERE deleted_at IS NULL"));
  Manifest m;
  m.app_version = inner.app_version;
  QV_ASSIGN(m.schema_version, read_schema_version(db));
  m.created_at = now_rfc3339();
  QV_ASSIGN(Profile profile, load_profile(&db));
  m.firm_name = profile.firm_name;
  m.attachments = attachments;
  // A cursor is recorded only when sync is on and a full push has been made; otherwise the
  // manifest has none.
  if (auto device = read_device_file(data_dir); device && device->cloud.sync && device->cloud.sync_full_pushed)
    m.sync_cursor = device->cloud.sync_cursor;

  return BackupSnapshot(std::move(m), staging, std::move(files));
}

}  // namespace

Result<BackupSnapshot> prepare_backup_snapshot(AppState& state) {
  fs::path data_dir;
  {
    // A short lock checks that the store is open and copies the path; the scope gives it back
    // before the staging folder is made.
    auto g = state.lock();
    if (!g->unlocked) return AppError::locked();
    data_dir = g->data_dir;
  }
  QV_ASSIGN(fs::path staging, create_stamped_folder(data_dir, data_names::kBackupStagingPrefix));
  // The staging folder of a snapshot phase that fails is removed.
  ScopeGuard guard([&] { remove_tree_quietly(staging); });
  std::optional<BackupSnapshot> snapshot;
  StoreCopyOptions options;
  // The callback gets the inner state and the finished copy, so the other files and the manifest
  // are gathered next to the database they belong to. Its error ends the copy, and the guard then
  // removes the folder.
  options.at_snapshot = [&](AppInner& inner, const fs::path& copy) -> Status {
    auto prepared = snapshot_after_copy(inner, staging, copy);
    if (!prepared.ok()) return std::move(prepared).error();
    snapshot.emplace(std::move(prepared).value());
    return ok_status();
  };
  auto copied = copy_store_database(state, staging, kSnapshotCopyPrefix, options);
  if (!copied.ok()) return std::move(copied).error();
  // From here the snapshot owns the staging folder. Reading *snapshot relies on at_snapshot having
  // run before the copy reports success.
  guard.dismiss();
  return std::move(*snapshot);
}

// Cleans up after a write that was cut short, using the note write_backup_archive leaves in the
// staging folder. A missing or empty note means there is nothing to remove, and failures to remove
// are ignored.
void remove_unfinished_backup_write(const fs::path& staging) {
  std::ifstream in(staging / kBackupWritesTo, std::ios::binary);
  if (!in) return;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.empty()) return;
  const fs::path part(text);
  const std::string name = part.filename().string();
  std::error_code ec;
  fs::remove(part, ec);
  const fs::path folder = part.parent_path().empty() ? fs::path(".") : part.parent_path();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string other = it->path().filename().string();
    // libzip writes to a temporary file beside its target, named with a dot and six more
    // characters, hence 7. For "b.part", 6 characters long, "b.part.x1Y2z3" has 13 and matches.
    if (other.size() == name.size() + 7 && other.starts_with(name + ".")) {
      std::error_code e2;
      if (it->is_regular_file(e2)) fs::remove(it->path(), e2);
    }
  }
}

Result<BackupSummary> write_backup_archive(BackupSnapshot snapshot, const fs::path& destination) {
  const fs::path part = backup_part_path(destination);
  // Where this write goes, before anything is there: a start after a killed write removes it.
  if (!snapshot.staging_dir().empty())
    QV_TRY(write_file_atomic(snapshot.staging_dir() / kBackupWritesTo, fs::absolute(part).string()));
  // Created owner-only: the archive holds the key file and the database, and the archive
  // library keeps the mode of the file it replaces.
  QV_TRY(create_new_file(part));
  // Removes the part file on each return before the rename succeeds.
  ScopeGuard part_guard([&] {
    std::error_code ec;
    fs::remove(part, ec);
  });

  int zerr = 0;
  ZipWriter zip(zip_open(part.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr));
  if (!zip.get()) {
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    std::string why = zip_error_strerror(&e);
    zip_error_fini(&e);
    return AppError::io("create archive " + part.string() + ": " + why);
  }

  WriteState state;
  state.manifest = &snapshot.manifest();
  // libzip keeps raw pointers to the contexts; holding them by unique_ptr keeps their addresses
  // fixed while the vector grows.
  std::vector<std::unique_ptr<FileSourceCtx>> file_ctxs;
  for (const SnapshotFile& f : snapshot.files()) {
    auto c = std::make_unique<FileSourceCtx>();
    c->state = &state;
    c->file = &f;
    zip_error_init(&c->error);
    QV_TRY(add_entry(zip.get(), f.name, file_source_cb, c.get()));
    file_ctxs.push_back(std::move(c));
  }
  ManifestSourceCtx mctx;
  mctx.state = &state;
  zip_error_init(&mctx.error);
  // Entries are written in the order they were added. A file added after this one would be missing
  // from the manifest's list.
  QV_TRY(add_entry(zip.get(), kManifestName, manifest_source_cb, &mctx));

  // The sources are read, hashed and written during this call.
  Status closed = close_archive(zip);
  if (!closed.ok()) {
    if (state.fault) return *state.fault;
    return std::move(closed).error();
  }
  // A file source adds one entry when it closes, so any other count means that the manifest does
  // not match the files.
  if (state.entries.size() != snapshot.files().size()) return AppError::io("archive entries were not all written");
  // Synced before the rename, so that the final name does not appear ahead of its data after a
  // crash. The rename replaces an existing destination in one step.
  QV_TRY(fsync_path(part));
  if (::rename(part.c_str(), destination.c_str()) != 0) return AppError::io_errno("rename " + part.string(), errno);
  part_guard.dismiss();
  // A bare file name has an empty parent, which stands for the current folder. The result of the
  // folder sync is ignored because the archive is already in place.
  fs::path parent = destination.parent_path();
  (void)fsync_dir(parent.empty() ? fs::path(".") : parent);

  // The summary adds up the manifest's sizes, so the finished entries must be moved in first.
  snapshot.manifest().files = std::move(state.entries);
  BackupSummary summary = summarize_backup(snapshot.manifest());
  snapshot.release();
  return summary;
}

// A failed snapshot returns before anything is written at the destination.
Result<BackupSummary> backup_to_path(AppState& state, const fs::path& destination) {
  QV_ASSIGN(BackupSnapshot snapshot, prepare_backup_snapshot(state));
  return write_backup_archive(std::move(snapshot), destination);
}

}  // namespace quorvel
