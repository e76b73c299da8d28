/*
 * Checks how SettingInfo answers lookups from a settings property list in the main bundle's
 * resources, in both XML and binary encodings. Each test installs a fresh temporary bundle as the
 * main one, writes the plist into it, then queries the static SettingInfo calls. String values
 * come back as stored. Any other value type, a missing key or an unreadable file returns the key
 * itself. The file is read again on every call, while the information keys are captured once per
 * process.
 */
#include "Model/SettingInfo.h"

#include "TestSupport.h"
#include "platform/Plist.h"

#include <QFile>
#include <gtest/gtest.h>

using platform::PlistFormat;
using platform::PlistValue;

namespace {

// Every bundle here keeps the default "Company" = "Dralven", so whichever test touches
// SettingInfo first fixes the same file name.
class SettingInfoTest : public ::testing::Test {
  protected:
    void SetUp() override { bundle_.makeMain(); }
    // Writes the plist under the fixed settings resource name into this test's bundle, replacing
    // any earlier copy, and uses XML unless a format is given.
    QString writeSettings(const PlistValue& root, PlistFormat format = PlistFormat::Xml) {
        return bundle_.writePlistResource(QStringLiteral("DralvenSetting.plist"), root, format);
    }
    testsupport::TempBundle bundle_;
};

// Holds one key per plist value kind: two non-empty strings, an empty string, an integer, a real,
// a boolean, an array and a dictionary, so only the first three are strings.
PlistValue sampleSettings() {
    PlistValue root;
    root.set(QStringLiteral("help_link"), PlistValue::string(QStringLiteral("https://example.org/help")));
    root.set(QStringLiteral("product_name"), PlistValue::string(QStringLiteral("Dralven PDF é")));
    root.set(QStringLiteral("home_link"), PlistValue::string(QString()));
    root.set(QStringLiteral("support_link"), PlistValue::integer(7));
    root.set(QStringLiteral("product_link"), PlistValue::real(2.5));
    root.set(QStringLiteral("feedback_link"), PlistValue::boolean(true));
    root.set(QStringLiteral("fackbook_link"), PlistValue::array({PlistValue::string(QStringLiteral("x"))}));
    root.set(QStringLiteral("toolkit_link"), PlistValue::dictionary());
    return root;
}

TEST_F(SettingInfoTest, ValueOfReadsStringsAndAnswersOtherKeysWithThemselves) {
    struct Case {
        const char* key;
        const char* expected;
    } cases[] = {
        {"help_link", "https://example.org/help"},
        {"product_name", "Dralven PDF é"},
        {"home_link", ""}, // the empty string is a value, not a missing key
        {"support_link", "support_link"},
        {"product_link", "product_link"},
        {"feedback_link", "feedback_link"},
        {"fackbook_link", "fackbook_link"},
        {"toolkit_link", "toolkit_link"},
        {"missing_link", "missing_link"},
    };
    // The same contents are written in each encoding in turn, so the expected answers must not
    // depend on the encoding.
    for (const auto format : {PlistFormat::Xml, PlistFormat::Binary}) {
        SCOPED_TRACE(format == PlistFormat::Xml ? "xml" : "binary");
        writeSettings(sampleSettings(), format);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.key);
            const QString value = SettingInfo::valueOf(QString::fromUtf8(c.key));
            EXPECT_EQ(value, QString::fromUtf8(c.expected));
        }
        // Only the string-valued keys count (help_link, product_name and home_link), giving 3; the
        // five keys of other types are left out.
        EXPECT_EQ(SettingInfo::AllSettings().size(), 3);
    }
}

// Three failing reads in sequence: no file at all, a truncated XML document, and a well-formed
// plist whose root is an array rather than a dictionary.
TEST_F(SettingInfoTest, MissingOrBrokenFileAnswersEveryKeyWithItself) {
    const QString help = QStringLiteral("help_link");
    EXPECT_EQ(SettingInfo::valueOf(help), help); // no file
    bundle_.writeResource(QStringLiteral("DralvenSetting.plist"), "<plist><dict><key>help_link");
    EXPECT_EQ(SettingInfo::valueOf(help), help);
    writeSettings(PlistValue::array({PlistValue::string(QStringLiteral("help_link"))}));
    EXPECT_EQ(SettingInfo::valueOf(help), help);
}

TEST_F(SettingInfoTest, ReadsTheFileAgainAtEveryCall) {
    PlistValue root;
    root.set(QStringLiteral("help_link"), PlistValue::string(QStringLiteral("first")));
    writeSettings(root);
    EXPECT_EQ(SettingInfo::valueOf(QStringLiteral("help_link")), QStringLiteral("first"));
    root.set(QStringLiteral("help_link"), PlistValue::string(QStringLiteral("second")));
    // Rewritten in the other encoding with a new value; getting "second" back shows no earlier
    // read is cached.
    writeSettings(root, PlistFormat::Binary);
    EXPECT_EQ(SettingInfo::valueOf(QStringLiteral("help_link")), QStringLiteral("second"));
    QFile::remove(bundle_.resources() + QStringLiteral("/DralvenSetting.plist"));
    EXPECT_EQ(SettingInfo::valueOf(QStringLiteral("help_link")), QStringLiteral("help_link"));
}

// This test runs in a fresh main bundle with the shared defaults, so the first use, in whichever
// test it happened, fixed the same values checked here.
TEST_F(SettingInfoTest, InformationKeysAreFixedAfterFirstUse) {
    EXPECT_EQ(SettingInfo::fileName(), QStringLiteral("Dralven"));
    EXPECT_EQ(SettingInfo::appName(), QStringLiteral("DralvenPDF"));

    // A main bundle with other information keys, holding settings under both possible names.
    PlistValue info;
    info.set(QStringLiteral("Company"), PlistValue::string(QStringLiteral("Other")));
    info.set(QStringLiteral("Name"), PlistValue::string(QStringLiteral("OtherApp")));
    testsupport::TempBundle other(info);
    PlistValue settings;
    settings.set(QStringLiteral("help_link"), PlistValue::string(QStringLiteral("from Dralven")));
    other.writePlistResource(QStringLiteral("DralvenSetting.plist"), settings);
    settings.set(QStringLiteral("help_link"), PlistValue::string(QStringLiteral("from Other")));
    other.writePlistResource(QStringLiteral("OtherSetting.plist"), settings);
    // Both files are written before this bundle becomes main, so the lookup can choose between
    // them by file name alone.
    other.makeMain();

    EXPECT_EQ(SettingInfo::fileName(), QStringLiteral("Dralven"));
    EXPECT_EQ(SettingInfo::appName(), QStringLiteral("DralvenPDF"));
    // The file is looked up in the current main bundle, under the first name.
    EXPECT_EQ(SettingInfo::valueOf(QStringLiteral("help_link")), QStringLiteral("from Dralven"));
}

} // namespace
