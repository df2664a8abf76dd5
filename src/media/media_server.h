// The local media HTTP server on 127.0.0.1: libmicrohttpd on the socket that the setup step bound,
// the token path segment and the Host check, then the attachment bytes from a bounded pool of
// workers. A full pool answers 503. Every chunk of a body is checked before its status; a window's
// chunks are then opened on the piece pool ahead of the connection's reads, a larger body's as
// the connection sends them. Connections stay open between requests; on a connection that asks for
// windows in order, the next window is read and checked while the current one is sent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "media/attachment_bytes.h"
#include "platform/error.h"
#include "store/app_state.h"

namespace quorvel {

struct MediaServerOptions {
  unsigned workers = 16;        // threads that look attachments up and read them
  unsigned max_in_flight = 32;  // requests past the checks until their answer is written; more: 503
  unsigned poll_threads = 4;    // the HTTP server's own threads (they also stream bodies)
  // Bodies up to this are read at once, held as stored and opened on the pool ahead of their
  // sending; larger ones are checked on the pool and read again chunk by chunk as they are sent.
  uint64_t buffered_body_limit = kMediaWindowBytes;
  unsigned idle_timeout_s = 60;  // a connection without progress for this long is closed
  // While an answer is written: a client that takes none of it for this long is closed, so that
  // clients which never read cannot hold the answers in flight from the page.
  unsigned send_timeout_s = 10;
  // Until one of its requests passes the checks, a connection has this long to send its request
  // line and headers; the idle time-out applies from then on.
  unsigned header_timeout_s = 5;
  // Open connections kept at most; a new one beyond them closes the oldest connection that has
  // not yet had a request past the checks, so idle strangers cannot crowd out the page.
  unsigned max_connections = 128;
};

// The token and the attachment id of a request path (query already cut off): every leading "/"
// removed, split at the first "/". Without a "/" both are empty. Not percent-decoded.
struct MediaTarget {
  std::string_view token;
  std::string_view id;
};
MediaTarget split_media_target(std::string_view path);

// Same length, then every byte compared without stopping at the first difference.
bool media_token_matches(std::string_view given, std::string_view expected);

class LocalMediaServer {
 public:
  struct Impl;
  explicit LocalMediaServer(std::unique_ptr<Impl> impl);
  // Stops taking requests, finishes those being looked up, then stops the HTTP server.
  ~LocalMediaServer();
  LocalMediaServer(const LocalMediaServer&) = delete;
  LocalMediaServer& operator=(const LocalMediaServer&) = delete;

  uint16_t port() const;
  // Requests past the checks whose answer is not yet written.
  unsigned in_flight() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// Serves on `listen_fd` (bound and listening; the server takes it over and closes it) with the
// token (64 hex digits) and the expected Host value ("127.0.0.1:PORT"). Fails with `io` when no
// worker or the HTTP server cannot start (the socket is closed then too).
Result<std::unique_ptr<LocalMediaServer>> start_media_server(int listen_fd, std::string token,
                                                             std::string expected_host, AppStateHandle state,
                                                             MediaServerOptions options = {});

}  // namespace quorvel
