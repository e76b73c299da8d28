#pragma once

#include <QLayout>
#include <QList>

// A row of controls that keeps one line while they fit, and otherwise puts its last shown control on
// a line of its own below the others, centred. In one line it shares out the width as a horizontal
// box does: every control gets its preferred width, and the expanding ones share what is left. A
// word-wrapping label takes the width it is given and wraps; the one line is kept only while that
// makes it no taller than the two lines would be. The main window's size lines and result row use
// it: beside the open history pane at the smallest window, their texts would otherwise be cut.
class WrappingRowLayout : public QLayout {
  public:
    explicit WrappingRowLayout(QWidget* parent = nullptr);
    ~WrappingRowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

    // Whether the last shown control goes onto a line of its own when the row is `width` wide,
    // margins included.
    bool wrapsAt(int width) const;

  private:
    struct Placement {
        QList<QLayoutItem*> items;
        QList<QRect> rects; // in the contents, from (0, 0)
        int height = 0;
        bool wrapped = false;
    };
    Placement place(int contentsWidth) const;
    int horizontalMargins() const;
    int verticalMargins() const;

    QList<QLayoutItem*> items_;
};
