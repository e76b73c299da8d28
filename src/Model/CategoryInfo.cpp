/*
 * Holds one history record, whose values the constructor moves in. Of its fields, only the URL of
 * the result is guarded: afterURL and setAfterURL each take afterURLMutex_, and the getter returns
 * a copy, so a read never overlaps a write.
 */
#include "Model/CategoryInfo.h"

CategoryInfo::CategoryInfo(QString title, std::int64_t size, platform::Url url, std::int64_t finder,
                           std::int64_t originalSize, std::int64_t afterSize, std::optional<QImage> images,
                           std::optional<platform::Url> afterURL)
    : title_(std::move(title)), size_(size), url_(std::move(url)), afterURL_(std::move(afterURL)),
      finder_(finder), originalSize_(originalSize), afterSize_(afterSize), images_(std::move(images)) {}

std::optional<platform::Url> CategoryInfo::afterURL() const {
    std::lock_guard lock(afterURLMutex_);
    return afterURL_;
}

void CategoryInfo::setAfterURL(std::optional<platform::Url> v) {
    std::lock_guard lock(afterURLMutex_);
    afterURL_ = std::move(v);
}
