/*
 * Tests NetworkUtil's two request variants, Plain and JS, against a local httplib server that
 * records every request and replies per path with a canned Answer. A raw listening socket that
 * never replies is used for time-out cases. Each request's callback appends to a shared Outcome.
 * The tests poll that Outcome with await, then check that exactly one callback arrived, on a
 * thread other than the main one. TestServer can hold an answer until release(), stall after the
 * head, or trickle the body, which lets tests probe idle time-outs and requests running side by
 * side. The fixture clears proxy variables once per suite and requires a running server before
 * each test.
 */
#include "Utils/NetworkUtil.h"
#include "TestSupport.h"
#include "platform/Dispatch.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Variant = NetworkUtil::Variant;

// Readable values in failures (found by argument-dependent lookup, so outside any namespace).
void PrintTo(const QJsonObject& o, std::ostream* os) {
    *os << QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}
void PrintTo(Variant v, std::ostream* os) {
    *os << (v == Variant::JS ? "JS" : "Plain");
}

namespace {

// Upper bound, in milliseconds, for every poll in this file: server start-up, callback arrival and
// the openssl run.
constexpr int kWaitMs = 15000;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Parses text and keeps only its object. Text that is not a JSON object yields an empty
// QJsonObject, so expected values here are always written as objects.
QJsonObject json(const char* text) {
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// The shape of every failure record the callback receives: an object whose single member is
// "error".
QJsonObject errorOf(const QString& text) {
    return QJsonObject{{QStringLiteral("error"), text}};
}

// Expected when the status is 200 but the body does not parse to a JSON object.
const QString kParseError = QStringLiteral("Connect Error! Parse Error!");
// A prefix only: transport failures append a description after it, and the tests check that the
// description is non-empty.
const QString kProcessError = QStringLiteral("Connect Error! Connection Process Error:");

// Produces a gzip stream, not a raw zlib one: windowBits 15 + 16 selects the gzip wrapper. Returns
// an empty string if initialisation fails or if deflate did not reach the end of the stream.
std::string gzip(const std::string& data) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // Sized from deflateBound plus 32 bytes of slack, so that a single Z_FINISH call has room to
    // complete.
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    // zlib's next_in is not const; deflate only reads from it, so casting away const on the input
    // is harmless here.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    // Trims the buffer to the bytes actually written.
    out.resize(z.total_out);
    deflateEnd(&z);
    return rc == Z_STREAM_END ? out : std::string();
}

// A canned answer for one path.
struct Answer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::string contentEncoding; // set as is; the body is then already encoded
    std::string location;
    bool hold = false;           // wait for release() before answering
    bool stallAfterHead = false; // send the head and a little body, then nothing
    int trickleChunks = 0;       // send the body in this many pieces, spaced out
};

// A plain answer; the other builders start from this one.
Answer reply(int status, std::string body, std::string contentType = "application/json") {
    Answer a;
    a.status = status;
    a.body = std::move(body);
    a.contentType = std::move(contentType);
    return a;
}

// A body that is already gzip-encoded, in a type the server would not compress again.
Answer gzipped(int status, const std::string& json) {
    Answer a = reply(status, gzip(json), "application/octet-stream");
    a.contentEncoding = "gzip";
    return a;
}

// An empty text body; handle() turns location into the Location header.
Answer redirectTo(int status, std::string location) {
    Answer a = reply(status, "", "text/plain");
    a.location = std::move(location);
    return a;
}

// One request as the server saw it. Headers go in a multiset, so comparisons ignore order but keep
// repeated names.
struct Received {
    std::string method;
    std::string path;
    std::string body;
    std::multiset<std::pair<std::string, std::string>> headers;
};

// An HTTP server on 127.0.0.1 that records what it receives and answers per path.
class TestServer {
  public:
    // Binds to any free loopback port. The listener thread starts only if the bind succeeded. The
    // constructor then waits up to kWaitMs for the server to report running. If the bind fails,
    // port_ stays non-positive, running() is false and the fixture's SetUp fails.
    TestServer() {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
        server_.Post(".*", handler);
        server_.Get(".*", handler);
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ > 0)
            thread_ = std::thread([this] { server_.listen_after_bind(); });
        testsupport::waitFor([this] { return server_.is_running(); }, kWaitMs);
    }
    // stopping_ is set under the lock before notifying, so handlers blocked on a hold, and stalled
    // or trickling content providers, see it and return. Without that, those waits have no other
    // way to end once the test is over.
    ~TestServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        server_.stop();
        if (thread_.joinable())
            thread_.join();
    }
    bool running() const { return port_ > 0 && server_.is_running(); }
    int port() const { return port_; }
    QString url(const std::string& path) const {
        return QStringLiteral("http://127.0.0.1:%1").arg(port_) + q(path);
    }
    // Replaces any earlier answer for the same path. It applies to requests that arrive
    // afterwards.
    void answer(const std::string& path, Answer a) {
        std::lock_guard lock(mutex_);
        answers_[path] = std::move(a);
    }
    // A released path stays released, so current and later held requests to it both proceed.
    void release(const std::string& path) {
        {
            std::lock_guard lock(mutex_);
            released_.insert(path);
        }
        changed_.notify_all();
    }
    std::vector<Received> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    // The number of handlers currently blocked on a hold. Tests poll it to see that requests are
    // at the server together.
    size_t waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

  private:
    // The request is recorded and its Answer copied under the lock. An unknown path gets 404 with
    // "{}". The response itself is built after the lock is dropped, so slow bodies do not block
    // other handlers.
    void handle(const httplib::Request& req, httplib::Response& res) {
        Answer a;
        {
            std::unique_lock lock(mutex_);
            Received r{req.method, req.path, req.body, {}};
            for (const auto& [name, value] : req.headers) {
                // The server's own notes about the peer, not fields the client sent.
                if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
                    name != "LOCAL_PORT")
                    r.headers.insert({name, value});
            }
            received_.push_back(std::move(r));
            const auto it = answers_.find(req.path);
            a = it != answers_.end() ? it->second : reply(404, "{}");
            if (a.hold) {
                ++waiting_;
                // The wait releases mutex_ while blocked, so other handlers can still record their
                // requests and release() can still run.
                changed_.wait(lock, [&] { return stopping_ || released_.count(req.path) > 0; });
                --waiting_;
            }
        }
        res.status = a.status;
        if (!a.location.empty())
            res.set_header("Location", a.location);
        if (!a.contentEncoding.empty())
            res.set_header("Content-Encoding", a.contentEncoding);
        // The status and headers go out, then at most three body bytes, for example the first
        // three bytes of {"never":"finished"}. The provider then blocks until shutdown and returns
        // false, so the body never completes.
        if (a.stallAfterHead) {
            res.set_chunked_content_provider(a.contentType,
                                             [this, body = a.body](size_t, httplib::DataSink& sink) {
                                                 sink.write(body.data(), std::min<size_t>(body.size(), 3));
                                                 std::unique_lock lock(mutex_);
                                                 changed_.wait(lock, [&] { return stopping_; });
                                                 return false;
                                             });
        } else if (a.trickleChunks > 0) {
            // Rounded up, so the pieces cover the whole body. A 47-byte body in 8 chunks gives
            // 6-byte pieces: seven full ones and a last one of 5 bytes.
            const size_t piece = (a.body.size() + a.trickleChunks - 1) / a.trickleChunks;
            res.set_chunked_content_provider(
                a.contentType, [this, body = a.body, piece](size_t offset, httplib::DataSink& sink) {
                    // offset counts the bytes already sent. Reaching the end finishes the chunked
                    // body normally.
                    if (offset >= body.size()) {
                        sink.done();
                        return true;
                    }
                    // The first piece goes out at once. Each later piece waits 250 ms, unless the
                    // server is stopping, in which case the response ends. Eight pieces therefore
                    // take about 1.75 s in all.
                    if (offset > 0) {
                        // The server's pace: each gap is well inside the client's idle time-out.
                        std::unique_lock lock(mutex_);
                        if (changed_.wait_for(lock, 250ms, [&] { return stopping_; }))
                            return false;
                    }
                    // The last piece may be shorter than piece; the min keeps the write inside the
                    // body.
                    sink.write(body.data() + offset, std::min(piece, body.size() - offset));
                    return true;
                });
        } else {
            // The whole body at once, with its content type.
            res.set_content(a.body, a.contentType.c_str());
        }
    }

    httplib::Server server_;
    std::thread thread_;
    // Stays -1 until a bind succeeds.
    int port_ = -1;
    // Guards answers_, released_, received_, waiting_ and stopping_. It is mutable so that the
    // const getters can lock it.
    mutable std::mutex mutex_;
    // A single condition variable, signalled both for release() and for shutdown.
    std::condition_variable changed_;
    std::map<std::string, Answer> answers_;
    std::set<std::string> released_;
    std::vector<Received> received_;
    size_t waiting_ = 0;
    bool stopping_ = false;
};

// A loopback socket that accepts connections into its backlog and never says a word.
class SilentServer {
  public:
    // Binds port 0 on loopback, letting the system choose a port, and listens with a backlog of
    // 16, but never accepts. Clients therefore connect and then wait forever for a reply. If any
    // step fails, port_ stays -1.
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::listen(fd_, 16) == 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port_ = ntohs(addr.sin_port);
    }
    ~SilentServer() { close(); }
    // Can be called more than once. Once closed, the port no longer listens;
    // ReportsTransportFailures relies on this to get a port that refuses connections.
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = -1;
};

// The answers one request's callback received, and where.
struct Outcome {
    // Callbacks run on other threads, so every access goes through this lock.
    std::mutex mutex;
    std::vector<QJsonObject> records;
    std::vector<std::thread::id> threads;
    // Parallel to records and threads: index i describes the same callback.
    std::vector<bool> onMainThread;

    size_t count() {
        std::lock_guard lock(mutex);
        return records.size();
    }
    // Returns an empty object when no callback has arrived yet.
    QJsonObject first() {
        std::lock_guard lock(mutex);
        return records.empty() ? QJsonObject{} : records.front();
    }
};
using OutcomePtr = std::shared_ptr<Outcome>;

// The lambda holds its own shared_ptr, so the Outcome stays alive even if a callback arrives after
// the test has dropped its copy.
NetworkUtil::Callback collectInto(const OutcomePtr& outcome) {
    return [outcome](const QJsonObject& record) {
        std::lock_guard lock(outcome->mutex);
        outcome->records.push_back(record);
        outcome->threads.push_back(std::this_thread::get_id());
        outcome->onMainThread.push_back(platform::isMainThread());
    };
}

// Dispatches to ConnectionJSRequest for the JS variant and to ConnectionRequest otherwise.
void post(Variant variant, const QString& url, const QMap<QString, QString>& map, const OutcomePtr& outcome) {
    if (variant == Variant::JS)
        NetworkUtil::ConnectionJSRequest(url, map, collectInto(outcome));
    else
        NetworkUtil::ConnectionRequest(url, map, collectInto(outcome));
}

// Builds the request with makeRequest and a one-pair body, overrides only its idle time-out, then
// sends it.
void postWithIdleTimeout(Variant variant, const QString& url, std::chrono::milliseconds timeout,
                         const OutcomePtr& outcome) {
    auto request = NetworkUtil::makeRequest(variant, url, {{QStringLiteral("k"), QStringLiteral("v")}});
    request.idleTimeout = timeout;
    NetworkUtil::send(std::move(request), collectInto(outcome));
}

// Polls until the first record arrives or kWaitMs passes. On time-out, it records a failure and
// returns an empty object, so the caller's comparison fails as well.
QJsonObject await(const OutcomePtr& outcome) {
    EXPECT_TRUE(testsupport::waitFor([&] { return outcome->count() > 0; }, kWaitMs)) << "no callback";
    return outcome->first();
}

// Exactly one callback, off the main thread.
void expectOneCallOffMain(const OutcomePtr& outcome) {
    // An ASSERT here returns only from this helper. A wrong count therefore skips the front()
    // calls, which would be invalid on empty vectors.
    std::lock_guard lock(outcome->mutex);
    ASSERT_EQ(outcome->records.size(), 1u);
    EXPECT_FALSE(outcome->onMainThread.front());
    EXPECT_NE(outcome->threads.front(), std::this_thread::get_id());
}

// Used as the gtest parameter name, so each test shows which entry point it exercised.
const char* nameOf(Variant v) {
    return v == Variant::JS ? "ConnectionJSRequest" : "ConnectionRequest";
}

// A fresh TestServer for every test, so answers, releases and records never carry over between
// tests.
class NetworkUtilTest : public ::testing::TestWithParam<Variant> {
  protected:
    static void SetUpTestSuite() {
        // Loopback traffic must not be sent to a proxy from the environment.
        for (const char* name :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
    }
    // Stops the test early if the server could not bind or start.
    void SetUp() override { ASSERT_TRUE(server.running()); }
    TestServer server;
};

// Runs each TEST_P once per variant.
INSTANTIATE_TEST_SUITE_P(Variants, NetworkUtilTest, ::testing::Values(Variant::Plain, Variant::JS),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

// Each case uses its own path, so its record can be picked out from everything the server
// received.
TEST_P(NetworkUtilTest, SendsExactlyTheRequest) {
    const Variant variant = GetParam();
    struct Case {
        const char* name;
        QMap<QString, QString> map;
    };
    const Case cases[] = {
        {"pairs",
         {{QStringLiteral("name"), QStringLiteral("report.pdf")},
          {QStringLiteral("size"), QStringLiteral("12 KB")},
          {QStringLiteral("note"), QStringLiteral("\u00fcber \"quoted\" \\ / \n")},
          {QStringLiteral("empty"), QString()}}},
        {"empty", {}},
        // Past the size from which libcurl would add "Expect: 100-continue" (1 KiB in older releases,
        // 1 MiB in newer ones): the send would stall waiting for a 100 or fail on a 417.
        {"long_body", {{QStringLiteral("text"), QString(1024 * 1024 + 1000, QLatin1Char('x'))}}},
    };
    // Cases run one after another: await waits for each answer before the next request is sent.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("/request-") + c.name;
        server.answer(path, reply(200, R"({"ok":"yes"})"));
        auto outcome = std::make_shared<Outcome>();
        post(variant, server.url(path), c.map, outcome);
        EXPECT_EQ(await(outcome), json(R"({"ok":"yes"})"));
        expectOneCallOffMain(outcome);

        const auto all = server.received();
        const auto it =
            std::find_if(all.begin(), all.end(), [&](const Received& r) { return r.path == path; });
        ASSERT_NE(it, all.end());
        EXPECT_EQ(it->method, "POST");

        // The full header set, with nothing extra: no Expect, User-Agent or Accept, for example.
        // The names compare case-sensitively. Content-Length is taken from the body actually
        // received, so this checks that the header is present and consistent.
        std::multiset<std::pair<std::string, std::string>> expected{
            {"Host", "127.0.0.1:" + std::to_string(server.port())},
            {"Content-Type", "application/json"},
            {"Accept-encoding", "gzip"},
            {"Content-Length", std::to_string(it->body.size())},
        };
        // The JS variant adds exactly one header.
        if (variant == Variant::JS)
            expected.insert({"X-Requested-With", "XMLHttpRequest"});
        EXPECT_EQ(it->headers, expected);

        const QByteArray body = QByteArray::fromStdString(it->body);
        // An empty map must still be sent as a JSON object, "{}".
        if (c.map.isEmpty()) {
            EXPECT_EQ(body, QByteArray("{}"));
        } else {
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
            ASSERT_EQ(error.error, QJsonParseError::NoError) << it->body;
            ASSERT_TRUE(doc.isObject());
            QJsonObject want;
            // The expected object is rebuilt from the map; QJsonObject equality ignores member
            // order.
            for (auto m = c.map.cbegin(); m != c.map.cend(); ++m)
                want.insert(m.key(), m.value());
            EXPECT_EQ(doc.object(), want);
            // Compact: nothing beyond what the members themselves need.
            EXPECT_EQ(body.size(), doc.toJson(QJsonDocument::Compact).size()) << it->body;
        }
    }
}

// Every request carries the same one-pair body, so only the server's answer differs between cases.
TEST_P(NetworkUtilTest, ClassifiesTheAnswer) {
    const Variant variant = GetParam();
    const char* nested = R"({"a":{"b":[1,2.5,{"c":null}],"d":true},"e":"x","f":[]})";
    const std::string nestedText = nested;
    struct Case {
        const char* name;
        Answer answer;
        QJsonObject expected;
    };
    // Only status 200 with a body that parses to a JSON object passes through. Any other 200 body
    // gives kParseError, including empty, scalar and array bodies. Every other status, 201 and 204
    // included, gives "ErrorCode:<status>!" whatever the body. Redirects are followed:
    // redirect_twice goes 301 to /redirect_302, then 302 to /final, and yields {"final":true}.
    const Case cases[] = {
        {"nested_object", reply(200, nested), json(nested)},
        {"nested_object_identity", reply(200, nested, "application/octet-stream"), json(nested)},
        {"empty_body", reply(200, ""), errorOf(kParseError)},
        {"malformed", reply(200, R"({"a":)"), errorOf(kParseError)},
        {"lone_string", reply(200, R"("text")"), errorOf(kParseError)},
        {"lone_number", reply(200, "42"), errorOf(kParseError)},
        {"lone_null", reply(200, "null"), errorOf(kParseError)},
        {"array", reply(200, "[1,2,3]"), errorOf(kParseError)},
        {"created", reply(201, nested), errorOf(QStringLiteral("Connect Error! ErrorCode:201!"))},
        {"no_content", reply(204, ""), errorOf(QStringLiteral("Connect Error! ErrorCode:204!"))},
        {"not_found", reply(404, nested), errorOf(QStringLiteral("Connect Error! ErrorCode:404!"))},
        {"server_error", reply(500, R"({"error":"boom"})"),
         errorOf(QStringLiteral("Connect Error! ErrorCode:500!"))},
        {"gzip", gzipped(200, nestedText), json(nested)},
        {"gzip_not_ok", gzipped(503, nestedText), errorOf(QStringLiteral("Connect Error! ErrorCode:503!"))},
        {"redirect_302", redirectTo(302, "/final"), json(R"({"final":true})")},
        {"redirect_307", redirectTo(307, "/final"), json(R"({"final":true})")},
        {"redirect_twice", redirectTo(301, "/redirect_302"), json(R"({"final":true})")},
        {"redirect_to_missing", redirectTo(302, "/nowhere"),
         errorOf(QStringLiteral("Connect Error! ErrorCode:404!"))},
        {"redirect_without_location", reply(302, nested),
         errorOf(QStringLiteral("Connect Error! ErrorCode:302!"))},
    };
    // /final is the shared target. Each case answers at "/" plus its name, so redirect_twice's
    // Location "/redirect_302" reaches the redirect_302 case's answer.
    server.answer("/final", reply(200, R"({"final":true})"));
    for (const auto& c : cases)
        server.answer(std::string("/") + c.name, c.answer);

    // Kept so that the second loop can inspect every outcome once all requests are done.
    std::vector<OutcomePtr> outcomes;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = std::make_shared<Outcome>();
        outcomes.push_back(outcome);
        post(variant, server.url(std::string("/") + c.name), {{QStringLiteral("k"), QStringLiteral("v")}},
             outcome);
        EXPECT_EQ(await(outcome), c.expected);
    }
    // Checked after every later request has finished, so a late second call would show.
    for (size_t i = 0; i < outcomes.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        expectOneCallOffMain(outcomes[i]);
    }
}

// The SilentServer is destroyed at the end of the block. Its port was free a moment ago and is now
// closed, and the test relies on nothing claiming it in between.
TEST_P(NetworkUtilTest, ReportsTransportFailures) {
    const Variant variant = GetParam();
    int closedPort = -1;
    {
        SilentServer probe;
        closedPort = probe.port();
    }
    ASSERT_GT(closedPort, 0);
    struct Case {
        const char* name;
        QString url;
    };
    // Each URL must fail before any HTTP exchange, or, for redirect_to_refused, on the hop after
    // the test server. Some cases use the live server's port with no scheme or an ftp scheme, to
    // show that such URLs are not sent to it.
    const Case cases[] = {
        {"refused", QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort)},
        {"not_a_url", QStringLiteral("not a url")},
        {"empty_text", QString()},
        {"relative", QStringLiteral("/relative/path")},
        {"no_scheme", QStringLiteral("127.0.0.1:%1/x").arg(server.port())},
        {"file_scheme", QStringLiteral("file:///etc/hostname")},
        {"ftp_scheme", QStringLiteral("ftp://127.0.0.1:%1/").arg(server.port())},
        {"redirect_to_refused", server.url("/to-closed")},
    };
    // An absolute Location pointing at the closed port, so the failure happens after one request
    // to the test server.
    server.answer("/to-closed", redirectTo(302, "http://127.0.0.1:" + std::to_string(closedPort) + "/x"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = std::make_shared<Outcome>();
        post(variant, c.url, {{QStringLiteral("k"), QStringLiteral("v")}}, outcome);
        const QJsonObject record = await(outcome);
        // The record must have "error" as its only key.
        ASSERT_EQ(record.keys(), QStringList{QStringLiteral("error")});
        const QString text = record.value(QStringLiteral("error")).toString();
        EXPECT_TRUE(text.startsWith(kProcessError)) << text.toStdString();
        EXPECT_GT(text.size(), kProcessError.size()) << "no description";
        expectOneCallOffMain(outcome);
    }
    const auto received = server.received();
    // Only /to-closed may have reached the server; any other record means a malformed URL was
    // sent.
    ASSERT_EQ(received.size(), 1u) << "a malformed address reached the server";
    EXPECT_EQ(received.front().path, "/to-closed");
}

// The openssl command line makes a one-day, self-signed certificate with an unencrypted key and an
// IP subject alternative name of 127.0.0.1. The test is skipped when openssl cannot be started.
TEST_P(NetworkUtilTest, RefusesAnUntrustedCertificate) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString cert = dir.filePath(QStringLiteral("cert.pem"));
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                   QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                   QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert});
    // waitForStarted returns false when the program cannot be launched, which is treated as its
    // absence.
    if (!openssl.waitForStarted(kWaitMs))
        GTEST_SKIP() << "no openssl command to make a certificate";
    ASSERT_TRUE(openssl.waitForFinished(kWaitMs));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();

    // A self-signed certificate that names the host correctly: only the trust check can refuse it.
    httplib::SSLServer tls(cert.toLocal8Bit().constData(), key.toLocal8Bit().constData());
    ASSERT_TRUE(tls.is_valid());
    std::atomic<int> requests{0};
    // The request count shows whether any request got past the TLS handshake.
    tls.Post(".*", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content(R"({"ok":"yes"})", "application/json");
    });
    const int port = tls.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread thread([&] { tls.listen_after_bind(); });
    ASSERT_TRUE(testsupport::waitFor([&] { return tls.is_running(); }, kWaitMs));

    auto outcome = std::make_shared<Outcome>();
    post(GetParam(), QStringLiteral("https://127.0.0.1:%1/").arg(port), {}, outcome);
    const QString text = await(outcome).value(QStringLiteral("error")).toString();
    // The TLS server is stopped and its thread joined only after the callback has arrived, so the
    // server outlives the request.
    tls.stop();
    thread.join();
    EXPECT_TRUE(text.startsWith(kProcessError)) << text.toStdString();
    EXPECT_GT(text.size(), kProcessError.size());
    // No request reached the handler, so the connection was refused during the handshake.
    EXPECT_EQ(requests.load(), 0);
    expectOneCallOffMain(outcome);
}

// The idle time-out makeRequest gives each variant, whatever the URL and body.
TEST(NetworkUtilRequest, PublicOperationsUseTheirIdleTimeouts) {
    EXPECT_EQ(NetworkUtil::makeRequest(Variant::Plain, QString(), {}).idleTimeout, 10s);
    EXPECT_EQ(NetworkUtil::makeRequest(Variant::JS, QString(), {}).idleTimeout, 20s);
}

// The connection succeeds into the backlog, but no byte ever comes back. With a 1 s idle time-out,
// the error must be the prefix followed by the exact description "Timeout was reached".
TEST_P(NetworkUtilTest, SilentServerTimesOut) {
    SilentServer silent;
    ASSERT_GT(silent.port(), 0);
    auto outcome = std::make_shared<Outcome>();
    postWithIdleTimeout(GetParam(), QStringLiteral("http://127.0.0.1:%1/").arg(silent.port()), 1s, outcome);
    EXPECT_EQ(await(outcome), errorOf(kProcessError + QStringLiteral("Timeout was reached")));
    expectOneCallOffMain(outcome);
}

// The status arrives but the body never completes. The result follows the status, not the
// time-out: 200 gives a parse error, because three bytes are no JSON object, and 404 gives its
// error code.
TEST_P(NetworkUtilTest, StallAfterTheHeadIsJudgedByTheStatus) {
    struct Case {
        const char* name;
        int status;
        QJsonObject expected;
    };
    const Case cases[] = {
        {"ok", 200, errorOf(kParseError)},
        {"not_found", 404, errorOf(QStringLiteral("Connect Error! ErrorCode:404!"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // As in gzipped, a type the server would not compress, so the first three bytes go out as
        // written.
        Answer a = reply(c.status, R"({"never":"finished"})", "application/octet-stream");
        a.stallAfterHead = true;
        const std::string path = std::string("/stall-") + c.name;
        server.answer(path, a);
        auto outcome = std::make_shared<Outcome>();
        postWithIdleTimeout(GetParam(), server.url(path), 1s, outcome);
        EXPECT_EQ(await(outcome), c.expected);
        expectOneCallOffMain(outcome);
    }
}

TEST_P(NetworkUtilTest, SlowButSteadyAnswerIsNotCutOff) {
    // About 2 s in all, with gaps far below the 1 s idle time-out: idleness, not total time, counts.
    const char* body = R"({"slow":"but steady","items":[1,2,3,4,5,6,7,8]})";
    // The body is 47 bytes. It is sent in eight pieces, 250 ms apart, in a type the server leaves
    // uncompressed.
    Answer a = reply(200, body, "application/octet-stream");
    a.trickleChunks = 8;
    server.answer("/trickle", a);
    auto outcome = std::make_shared<Outcome>();
    postWithIdleTimeout(GetParam(), server.url("/trickle"), 1s, outcome);
    EXPECT_EQ(await(outcome), json(body));
    expectOneCallOffMain(outcome);
}

// Four held requests prove that the client keeps them open at once and routes each answer only to
// its own callback.
TEST_P(NetworkUtilTest, RequestsInFlightAnswerIndependently) {
    constexpr int kCount = 4;
    std::vector<OutcomePtr> outcomes;
    for (int i = 0; i < kCount; ++i) {
        const std::string path = "/held-" + std::to_string(i);
        Answer a = reply(200, R"({"id":)" + std::to_string(i) + "}");
        a.hold = true;
        server.answer(path, a);
        outcomes.push_back(std::make_shared<Outcome>());
        post(GetParam(), server.url(path), {{QStringLiteral("i"), QString::number(i)}}, outcomes.back());
    }
    // All are at the server at once; none has been answered.
    ASSERT_TRUE(testsupport::waitFor([&] { return server.waiting() == kCount; }, kWaitMs));
    for (const auto& o : outcomes)
        EXPECT_EQ(o->count(), 0u);

    // Released last first: each answer reaches its own callback while the earlier requests still wait.
    for (int i = kCount - 1; i >= 0; --i) {
        SCOPED_TRACE(i);
        server.release("/held-" + std::to_string(i));
        // The int i compares equal to the JSON number in the body {"id":i}.
        EXPECT_EQ(await(outcomes[i]), (QJsonObject{{QStringLiteral("id"), i}}));
        for (int j = 0; j < i; ++j)
            EXPECT_EQ(outcomes[j]->count(), 0u);
    }
    // Each callback's thread id. Four distinct ids mean no two in-flight requests were served on
    // one thread.
    std::set<std::thread::id> threads;
    for (const auto& o : outcomes) {
        expectOneCallOffMain(o);
        threads.insert(o->threads.front());
    }
    EXPECT_EQ(threads.size(), size_t{kCount}) << "requests in flight shared a thread";
}

} // namespace
