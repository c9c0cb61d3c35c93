/*
 * Cuts marked-up text into plain and link pieces, then paints and hit-tests them from the same
 * rectangles. setMarkup makes the pieces, Layout places them left to right on one line, and the
 * paint and mouse handlers read those places. A press only marks a link red; where the button is
 * released decides which link is followed. Layout has to run after a change of pieces or font, or
 * clicks would miss the drawn words.
 */
#include "linklabel.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

namespace botsift::ui {
namespace {

const QString kOpen = QStringLiteral("<link>");
const QString kClose = QStringLiteral("</link>");

}  // namespace

LinkLabel::LinkLabel(const QString& markup, QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_NoSystemBackground);
    setMarkup(markup);
}

// Links are numbered from 0 in order of appearance: plain "See ", link "here" and plain " now" get
// -1, 0 and -1. A closing mark with no link open stays in the text.
void LinkLabel::setMarkup(const QString& markup) {
    m_pieces.clear();
    int links = 0;
    qsizetype at = 0;
    while (at < markup.size()) {
        const qsizetype open = markup.indexOf(kOpen, at, Qt::CaseInsensitive);
        if (open < 0) {
            m_pieces.append(Piece{markup.mid(at), -1, {}});
            break;
        }
        if (open > at) m_pieces.append(Piece{markup.mid(at, open - at), -1, {}});
        const qsizetype textStart = open + kOpen.size();
        qsizetype close = markup.indexOf(kClose, textStart, Qt::CaseInsensitive);
        if (close < 0) close = markup.size();  // an unclosed link runs to the end
        m_pieces.append(Piece{markup.mid(textStart, close - textStart), links++, {}});
        // After an unclosed link this lies past the end, which ends the loop.
        at = close + kClose.size();
    }
    Layout();
}

QString LinkLabel::text() const {
    QString plain;
    for (const Piece& piece : m_pieces) plain += piece.text;
    return plain;
}

QColor LinkLabel::linkColor() const {
    return m_pressedLink >= 0 ? QColor(Qt::red) : QColor(Qt::blue);
}

void LinkLabel::Layout() {
    const QFontMetrics metrics(font());
    int x = 0;
    for (Piece& piece : m_pieces) {
        const int width = metrics.horizontalAdvance(piece.text);
        piece.rect = QRect(x, 0, width, metrics.height());
        x += width;
    }
    updateGeometry();
    update();
}

void LinkLabel::FitHeight() { resize(width(), QFontMetrics(font()).height()); }

QSize LinkLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(text()), metrics.height());
}

// Neighbouring pieces do not overlap, since a QRect ends one pixel before x + width, so at most
// one link matches.
int LinkLabel::LinkAt(const QPoint& point) const {
    for (const Piece& piece : m_pieces) {
        if (piece.link >= 0 && piece.rect.contains(point)) return piece.link;
    }
    return -1;
}

void LinkLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFontMetrics metrics(font());
    for (const Piece& piece : m_pieces) {
        QFont pieceFont = font();
        if (piece.link >= 0) {
            pieceFont.setUnderline(true);
            painter.setPen(piece.link == m_pressedLink ? QColor(Qt::red) : QColor(Qt::blue));
        } else {
            painter.setPen(palette().color(QPalette::WindowText));
        }
        painter.setFont(pieceFont);
        // drawText takes the baseline, so the ascent puts the text's top at 0, where the piece's
        // rectangle starts.
        painter.drawText(piece.rect.left(), metrics.ascent(), piece.text);
    }
}

void LinkLabel::mousePressEvent(QMouseEvent* event) {
    m_pressedLink = LinkAt(event->position().toPoint());
    update();
}

void LinkLabel::mouseMoveEvent(QMouseEvent* event) {
    setCursor(LinkAt(event->position().toPoint()) >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    // Cleared before the signal goes out, so a slot finds the label no longer pressed.
    m_pressedLink = -1;
    update();
    const int link = LinkAt(event->position().toPoint());
    if (link >= 0) ActivateLink(link);
}

void LinkLabel::ActivateLink(int linkNumber) {
    for (const Piece& piece : m_pieces) {
        if (piece.link == linkNumber) {
            emit linkClicked(linkNumber, piece.text, QString());
            return;
        }
    }
}

void LinkLabel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) Layout();
}

}  // namespace botsift::ui
