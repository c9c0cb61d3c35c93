#pragma once

// The banner strip's browser: shows one web page from the maker's site, loaded in the
// background, and reports a failed navigation once. The page gets no context menu, no drops,
// no text selection and no scroll bars, and its script errors go nowhere.

#include <QUrl>
#include <QWidget>

class QWebEngineView;

namespace botsift::ui {

class BannerView : public QWidget {
    Q_OBJECT
public:
    explicit BannerView(QWidget* parent = nullptr);

    // Starts loading `url` and returns at once.
    void Navigate(const QUrl& url);

    // The browser, or null where it cannot run.
    QWebEngineView* webView() const { return m_view; }

    // The embedded browser cannot start in this process: as root its sandbox refuses to run,
    // and turning the sandbox off is not this program's decision.
    static bool BrowserCanRun();

signals:
    // The page could not be loaded: no connection, no such host, an HTTP status of 400 or
    // more, or a browser that cannot run.
    void NavigateError();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWebEngineView* m_view = nullptr;
};

}  // namespace botsift::ui
