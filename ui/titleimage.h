#pragma once

// The banner strip's built-in picture: drawn unscaled from its top-left corner, with the hand
// cursor, and clickable.

#include <QLabel>

namespace botsift::ui {

class TitleImage : public QLabel {
    Q_OBJECT
public:
    explicit TitleImage(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace botsift::ui
