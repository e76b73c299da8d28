#include "View/DestinationView.h"

#include "platform/widgets/Layer.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

DestinationView::DestinationView(QWidget* parent)
    : QWidget(parent),
      tracking_(this, {[this] { viewDidMoveToWindow(); }, [this](QEvent* e) { mouseEntered(e); },
                       [this](QEvent* e) { mouseExited(e); }}) {
    // Nothing of its own behind the main window's picture and texts: a layer with a clear background.
    setAutoFillBackground(false);
    platform::setWantsLayer(this, true);
    if (const auto layer = platform::layer(this))
        layer->backgroundColor = Qt::transparent;
    setFocusPolicy(Qt::ClickFocus);
}

QStringList DestinationView::acceptableTypes() const {
    return {QStringLiteral("text/plain"), QStringLiteral("text/uri-list")};
}

void DestinationView::setup() {
    registerForDraggedTypes(acceptableTypes());
}

void DestinationView::registerForDraggedTypes(const QStringList& types) {
    for (const QString& type : types)
        if (!draggedTypes_.contains(type))
            draggedTypes_.append(type);
    setAcceptDrops(true);
}

void DestinationView::setIsReceivingDrag(bool receiving) {
    isReceivingDrag_ = receiving;
    update();
}

bool DestinationView::offersRegisteredType(const QMimeData* data) const {
    if (!data)
        return false;
    for (const QString& type : draggedTypes_)
        if (data->hasFormat(type))
            return true;
    return false;
}

void DestinationView::dragEnterEvent(QDragEnterEvent* event) {
    if (!offersRegisteredType(event->mimeData())) {
        event->ignore();
        return;
    }
    // Whatever the drag carries, the copy operation is offered; the drop decides.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    setIsReceivingDrag(true);
}

void DestinationView::dragMoveEvent(QDragMoveEvent* event) {
    if (!offersRegisteredType(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void DestinationView::dragLeaveEvent(QDragLeaveEvent* event) {
    QWidget::dragLeaveEvent(event);
    setIsReceivingDrag(false);
}

void DestinationView::dropEvent(QDropEvent* event) {
    if (offersRegisteredType(event->mimeData()) && performDragOperation(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

bool DestinationView::performDragOperation(const QMimeData* data) {
    if (!data || !data->hasUrls())
        return false;
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return false;
    const QString path = urls.first().toLocalFile();
    if (path.isEmpty())
        return false;
    // The existence, kind and extension of the file are the delegate's business.
    if (delegate_)
        delegate_->processURL({platform::Url::fileURLWithPath(path)});
    setIsReceivingDrag(false);
    return true;
}

void DestinationView::paintEvent(QPaintEvent* /*event*/) {
    if (!isReceivingDrag_)
        return;
    QPainter painter(this);
    QPen pen(palette().color(QPalette::Highlight));
    pen.setWidthF(lineWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Centred on the bounds themselves, not inset: half the line lies outside and is clipped.
    painter.drawRect(QRectF(rect()));
}

bool DestinationView::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    tracking_.handle(event);
    return handled;
}

void DestinationView::viewDidMoveToWindow() {
    tracking_.addTrackingRect(rect(), true);
}

void DestinationView::mouseEntered(QEvent* /*event*/) {
    if (canOpenPanel_)
        setCursor(Qt::PointingHandCursor);
}

void DestinationView::mouseExited(QEvent* /*event*/) {
    setCursor(Qt::ArrowCursor);
}

void DestinationView::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    if (canOpenPanel_)
        showFilePanel();
}

void DestinationView::showFilePanel() {
    if (panel_)
        return;
    // A sheet on the view's window; a view in no shown window gets a parentless panel.
    QWidget* host = isVisible() ? window() : nullptr;
    auto* panel = new QFileDialog(host);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(host ? Qt::WindowModal : Qt::ApplicationModal);
    // The file URL of the empty path names the current folder.
    panel->setDirectory(QDir::currentPath());
    // One item; a Qt file dialog chooses either files or folders, files winning when both are allowed.
    if (canChooseFile_) {
        panel->setFileMode(QFileDialog::ExistingFile);
    } else {
        panel->setFileMode(QFileDialog::Directory);
        panel->setOption(QFileDialog::ShowDirsOnly, canCHooseFolder_);
    }
    panel_ = panel;
    connect(panel, &QFileDialog::finished, this, [this, panel](int result) {
        if (result != QDialog::Accepted || !delegate_)
            return;
        std::vector<platform::Url> urls;
        for (const QUrl& url : panel->selectedUrls())
            if (url.isLocalFile())
                urls.push_back(platform::Url::fileURLWithPath(url.toLocalFile()));
        delegate_->processURL(urls);
    });
    panel->open();
}
