#pragma once

#include <QComboBox>

namespace platform {

// A popup button: a combo box whose items carry tags and which draws itself as one rounded
// control (its layer as the background, the current title, a small chevron).
class PopUpButton : public QComboBox {
    Q_OBJECT

  public:
    explicit PopUpButton(QWidget* parent = nullptr);

    // Appends an item whose tag is `tag`.
    void addItemWithTag(const QString& title, int tag);
    // Gives the item at `index` the tag `tag` (items laid out in the window definitions).
    void setItemTag(int index, int tag);
    // The tag of the item at `index`: 0 when it was given none, -1 when there is no such item.
    int tagOfItem(int index) const;
    // The current item's tag; -1 when no item is selected.
    int selectedTag() const;
    // Selects the first item with that tag; false (selection unchanged) when none has it.
    bool selectItemWithTag(int tag);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace platform
