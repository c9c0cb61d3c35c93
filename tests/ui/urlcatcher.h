#pragma once

// Takes the addresses the program asks the desktop to open (QDesktopServices::setUrlHandler).

#include <QList>
#include <QObject>
#include <QUrl>

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};
