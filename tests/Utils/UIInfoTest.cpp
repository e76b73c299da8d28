/*
 * Tests how UIInfo reads the theme file DralvenUI.plist from the main bundle. Each top-level key
 * becomes a MyUI record, and which sub-keys it reads depends on words in the key: "color", "font",
 * "button", "gradual". Parameterised tests build a PlistValue tree, write it into a TempBundle in
 * XML or binary form, make that bundle the main one, then query AllUIs, nsMyUI, nsColor,
 * nsFontColor, nsGradualColor and nsFont. TearDown restores the built bundle afterwards. Separate
 * tests cover unreadable theme files and the theme shipped with the app.
 */
#include "Utils/UIInfo.h"

#include "TestSupport.h"
#include "platform/Bundle.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <gtest/gtest.h>

namespace platform {
// Declared in platform so that gtest finds it by argument-dependent lookup when printing
// PlistFormat parameters.
static void PrintTo(PlistFormat format, std::ostream* os) {
    *os << (format == PlistFormat::Xml ? "XML" : "binary");
}
} // namespace platform

using platform::PlistFormat;
using platform::PlistValue;

using testsupport::expectColor;

namespace {

// Short builders, so the cases below read as data.
PlistValue integer(std::int64_t v) {
    return PlistValue::integer(v);
}
PlistValue real(double v) {
    return PlistValue::real(v);
}
PlistValue text(const char* v) {
    return PlistValue::string(QString::fromUtf8(v));
}

// Sets the pairs in the order given.
PlistValue dict(std::initializer_list<std::pair<const char*, PlistValue>> entries) {
    PlistValue d = PlistValue::dictionary();
    for (const auto& [key, value] : entries)
        d.set(QString::fromUtf8(key), value);
    return d;
}

// One gradient stop as a dictionary of four integer components.
PlistValue stop(std::int64_t r, std::int64_t g, std::int64_t b, std::int64_t a) {
    return dict({{"red", integer(r)}, {"green", integer(g)}, {"blue", integer(b)}, {"alpha", integer(a)}});
}

// Every sub-key the reader knows, so each test shows which ones a key actually reads.
PlistValue everything() {
    // Every value is distinct, so a record shows where each field came from: colour 10, 20, 30,
    // 0.5; font DejaVu Sans, 13.5, weight 700; button 1, 2, 3, 0.25; one stop 4, 5, 6, 1.
    return dict({{"red", integer(10)},
                 {"green", integer(20)},
                 {"blue", integer(30)},
                 {"alpha", real(0.5)},
                 {"name", text("DejaVu Sans")},
                 {"size", real(13.5)},
                 {"weight", integer(700)},
                 {"bred", integer(1)},
                 {"bgreen", integer(2)},
                 {"bblue", integer(3)},
                 {"balpha", real(0.25)},
                 {"colors", PlistValue::array({stop(4, 5, 6, 1)})}});
}

// The arguments follow MyUI's constructor: name, size, weight, colour rgba, button rgba, then the
// stops.
MyUI record(const char* name, double size, std::int64_t weight, double r, double g, double b, double a,
            double br, double bg, double bb, double ba, std::vector<MyUI::Stop> stops = {}) {
    return MyUI(QString::fromUtf8(name), size, weight, r, g, b, a, br, bg, bb, ba, std::move(stops));
}

// Compares field by field, so a failure names the field. Reals use EXPECT_DOUBLE_EQ, which
// tolerates rounding in the last few bits.
void expectRecord(const MyUI& actual, const MyUI& expected) {
    EXPECT_EQ(actual.name, expected.name);
    EXPECT_DOUBLE_EQ(actual.size, expected.size);
    EXPECT_EQ(actual.weight, expected.weight);
    EXPECT_DOUBLE_EQ(actual.red, expected.red);
    EXPECT_DOUBLE_EQ(actual.green, expected.green);
    EXPECT_DOUBLE_EQ(actual.blue, expected.blue);
    EXPECT_DOUBLE_EQ(actual.alpha, expected.alpha);
    EXPECT_DOUBLE_EQ(actual.bred, expected.bred);
    EXPECT_DOUBLE_EQ(actual.bgreen, expected.bgreen);
    EXPECT_DOUBLE_EQ(actual.bblue, expected.bblue);
    EXPECT_DOUBLE_EQ(actual.balpha, expected.balpha);
    EXPECT_EQ(actual.gradual, expected.gradual);
}

struct RecordCase {
    const char* key;
    PlistValue entry;
    MyUI expected;
};

// Each key's expected record, given as the raw values the reader keeps.
std::vector<RecordCase> recordCases() {
    const MyUI defaults;
    // Records keep components as written, for example 10, 20, 30 or 255; division by 255 happens
    // only in nsColor and nsGradualColor. A key reads only the parts its name selects, and the
    // rest of the record keeps the values shown here, such as "Arial", 12, 12.
    return {
        // "font" and "button": colour, font and button fields, no stops.
        {"sortby_button_font", everything(),
         record("DejaVu Sans", 13.5, 700, 10, 20, 30, 0.5, 1, 2, 3, 0.25)},
        // "btn" is not "button": the colour only.
        {"configure_save_btn_border_color", everything(),
         record("Arial", 12, 12, 10, 20, 30, 0.5, 0, 0, 0, 0)},
        // Case matters: "Color" is not "color", so nothing is read.
        {"middle_Color", everything(), defaults},
        {"bg_gradual", everything(), record("Arial", 12, 12, 0, 0, 0, 1, 0, 0, 0, 0, {{4, 5, 6, 1}})},
        // A font entry without a name, size or weight.
        {"top_title_font", dict({{"red", integer(1)}}),
         record("Times-Roman", 12, 12, 1, 0, 0, 1, 0, 0, 0, 0)},
        // A colour without "alpha" is opaque.
        {"middle_color", dict({{"red", integer(51)}, {"green", integer(102)}, {"blue", integer(153)}}),
         record("Arial", 12, 12, 51, 102, 153, 1, 0, 0, 0, 0)},
        // Whole numbers may be written as reals without a fraction; "alpha" may be an integer.
        {"whole_reals_color", dict({{"red", real(7)}, {"green", real(255)}, {"alpha", integer(0)}}),
         record("Arial", 12, 12, 7, 255, 0, 0, 0, 0, 0, 0)},
        // Values of the wrong kind keep the defaults of an empty record.
        {"wrong_kinds_button_font",
         dict({{"red", text("12")},
               {"green", real(12.5)},
               {"blue", PlistValue::boolean(true)},
               {"alpha", text("half")},
               {"name", integer(42)},
               {"size", text("big")},
               {"weight", real(3.5)},
               {"bred", real(0.5)},
               {"balpha", text("x")}}),
         defaults},
        // Stops: file order, missing "alpha" is transparent, 255 is not scaled, non-dictionaries skipped,
        // wrong kinds inside a stop read as 0.
        {"strip_gradual",
         dict({{"colors", PlistValue::array(
                              {stop(255, 128, 0, 1),
                               dict({{"red", integer(10)}, {"green", integer(20)}, {"blue", integer(30)}}),
                               text("not a stop"), integer(5), stop(1, 2, 3, 255),
                               dict({{"red", text("9")}, {"green", real(1.5)}, {"blue", real(8)}})})}}),
         record("Arial", 12, 12, 0, 0, 0, 1, 0, 0, 0, 0,
                {{255, 128, 0, 1}, {10, 20, 30, 0}, {1, 2, 3, 255}, {0, 0, 8, 0}})},
        {"no_colors_gradual", dict({}), defaults},
        {"colors_not_a_list_gradual", dict({{"colors", stop(1, 2, 3, 1)}}), defaults},
        // An entry that is no dictionary gives an empty record.
        {"not_a_dictionary_font", text("DejaVu Sans"), defaults},
        {"array_entry_color", PlistValue::array({integer(1)}), defaults},
    };
}

// Parameterised by plist format, so every reading rule is checked for both XML and binary files.
class ThemeFormat : public ::testing::TestWithParam<PlistFormat> {
  protected:
    // Restores the built bundle as the main one, so later tests, including ShippedTheme, read the
    // shipped file again.
    void TearDown() override { platform::Bundle::setMainBundlePath(testsupport::builtBundlePath()); }

    // Writes root in the parameter's format and makes the temporary bundle the main one. A second
    // call replaces the file.
    void writeTheme(const PlistValue& root) {
        bundle_.writePlistResource(QStringLiteral("DralvenUI.plist"), root, GetParam());
        bundle_.makeMain();
    }

    testsupport::TempBundle bundle_;
};

// All cases share one theme, so the reader must keep their keys apart.
TEST_P(ThemeFormat, ReadsTheSubKeysThatTheKeyNames) {
    const auto cases = recordCases();
    PlistValue root = PlistValue::dictionary();
    for (const auto& c : cases)
        root.set(QString::fromUtf8(c.key), c.entry);
    writeTheme(root);

    const auto all = UIInfo::AllUIs();
    // One record per key, even for entries that are not dictionaries.
    EXPECT_EQ(all.size(), qsizetype(cases.size()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const QString key = QString::fromUtf8(c.key);
        ASSERT_TRUE(all.contains(key));
        expectRecord(all.value(key), c.expected);
        // nsMyUI must agree with AllUIs for the same key.
        expectRecord(UIInfo::nsMyUI(key), c.expected);
    }
}

TEST_P(ThemeFormat, ColoursDivideComponentsAndKeepOpacity) {
    writeTheme(dict(
        {{"middle_color",
          dict(
              {{"red", integer(51)}, {"green", integer(102)}, {"blue", integer(255)}, {"alpha", real(0.4)}})},
         {"no_alpha_color", dict({{"red", integer(255)}})},
         {"title_font", dict({{"green", integer(255)}, {"alpha", integer(1)}, {"name", text("x")}})},
         {"plain_key", everything()},
         {"only_button", dict({{"bred", integer(255)}, {"balpha", integer(1)}})}}));

    struct ColourCase {
        const char* key;
        double r, g, b, a;
    } cases[] = {
        {"middle_color", 0.2, 0.4, 1, 0.4}, {"no_alpha_color", 1, 0, 0, 1}, {"title_font", 0, 1, 0, 1},
        {"plain_key", 0, 0, 0, 1},   // neither "color" nor "font": opaque black
        {"only_button", 0, 0, 0, 1}, // the button fields never enter the colour
        {"missing_color", 0, 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const QString key = QString::fromUtf8(c.key);
        expectColor(UIInfo::nsColor(key), c.r, c.g, c.b, c.a);
        // For every key here, including missing ones, the font colour equals the plain colour.
        EXPECT_EQ(UIInfo::nsFontColor(key), UIInfo::nsColor(key));
    }
}

// Four entries give three colours, because the text entry is skipped and file order is kept.
TEST_P(ThemeFormat, GradientColoursFollowTheStops) {
    writeTheme(dict({{"strip_gradual",
                      dict({{"colors", PlistValue::array({stop(255, 128, 0, 1), text("skip me"),
                                                          dict({{"red", integer(0)}, {"blue", integer(255)}}),
                                                          stop(0, 255, 0, 255)})}})},
                     {"empty_gradual", dict({})}}));

    const auto colors = UIInfo::nsGradualColor(QStringLiteral("strip_gradual"));
    ASSERT_EQ(colors.size(), 3);
    // 128/255 is about 0.502.
    expectColor(colors[0], 1, 128 / 255.0, 0, 1);
    expectColor(colors[1], 0, 0, 1, 0); // no "alpha": transparent
    expectColor(colors[2], 0, 1, 0, 1); // 255 is not divided, so fully opaque, and still a valid colour
    EXPECT_TRUE(UIInfo::nsGradualColor(QStringLiteral("empty_gradual")).isEmpty());
    EXPECT_TRUE(UIInfo::nsGradualColor(QStringLiteral("missing_gradual")).isEmpty());
}

// Covers a known family, a family that is not installed, and a key that is absent from the file.
TEST_P(ThemeFormat, FontsFallBackToTheDefaultFamily) {
    writeTheme(dict({{"known_font", dict({{"name", text("DejaVu Sans")}, {"size", real(13.5)}})},
                     {"unknown_font", dict({{"name", text("No Such Family Zq")}, {"size", integer(17)}})},
                     {"nameless_font", dict({{"size", integer(9)}})}}));
    // A precondition on the test machine: the known family must be installed.
    ASSERT_TRUE(QFontDatabase::hasFamily(QStringLiteral("DejaVu Sans")));
    // The application's default family is what an unknown name falls back to.
    const QString fallback = QGuiApplication::font().family();

    struct FontCase {
        const char* key;
        QString family;
        double size;
    } cases[] = {
        {"known_font", QStringLiteral("DejaVu Sans"), 13.5},
        {"unknown_font", fallback, 17},
        {"missing_font",
         QFontDatabase::hasFamily(QStringLiteral("Arial")) ? QStringLiteral("Arial") : fallback, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const QFont font = UIInfo::nsFont(QString::fromUtf8(c.key));
        EXPECT_EQ(font.family(), c.family);
        EXPECT_DOUBLE_EQ(font.pointSizeF(), c.size);
    }
    // "Times-Roman" is what a nameless entry asks for; whatever the platform makes of it, a font comes back.
    EXPECT_DOUBLE_EQ(UIInfo::nsFont(QStringLiteral("nameless_font")).pointSizeF(), 9);
}

// The second lookup must see the rewritten file, so results are not cached between lookups.
TEST_P(ThemeFormat, EveryLookupReadsTheFileAgain) {
    writeTheme(dict({{"middle_color", dict({{"red", integer(255)}})}}));
    expectColor(UIInfo::nsColor(QStringLiteral("middle_color")), 1, 0, 0, 1);
    writeTheme(dict({{"middle_color", dict({{"blue", integer(255)}})}}));
    expectColor(UIInfo::nsColor(QStringLiteral("middle_color")), 0, 0, 1, 1);
}

// colorModel() returns a modifiable reference that starts as "Light". Changing it to "Dark" must
// leave records and gradients unchanged. It is set back at the end, so later tests start from
// "Light".
TEST_P(ThemeFormat, ColorModelChangesNoLookup) {
    writeTheme(dict({{"sortby_button_font", everything()}, {"bg_gradual", everything()}}));
    EXPECT_EQ(UIInfo::colorModel(), QStringLiteral("Light"));
    const MyUI before = UIInfo::nsMyUI(QStringLiteral("sortby_button_font"));
    const auto gradientBefore = UIInfo::nsGradualColor(QStringLiteral("bg_gradual"));

    UIInfo::colorModel() = QStringLiteral("Dark");
    expectRecord(UIInfo::nsMyUI(QStringLiteral("sortby_button_font")), before);
    EXPECT_EQ(UIInfo::nsGradualColor(QStringLiteral("bg_gradual")), gradientBefore);
    EXPECT_EQ(UIInfo::colorModel(), QStringLiteral("Dark"));
    UIInfo::colorModel() = QStringLiteral("Light");
}

// Names each instance "Xml" or "Binary".
INSTANTIATE_TEST_SUITE_P(Formats, ThemeFormat, ::testing::Values(PlistFormat::Xml, PlistFormat::Binary),
                         [](const auto& info) { return info.param == PlistFormat::Xml ? "Xml" : "Binary"; });

// A theme that cannot be read still answers every lookup with the defaults.
TEST(ThemeMissing, LookupsFallBackWithoutAFile) {
    // Each case leaves the theme unreadable in a different way: no file, broken XML, zero bytes,
    // or a valid plist whose root is not a dictionary.
    struct BrokenCase {
        const char* name;
        std::function<void(const testsupport::TempBundle&)> write;
    } cases[] = {
        {"no file", [](const testsupport::TempBundle&) {}},
        {"garbage",
         [](const auto& b) { b.writeResource(QStringLiteral("DralvenUI.plist"), "<plist><dict><key>"); }},
        {"empty", [](const auto& b) { b.writeResource(QStringLiteral("DralvenUI.plist"), QByteArray()); }},
        {"root is a list",
         [](const auto& b) {
             b.writePlistResource(QStringLiteral("DralvenUI.plist"), PlistValue::array({everything()}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh bundle per case, so one case's file never leaks into the next.
        testsupport::TempBundle bundle;
        c.write(bundle);
        bundle.makeMain();
        // Lookups fall back to defaults: an empty map, opaque black, no stops, and a font with a
        // positive size.
        EXPECT_TRUE(UIInfo::AllUIs().isEmpty());
        expectRecord(UIInfo::nsMyUI(QStringLiteral("top_title_font")), MyUI());
        expectColor(UIInfo::nsColor(QStringLiteral("middle_color")), 0, 0, 0, 1);
        EXPECT_TRUE(UIInfo::nsGradualColor(QStringLiteral("bg_gradual")).isEmpty());
        EXPECT_GT(UIInfo::nsFont(QStringLiteral("top_title_font")).pointSizeF(), 0);
    }
    // No fixture restores the bundle here, so this test resets it itself.
    platform::Bundle::setMainBundlePath(testsupport::builtBundlePath());
}

// The theme the app ships: every key the windows ask for, in a form the reader takes whole.
TEST(ShippedTheme, HoldsEveryKeyInItsForm) {
    // Set explicitly, so the test does not depend on which bundle an earlier test left as the main
    // one.
    platform::Bundle::setMainBundlePath(testsupport::builtBundlePath());
    const auto all = UIInfo::AllUIs();
    const char* keys[] = {"bg_gradual",
                          "configure_top_view_gradual",
                          "configure_bg_view_color",
                          "configure_save_btn_border_color",
                          "middle_color",
                          "moretool_border_color",
                          "sortby_border_color",
                          "sortby_button_color",
                          "sortby_button_font",
                          "top_title_font",
                          "top_empty_title_font",
                          "filter_title_font",
                          "preview_font",
                          "more_toolkit_font",
                          "middle_info_font",
                          "middle_reduced_font",
                          "middle_reduced_percent_font",
                          "middle_reduced_fail_font",
                          "middle_progress_desc_font",
                          "configure_info_font",
                          "configure_info_ok_font",
                          "output_path_title_font",
                          "category_title_select_font",
                          "category_title_unselect_font",
                          "category_size_text_select_font",
                          "category_size_text_unselect_font"};
    // An exact count, so the shipped theme holds no keys beyond this list.
    EXPECT_EQ(all.size(), qsizetype(std::size(keys)));
    // The raw file is read as well, because a value the reader returns might be a default rather
    // than one written in the file.
    const auto root = platform::readPlistFile(testsupport::builtBundlePath() +
                                              QStringLiteral("/Contents/Resources/DralvenUI.plist"));
    ASSERT_TRUE(root && root->isDictionary());
    for (const char* k : keys) {
        SCOPED_TRACE(k);
        const QString key = QString::fromUtf8(k);
        ASSERT_TRUE(all.contains(key));
        const PlistValue* entry = root->find(key);
        ASSERT_TRUE(entry && entry->isDictionary());
        // Gradient keys need at least two stops, and every stop's fourth component, its alpha,
        // must be exactly 1.
        if (key.endsWith(QLatin1String("_gradual"))) {
            const auto stops = all.value(key).gradual;
            EXPECT_GE(stops.size(), 2u);
            for (const auto& s : stops)
                EXPECT_EQ(s[3], 1);
            continue;
        }
        // Other entries must spell out all four components instead of relying on defaults, and
        // their alpha must be above zero so they are visible.
        const char* needed[] = {"red", "green", "blue", "alpha"};
        for (const char* sub : needed)
            EXPECT_TRUE(entry->find(QString::fromUtf8(sub))) << sub;
        EXPECT_GT(all.value(key).alpha, 0);
        // Font entries must also name a family and a size, and that family must be installed on
        // the test machine.
        if (key.endsWith(QLatin1String("_font"))) {
            EXPECT_TRUE(entry->find(QStringLiteral("name")) && entry->find(QStringLiteral("size")));
            EXPECT_TRUE(QFontDatabase::hasFamily(all.value(key).name)) << all.value(key).name.toStdString();
        }
    }
}

} // namespace
