#pragma once

#include "platform/Url.h"

#include <QPointer>
#include <QWidget>
#include <cstdint>

class MyQLPreviewView;
class QLabel;
class PreviewPanel;

// Supplies the panel's items: a count and the URL of each.
class PreviewPanelDataSource {
  public:
    virtual ~PreviewPanelDataSource() = default;
    virtual std::int64_t numberOfPreviewItems(PreviewPanel* panel) const = 0;
    virtual platform::Url previewPanel(PreviewPanel* panel, std::int64_t previewItemAt) const = 0;
};

// The process's one preview panel: a window that shows its data source's item, page by page.
class PreviewPanel : public QWidget {
    Q_OBJECT
  public:
    // The shared panel, created on first use.
    static PreviewPanel* shared();

    // A data source that is a QObject is forgotten when it is destroyed: the panel outlives windows.
    void setDataSource(PreviewPanelDataSource* dataSource);
    PreviewPanelDataSource* dataSource() const { return dataSource_; }
    void setDelegate(QObject* delegate) { delegate_ = delegate; }
    QObject* delegate() const { return delegate_; }

    // Asks the data source again and shows the first item in front, as the active window.
    void makeKeyAndOrderFront();
    void reloadData();
    // The item shown now.
    const platform::Url& currentItem() const { return current_; }
    MyQLPreviewView* previewView() const { return view_; }

  protected:
    void hideEvent(QHideEvent* event) override;

  private:
    PreviewPanel();
    PreviewPanelDataSource* dataSource_ = nullptr;
    QMetaObject::Connection dataSourceGone_;
    QPointer<QObject> delegate_;
    MyQLPreviewView* view_ = nullptr;
    QLabel* title_ = nullptr;
    platform::Url current_;
};
