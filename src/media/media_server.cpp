#include "media/media_server.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <microhttpd.h>

#include "platform/handle.h"
#include "platform/ordered_pipeline.h"
#include "platform/unique_fd.h"

namespace quorvel {
namespace {

using MhdDaemon = Handle<MHD_Daemon*, MHD_stop_daemon>;
using MhdResponse = Handle<MHD_Response*, MHD_destroy_response>;

// Buffers of answers kept for the next ones, so that a window is not allocated and faulted in
// afresh each time; a few are kept, none larger than two windows.
class BufferShelf {
 public:
  std::vector<uint8_t> take(size_t size) {
    std::vector<uint8_t> b;
    {
      std::lock_guard<std::mutex> l(mu_);
      if (!kept_.empty()) {
        b = std::move(kept_.back());
        kept_.pop_back();
      }
    }
    if (b.size() < size) b.resize(size);
    return b;
  }
  void give(std::vector<uint8_t> b) {
    if (b.empty() || b.capacity() > 2 * kMediaWindowBytes) return;
    std::lock_guard<std::mutex> l(mu_);
    if (kept_.size() < kKept) kept_.push_back(std::move(b));
  }

 private:
  static constexpr size_t kKept = 4;
  std::mutex mu_;
  std::vector<std::vector<uint8_t>> kept_;
};

// The checked chunks of a held body as stored (taken from the shelf and given back), opened in
// place on the pool and by the worker that checked them, a piece of four chunks each, ahead of
// the connection's reads.
struct HeldChunks {
  HeldChunks(BlobReader r, std::vector<uint8_t> b, uint64_t first, std::shared_ptr<BufferShelf> s)
      : reader(std::move(r)), bytes(std::move(b)), first_chunk(first), shelf(std::move(s)) {}
  HeldChunks(const HeldChunks&) = delete;
  HeldChunks& operator=(const HeldChunks&) = delete;
  ~HeldChunks() { shelf->give(std::move(bytes)); }

  static constexpr uint64_t kPieceChunks = 4;

  // Chunk `index` as stored; its plaintext once opened is its front.
  std::span<uint8_t> chunk(uint64_t index) {
    return std::span<uint8_t>(bytes).subspan(static_cast<size_t>((index - first_chunk) * kBlobSealedChunkBytes),
                                             blob_chunk_stored_size(reader, index));
  }

  Status open_piece(uint64_t piece, uint64_t last_chunk) {
    const uint64_t from = first_chunk + piece * kPieceChunks;
    for (uint64_t i = from; i <= std::min(last_chunk, from + kPieceChunks - 1); ++i) {
      const std::span<uint8_t> stored = chunk(i);
      QV_TRY(open_checked_blob_chunk(reader, i, stored, stored));
    }
    return ok_status();
  }

  BlobReader reader;
  std::vector<uint8_t> bytes;  // the stored chunks from `first_chunk` on
  uint64_t first_chunk;
  std::shared_ptr<BufferShelf> shelf;
};

// Pool threads opening a held body's pieces ahead of its reads.
constexpr size_t kOpeningHelpers = 4;

// The next window of a stream read in order, read and its tags checked as stored while the
// connection still sends the current one, until that connection's next request takes it, asks
// for something else, or closes. At most kReadsAhead are held at once across the server.
class ReadAhead {
 public:
  static constexpr unsigned kReadsAhead = 4;
  using Count = std::shared_ptr<std::atomic<unsigned>>;

  // A read-ahead of chunks `first` to `last` of stream `id`, or null when kReadsAhead are held.
  static std::shared_ptr<ReadAhead> reserve(const Count& held, const std::array<uint8_t, 32>& id, uint64_t first,
                                            uint64_t last, std::shared_ptr<BufferShelf> shelf) {
    if (held->fetch_add(1) >= kReadsAhead) {
      held->fetch_sub(1);
      return nullptr;
    }
    return std::shared_ptr<ReadAhead>(new ReadAhead(held, id, first, last, std::move(shelf)));
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() {
    shelf_->give(std::move(bytes_));
    held_->fetch_sub(1);
  }

  // Reads and checks the chunks with a reader of the stream; whoever takes them waits for this.
  void run(const BlobReader& reader) {
    std::vector<uint8_t> bytes;
    bool ok = false;
    try {
      bytes = shelf_->take(static_cast<size_t>((last_ - first_ + 1) * kBlobSealedChunkBytes));
      ok = read_checked_blob_chunks(reader, first_, last_, bytes).ok();
    } catch (const std::exception&) {}
    std::lock_guard<std::mutex> l(mu_);
    bytes_ = std::move(bytes);
    ok_ = ok;
    done_ = true;
    done_cv_.notify_all();
  }

  // The checked chunks from `first` on, covering `last`, of stream `id`; empty when this read-ahead
  // holds other chunks or its read failed (the caller then reads them itself).
  std::vector<uint8_t> take(const std::array<uint8_t, 32>& id, uint64_t first, uint64_t last) {
    if (id != id_ || first != first_ || last > last_) return {};
    std::unique_lock<std::mutex> l(mu_);
    done_cv_.wait(l, [&] { return done_; });
    if (!ok_) return {};
    return std::move(bytes_);
  }

 private:
  ReadAhead(Count held, const std::array<uint8_t, 32>& id, uint64_t first, uint64_t last,
            std::shared_ptr<BufferShelf> shelf)
      : held_(std::move(held)), id_(id), first_(first), last_(last), shelf_(std::move(shelf)) {}

  Count held_;
  std::array<uint8_t, 32> id_;
  uint64_t first_, last_;
  std::shared_ptr<BufferShelf> shelf_;
  std::mutex mu_;
  std::condition_variable done_cv_;
  bool done_ = false, ok_ = false;
  std::vector<uint8_t> bytes_;
};

// What one connection streams: the stream and the end of its last held window, and the next
// window read ahead when that one followed the window before it.
struct StreamState {
  std::mutex mu;
  std::array<uint8_t, 32> id{};
  uint64_t next_start = UINT64_MAX;
  std::shared_ptr<ReadAhead> ahead;
};

// The body of one answer, owned by the HTTP server's response once created: nothing, the held
// chunks of an interval (up to the held limit), copied out as their pieces are opened, or an
// interval of an open file whose covering chunks were all checked, opened as the connection asks
// for it (read_body).
struct BodySource {
  BodySource() = default;
  BodySource(const BodySource&) = delete;
  BodySource& operator=(const BodySource&) = delete;
  ~BodySource() {
    if (opening) opening->cancel();
  }

  bool has_body() const { return reader.has_value() || held != nullptr; }

  uint64_t start = 0;
  uint64_t length = 0;
  std::shared_ptr<HeldChunks> held;
  std::shared_ptr<PiecesAhead> opening;  // of `held`
  std::optional<BlobReader> reader;      // a body read again from the file
  std::vector<uint8_t> chunk;            // the last chunk opened from the file, for reads that take part of one
  size_t chunk_plain = 0;
  uint64_t chunk_index = UINT64_MAX;
};

// Held bodies are copied out in blocks of four plaintext chunks.
constexpr size_t kHeldBlockBytes = 4 * kBlobChunkBytes;

// Copies the plaintext at `pos` of a held body into `out`, waiting for the pieces it needs.
ssize_t read_held(BodySource& b, uint64_t pos, uint8_t* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    const uint64_t at = b.start + pos + done;
    const uint64_t index = at / kBlobChunkBytes;
    const uint64_t offset = at - index * kBlobChunkBytes;
    if (!b.opening->wait((index - b.held->first_chunk) / HeldChunks::kPieceChunks).ok())
      return MHD_CONTENT_READER_END_WITH_ERROR;
    const std::span<uint8_t> stored = b.held->chunk(index);
    const size_t plain = stored.size() - (kBlobSealedChunkBytes - kBlobChunkBytes);
    if (offset >= plain) return MHD_CONTENT_READER_END_WITH_ERROR;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n - done, plain - offset));
    std::memcpy(out + done, stored.data() + offset, take);
    done += take;
  }
  return static_cast<ssize_t>(done);
}

ssize_t read_body(void* cls, uint64_t pos, char* buf, size_t max) {
  auto* b = static_cast<BodySource*>(cls);
  if (pos >= b->length) return MHD_CONTENT_READER_END_OF_STREAM;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(max, b->length - pos));
  auto* out = reinterpret_cast<uint8_t*>(buf);
  // The file changed after the check (only a body read again can see that): the connection is cut short.
  try {
    if (b->held) return read_held(*b, pos, out, n);
    size_t done = 0;
    while (done < n) {
      const uint64_t at = b->start + pos + done;
      const uint64_t index = at / kBlobChunkBytes;
      const uint64_t offset = at - index * kBlobChunkBytes;
      const size_t stored = blob_chunk_stored_size(*b->reader, index);
      if (stored == 0) return MHD_CONTENT_READER_END_WITH_ERROR;
      const size_t plain = stored - (kBlobSealedChunkBytes - kBlobChunkBytes);
      // A whole chunk inside the interval is read and opened in place right in the server's buffer.
      if (offset == 0 && index != b->chunk_index && plain <= n - done && stored <= max - done) {
        auto got = decrypt_blob_chunk_into(*b->reader, index, std::span<uint8_t>(out + done, stored));
        if (!got) return MHD_CONTENT_READER_END_WITH_ERROR;
        done += *got;
        continue;
      }
      if (done > 0) break;  // a part of a chunk begins the next call
      if (index != b->chunk_index) {
        b->chunk.resize(kBlobSealedChunkBytes);
        auto got = decrypt_blob_chunk_into(*b->reader, index, b->chunk);
        if (!got) return MHD_CONTENT_READER_END_WITH_ERROR;
        b->chunk_plain = *got;
        b->chunk_index = index;
      }
      if (offset >= b->chunk_plain) return MHD_CONTENT_READER_END_WITH_ERROR;
      done = static_cast<size_t>(std::min<uint64_t>(n, b->chunk_plain - offset));
      std::memcpy(out, b->chunk.data() + offset, done);
    }
    return static_cast<ssize_t>(done);
  } catch (const std::exception&) {
    return MHD_CONTENT_READER_END_WITH_ERROR;
  }
}

void free_body(void* cls) { delete static_cast<BodySource*>(cls); }

// Leaves the path as received: no percent-decoding.
size_t keep_escaped(void*, MHD_Connection*, char* s) { return std::strlen(s); }

std::optional<std::string_view> header_value(MHD_Connection* c, std::string_view name) {
  const char* value = nullptr;
  size_t size = 0;
  if (MHD_lookup_connection_value_n(c, MHD_HEADER_KIND, name.data(), name.size(), &value, &size) != MHD_YES ||
      value == nullptr)
    return std::nullopt;
  return std::string_view(value, size);
}

// The mark of a request answered at once (403, 503): later calls for it do nothing.
char answered_mark;

}  // namespace

MediaTarget split_media_target(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  const size_t slash = path.find('/');
  if (slash == std::string_view::npos) return {};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

bool media_token_matches(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < given.size(); ++i)
    diff = static_cast<unsigned char>(diff |
                                      (static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(expected[i])));
  return diff == 0;
}

struct LocalMediaServer::Impl {
  // One request past the checks: once it is received, looked up and read by a worker while its
  // connection waits.
  struct Job {
    MHD_Connection* connection = nullptr;
    std::string id;
    std::optional<std::string> range;
    bool queued = false;  // handed to the workers, counted in `in_flight`
    bool ready = false;   // set by the worker before it resumes the connection
    uint16_t status = 500;
    MediaHeaders headers;
    std::unique_ptr<BodySource> body;
    std::shared_ptr<StreamState> stream;  // of the connection
    // The next window, to be read by the worker once the connection is resumed, with the reader of
    // this one's chunks.
    std::shared_ptr<ReadAhead> read_ahead;
    std::shared_ptr<HeldChunks> read_ahead_from;
  };

  std::string token;
  std::string expected_host;
  AppStateHandle state;
  MediaServerOptions options;
  uint16_t port = 0;
  std::shared_ptr<BufferShelf> shelf = std::make_shared<BufferShelf>();
  ReadAhead::Count reads_ahead = std::make_shared<std::atomic<unsigned>>(0);

  // One open connection, oldest first in `peers`; reached through its socket context.
  struct Peer {
    MHD_socket fd = MHD_INVALID_SOCKET;
    bool admitted = false;  // one of its requests passed the checks
    bool evicted = false;   // shut down to make room; its close is on its way
    std::shared_ptr<StreamState> stream = std::make_shared<StreamState>();
    std::list<Peer*>::iterator at;
  };

  std::mutex mu;
  std::list<Peer*> peers;
  size_t live_peers = 0;  // not evicted
  std::condition_variable wake;
  std::deque<Job*> queue;
  unsigned in_flight = 0;
  bool stopping = false;
  std::vector<std::thread> workers;
  MhdDaemon daemon;

  void stop() {
    {
      std::lock_guard<std::mutex> l(mu);
      stopping = true;
    }
    wake.notify_all();
    for (auto& t : workers) t.join();  // queued jobs are finished and resumed first
    workers.clear();
    daemon.reset();
  }

  void worker_loop() {
    pthread_setname_np(pthread_self(), "media-server");
    for (;;) {
      Job* job = nullptr;
      {
        std::unique_lock<std::mutex> l(mu);
        wake.wait(l, [&] { return stopping || !queue.empty(); });
        if (queue.empty()) return;
        job = queue.front();
        queue.pop_front();
      }
      answer(*job);
      MHD_Connection* c = job->connection;
      // This thread is awake: it opens a held body's pieces too, ahead of the send, rather than
      // waiting for pool threads to wake up.
      std::shared_ptr<PiecesAhead> opening = job->body ? job->body->opening : nullptr;
      std::shared_ptr<ReadAhead> ahead = std::move(job->read_ahead);
      std::shared_ptr<HeldChunks> from = std::move(job->read_ahead_from);
      job->ready = true;
      MHD_resume_connection(c);  // the job belongs to the HTTP server's thread from here
      if (opening) opening->help();
      if (ahead) ahead->run(from->reader);
    }
  }

  void answer(Job& job) {
    // The connection's read-ahead goes to this request or is dropped.
    std::shared_ptr<ReadAhead> ahead;
    std::array<uint8_t, 32> last_id{};
    uint64_t last_end = UINT64_MAX;
    if (job.stream) {
      std::lock_guard<std::mutex> l(job.stream->mu);
      ahead = std::move(job.stream->ahead);
      last_id = job.stream->id;
      last_end = std::exchange(job.stream->next_start, UINT64_MAX);
    }
    auto body = std::make_unique<BodySource>();
    try {
      auto opened = open_attachment_slice(state, job.id, job.range);
      if (auto* a = std::get_if<MediaAnswer>(&opened)) {
        job.status = a->status;
        job.headers = std::move(a->headers);
      } else {
        auto& slice = std::get<AttachmentSlice>(opened);
        body->start = slice.start;
        body->length = slice.length;
        bool readable = true;
        const uint64_t first = slice.start / kBlobChunkBytes;
        const uint64_t last = slice.length > 0 ? (slice.start + slice.length - 1) / kBlobChunkBytes : first;
        if (slice.length == 0) {
          // The whole of an empty file: nothing to read.
        } else if (slice.length <= options.buffered_body_limit) {
          // Read and every tag checked before the status; held, and opened on the pool and by this
          // worker while the connection sends what is opened already.
          const std::array<uint8_t, 32> id = blob_stream_id(slice.reader);
          std::vector<uint8_t> bytes = ahead ? ahead->take(id, first, last) : std::vector<uint8_t>{};
          ahead.reset();
          readable = !bytes.empty();
          if (!readable) {
            bytes = shelf->take(static_cast<size_t>((last - first + 1) * kBlobSealedChunkBytes));
            readable = read_checked_blob_chunks(slice.reader, first, last, bytes).ok();
          }
          if (readable) {
            auto held = std::make_shared<HeldChunks>(std::move(slice.reader), std::move(bytes), first, shelf);
            body->opening = PiecesAhead::start((last - first) / HeldChunks::kPieceChunks + 1,
                                               [held, last](uint64_t piece) { return held->open_piece(piece, last); },
                                               kOpeningHelpers);
            if (job.stream) follow_stream(job, id, slice, id == last_id && slice.start == last_end, held);
            body->held = std::move(held);
          } else {
            shelf->give(std::move(bytes));
          }
        } else {
          // Every covering chunk is checked, on the pool, before the status is written.
          readable = check_blob_chunks(slice.reader, first, last).ok();
          if (readable) body->reader.emplace(std::move(slice.reader));
        }
        if (readable) {
          job.status = slice.status;
          job.headers = slice_headers(slice);
        } else {
          job.status = 500;
          job.headers = media_response(500, {}).headers;
          body = std::make_unique<BodySource>();
        }
      }
    } catch (const std::exception&) {
      job.status = 500;
      job.headers = media_response(500, {}).headers;
      body = std::make_unique<BodySource>();
    }
    job.body = std::move(body);
  }

  // Notes the held window as the connection's last; when it followed the one before, the window
  // after it is to be read ahead by the worker once the connection is resumed.
  void follow_stream(Job& job, const std::array<uint8_t, 32>& id, const AttachmentSlice& slice, bool in_order,
                     const std::shared_ptr<HeldChunks>& held) {
    const uint64_t end = slice.start + slice.length;
    std::shared_ptr<ReadAhead> next;
    if (in_order && end < slice.total)
      next = ReadAhead::reserve(reads_ahead, id, end / kBlobChunkBytes,
                                (std::min(slice.total, end + slice.length) - 1) / kBlobChunkBytes, shelf);
    {
      std::lock_guard<std::mutex> l(job.stream->mu);
      job.stream->id = id;
      job.stream->next_start = end;
      job.stream->ahead = next;
    }
    if (next) {
      job.read_ahead = std::move(next);
      job.read_ahead_from = held;
    }
  }

  // `keep_open`: the connection may stay open for a next request after this answer.
  static MHD_Result queue_answer(MHD_Connection* c, uint16_t status, const MediaHeaders& headers,
                                 std::unique_ptr<BodySource> body, bool keep_open) {
    if (!body) body = std::make_unique<BodySource>();
    // A checked interval goes out through the chunk reader; nothing else has a body.
    const size_t block = body->held ? static_cast<size_t>(std::min<uint64_t>(kHeldBlockBytes, body->length))
                                    : kBlobSealedChunkBytes;
    MhdResponse response(
        body->has_body() ? MHD_create_response_from_callback(body->length, block, &read_body, body.get(), &free_body)
                         : MHD_create_response_from_buffer_with_free_callback_cls(0, nullptr, &free_body, body.get()));
    if (!response) return MHD_NO;
    body.release();  // the response owns it now
    for (const auto& [name, value] : headers) {
      if (name == "Content-Length") continue;  // the server writes it from the body's size
      MHD_add_response_header(response.get(), name.c_str(), value.c_str());  // a refused one is left out
    }
    if (!keep_open) MHD_add_response_header(response.get(), "Connection", "close");
    return MHD_queue_response(c, status, response.get());
  }

  // A refusal (403, 503) closes its connection.
  static MHD_Result queue_empty(MHD_Connection* c, uint16_t status) {
    return queue_answer(c, status, media_response(status, {}).headers, nullptr, false);
  }

  // Connections stay open after their answers while fewer than half the cap are open, so that
  // answered ones leave room for new ones before any has to be closed.
  bool room_to_keep_open() {
    std::lock_guard<std::mutex> l(mu);
    return live_peers <= options.max_connections / 2;
  }

  MHD_Result on_request(MHD_Connection* c, const char* url, const char* method, size_t* upload_size, void** req_cls) {
    if (*req_cls == &answered_mark) {
      *upload_size = 0;
      return MHD_YES;
    }
    if (*req_cls != nullptr) {
      auto* job = static_cast<Job*>(*req_cls);
      if (*upload_size != 0) {  // a body is read and ignored
        *upload_size = 0;
        return MHD_YES;
      }
      if (job->queued) {
        if (!job->ready) return MHD_YES;
        MHD_set_connection_option(c, MHD_CONNECTION_OPTION_TIMEOUT, std::max(1u, options.send_timeout_s));
        return queue_answer(c, job->status, job->headers, std::move(job->body), room_to_keep_open());
      }
      // The request is received: an answer queued from here on leaves the connection open for the
      // next one.
      {
        std::lock_guard<std::mutex> l(mu);
        if (!stopping && in_flight < options.max_in_flight) {
          ++in_flight;
          job->queued = true;
          MHD_suspend_connection(c);
          queue.push_back(job);
        }
      }
      if (!job->queued) {
        delete job;
        *req_cls = &answered_mark;
        return queue_empty(c, 503);
      }
      wake.notify_one();
      return MHD_YES;
    }

    *req_cls = &answered_mark;
    const MediaTarget target = split_media_target(url ? url : "");
    const std::string_view m = method ? method : "";
    const auto host = header_value(c, "Host");
    if ((m != "GET" && m != "HEAD") || !host || *host != expected_host || !media_token_matches(target.token, token))
      return queue_empty(c, 403);

    auto* job = new Job;
    job->stream = admit(c);
    job->connection = c;
    job->id = std::string(target.id);
    if (auto range = header_value(c, "Range")) job->range = std::string(*range);
    *req_cls = job;
    return MHD_YES;
  }

  // A request of the connection passed the checks: it gets the idle time-out and is no longer
  // a candidate for eviction. Answers the connection's stream state.
  std::shared_ptr<StreamState> admit(MHD_Connection* c) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    auto* peer = info ? static_cast<Peer*>(info->socket_context) : nullptr;
    if (!peer) return nullptr;
    std::shared_ptr<StreamState> stream;
    {
      std::lock_guard<std::mutex> l(mu);
      stream = peer->stream;
      if (peer->admitted) return stream;
      peer->admitted = true;
    }
    MHD_set_connection_option(c, MHD_CONNECTION_OPTION_TIMEOUT, options.idle_timeout_s);
    return stream;
  }

  void on_connection(MHD_Connection* c, void** socket_context, MHD_ConnectionNotificationCode code) {
    std::lock_guard<std::mutex> l(mu);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* peer = new Peer;
      const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
      if (info) peer->fd = info->connect_fd;
      peer->at = peers.insert(peers.end(), peer);
      ++live_peers;
      *socket_context = peer;
      // Beyond the cap the oldest stranger goes. The socket is only shut down here: the server
      // closes it (after telling us, under this lock), so the descriptor is still its own.
      if (live_peers > options.max_connections) {
        for (Peer* p : peers) {
          if (p == peer || p->admitted || p->evicted || p->fd == MHD_INVALID_SOCKET) continue;
          p->evicted = true;
          --live_peers;
          ::shutdown(p->fd, SHUT_RDWR);
          break;
        }
      }
      return;
    }
    auto* peer = static_cast<Peer*>(*socket_context);
    if (!peer) return;
    if (!peer->evicted) --live_peers;
    peers.erase(peer->at);
    delete peer;
    *socket_context = nullptr;
  }

  void on_completed(MHD_Connection* c, void** req_cls, MHD_RequestTerminationCode code) {
    if (*req_cls == nullptr || *req_cls == &answered_mark) return;
    auto* job = static_cast<Job*>(*req_cls);
    *req_cls = nullptr;
    // The answer went out whole: the connection waits for its next request with the idle time-out.
    if (job->ready && code == MHD_REQUEST_TERMINATED_COMPLETED_OK)
      MHD_set_connection_option(c, MHD_CONNECTION_OPTION_TIMEOUT, options.idle_timeout_s);
    const bool counted = job->queued;
    delete job;
    if (!counted) return;
    std::lock_guard<std::mutex> l(mu);
    --in_flight;
  }
};

namespace {

MHD_Result access_handler(void* cls, MHD_Connection* c, const char* url, const char* method, const char*, const char*,
                          size_t* upload_size, void** req_cls) {
  try {
    return static_cast<LocalMediaServer::Impl*>(cls)->on_request(c, url, method, upload_size, req_cls);
  } catch (const std::exception&) {
    return MHD_NO;  // the connection is closed
  }
}

void completed_handler(void* cls, MHD_Connection* c, void** req_cls, MHD_RequestTerminationCode code) {
  static_cast<LocalMediaServer::Impl*>(cls)->on_completed(c, req_cls, code);
}

void connection_handler(void* cls, MHD_Connection* c, void** socket_context, MHD_ConnectionNotificationCode code) {
  static_cast<LocalMediaServer::Impl*>(cls)->on_connection(c, socket_context, code);
}

uint16_t local_port(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return 0;
}

}  // namespace

LocalMediaServer::LocalMediaServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LocalMediaServer::~LocalMediaServer() {
  if (impl_) impl_->stop();
}

uint16_t LocalMediaServer::port() const { return impl_->port; }

unsigned LocalMediaServer::in_flight() const {
  std::lock_guard<std::mutex> l(impl_->mu);
  return impl_->in_flight;
}

Result<std::unique_ptr<LocalMediaServer>> start_media_server(int listen_fd, std::string token,
                                                             std::string expected_host, AppStateHandle state,
                                                             MediaServerOptions options) {
  if (listen_fd < 0) return AppError::io("media server: no listening socket");
  UniqueFd listener(listen_fd);  // the HTTP server's once it has started
  auto impl = std::make_unique<LocalMediaServer::Impl>();
  impl->token = std::move(token);
  impl->expected_host = std::move(expected_host);
  impl->state = std::move(state);
  impl->options = options;
  impl->port = local_port(listen_fd);
  LocalMediaServer::Impl* raw = impl.get();

  // Fewer workers than asked is no failure; none is.
  for (unsigned i = 0; i < std::max(1u, options.workers); ++i) {
    try {
      impl->workers.emplace_back([raw] { raw->worker_loop(); });
    } catch (const std::system_error&) {
      break;
    }
  }
  if (impl->workers.empty()) return AppError::io("media server: no worker thread could start");

  const unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
  impl->daemon.reset(MHD_start_daemon(
      flags, 0, nullptr, nullptr, &access_handler, raw, MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(listen_fd),
      MHD_OPTION_UNESCAPE_CALLBACK, &keep_escaped, static_cast<void*>(nullptr), MHD_OPTION_NOTIFY_COMPLETED,
      &completed_handler, static_cast<void*>(raw), MHD_OPTION_THREAD_POOL_SIZE,
      static_cast<unsigned int>(std::max(1u, options.poll_threads)), MHD_OPTION_NOTIFY_CONNECTION, &connection_handler,
      static_cast<void*>(raw),
      // Room above the cap for connections shut down and not yet closed.
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned int>(2 * std::max(1u, options.max_connections) + 64),
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned int>(std::max(1u, options.header_timeout_s)),
      MHD_OPTION_END));
  if (!impl->daemon) {
    impl->stop();
    return AppError::io("media server: the HTTP server did not start");
  }
  (void)listener.release();
  return std::make_unique<LocalMediaServer>(std::move(impl));
}

}  // namespace quorvel
