/*
 * Tests the property-list reader and writer. XML input must keep integers, reals, strings,
 * booleans and arrays as distinct kinds, and keep dictionary keys in file order. A tree written as
 * XML and as binary must read back with the same kinds and values. Empty, foreign, truncated or
 * header-only data, a missing path and a directory must all give no value. The tests share only
 * the XML prelude.
 */
#include "platform/Plist.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using platform::PlistValue;

namespace {

// Holds the declaration, DOCTYPE and opening plist tag. Each XML case appends its body and, unless
// it tests truncation, the closing tag.
const QByteArray xmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">";

TEST(Plist, KeepsValueKindsApart) {
    // The text "2" appears as an integer, a real and a string, so a reader that chose a kind from
    // the text alone would fail the kind checks below.
    const QByteArray xml = xmlHead + "<dict>"
                                     "<key>whole</key><integer>2</integer>"
                                     "<key>negative</key><integer>-5</integer>"
                                     "<key>realWhole</key><real>2</real>"
                                     "<key>real</key><real>0.25</real>"
                                     "<key>text</key><string>2</string>"
                                     "<key>yes</key><true/>"
                                     "<key>no</key><false/>"
                                     "<key>list</key><array><integer>1</integer><string>a</string></array>"
                                     "</dict></plist>";
    const auto root = platform::readPlistData(xml);
    ASSERT_TRUE(root);
    ASSERT_TRUE(root->isDictionary());
    struct Case {
        const char* key;
        PlistValue::Kind kind;
    } cases[] = {
        {"whole", PlistValue::Kind::Integer},  {"negative", PlistValue::Kind::Integer},
        {"realWhole", PlistValue::Kind::Real}, {"real", PlistValue::Kind::Real},
        {"text", PlistValue::Kind::String},    {"yes", PlistValue::Kind::Boolean},
        {"no", PlistValue::Kind::Boolean},     {"list", PlistValue::Kind::Array},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const PlistValue* v = root->find(QString::fromLatin1(c.key));
        ASSERT_TRUE(v);
        EXPECT_EQ(v->kind(), c.kind);
    }
    EXPECT_EQ(root->find(QStringLiteral("negative"))->toInteger(), -5);
    // realWhole has no fraction in its text yet must come back as a Real with value 2.0.
    EXPECT_EQ(root->find(QStringLiteral("realWhole"))->toReal(), 2.0);
    EXPECT_EQ(root->find(QStringLiteral("text"))->toString(), QStringLiteral("2"));
    EXPECT_TRUE(root->find(QStringLiteral("yes"))->toBool());
    EXPECT_FALSE(root->find(QStringLiteral("no"))->toBool());
    // File order is kept.
    EXPECT_EQ(root->toDictionary().front().first, QStringLiteral("whole"));
    EXPECT_EQ(root->toDictionary().back().first, QStringLiteral("list"));
}

TEST(Plist, XmlAndBinaryFilesReadBackTheSameTree) {
    PlistValue root;
    root.set(QStringLiteral("zeta"), PlistValue::integer(-42));
    root.set(QStringLiteral("alpha"), PlistValue::real(2.0));
    // The non-ASCII letters check that both encodings carry text beyond plain ASCII unchanged.
    root.set(QStringLiteral("name"), PlistValue::string(QStringLiteral("Überblick é")));
    root.set(QStringLiteral("flag"), PlistValue::boolean(true));
    // A nested dictionary checks that lookups work one level down after a round trip.
    root.set(QStringLiteral("nested"),
             PlistValue::dictionary({{QStringLiteral("k"), PlistValue::integer(1)}}));
    QTemporaryDir dir;
    for (const auto format : {platform::PlistFormat::Xml, platform::PlistFormat::Binary}) {
        SCOPED_TRACE(format == platform::PlistFormat::Xml ? "xml" : "binary");
        // Both formats use one path, so the binary write replaces the XML file and each read sees
        // only the format just written.
        const QString path = dir.filePath(QStringLiteral("t.plist"));
        ASSERT_TRUE(platform::writePlistFile(root, path, format));
        const auto back = platform::readPlistFile(path);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->find(QStringLiteral("zeta"))->kind(), PlistValue::Kind::Integer);
        EXPECT_EQ(back->find(QStringLiteral("zeta"))->toInteger(), -42);
        // alpha holds the whole value 2.0, so its kind shows whether a writer turned a whole real
        // into an integer.
        EXPECT_EQ(back->find(QStringLiteral("alpha"))->kind(), PlistValue::Kind::Real);
        EXPECT_EQ(back->find(QStringLiteral("name"))->toString(), QStringLiteral("Überblick é"));
        EXPECT_EQ(back->find(QStringLiteral("flag"))->kind(), PlistValue::Kind::Boolean);
        const PlistValue* nested = back->find(QStringLiteral("nested"));
        ASSERT_TRUE(nested);
        EXPECT_EQ(nested->find(QStringLiteral("k"))->toInteger(), 1);
    }
}

TEST(Plist, BadInputGivesNone) {
    const QByteArray cases[] = {
        QByteArray(), QByteArray("not a property list"),
        xmlHead + "<dict><key>a</key><string>b</string>", // truncated
        QByteArray("bplist00\x01\x02", 10),               // binary header, no body
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toStdString());
        EXPECT_FALSE(platform::readPlistData(c).has_value());
    }
    QTemporaryDir dir;
    EXPECT_FALSE(platform::readPlistFile(dir.filePath(QStringLiteral("missing.plist"))).has_value());
    // A directory exists but is not a plist file, and must give none just as a missing path does.
    EXPECT_FALSE(platform::readPlistFile(dir.path()).has_value());
}

} // namespace
