#include "titleimage.h"

#include <QMouseEvent>

namespace botsift::ui {

TitleImage::TitleImage(QWidget* parent) : QLabel(parent) {
    setPixmap(QPixmap(QStringLiteral(":/botsift/banner.jpg")));
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setScaledContents(false);
    setCursor(Qt::PointingHandCursor);
}

void TitleImage::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
    }
}

}  // namespace botsift::ui
