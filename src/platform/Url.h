#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace platform {

// A URL as the app's classes use it: a file URL made from a path, or any URL made from text.
// absoluteString() of a file URL is "file://" + the percent-encoded path (a blank is "%20").
class Url {
  public:
    Url() = default;

    // URL(fileURLWithPath:); a relative path is taken against the current folder.
    static Url fileURLWithPath(const QString& path);
    // URL(string:): none when the text does not form a URL.
    static std::optional<Url> fromString(const QString& text);

    bool isEmpty() const { return url_.isEmpty(); }
    bool isFileURL() const { return url_.isLocalFile() || url_.scheme() == QLatin1String("file"); }
    QString absoluteString() const;
    // The decoded last component of the path ("report one.pdf").
    QString lastPathComponent() const;
    // The decoded path of a file URL.
    QString path() const;
    Url appendingPathComponent(const QString& component) const;
    Url deletingLastPathComponent() const;
    const QUrl& qUrl() const { return url_; }

    bool operator==(const Url& other) const { return absoluteString() == other.absoluteString(); }

  private:
    explicit Url(QUrl url) : url_(std::move(url)) {}
    QUrl url_;
};

// Strict percent decoding: no value when a "%" is not followed by two hexadecimal digits
// or when the decoded bytes are not valid UTF-8.
std::optional<QString> removingPercentEncoding(const QString& text);

// The app's URL-to-path rule: the absolute string, every "file://" removed, every "%20"
// replaced by " ", then percent-decoded; the empty text when decoding fails.
QString urlToPath(const Url& url);
// The same rule with the decoding done twice (the writer front end's path).
QString urlToPathDecodedTwice(const Url& url);

// The text after the last "/" of a text taken as a path (no decoding).
QString lastPathComponentOfText(const QString& text);
// The text after the last "." of the last component of a text taken as a path; empty without one.
QString pathExtensionOfText(const QString& text);

} // namespace platform
