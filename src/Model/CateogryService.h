#pragma once

#include "Model/CategoryInfo.h"

#include <QObject>
#include <vector>

// The in-memory history list, oldest record first. Lives on the main thread.
class CateogryService : public QObject {
  public:
    explicit CateogryService(std::vector<CategoryInfoPtr> cates, QObject* parent = nullptr);

    const std::vector<CategoryInfoPtr>& cates() const { return cates_; }
    std::vector<CategoryInfoPtr>& cates() { return cates_; }
    void setCates(std::vector<CategoryInfoPtr> v) { cates_ = std::move(v); }
    void append(CategoryInfoPtr cate);

  private:
    std::vector<CategoryInfoPtr> cates_;
};
