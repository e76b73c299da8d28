#include "Model/CateogryService.h"

#include "platform/Url.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

// A record as the drop intake makes it: title from the URL text, finder = list length.
CategoryInfoPtr intake(CateogryService& service, const QString& path, std::int64_t size) {
    const platform::Url url = platform::Url::fileURLWithPath(path);
    auto record =
        std::make_shared<CategoryInfo>(platform::lastPathComponentOfText(url.absoluteString()), size, url,
                                       static_cast<std::int64_t>(service.cates().size()), size, -1);
    service.append(record);
    return record;
}

TEST(CategoryInfo, TitleKeepsPercentEscapesOfTheFileName) {
    CateogryService service({});
    struct Case {
        const char* path;
        const char* title;
    } cases[] = {
        {"/tmp/my report.pdf", "my%20report.pdf"},
        {"/tmp/Überblick.pdf", "%C3%9Cberblick.pdf"},
        {"/tmp/plain.pdf", "plain.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(intake(service, QString::fromUtf8(c.path), 1)->title(), QString::fromUtf8(c.title));
    }
}

TEST(CateogryService, KeepsIntakeOrderFinderAndDuplicates) {
    CateogryService service({});
    const auto a = intake(service, QStringLiteral("/tmp/a.pdf"), 10);
    const auto b = intake(service, QStringLiteral("/tmp/a.pdf"), 10); // the same file again
    service.append(a);                                                // the same record again
    const auto c = intake(service, QStringLiteral("/tmp/c.pdf"), 30);
    ASSERT_EQ(service.cates().size(), 4u);
    EXPECT_EQ(service.cates()[0], a);
    EXPECT_EQ(service.cates()[1], b);
    EXPECT_EQ(service.cates()[2], a);
    EXPECT_EQ(service.cates()[3], c);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->finder(), 0);
    EXPECT_EQ(b->finder(), 1);
    EXPECT_EQ(c->finder(), 3);
    // Shared by reference: a change made through one entry shows through the other.
    service.cates()[2]->setAfterSize(5);
    EXPECT_EQ(a->afterSize(), 5);
}

TEST(CategoryInfo, OutputUrlCanBeSetOffTheMainThreadWhileRead) {
    CateogryService service({});
    const auto record = intake(service, QStringLiteral("/tmp/in.pdf"), 100);
    EXPECT_FALSE(record->afterURL().has_value());
    EXPECT_FALSE(record->images().has_value());
    const auto out = platform::Url::fileURLWithPath(QStringLiteral("/tmp/work/output0.pdf"));
    std::thread job([&] { record->setAfterURL(out); });
    // Reads race with the write; each must see none or the whole URL (run under tsan to see more).
    for (int i = 0; i < 1000; ++i) {
        const auto seen = record->afterURL();
        if (seen) {
            EXPECT_EQ(*seen, out);
        }
    }
    job.join();
    ASSERT_TRUE(record->afterURL().has_value());
    EXPECT_EQ(*record->afterURL(), out);
}

} // namespace
