#include "ufrmBotsift.h"

TfrmBotsift::TfrmBotsift(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("frmBotsift"));
    setWindowTitle(QStringLiteral("云雀坊-访客星图 V0.1"));
    setFixedSize(853, 574);
}
