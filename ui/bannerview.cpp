/*
 * Wraps a web engine view that is created on the first Navigate and reused by later ones. The
 * page's settings and script are put in place before the first load, so they hold from the first
 * page on. Failures from the load, the render process or a browser that cannot run all come out as
 * the one signal NavigateError.
 */
#include "bannerview.h"

#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace botsift::ui {
namespace {

// Script errors and console messages of the page are not the user's business.
class QuietPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                  const QString&) override {}
};

// Builds the script that turns text selection off by adding a style element. It runs once the
// document is ready, so there is an element to append to, and in subframes too. The application
// world keeps its variables apart from the page's own scripts while sharing the document.
QWebEngineScript NoSelectionScript() {
    QWebEngineScript script;
    script.setName(QStringLiteral("botsift-no-selection"));
    script.setInjectionPoint(QWebEngineScript::DocumentReady);
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setRunsOnSubFrames(true);
    script.setSourceCode(
        QStringLiteral("(function() {"
                       "  var style = document.createElement('style');"
                       "  style.textContent = '* { -webkit-user-select: none !important; "
                       "user-select: none !important; }';"
                       "  (document.head || document.documentElement).appendChild(style);"
                       "})();"));
    return script;
}

}  // namespace

bool BannerView::BrowserCanRun() {
#if defined(Q_OS_UNIX)
    // For root the answer is yes only if the environment already turns the sandbox off. The first
    // variable counts by being set, whatever its value.
    if (::geteuid() == 0) {
        return qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") ||
               qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS")
                   .contains(QStringLiteral("--no-sandbox"));
    }
#endif
    return true;
}

BannerView::BannerView(QWidget* parent) : QWidget(parent) {
    setAcceptDrops(false);
    setContextMenuPolicy(Qt::NoContextMenu);
}

void BannerView::Navigate(const QUrl& url) {
    if (!BrowserCanRun()) {
        // Reported from the event loop, as a failed load would be.
        QTimer::singleShot(0, this, &BannerView::NavigateError);
        return;
    }
    if (m_view == nullptr) {
        m_view = new QWebEngineView(this);
        m_view->setGeometry(rect());
        // Comes before the settings, script and page signal below, since those belong to the page
        // and would be lost with a later swap. The view is its parent and frees it.
        m_view->setPage(new QuietPage(m_view));
        m_view->setContextMenuPolicy(Qt::NoContextMenu);
        m_view->setAcceptDrops(false);
        QWebEngineSettings* settings = m_view->page()->settings();
        settings->setAttribute(QWebEngineSettings::ShowScrollBars, false);
        // A failed load leaves no browser error page in the strip; the owner hears of it by
        // signal.
        settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
        // Pictures, videos and sounds of the page load and play as the page wants.
        settings->setAttribute(QWebEngineSettings::AutoLoadImages, true);
        settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
        m_view->page()->scripts().insert(NoSelectionScript());
        connect(m_view, &QWebEngineView::loadFinished, this, [this](bool ok) {
            if (!ok) emit NavigateError();
        });
        connect(m_view->page(), &QWebEnginePage::renderProcessTerminated, this,
                [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                    // A render process that crashes or is killed counts as a failure, a normal
                    // exit doesn't.
                    if (status != QWebEnginePage::NormalTerminationStatus) emit NavigateError();
                });
        m_view->show();
    }
    m_view->load(url);
    // The view's inner widget exists once it has a page; it must refuse drops too.
    if (QWidget* inner = m_view->focusProxy()) inner->setAcceptDrops(false);
}

void BannerView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // No layout manages the browser, so its size is kept in step by hand. It is null until the
    // first Navigate that can run.
    if (m_view != nullptr) m_view->setGeometry(rect());
}

}  // namespace botsift::ui
