/*
 * Posts a JSON body over HTTP or HTTPS with libcurl and reduces the outcome to one JSON object.
 * makeRequest turns text pairs into a compact JSON body plus header lines. send moves the request
 * to a detached thread, or to a pool thread, where perform runs the transfer. perform checks the
 * URL and configures one easy handle whose callbacks fill a Transfer record with body bytes, the
 * latest status head and the last activity time. It then picks between the parsed answer and an
 * {"error": text} record, while the progress callback aborts any transfer that stays idle past the
 * request's time-out.
 */
#include "Utils/NetworkUtil.h"

#include "platform/Dispatch.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Past this many hops libcurl fails the transfer; the last head is then a redirect it would
// follow, so it becomes a transport error, not a status error.
constexpr long kMaxRedirects = 16;

QJsonObject errorRecord(const QString& text) {
    return QJsonObject{{QStringLiteral("error"), text}};
}

QJsonObject transportError(const QString& description) {
    return errorRecord(QStringLiteral("Connect Error! Connection Process Error:") + description);
}

// curl_global_init must not run concurrently with other libcurl calls, so call_once makes the
// first perform on any thread do it exactly once.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the callbacks of one transfer see.
struct Transfer {
    QByteArray body;
    std::chrono::milliseconds idleTimeout{0};
    Clock::time_point lastActivity = Clock::now();
    // Starting both counters at -1 makes the first progress report, even 0 of 0 bytes, count as
    // activity and reset the idle clock.
    curl_off_t lastDown = -1;
    curl_off_t lastUp = -1;
    bool idleExpired = false;

    // The head of the latest answer: status line seen, and whether its header block has ended.
    long status = 0;
    bool headComplete = false;
    bool hasLocation = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    // Every body chunk also refreshes the idle clock. Returning the full length tells libcurl the
    // data was taken; any other value would abort the transfer.
    t->body.append(data, static_cast<qsizetype>(size * count));
    t->lastActivity = Clock::now();
    return size * count;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const QByteArray line(data, static_cast<qsizetype>(size * count));
    t->lastActivity = Clock::now();
    // Each status line starts a new head, after a redirect or a 1xx reply, so the head flags are
    // reset. For example, "HTTP/1.1 404 Not Found\r\n" is simplified and split into three parts,
    // giving status 404.
    if (line.startsWith("HTTP/")) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        t->status = parts.size() > 1 ? parts.at(1).toLong() : 0;
        t->headComplete = false;
        t->hasLocation = false;
    } else if (line.trimmed().isEmpty()) {
        // 1xx heads are followed by the real one.
        if (t->status >= 200)
            t->headComplete = true;
    } else if (line.toLower().startsWith("location:")) {
        // Matched case-insensitively, so "Location:" and "location:" both count.
        t->hasLocation = true;
    }
    return size * count;
}

// libcurl's low-speed limit is too coarse; idleness is measured here from the byte counters.
int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    const auto now = Clock::now();
    // A change in either counter counts as activity. An unchanged pair lets idle time grow from
    // lastActivity, which the body and header callbacks also refresh.
    if (dlnow != t->lastDown || ulnow != t->lastUp) {
        t->lastDown = dlnow;
        t->lastUp = ulnow;
        t->lastActivity = now;
        return 0;
    }
    // A non-zero return makes libcurl abort the transfer; idleExpired lets perform report it as a
    // time-out instead. With the 10 s limit, 10 s without new bytes ends the run, and with a zero
    // limit the first report that shows no change does.
    if (now - t->lastActivity >= t->idleTimeout) {
        t->idleExpired = true;
        return 1;
    }
    return 0;
}

// Matches a head that libcurl will follow: one of these codes plus a Location field. Any other
// head, including a 3xx without Location, is final.
bool isFollowedRedirect(const Transfer& t) {
    switch (t.status) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
        return t.hasLocation;
    default:
        return false;
    }
}

// Only 200 counts as success; a 201, for instance, becomes "Connect Error! ErrorCode:201!". A body
// that parses to an array or a scalar also yields the parse error record.
QJsonObject classifyAnswer(long status, const QByteArray& body) {
    if (status != 200)
        return errorRecord(QStringLiteral("Connect Error! ErrorCode:") + QString::number(status) +
                           QStringLiteral("!"));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return errorRecord(QStringLiteral("Connect Error! Parse Error!"));
    return doc.object();
}

struct EasyHandle {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    ~EasyHandle() {
        if (handle)
            curl_easy_cleanup(handle);
        curl_slist_free_all(headers);
    }
};

struct UrlHandle {
    CURLU* handle = curl_url();
    ~UrlHandle() {
        if (handle)
            curl_url_cleanup(handle);
    }
};

// Runs one transfer synchronously and always returns a record. The RAII holders free the URL
// handle, the easy handle and the header list on every return path.
QJsonObject perform(const NetworkUtil::Request& request) {
    initCurlOnce();

    // Only absolute addresses; no scheme guessing.
    QByteArray url;
    {
        UrlHandle parsed;
        if (!parsed.handle)
            return transportError(QStringLiteral("Out of memory"));
        // With no flags, libcurl guesses no scheme, so a scheme-less "host/path" is rejected here.
        const CURLUcode rc = curl_url_set(parsed.handle, CURLUPART_URL, request.url.toUtf8().constData(), 0);
        if (rc != CURLUE_OK)
            return transportError(QStringLiteral("Not a valid URL (") +
                                  QString::fromUtf8(curl_url_strerror(rc)) + QStringLiteral(")"));
        char* text = nullptr;
        if (curl_url_get(parsed.handle, CURLUPART_URL, &text, 0) != CURLUE_OK || !text)
            return transportError(QStringLiteral("Not a valid URL"));
        // Copied so curl's buffer can be freed at once; libcurl makes its own copy when
        // CURLOPT_URL is set.
        url = text;
        curl_free(text);
    }

    EasyHandle easy;
    if (!easy.handle)
        return transportError(QString::fromUtf8(curl_easy_strerror(CURLE_FAILED_INIT)));
    for (const QByteArray& field : request.headers)
        easy.headers = curl_slist_append(easy.headers, field.constData());
    // libcurl's own defaults that the request does not ask for.
    easy.headers = curl_slist_append(easy.headers, "Accept:");
    // An entry that is only "Name:" removes libcurl's header of that name. Without Expect, a large
    // POST does not wait for a 100-continue reply.
    easy.headers = curl_slist_append(easy.headers, "Expect:");

    Transfer t;
    t.idleTimeout = request.idleTimeout;
    // libcurl writes a readable failure text here; it stays empty when there is none, which the
    // check at the end relies on.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURL* h = easy.handle;
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    // Both the first address and every redirect target are limited to http and https.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Stops libcurl from using signals for time-outs, which would be unsafe on these worker
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A proxy's tunnel reply is not the answer.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // An explicit size lets a body with embedded zero bytes go out whole. CURLOPT_POSTFIELDS does
    // not copy, so request.body must live until curl_easy_perform returns, which it does here.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.constData());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
    // Our own "Accept-encoding" field replaces the one this would add; it only turns on decoding.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Resolving and connecting send and receive nothing, so the whole phase counts as idle.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.idleTimeout.count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

    // Reset just before the transfer so the time spent on setup does not count as idle.
    t.lastActivity = Clock::now();
    const CURLcode rc = curl_easy_perform(h);

    if (rc == CURLE_OK) {
        long status = 0;
        // After followed redirects this is the code of the last answer.
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        // Zero means no HTTP status line arrived at all.
        if (status <= 0)
            return transportError(QStringLiteral("The answer is not an HTTP answer"));
        return classifyAnswer(status, t.body);
    }
    // A failure after a final head is judged by that head; the partial body is not used.
    if (t.headComplete && !isFollowedRedirect(t))
        return classifyAnswer(t.status, QByteArray());
    // Checked after the head test, so an idle abort after a final head is still reported by that
    // head's status.
    if (t.idleExpired)
        return transportError(QString::fromUtf8(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)));
    // Prefers libcurl's detailed text, such as a certificate problem, over the generic text for
    // the code.
    if (errorBuffer[0] != '\0')
        return transportError(QString::fromUtf8(errorBuffer));
    return transportError(QString::fromUtf8(curl_easy_strerror(rc)));
}

} // namespace

// Every value becomes a JSON string: the pairs id=7 and name=x give the body
// {"id":"7","name":"x"}. An empty map gives {}.
NetworkUtil::Request NetworkUtil::makeRequest(Variant variant, const QString& url,
                                              const QMap<QString, QString>& jsonString) {
    QJsonObject object;
    for (auto it = jsonString.cbegin(); it != jsonString.cend(); ++it)
        object.insert(it.key(), it.value());

    Request request;
    request.url = url;
    request.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (variant == Variant::JS)
        request.headers.append(QByteArrayLiteral("X-Requested-With: XMLHttpRequest"));
    request.headers.append(QByteArrayLiteral("Content-Type: application/json"));
    request.headers.append(QByteArrayLiteral("Accept-encoding: gzip"));
    request.idleTimeout = variant == Variant::JS ? std::chrono::seconds(20) : std::chrono::seconds(10);
    return request;
}

void NetworkUtil::send(Request request, Callback callback) {
    // The job sits in a shared_ptr so that, if creating the thread throws, the same request and
    // callback, not yet moved anywhere, can still be handed to the pool.
    auto job = std::make_shared<std::function<void()>>(
        [request = std::move(request), callback = std::move(callback)] {
            const QJsonObject record = perform(request);
            if (callback)
                callback(record);
        });
    try {
        // The detached thread holds its own reference to the job, so the request and callback live
        // until perform and the callback finish.
        std::thread([job] { (*job)(); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: a pool thread still keeps the callback off the caller's thread.
        platform::dispatchGlobalAsync([job] { (*job)(); });
    }
}

void NetworkUtil::ConnectionRequest(const QString& url, const QMap<QString, QString>& jsonString,
                                    Callback callback, void* /*delegate*/) {
    // The delegate argument is ignored; only the callback receives the result.
    send(makeRequest(Variant::Plain, url, jsonString), std::move(callback));
}

void NetworkUtil::ConnectionJSRequest(const QString& url, const QMap<QString, QString>& jsonString,
                                      Callback callback, void* /*delegate*/) {
    send(makeRequest(Variant::JS, url, jsonString), std::move(callback));
}
