#include "View/PreviewPanel.h"

#include "View/MyQLPreviewView.h"

#include <QGuiApplication>
#include <QHideEvent>
#include <QLabel>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

PreviewPanel* PreviewPanel::shared() {
    static QPointer<PreviewPanel> panel;
    if (!panel)
        panel = new PreviewPanel();
    return panel;
}

PreviewPanel::PreviewPanel() : QWidget(nullptr, Qt::Window) {
    setObjectName(QStringLiteral("PreviewPanel"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("previewTitle"));
    title_->setAlignment(Qt::AlignCenter);
    title_->setMinimumHeight(34);
    title_->setStyleSheet(QStringLiteral("QLabel { background: #eef2f6; color: #334155; border-bottom: 1px "
                                         "solid #d5dde6; font-weight: 600; }"));
    layout->addWidget(title_);
    view_ = new MyQLPreviewView(this);
    layout->addWidget(view_, 1);
    // Escape closes the panel, as its close control does.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    resize(640, 800);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        resize(std::min(640, area.width() - 80), std::min(820, area.height() - 80));
    }
}

void PreviewPanel::setDataSource(PreviewPanelDataSource* dataSource) {
    disconnect(dataSourceGone_);
    dataSource_ = dataSource;
    if (auto* object = dynamic_cast<QObject*>(dataSource))
        dataSourceGone_ = connect(object, &QObject::destroyed, this, [this] { dataSource_ = nullptr; });
}

void PreviewPanel::reloadData() {
    current_ = platform::Url();
    if (dataSource_ && dataSource_->numberOfPreviewItems(this) > 0)
        current_ = dataSource_->previewPanel(this, 0);
    // The file URL of the empty path names the current folder: no item to put a name to. Told from
    // the URL alone; asking the file system could hang on an unreachable mount.
    const bool folder = current_ == platform::Url::fileURLWithPath(QString());
    const QString name = current_.isEmpty() || folder ? QString() : current_.lastPathComponent();
    title_->setText(name);
    setWindowTitle(name.isEmpty() ? QStringLiteral("Preview") : name);
    const std::optional<platform::Url> item =
        current_.isEmpty() ? std::nullopt : std::optional<platform::Url>(current_);
    // The same file shown again keeps its pages rather than flashing back to white ones.
    const bool same = item && view_->previewItem() == item && (view_->hasDocument() || view_->isOpening());
    if (!same)
        view_->setPreviewItem(item);
}

void PreviewPanel::makeKeyAndOrderFront() {
    reloadData();
    show();
    raise();
    activateWindow();
}

void PreviewPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Closed, not minimised: the file's bytes and pages go now, and the next Preview reads it anew.
    if (event->spontaneous())
        return;
    current_ = platform::Url();
    view_->setPreviewItem(std::nullopt);
}
