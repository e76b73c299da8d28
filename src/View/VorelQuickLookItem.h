#pragma once

#include "platform/Url.h"

#include <QString>
#include <optional>

// The item the preview panel shows: the file and, optionally, the title to show for it.
class VorelQuickLookItem {
  public:
    VorelQuickLookItem() = default;

    const std::optional<platform::Url>& previewItemURL() const { return previewItemURL_; }
    void setPreviewItemURL(std::optional<platform::Url> url) { previewItemURL_ = std::move(url); }
    // None lets the panel choose (the file's name).
    const std::optional<QString>& previewItemTitle() const { return previewItemTitle_; }
    void setPreviewItemTitle(std::optional<QString> title) { previewItemTitle_ = std::move(title); }

  private:
    std::optional<platform::Url> previewItemURL_;
    std::optional<QString> previewItemTitle_;
};
