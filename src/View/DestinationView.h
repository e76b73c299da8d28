#pragma once

#include "View/TrackingArea.h"
#include "platform/Url.h"

#include <QFileDialog>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <vector>

class QMimeData;

class DestinationViewDelegate {
  public:
    virtual ~DestinationViewDelegate() = default;
    // A drop (exactly one URL) or the file panel closed with OK (its URLs); called on the main thread.
    virtual void processURL(const std::vector<platform::Url>& urls) = 0;
};

// The drop zone of the main window: takes the first file of a drop and hands it to its delegate,
// draws a highlight frame while a drag is over it, and, while canOpenPanel is set, opens a file
// panel on a click and shows the pointing hand over it.
class DestinationView : public QWidget {
    Q_OBJECT
  public:
    explicit DestinationView(QWidget* parent = nullptr);

    // Non-owning: the main window controller outlives its drop zone.
    DestinationViewDelegate* delegate() const { return delegate_; }
    void setDelegate(DestinationViewDelegate* delegate) { delegate_ = delegate; }

    static constexpr double lineWidth = 5.0;

    bool canChooseFile() const { return canChooseFile_; }
    void setCanChooseFile(bool can) { canChooseFile_ = can; }
    bool canCHooseFolder() const { return canCHooseFolder_; }
    void setCanCHooseFolder(bool can) { canCHooseFolder_ = can; }
    bool canOpenPanel() const { return canOpenPanel_; }
    void setCanOpenPanel(bool can) { canOpenPanel_ = can; }

    // The drag types taken: plain text and URL lists.
    QStringList acceptableTypes() const;
    void setup();
    // Drags that carry none of these MIME types are not offered to the view.
    void registerForDraggedTypes(const QStringList& types);
    QStringList registeredDraggedTypes() const { return draggedTypes_; }

    bool isReceivingDrag() const { return isReceivingDrag_; }
    // Every assignment repaints, also of the value held.
    void setIsReceivingDrag(bool receiving);

    // The drop itself: the local file paths of the drag's URL list; the first one goes to the
    // delegate. False (and the flag left alone) without a list, with an empty one, or when its
    // first entry is no local path.
    bool performDragOperation(const QMimeData* data);

    // The file panel opened by the last click, while it is open.
    QFileDialog* openPanel() const { return panel_; }

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    virtual void viewDidMoveToWindow();
    virtual void mouseEntered(QEvent* event);
    virtual void mouseExited(QEvent* event);

  private:
    bool offersRegisteredType(const QMimeData* data) const;
    void showFilePanel();

    DestinationViewDelegate* delegate_ = nullptr;
    bool canChooseFile_ = false;
    bool canCHooseFolder_ = true;
    bool canOpenPanel_ = true;
    bool isReceivingDrag_ = false;
    QStringList draggedTypes_;
    QPointer<QFileDialog> panel_;
    TrackingArea tracking_;
};
