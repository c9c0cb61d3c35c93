#include <QApplication>
#include <QIcon>

#include "ufrmBotsift.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/botsift/botsift.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("botsift"));
    TfrmBotsift frmBotsift;
    frmBotsift.show();
    return app.exec();
}
