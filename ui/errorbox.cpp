#include "errorbox.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

#include "botsift/analysis.h"

namespace botsift::ui {

QString ApplicationTitle() {
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0) name.truncate(dot);
    if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString ErrorBoxText(const QString& message) {
    if (!message.isEmpty() && message.back() > QLatin1Char('.')) return message + QLatin1Char('.');
    return message;
}

namespace {

// A box shown while a handler runs under the busy cursor shows the normal one.
class NormalCursor {
public:
    NormalCursor() {
        while (QApplication::overrideCursor() != nullptr) {
            QApplication::restoreOverrideCursor();
            ++m_suspended;
        }
    }
    ~NormalCursor() {
        while (m_suspended-- > 0) QApplication::setOverrideCursor(Qt::WaitCursor);
    }

private:
    int m_suspended = 0;
};

}  // namespace

void ShowErrorBox(QWidget* parent, const QString& message) {
    const NormalCursor cursor;
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(), ErrorBoxText(message),
                    QMessageBox::Ok, parent);
    box.exec();
}

void ShowWarning(QWidget* parent, const QString& text) {
    const NormalCursor cursor;
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(kWarningCaption), text, QMessageBox::Ok,
                    parent);
    box.exec();
}

QString CurrentErrorMessage() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return QStringLiteral("Out of memory");
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

}  // namespace botsift::ui
