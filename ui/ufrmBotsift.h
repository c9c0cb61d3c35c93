#pragma once

#include <QWidget>

class TfrmBotsift : public QWidget {
    Q_OBJECT
public:
    explicit TfrmBotsift(QWidget* parent = nullptr);
};
