#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <chrono>
#include <functional>

// Posts a JSON object of text pairs and hands the parsed JSON answer, or a one-entry {"error": text}
// record, to a callback. Each call runs on a thread of its own; the callback runs there exactly once,
// never on the main thread.
class NetworkUtil {
  public:
    NetworkUtil() = default;

    using Callback = std::function<void(const QJsonObject&)>;

    // Idle time-out 10 s.
    static void ConnectionRequest(const QString& url, const QMap<QString, QString>& jsonString,
                                  Callback callback, void* delegate = nullptr);
    // Adds "X-Requested-With: XMLHttpRequest"; idle time-out 20 s.
    static void ConnectionJSRequest(const QString& url, const QMap<QString, QString>& jsonString,
                                    Callback callback, void* delegate = nullptr);

    // The two operations are makeRequest + send; both are exposed so that the idle time-out can be
    // shortened where waiting 10 s would be pointless.
    enum class Variant { Plain, JS };
    struct Request {
        QString url;
        QByteArray body;           // compact JSON object
        QList<QByteArray> headers; // "Name: value"
        std::chrono::milliseconds idleTimeout{0};
    };
    static Request makeRequest(Variant variant, const QString& url, const QMap<QString, QString>& jsonString);
    // Starts the request on a new thread and returns at once.
    static void send(Request request, Callback callback);
};
