#pragma once

#include "TestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace testsupport {

// One FUSE share for a whole table of cases: mounting one per case would cost more than the cases.
// skipped_ says why it could not be mounted; a case then runs its local half only.
template <typename Param> class TestWithOneShare : public ::testing::TestWithParam<Param> {
  protected:
    static void SetUpTestSuite() {
        root_ = std::make_unique<QTemporaryDir>();
        share_ = std::make_unique<FuseShare>(root_->filePath(QStringLiteral("share")));
        skipped_ = share_->mount();
    }
    static void TearDownTestSuite() {
        share_.reset();
        root_.reset();
    }
    static inline std::unique_ptr<QTemporaryDir> root_;
    static inline std::unique_ptr<FuseShare> share_;
    static inline QString skipped_;
};

} // namespace testsupport
