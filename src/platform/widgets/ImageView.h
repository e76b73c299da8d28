#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

namespace platform {

// An image view: shows a picture scaled down (never up past `maxUpscale`) to fit, centred, aspect kept;
// a named bundle image is drawn from its vector source at the view's size, so it stays sharp.
class ImageView : public QWidget {
    Q_OBJECT
  public:
    explicit ImageView(QWidget* parent = nullptr);

    // A picture; a null image shows nothing.
    void setImage(const QImage& image);
    const QImage& image() const { return image_; }
    // A named image of the main bundle (svg or png); an unknown name shows nothing.
    void setNamedImage(const QString& name);
    const QString& namedImage() const { return name_; }
    bool hasImage() const { return !image_.isNull() || !name_.isEmpty(); }
    // Stretch the named image to the whole view instead of fitting it.
    void setStretchesNamedImage(bool stretch);
    // A thin frame and shadow around a picture, as around a page.
    void setFramesPicture(bool frame);

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage image_;
    QString name_;
    bool stretch_ = false;
    bool frame_ = false;
};

} // namespace platform
