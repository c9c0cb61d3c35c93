#include <QApplication>

#include "ufrmBotsift.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    TfrmBotsift frmBotsift;
    frmBotsift.show();
    return app.exec();
}
