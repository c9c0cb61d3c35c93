/*
 * Shows the modal error and warning boxes and passes Qt strings through the core's std::string
 * functions for the title and error text. Each box is preceded by a NormalCursor that lives until
 * exec() has returned.
 */
#include "errorbox.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>

#include "botsift/app/windowtexts.h"
#include "botsift/ingest/loading.h"
#include "botsift/list/resultlist.h"

namespace botsift::ui {

QString ApplicationTitle() {
    const QString path = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
    // The qualified name reaches the core's function instead of this one.
    return QString::fromStdString(botsift::ApplicationTitle(path.toStdString()));
}

QString ErrorBoxText(const QString& message) {
    return QString::fromStdString(botsift::ErrorBoxText(message.toStdString()));
}

namespace {

// A box shown while a handler runs under the busy cursor shows the normal one.
class NormalCursor {
public:
    NormalCursor() {
        // Override cursors stack, so all must be popped before the normal one shows.
        while (QApplication::overrideCursor() != nullptr) {
            QApplication::restoreOverrideCursor();
            ++m_suspended;
        }
    }
    // Pushes back as many as were popped, so that restore calls still pending in the callers stay
    // matched.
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

}  // namespace botsift::ui
