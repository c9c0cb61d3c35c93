/*
 * Paints the banner unscaled, fills any extra width by stretching its last pixel column, and emits
 * clicked for a left click on the label.
 */
#include "titleimage.h"

#include <QMouseEvent>
#include <QPainter>

namespace botsift::ui {

TitleImage::TitleImage(QWidget* parent) : QLabel(parent) {
    setPixmap(QPixmap(QStringLiteral(":/botsift/banner.jpg")));
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setScaledContents(false);
    setCursor(Qt::PointingHandCursor);
}

void TitleImage::paintEvent(QPaintEvent*) {
    // The picture at its own size; a wider strip continues its right-hand edge.
    QPainter painter(this);
    const QPixmap picture = pixmap();
    painter.drawPixmap(0, 0, picture);
    // Pixmap sizes are in device pixels: 1666 at a ratio of 2 cover 833 units of the widget.
    const int shown = int(picture.width() / picture.devicePixelRatio());
    const int height = int(picture.height() / picture.devicePixelRatio());
    if (width() > shown && !picture.isNull()) {
        painter.drawPixmap(QRect(shown, 0, width() - shown, height), picture,
                           QRect(picture.width() - 1, 0, 1, picture.height()));
    }
}

void TitleImage::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // A press that is dragged off the label before release does not count.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
    }
}

}  // namespace botsift::ui
