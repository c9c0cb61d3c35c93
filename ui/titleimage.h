#pragma once

// The banner strip's built-in picture: drawn unscaled from its top-left corner, its right-hand
// edge carried on across a wider strip, with the hand cursor, and clickable.

#include <QLabel>

namespace botsift::ui {

class TitleImage : public QLabel {
    Q_OBJECT
public:
    explicit TitleImage(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace botsift::ui
