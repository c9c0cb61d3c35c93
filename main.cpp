/*
 * Starts the window program: the context attribute must precede the application object,
 * translations are installed before the window is built, and the window gets its place file before
 * it shows.
 */
#include <QApplication>
#include <QIcon>

#include "translations.h"
#include "ufrmBotsift.h"

int main(int argc, char* argv[]) {
    // The banner's browser shares the window's OpenGL contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    botsift::ui::InstallTranslations(app);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/botsift/botsift.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("botsift"));
    TfrmBotsift frmBotsift;
    frmBotsift.RememberPlaceIn(botsift::WindowPlacePath());
    frmBotsift.show();
    return app.exec();
}
