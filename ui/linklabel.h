#pragma once

// A label whose markup may hold link text between <link> and </link>. Link text is drawn
// blue and underlined in the label's font, red while a mouse button is held down on it, with
// the hand cursor over it; the rest is drawn as plain text. The background is transparent and
// the height follows the text's.

#include <QString>
#include <QVector>
#include <QWidget>

namespace botsift::ui {

class LinkLabel : public QWidget {
    Q_OBJECT
public:
    explicit LinkLabel(const QString& markup, QWidget* parent = nullptr);

    void setMarkup(const QString& markup);
    // The plain text the markup shows.
    QString text() const;
    // The colour the link is drawn in now.
    QColor linkColor() const;
    // Makes the label as high as its text.
    void FitHeight();
    // Follows link number `linkNumber`, as a click on it does.
    void ActivateLink(int linkNumber);

    QSize sizeHint() const override;

signals:
    // A mouse button was released over link number `linkNumber` (from 0).
    void linkClicked(int linkNumber, const QString& linkText, const QString& linkParam);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Piece {
        QString text;
        int link = -1;  // link number, or -1 for plain text
        QRect rect;     // where it is drawn
    };

    void Layout();
    int LinkAt(const QPoint& point) const;

    QVector<Piece> m_pieces;
    int m_pressedLink = -1;
};

}  // namespace botsift::ui
