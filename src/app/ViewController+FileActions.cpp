#include "app/ViewController.h"

#include "Model/SettingInfo.h"
#include "View/PreviewPanel.h"
#include "platform/FileManager.h"
#include "platform/Workspace.h"
#include "platform/widgets/Alert.h"

platform::Url ViewController::savedFileURL(const platform::Url& folder, const QString& name) {
    platform::Url candidate = folder.appendingPathComponent(QStringLiteral("Dralven-") + name);
    if (!platform::FileManager::itemExists(platform::urlToPath(candidate)))
        return candidate;
    for (std::int64_t i = 0;; ++i) {
        candidate = folder.appendingPathComponent(QStringLiteral("Dralven-%1-").arg(i) + name);
        if (!platform::FileManager::itemExists(platform::urlToPath(candidate)))
            return candidate;
    }
}

std::int64_t ViewController::numberOfPreviewItems(PreviewPanel*) const {
    return 1;
}

platform::Url ViewController::previewPanel(PreviewPanel*, std::int64_t) const {
    if (const CategoryInfoPtr record = currentRecord())
        return record->url();
    return platform::Url::fileURLWithPath(QString());
}

void ViewController::previewAction() {
    const std::int64_t count = categoryDD ? static_cast<std::int64_t>(categoryDD->filterFiles().size()) : -1;
    if (count <= current_row_)
        return;
    if (PreviewPanel* panel = PreviewPanel::shared()) {
        panel->setDelegate(this);
        panel->setDataSource(this);
        panel->makeKeyAndOrderFront();
    }
}

void ViewController::openAction() {
    const CategoryInfoPtr record = currentRecord();
    if (!record || isScanning)
        return;
    const auto afterURL = record->afterURL();
    if (!afterURL) {
        platform::runAlert(QStringLiteral("Cann't save compress pdf"));
        return;
    }
    const platform::Url destination =
        savedFileURL(record->url().deletingLastPathComponent(), record->url().lastPathComponent());
    if (!platform::FileManager::copyItem(afterURL->path(), destination.path())) {
        platform::runAlert(QStringLiteral("Cann't save compress pdf"));
        return;
    }
    if (!platform::Workspace::selectFile(handleURL(destination), QString()))
        platform::runAlert(QStringLiteral("Cann't open compress pdf"));
}

void ViewController::moreToolkitBtnAction() {
    const auto url = platform::Url::fromString(SettingInfo::valueOf(QStringLiteral("toolkit_link")));
    if (url)
        platform::Workspace::openURL(*url);
}
