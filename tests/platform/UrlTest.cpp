/*
 * Tests the file URL helpers: building a URL from a path, the percent-encoding in its absolute
 * string, decoding it back to a path once or twice, strict percent-decoding, and splitting off
 * components and extensions. Each parametrized case pairs a path with its encoded tail and the
 * results of both decoding rules, so every path is traced through both.
 */
#include "platform/Url.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using platform::Url;

namespace {

struct PathCase {
    const char* name;
    const char* path;         // the file's real path
    const char* encodedTail;  // how its absolute string ends
    const char* decodedOnce;  // the URL-to-path rule
    const char* decodedTwice; // the rule with two decodings (front end)
};

// gtest prints parameters through PrintTo, so a failing case shows its name instead of raw bytes.
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

class UrlToPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(UrlToPath, RoundTripsThroughTheRule) {
    const auto& c = GetParam();
    const Url url = Url::fileURLWithPath(QString::fromUtf8(c.path));
    EXPECT_TRUE(url.absoluteString().startsWith(QStringLiteral("file:///")));
    EXPECT_TRUE(url.absoluteString().endsWith(QString::fromUtf8(c.encodedTail)))
        << url.absoluteString().toStdString();
    EXPECT_EQ(platform::urlToPath(url), QString::fromUtf8(c.decodedOnce));
    EXPECT_EQ(platform::urlToPathDecodedTwice(url), QString::fromUtf8(c.decodedTwice));
}

INSTANTIATE_TEST_SUITE_P(
    Names, UrlToPath,
    ::testing::Values(
        PathCase{"blank", "/tmp/my report.pdf", "/my%20report.pdf", "/tmp/my report.pdf",
                 "/tmp/my report.pdf"},
        PathCase{"percent", "/tmp/100%.pdf", "/100%25.pdf", "/tmp/100%.pdf", ""},
        PathCase{"literal_escape", "/tmp/a%20b.pdf", "/a%2520b.pdf", "/tmp/a%20b.pdf", "/tmp/a b.pdf"},
        PathCase{"non_ascii", "/tmp/Überblick é.pdf", "/%C3%9Cberblick%20%C3%A9.pdf", "/tmp/Überblick é.pdf",
                 "/tmp/Überblick é.pdf"},
        PathCase{"quote", "/tmp/it's \"x\".pdf", ".pdf", "/tmp/it's \"x\".pdf", "/tmp/it's \"x\".pdf"},
        PathCase{"dash", "/tmp/-rf.pdf", "/-rf.pdf", "/tmp/-rf.pdf", "/tmp/-rf.pdf"}),
    [](const auto& info) { return std::string(info.param.name); });

// A malformed escape or bytes that are not UTF-8 give no value instead of passing through, and
// lower-case hex is accepted. For example, 'a%2' has only one hex digit after '%', so it fails. An
// empty input gives an empty string, not a missing one.
TEST(PercentDecoding, IsStrict) {
    struct Case {
        const char* text;
        std::optional<QString> expected;
    } cases[] = {
        {"plain", QStringLiteral("plain")},
        {"a%20b", QStringLiteral("a b")},
        {"%C3%A9", QStringLiteral("é")},
        {"%e2%82%ac", QStringLiteral("€")},
        {"100%", std::nullopt},
        {"a%2", std::nullopt},
        {"a%zz", std::nullopt},
        {"%FF", std::nullopt}, // not UTF-8
        {"%C3", std::nullopt}, // truncated sequence
        {"", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = platform::removingPercentEncoding(QString::fromUtf8(c.text));
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.expected);
        }
    }
}

TEST(UrlParts, ComponentsAndExtensions) {
    const Url url = Url::fileURLWithPath(QStringLiteral("/data/in box/report one.pdf"));
    EXPECT_EQ(url.lastPathComponent(), QStringLiteral("report one.pdf"));
    // The text variant works on the encoded string, so the blank stays %20.
    EXPECT_EQ(platform::lastPathComponentOfText(url.absoluteString()), QStringLiteral("report%20one.pdf"));
    // Removing the last component keeps the trailing slash.
    EXPECT_EQ(url.deletingLastPathComponent().path(), QStringLiteral("/data/in box/"));
    EXPECT_EQ(
        url.deletingLastPathComponent().appendingPathComponent(QStringLiteral("Dralven-x y.pdf")).path(),
        QStringLiteral("/data/in box/Dralven-x y.pdf"));
    EXPECT_EQ(platform::pathExtensionOfText(QStringLiteral("file:///a/report.PDF")), QStringLiteral("PDF"));
    EXPECT_EQ(platform::pathExtensionOfText(QStringLiteral("file:///a/report.pdfx")), QStringLiteral("pdfx"));
    // A dot in a directory name is not taken as an extension.
    EXPECT_EQ(platform::pathExtensionOfText(QStringLiteral("file:///a.b/report")), QString());
    // Even an empty path maps back to a non-empty path.
    EXPECT_EQ(platform::urlToPath(Url::fileURLWithPath(QString())).isEmpty(), false);
    EXPECT_FALSE(Url::fromString(QStringLiteral("")).has_value());
    // A blank in the host makes fromString fail.
    EXPECT_FALSE(Url::fromString(QStringLiteral("http://exa mple.com/")).has_value());
    EXPECT_TRUE(Url::fromString(QStringLiteral("https://example.com/help")).has_value());
}

} // namespace
