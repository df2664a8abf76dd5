// Request bodies handed over piece by piece, the answer's head before its body, and a time-out of
// one request.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "platform/http_client.h"
#include "support/loopback_http.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::LoopbackHttp;

// Answers the method and the body it received ("PUT 11 hello world"); /slow waits 2 s first.
class EchoServer {
 public:
  // The head string may already hold the first bytes of the body, because the handler keeps
  // whatever follows the blank line and reads the rest from the socket until the announced length
  // is reached. Without a Content-Length header the length stays 0 and nothing more is read.
  EchoServer()
      : server_([](const std::string& head, int fd) {
          std::string method = head.substr(0, head.find(' '));
          if (head.find(" /slow ") != std::string::npos) std::this_thread::sleep_for(2s);
          size_t length = 0;
          if (auto at = head.find("Content-Length: "); at != std::string::npos)
            length = std::stoul(head.substr(at + 16));
          std::string body = head.substr(head.find("\r\n\r\n") + 4);
          // A client that sent this Expect header may hold its body back until it gets the interim
          // 100 answer, so the answer has to go out before the receive loop starts waiting for
          // that body.
          if (body.size() < length && head.find("Expect: 100-continue") != std::string::npos)
            LoopbackHttp::send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
          char buf[4096];
          while (body.size() < length) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            // A closed or failed connection ends the loop early. The answer then counts the bytes
            // that arrived, not the announced length, so a cut body shows up as a smaller number.
            if (n <= 0) break;
            body.append(buf, static_cast<size_t>(n));
          }
          std::string answer = method + " " + std::to_string(body.size()) + " " + body;
          LoopbackHttp::send_all(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\nX-Kind: echo\r\nContent-Length: " +
                                         std::to_string(answer.size()) + "\r\n\r\n" + answer);
        }) {}
  LoopbackHttp server_;
};

std::shared_ptr<HttpClient> plain_client() {
  HttpClientConfig c;
  c.user_agent = "test";
  return HttpClient::create(std::move(c)).value();
}

TEST(HttpBodyStream, ASourceHandsTheBodyOverInPieces) {
  EchoServer s;
  const std::string whole = std::string(300000, 'a') + "end";
  // The pieces are 100000, 200000 and 3 bytes long, 300003 together, which is the number the
  // echoed answer must carry. They are views into the string above and own nothing, so that string
  // has to outlive both sends.
  std::vector<std::string_view> pieces{std::string_view(whole).substr(0, 100000),
                                       std::string_view(whole).substr(100000, 200000),
                                       std::string_view(whole).substr(300000)};
  size_t next = 0;
  HttpRequest req;
  req.method = "PUT";
  req.url = s.server_.url("/put");
  req.source_size = whole.size();
  req.source = [&](std::string_view& piece) {
    // Once the pieces are used up the source hands over an empty view and still returns true. The
    // counter stays at 3 however often it is asked again, so the later check on it does not depend
    // on an extra call.
    piece = next < pieces.size() ? pieces[next++] : std::string_view();
    return true;
  };
  auto r = plain_client()->send(req);
  ASSERT_TRUE(r.ok()) << describe(r.error());
  EXPECT_EQ(r->body, "PUT 300003 " + whole);
  EXPECT_EQ(next, 3u);

  // A source that refuses ends the request with a failure of its own.
  next = 0;
  req.source = [&](std::string_view& piece) {
    // The first call supplies 100000 bytes and the second refuses, so the body breaks off in the
    // middle while source_size still announces 300003.
    if (next++ == 1) return false;
    piece = pieces[0];
    return true;
  };
  auto stopped = plain_client()->send(req);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), AppError::network("the request body was stopped by its sender"));
}

TEST(HttpBodyStream, TheAnswersHeadComesBeforeItsBody) {
  EchoServer s;
  for (AnswerBody to : {AnswerBody::to_sink, AnswerBody::to_answer, AnswerBody::refused}) {
    HttpRequest req;
    req.method = "POST";
    req.url = s.server_.url("/post");
    req.body = "xyz";
    std::string streamed;
    long seen_status = 0;
    req.on_start = [&](long status, const Headers& headers) {
      seen_status = status;
      // Nothing may have reached the sink when the head is reported. This is the check on the
      // order, and it runs inside the callback because afterwards both would have happened.
      EXPECT_TRUE(streamed.empty());
      bool kind = false;
      for (const auto& [k, v] : headers) kind = kind || (k == "X-Kind" && v == "echo");
      EXPECT_TRUE(kind);
      return to;
    };
    auto r = plain_client()->send(req, [&](std::string_view chunk) {
      streamed.append(chunk);
      return true;
    });
    EXPECT_EQ(seen_status, 200);
    if (to == AnswerBody::refused) {
      // Ended with the head: nothing of the body is taken.
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), AppError::network("the transfer was stopped by its receiver"));
      EXPECT_TRUE(streamed.empty());
      continue;
    }
    ASSERT_TRUE(r.ok()) << describe(r.error());
    // An accepted body must arrive in exactly one place: the sink for to_sink, the answer's own
    // body for to_answer. The other one has to stay empty.
    const bool take = to == AnswerBody::to_sink;
    EXPECT_EQ(take ? streamed : r->body, "POST 3 xyz");
    EXPECT_TRUE((take ? r->body : streamed).empty());
  }
}

TEST(HttpBodyStream, ARequestTimeOutReplacesTheClients) {
  EchoServer s;
  HttpRequest req;
  req.url = s.server_.url("/slow");
  // The server sleeps 2 s on this path, ten times this limit, so a request that ignored the limit
  // could still come back with an answer.
  req.timeout = 200ms;
  auto r = plain_client()->send(req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code(), ErrorCode::network);
}

}  // namespace
}  // namespace quorvel
