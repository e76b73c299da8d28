#include "platform/Url.h"

#include <QDir>
#include <QStringDecoder>

namespace platform {

Url Url::fileURLWithPath(const QString& path) {
    QString absolute = path;
    // The current folder is read at call time: with /home/u current, "docs/a.txt" becomes
    // /home/u/docs/a.txt.
    if (!QDir::isAbsolutePath(absolute))
        absolute = QDir::current().absoluteFilePath(path);
    return Url(QUrl::fromLocalFile(absolute));
}

std::optional<Url> Url::fromString(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    // StrictMode makes QUrl reject malformed escapes and disallowed characters instead of
    // repairing them.
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return Url(url);
}

QString Url::absoluteString() const {
    if (url_.isLocalFile()) {
        // "file://" + the path, escaped as file URLs are: sub-delimiters stay, a blank is "%20".
        static const QByteArray keep = QByteArrayLiteral("/!$&'()*+,;=:@~");
        return QStringLiteral("file://") +
               QString::fromLatin1(QUrl::toPercentEncoding(url_.toLocalFile(), keep));
    }
    // toEncoded() yields percent-encoded ASCII, so reading it as Latin-1 loses nothing.
    return QString::fromLatin1(url_.toEncoded());
}

QString Url::lastPathComponent() const {
    const QString p = url_.path(QUrl::FullyDecoded);
    if (p == QLatin1String("/"))
        return p;
    QString trimmed = p;
    // Trailing slashes go but one character is kept, so "/a/b//" yields "b".
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const auto slash = trimmed.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? trimmed : trimmed.mid(slash + 1);
}

QString Url::path() const {
    if (url_.isLocalFile())
        return url_.toLocalFile();
    return url_.path(QUrl::FullyDecoded);
}

Url Url::appendingPathComponent(const QString& component) const {
    QString p = path();
    if (!p.endsWith(QLatin1Char('/')))
        p += QLatin1Char('/');
    p += component;
    if (url_.isLocalFile() || url_.isEmpty())
        return Url(QUrl::fromLocalFile(p));
    QUrl copy = url_;
    // DecodedMode because p is decoded text; QUrl escapes blanks and the like itself.
    copy.setPath(p, QUrl::DecodedMode);
    return Url(copy);
}

Url Url::deletingLastPathComponent() const {
    QString p = path();
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const auto slash = p.lastIndexOf(QLatin1Char('/'));
    // No slash, or a slash only at the front, leaves the root: "a" and "/a" both give "/".
    // Otherwise the trailing slash is kept: "/a/b/" trims to "/a/b", the slash is at 2, and the
    // result is "/a/".
    p = slash <= 0 ? QStringLiteral("/") : p.left(slash + 1);
    if (url_.isLocalFile() || url_.isEmpty())
        return Url(QUrl::fromLocalFile(p));
    QUrl copy = url_;
    copy.setPath(p, QUrl::DecodedMode);
    return Url(copy);
}

static int hexValue(QChar c) {
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

std::optional<QString> removingPercentEncoding(const QString& text) {
    // Work on UTF-8 bytes so escapes and literal characters mix as they do in a URL.
    const QByteArray utf8 = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (c != '%') {
            bytes.append(c);
            continue;
        }
        // Two characters must follow the "%": "%4" at the end fails here.
        if (i + 2 >= utf8.size())
            return std::nullopt;
        const int hi = hexValue(QChar::fromLatin1(utf8[i + 1]));
        const int lo = hexValue(QChar::fromLatin1(utf8[i + 2]));
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // Escapes may form multi-byte sequences, so "%C3%A9" becomes two bytes that decode to one
        // character below.
        bytes.append(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    // A lone lead byte such as "%C3" reaches this point and fails the whole text.
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

static QString stripForPath(const Url& url) {
    QString text = url.absoluteString();
    text.remove(QStringLiteral("file://"));
    text.replace(QStringLiteral("%20"), QStringLiteral(" "));
    return text;
}

QString urlToPath(const Url& url) {
    return removingPercentEncoding(stripForPath(url)).value_or(QString());
}

QString urlToPathDecodedTwice(const Url& url) {
    const auto once = removingPercentEncoding(stripForPath(url));
    if (!once)
        return QString();
    // A second pass turns "%2520" into "%20" and then " "; when the first result holds a "%"
    // without two hex digits after it, the answer is empty.
    return removingPercentEncoding(*once).value_or(QString());
}

QString lastPathComponentOfText(const QString& text) {
    QString trimmed = text;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const auto slash = trimmed.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? trimmed : trimmed.mid(slash + 1);
}

QString pathExtensionOfText(const QString& text) {
    const QString last = lastPathComponentOfText(text);
    const auto dot = last.lastIndexOf(QLatin1Char('.'));
    // dot <= 0 covers no dot and a leading dot: ".bashrc" gives "", "a.tar.gz" gives "gz".
    if (dot <= 0)
        return QString();
    return last.mid(dot + 1);
}

} // namespace platform
