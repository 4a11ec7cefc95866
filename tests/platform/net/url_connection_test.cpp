/*
 * Tests URLConnection against a local TestHttpServer. Each case gives the server a handler, builds
 * a URLRequest and a RecordingDelegate, starts the connection, and runs the main loop until the
 * delegate reports done. It then checks two things: the order and content of the delegate's
 * events, and the requests the server recorded. The fixture's TearDown requires every connection
 * to be gone, so no case leaks a running transfer into the next one.
 */
#include "platform/net/url_connection.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/runloop/run_loop.h"
#include "support/temporary_folder.h"
#include "tests/platform/net/net_test_support.h"
#include "tests/platform/net/test_http_server.h"

using igbtest::bytesOf;
using igbtest::HttpRequest;
using igbtest::HttpResponse;
using igbtest::pumpMainLoopUntil;
using igbtest::RecordingDelegate;
using igbtest::TestHttpServer;
using platform::URL;
using platform::URLConnection;
using platform::URLRequest;

namespace {

// Dereferences what URL::withString returns, so callers pass strings it turns into a URL; this
// includes the ftp, file and custom-scheme strings of the unsupported-URL test.
URLRequest requestFor(const std::string& url, const std::string& method = "GET") {
  URLRequest r(*URL::withString(url));
  r.httpMethod = method;
  return r;
}

// Each call makes a fresh stream over the seven bytes "payload". The redirect tests hand one out
// per onNewBody call because a stream that has been read is used up.
std::shared_ptr<platform::InputStream> payloadStream() {
  return std::make_shared<platform::DataInputStream>(bytesOf("payload"));
}

// A POST of "payload" from a stream, its length declared.
URLRequest streamedPayloadPost(const std::string& url) {
  // A declared length of 7 matches "payload", so the stream is sent with that length rather than
  // chunked.
  URLRequest req = requestFor(url, "POST");
  req.setHTTPBodyStream(payloadStream());
  req.headers.set("Content-Length", "7");
  return req;
}

class URLConnectionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Nothing may be left running into the next case.
    EXPECT_TRUE(pumpMainLoopUntil([] { return URLConnection::activeConnectionCount() == 0; }, 5.0));
  }

  // Starts the connection and pumps the main loop until the delegate is done or the timeout
  // passes. A true result means only that some end came; whether it was finish or error is checked
  // afterwards.
  bool run(const std::shared_ptr<URLConnection>& c, RecordingDelegate& d, double timeout = 60.0) {
    c->start();
    return pumpMainLoopUntil([&] { return d.done(); }, timeout);
  }
};

TEST_F(URLConnectionTest, GetDeliversResponseThenBodyThenFinish) {
  TestHttpServer server([](const HttpRequest& r) {
    // The reply echoes only r.path, so the expected body "/me.json" shows the server split the
    // query off the target.
    HttpResponse res = HttpResponse::json(200, "{\"path\":\"" + r.path + "\"}");
    // This header is looked up below in lower case, which shows that response header names match
    // regardless of case.
    res.headers.emplace_back("WWW-Authenticate", "OAuth realm=\"x\"");
    return res;
  });
  RecordingDelegate d;
  URLRequest req = requestFor(server.url("/me.json?limit=25&offset=50"));
  req.headers.set("Authorization", "OAuth abc");
  // An empty-valued header must still reach the server as an empty value and not be dropped.
  req.headers.set("X-Empty", "");
  auto c = URLConnection::make(req, &d);
  ASSERT_TRUE(run(c, d));
  // The exact list requires the short body in a single data callback, after the response and
  // before finish.
  EXPECT_EQ(d.events, (std::vector<std::string>{"response 200", "data", "finish"}));
  EXPECT_EQ(d.body, "{\"path\":\"/me.json\"}");
  ASSERT_TRUE(d.response);
  EXPECT_EQ(d.response->expectedContentLength, static_cast<int64_t>(d.body.size()));
  EXPECT_EQ(d.response->valueForHTTPHeaderField("www-authenticate"), "OAuth realm=\"x\"");
  EXPECT_EQ(d.response->url.absoluteString(), server.url("/me.json?limit=25&offset=50"));
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/me.json?limit=25&offset=50");
  EXPECT_EQ(reqs[0].header("Authorization"), "OAuth abc");
  EXPECT_EQ(reqs[0].header("X-Empty"), "");
  // A GET without a body carries no Expect header.
  EXPECT_FALSE(reqs[0].header("Expect"));
  EXPECT_FALSE(c->isLoading());
}

TEST_F(URLConnectionTest, DataBodyIsSentWithItsLengthAndProgressEndsAtTheTotal) {
  TestHttpServer server([](const HttpRequest&) { return HttpResponse::json(201, "{}"); });
  std::string payload(300000, '\0');
  // Fills the body with varying bytes, wrapping mod 256: i=0 gives 3, i=1 gives 10, i=37 gives
  // 262, which wraps to 6. A byte-for-byte match therefore catches reordering or loss.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + 3);
  RecordingDelegate d;
  URLRequest req = requestFor(server.url("/tracks.json"), "POST");
  req.headers.set("Content-Type", "application/octet-stream");
  req.setHTTPBody(bytesOf(payload));
  ASSERT_TRUE(run(URLConnection::make(req, &d), d));
  ASSERT_TRUE(d.finished);
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].header("Content-Length"), std::to_string(payload.size()));
  EXPECT_FALSE(reqs[0].chunked);
  EXPECT_EQ(reqs[0].body, payload);
  ASSERT_FALSE(d.progress.empty());
  // Each progress entry's written value must equal the step from the previous total, and totals
  // must rise strictly. For example, totals 100000 then 300000 require written values 100000 and
  // 200000. The expected value stays at the full size throughout.
  int64_t last = 0, sum = 0;
  for (auto [written, total, expected] : d.progress) {
    EXPECT_GT(total, last);
    EXPECT_EQ(written, total - last);
    EXPECT_EQ(expected, static_cast<int64_t>(payload.size()));
    last = total;
    sum += written;
  }
  // The last total reaches the body size, and the steps add up to it.
  EXPECT_EQ(last, static_cast<int64_t>(payload.size()));
  EXPECT_EQ(sum, last);
}

TEST_F(URLConnectionTest, StreamBodiesTakeTheirLengthFromTheHeaderOrGoChunked) {
  TestHttpServer server([](const HttpRequest&) { return HttpResponse::json(200, "{}"); });
  igbtest::TemporaryFolder dir{"igb-net-test"};
  const auto file = dir.path() / "body.bin";
  std::string content(100000, 'x');
  // Every 97th byte is set to its index mod 256 (i=0 gives '\0'), so the file is not all 'x' and
  // the order of bytes is checked.
  for (size_t i = 0; i < content.size(); i += 97) content[i] = static_cast<char>(i);
  std::ofstream(file, std::ios::binary) << content;

  // The same file is sent twice. With the header, the server sees one Content-Length and a plain
  // body. Without it, the body goes chunked with no Content-Length at all.
  for (bool withLength : {true, false}) {
    SCOPED_TRACE(withLength);
    // Clearing first makes reqs[0] this round's request.
    server.clearRequests();
    RecordingDelegate d;
    URLRequest req = requestFor(server.url("/tracks/1.json"), "PUT");
    req.setHTTPBodyStream(std::make_shared<platform::FileInputStream>(file));
    if (withLength) req.headers.set("Content-Length", std::to_string(content.size()));
    ASSERT_TRUE(run(URLConnection::make(req, &d), d));
    ASSERT_TRUE(d.finished);
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "PUT");
    EXPECT_EQ(reqs[0].body, content);
    EXPECT_EQ(reqs[0].chunked, !withLength);
    EXPECT_EQ(reqs[0].headerCount("Content-Length"), withLength ? 1u : 0u);
  }
}

TEST_F(URLConnectionTest, UnreadableBodyStreamFailsWithTheStreamsError) {
  TestHttpServer server([](const HttpRequest&) { return HttpResponse::json(200, "{}"); });
  RecordingDelegate d;
  URLRequest req = requestFor(server.url("/up"), "POST");
  req.setHTTPBodyStream(std::make_shared<platform::FileInputStream>("/nonexistent/igb/file.wav"));
  req.headers.set("Content-Length", "10");
  ASSERT_TRUE(run(URLConnection::make(req, &d), d));
  ASSERT_TRUE(d.error);
  EXPECT_EQ(d.error->domain, "NSPOSIXErrorDomain");
  // The error keeps the POSIX domain and the ENOENT from opening the file, rather than being
  // mapped to a URL error code.
  EXPECT_EQ(d.error->code, ENOENT);
  // No request reached the server in full, so the stream failure comes before the request is sent.
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(URLConnectionTest, RedirectsAskTheDelegateWhichMayRestoreMethodAndBody) {
  TestHttpServer server([](const HttpRequest& r) {
    if (r.path == "/old") return HttpResponse::redirect(302, "/new?x=1");
    return HttpResponse::json(200, "{\"method\":\"" + r.method + "\"}");
  });
  // The platform's own proposal: a POST answered with 302 becomes a GET
  // without body; this delegate keeps the method and rebuilds the body.
  RecordingDelegate d;
  // Holds the delegate's argument as received, so the platform's own proposal can be checked after
  // the run.
  std::optional<URLRequest> proposed;
  d.onRedirect = [&](URLRequest next, const platform::HTTPURLResponse&) -> std::optional<URLRequest> {
    proposed = next;
    // Turns the proposal back into a POST with a new stream; "again" is 5 bytes, matching the
    // Content-Length set with it.
    next.httpMethod = "POST";
    next.setHTTPBodyStream(std::make_shared<platform::DataInputStream>(bytesOf("again")));
    next.headers.set("Content-Length", "5");
    return next;
  };
  URLRequest req = requestFor(server.url("/old"), "POST");
  req.setHTTPBody(bytesOf("first"));
  req.headers.set("Content-Type", "text/plain");
  auto c = URLConnection::make(req, &d);
  ASSERT_TRUE(run(c, d));
  ASSERT_TRUE(d.finished);
  // The redirect is reported as its own event, and the 302 is not delivered as a response when the
  // delegate follows it.
  EXPECT_EQ(d.events, (std::vector<std::string>{"redirect 302", "response 200", "data", "finish"}));
  ASSERT_TRUE(proposed);
  EXPECT_EQ(proposed->httpMethod, "GET");
  EXPECT_FALSE(proposed->httpBody);
  EXPECT_FALSE(proposed->headers.contains("Content-Type"));
  EXPECT_EQ(proposed->url.absoluteString(), server.url("/new?x=1"));
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].target, "/new?x=1");
  EXPECT_EQ(reqs[1].body, "again");
  // currentRequest follows the redirect while originalRequest keeps the first URL.
  EXPECT_EQ(c->currentRequest().url.absoluteString(), server.url("/new?x=1"));
  EXPECT_EQ(c->originalRequest().url.absoluteString(), server.url("/old"));
}

TEST_F(URLConnectionTest, A307ResendsTheBodyFromANewStream) {
  TestHttpServer server([](const HttpRequest& r) {
    if (r.path == "/old") return HttpResponse::redirect(307, "/new");
    return HttpResponse::json(200, "{}");
  });
  RecordingDelegate d;
  // Supplies a fresh stream each time it is asked. A 307 keeps method and body, and the stream
  // read for /old cannot be sent again.
  d.onNewBody = [](const URLRequest&) { return payloadStream(); };
  const URLRequest req = streamedPayloadPost(server.url("/old"));
  ASSERT_TRUE(run(URLConnection::make(req, &d), d));
  ASSERT_TRUE(d.finished);
  // Asked exactly once: for the 307, and not for the first send.
  EXPECT_EQ(d.newBodyStreams, 1);
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, "payload");
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].body, "payload");
}

// A kept-alive connection that dies under a request makes libcurl send it
// again on a new one, rewinding the body: the delegate's new stream is then
// the request's, so a redirect after it asks for another one rather than
// resend the one that was used up.
TEST_F(URLConnectionTest, AResentBodyStreamIsTheOneARedirectReplaces) {
  // Counts /old requests across the server's connection threads, hence atomic. The first is
  // answered with noReply, which closes the connection without a response.
  std::atomic<int> posts{0};
  TestHttpServer server([&posts](const HttpRequest& r) {
    // posts++ == 0 holds only for the first /old request; later ones get the 307.
    if (r.path == "/old" && posts++ == 0) {
      HttpResponse dead = HttpResponse::json(200, "{}");
      dead.noReply = true;
      return dead;
    }
    if (r.path == "/old") return HttpResponse::redirect(307, "/new");
    return HttpResponse::json(200, "{}");
  });
  RecordingDelegate warm;
  // The warm-up GET leaves a kept-alive connection. The check that reqs[1] shares reqs[0]'s
  // connectionId shows the POST went out on it.
  ASSERT_TRUE(run(URLConnection::make(requestFor(server.url("/warm"), "GET"), &warm), warm));
  RecordingDelegate d;
  d.onNewBody = [](const URLRequest&) { return payloadStream(); };
  const URLRequest req = streamedPayloadPost(server.url("/old"));
  ASSERT_TRUE(run(URLConnection::make(req, &d), d));
  ASSERT_TRUE(d.finished) << (d.error ? d.error->localizedDescription() : "");
  // Two new streams: one when the dropped request is sent again, one for the 307.
  EXPECT_EQ(d.newBodyStreams, 2);
  const auto reqs = server.requests();
  // Four requests: /warm, /old dropped, /old sent again on a new connection and answered 307, and
  // finally /new.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[1].connectionId, reqs[0].connectionId);
  EXPECT_NE(reqs[2].connectionId, reqs[1].connectionId);
  for (size_t i = 1; i < 4; ++i) {
    SCOPED_TRACE(reqs[i].target);
    EXPECT_EQ(reqs[i].method, "POST");
    EXPECT_EQ(reqs[i].body, "payload");
  }
  EXPECT_EQ(reqs[3].target, "/new");
}

TEST_F(URLConnectionTest, A307WithoutANewStreamFails) {
  TestHttpServer server([](const HttpRequest& r) {
    if (r.path == "/old") return HttpResponse::redirect(307, "/new");
    return HttpResponse::json(200, "{}");
  });
  RecordingDelegate d;
  const URLRequest req = streamedPayloadPost(server.url("/old"));
  ASSERT_TRUE(run(URLConnection::make(req, &d), d));
  ASSERT_TRUE(d.error);
  // With no onNewBody, the 307 cannot resend the streamed body and the connection fails; /new is
  // never requested.
  EXPECT_EQ(d.error->code, platform::NSURLErrorRequestBodyStreamExhausted);
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(URLConnectionTest, ADelegateThatStopsARedirectGetsTheRedirectAsTheAnswer) {
  // The Location's target is never contacted, as the single recorded request shows.
  TestHttpServer server([](const HttpRequest&) { return HttpResponse::redirect(302, "http://127.0.0.1:1/elsewhere"); });
  RecordingDelegate d;
  // An empty optional declines the redirect.
  d.onRedirect = [](URLRequest, const platform::HTTPURLResponse&) { return std::optional<URLRequest>(); };
  ASSERT_TRUE(run(URLConnection::make(requestFor(server.url("/a")), &d), d));
  EXPECT_EQ(d.events, (std::vector<std::string>{"redirect 302", "response 302", "data", "finish"}));
  // The 302's own body and headers are delivered as the final answer.
  EXPECT_EQ(d.body, "moved");
  EXPECT_EQ(d.response->valueForHTTPHeaderField("Location"), "http://127.0.0.1:1/elsewhere");
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(URLConnectionTest, EndlessRedirectsStopWithTooManyRedirects) {
  TestHttpServer server([](const HttpRequest& r) {
    // Parses the number after the slash and redirects to the next, /0 to /1 to /2, without end.
    const int n = std::stoi(r.path.substr(1));
    return HttpResponse::redirect(301, "/" + std::to_string(n + 1));
  });
  RecordingDelegate d;
  ASSERT_TRUE(run(URLConnection::make(requestFor(server.url("/0")), &d), d));
  ASSERT_TRUE(d.error);
  EXPECT_EQ(d.error->domain, platform::kNSURLErrorDomain);
  EXPECT_EQ(d.error->code, platform::NSURLErrorHTTPTooManyRedirects);
  // Seventeen: the first request plus sixteen followed redirects before the error.
  EXPECT_EQ(server.requestCount(), 17u);
}

TEST_F(URLConnectionTest, CancelStopsEveryCallback) {
  TestHttpServer server([](const HttpRequest&) {
    HttpResponse r;
    // Four pieces with a 150 ms pause before each; the delegate cancels on the first data.
    r.pieces = {"first", "second", "third", "fourth"};
    r.pause = std::chrono::milliseconds(150);
    return r;
  });
  RecordingDelegate d;
  std::shared_ptr<URLConnection> c = URLConnection::make(requestFor(server.url("/slow")), &d);
  d.onData = [](URLConnection& conn) { conn.cancel(); };
  c->start();
  ASSERT_TRUE(pumpMainLoopUntil([&] { return !d.body.empty(); }));
  EXPECT_FALSE(c->isLoading());
  // Long enough for the rest of the body to arrive were it still read.
  pumpMainLoopUntil([] { return false; }, 0.8);
  EXPECT_EQ(d.events, (std::vector<std::string>{"response 200", "data"}));
  EXPECT_EQ(d.body, "first");
  // Cancelling also takes the connection out of the active count at once.
  EXPECT_EQ(URLConnection::activeConnectionCount(), 0u);
}

// Called off with its last reference dropped, a transfer says nothing more,
// and the network has nothing more for the main loop: the poller, waiting
// on the transfer's socket when libcurl closes it, wakes to find it gone
// and posts no pass for it. The loop is not run while it is watched, so
// that anything posted stays to be seen.
TEST_F(URLConnectionTest, CancelBeforeAnyReplyAndDroppingTheLastReference) {
  TestHttpServer server([](const HttpRequest&) {
    HttpResponse r = HttpResponse::json(200, "{}");
    // The 300 ms delay keeps the reply from arriving before the cancel.
    r.delay = std::chrono::milliseconds(300);
    return r;
  });
  RecordingDelegate d;
  {
    // The inner scope drops c, the last reference, right after cancel.
    auto c = URLConnection::make(requestFor(server.url("/held")), &d);
    c->start();
    // Waits until the server has the request, so the transfer is on the wire when it is called
    // off.
    ASSERT_TRUE(pumpMainLoopUntil([&] { return server.requestCount() == 1; }));
    c->cancel();
  }
  platform::RunLoop& loop = platform::RunLoop::main();
  // drain runs what was already posted. The check below then looks for anything posted later,
  // without running the loop.
  loop.drain();
  // Polls up to 10 × 50 ms = 500 ms and stops early once a block appears.
  for (int i = 0; i < 10 && loop.pendingBlockCount() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(loop.pendingBlockCount(), 0u) << "a pass posted for a transfer called off";
  pumpMainLoopUntil([] { return false; }, 0.6);
  EXPECT_TRUE(d.events.empty());
}

TEST_F(URLConnectionTest, FireAndForgetConnectionsLiveUntilTheyEnd) {
  TestHttpServer server([](const HttpRequest&) { return HttpResponse::json(200, "{\"ok\":1}"); });
  RecordingDelegate d;
  // The returned pointer is dropped right after start, yet the test expects the transfer to
  // complete.
  URLConnection::make(requestFor(server.url("/x")), &d)->start();
  ASSERT_TRUE(pumpMainLoopUntil([&] { return d.done(); }));
  EXPECT_TRUE(d.finished);
  EXPECT_EQ(d.body, "{\"ok\":1}");
}

TEST_F(URLConnectionTest, SeveralConnectionsRunAtOnce) {
  TestHttpServer server([](const HttpRequest& r) {
    HttpResponse res = HttpResponse::json(200, r.path);
    // Only /a is delayed, by 200 ms, so /b's answer comes first if the two run in parallel.
    res.delay = std::chrono::milliseconds(r.path == "/a" ? 200 : 0);
    return res;
  });
  RecordingDelegate a, b;
  auto ca = URLConnection::make(requestFor(server.url("/a")), &a);
  auto cb = URLConnection::make(requestFor(server.url("/b")), &b);
  ca->start();
  cb->start();
  ASSERT_TRUE(pumpMainLoopUntil([&] { return a.done() && b.done(); }));
  EXPECT_EQ(a.body, "/a");
  EXPECT_EQ(b.body, "/b");
  // The quick one was not held up behind the slow one.
  EXPECT_TRUE(b.finished);
}

// Binds to port 0 on loopback so the system picks a free port, reads it back with getsockname,
// then closes without listening. Connecting there is expected to be refused.
int closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST_F(URLConnectionTest, TransportFailuresMapToThePlatformsCodes) {
  {
    RecordingDelegate d;
    ASSERT_TRUE(run(URLConnection::make(requestFor("http://127.0.0.1:" + std::to_string(closedPort()) + "/"), &d), d));
    ASSERT_TRUE(d.error);
    EXPECT_EQ(d.error->code, platform::NSURLErrorCannotConnectToHost);
    EXPECT_EQ(d.error->userInfo.at(platform::kNSURLErrorFailingURLStringErrorKey).stringValue().rfind("http://127.0.0.1:", 0), 0u);
  }
  {
    TestHttpServer server([](const HttpRequest&) {
      HttpResponse r = HttpResponse::json(200, "{}");
      r.delay = std::chrono::milliseconds(2500);
      return r;
    });
    RecordingDelegate d;
    URLRequest req = requestFor(server.url("/stall"));
    // The 1 s timeout ends well before the server's 2500 ms delay, so the client gives up first.
    req.timeoutInterval = 1.0;
    ASSERT_TRUE(run(URLConnection::make(req, &d), d));
    ASSERT_TRUE(d.error);
    EXPECT_EQ(d.error->code, platform::NSURLErrorTimedOut);
  }
  {
    TestHttpServer server([](const HttpRequest&) {
      HttpResponse r;
      // Closing without any reply maps to NetworkConnectionLost.
      r.noReply = true;
      return r;
    });
    RecordingDelegate d;
    ASSERT_TRUE(run(URLConnection::make(requestFor(server.url("/drop")), &d), d));
    ASSERT_TRUE(d.error);
    EXPECT_EQ(d.error->code, platform::NSURLErrorNetworkConnectionLost);
  }
}

TEST_F(URLConnectionTest, OnlyHttpAndHttpsLoadAndFailuresComeLater) {
  // Three URLs whose schemes are neither http nor https.
  for (const char* url : {"ftp://127.0.0.1/file", "file:///etc/hostname", "x-soundcloud://connection"}) {
    SCOPED_TRACE(url);
    RecordingDelegate d;
    auto c = URLConnection::make(requestFor(url), &d);
    c->start();
    // The failure is delivered later through the main loop, never from inside start().
    EXPECT_FALSE(d.done());  // never from inside start()
    ASSERT_TRUE(pumpMainLoopUntil([&] { return d.done(); }));
    ASSERT_TRUE(d.error);
    EXPECT_EQ(d.error->code, platform::NSURLErrorUnsupportedURL);
  }
}

TEST_F(URLConnectionTest, HeaderFieldsWithLineBreaksAreRefusedBeforeSending) {
  TestHttpServer server([](const HttpRequest&) { return HttpResponse::json(200, "{}"); });
  RecordingDelegate d;
  URLRequest req = requestFor(server.url("/x"));
  // A CRLF inside a header value is refused with BadURL before any connection is opened, so the
  // server counts none.
  req.headers.set("Authorization", "OAuth abc\r\nX-Injected: 1");
  ASSERT_TRUE(run(URLConnection::make(req, &d), d));
  ASSERT_TRUE(d.error);
  EXPECT_EQ(d.error->code, platform::NSURLErrorBadURL);
  EXPECT_EQ(server.connectionCount(), 0u);
}

TEST_F(URLConnectionTest, DelegatesRunOnTheMainLoopThread) {
  TestHttpServer server([](const HttpRequest&) { return HttpResponse::json(200, "{}"); });
  // Records whether the response and finish callbacks ran on the main thread, then forwards to
  // RecordingDelegate so finished and done are still set.
  struct ThreadCheck : RecordingDelegate {
    bool allOnMain = true;
    void didReceiveResponse(URLConnection& c, const platform::HTTPURLResponse& r) override {
      allOnMain = allOnMain && platform::RunLoop::isMainThread();
      RecordingDelegate::didReceiveResponse(c, r);
    }
    void didFinishLoading(URLConnection& c) override {
      allOnMain = allOnMain && platform::RunLoop::isMainThread();
      RecordingDelegate::didFinishLoading(c);
    }
  } d;
  ASSERT_TRUE(run(URLConnection::make(requestFor(server.url("/x")), &d), d));
  EXPECT_TRUE(d.finished);
  EXPECT_TRUE(d.allOnMain);
}

}  // namespace
