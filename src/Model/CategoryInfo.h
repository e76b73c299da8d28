#pragma once

#include "platform/Url.h"

#include <QImage>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

// One history record: an accepted input file, its sizes, its output and its first-page picture.
// Records are shared by reference between the history list, the table and the Save As window.
class CategoryInfo {
  public:
    CategoryInfo(QString title, std::int64_t size, platform::Url url, std::int64_t finder,
                 std::int64_t originalSize, std::int64_t afterSize,
                 std::optional<QImage> images = std::nullopt,
                 std::optional<platform::Url> afterURL = std::nullopt);

    const QString& title() const { return title_; }

    std::int64_t size() const { return size_; }
    void setSize(std::int64_t v) { size_ = v; }
    const platform::Url& url() const { return url_; }
    void setUrl(platform::Url v) { url_ = std::move(v); }
    // Written by the compression job before the writer starts, so guarded.
    std::optional<platform::Url> afterURL() const;
    void setAfterURL(std::optional<platform::Url> v);
    std::int64_t finder() const { return finder_; }
    void setFinder(std::int64_t v) { finder_ = v; }
    std::int64_t originalSize() const { return originalSize_; }
    void setOriginalSize(std::int64_t v) { originalSize_ = v; }
    std::int64_t afterSize() const { return afterSize_; }
    void setAfterSize(std::int64_t v) { afterSize_ = v; }
    const std::optional<QImage>& images() const { return images_; }
    void setImages(std::optional<QImage> v) { images_ = std::move(v); }

  private:
    const QString title_;
    std::int64_t size_;
    platform::Url url_;
    mutable std::mutex afterURLMutex_;
    std::optional<platform::Url> afterURL_;
    std::int64_t finder_;
    std::int64_t originalSize_;
    std::int64_t afterSize_;
    std::optional<QImage> images_;
};

using CategoryInfoPtr = std::shared_ptr<CategoryInfo>;
