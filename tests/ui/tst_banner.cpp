// The banner strip and the maker links, against a small HTTP server of the test's own on the
// loopback address. The home page is caught by a URL handler; no browser is opened.

#include <QApplication>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QtTest>

#include "bannerview.h"
#include "filenameedit.h"
#include "linklabel.h"
#include "loglistview.h"
#include "logtablemodel.h"
#include "titleimage.h"
#include "ufrmBotsift.h"
#include "urlcatcher.h"

using botsift::ui::BannerView;

namespace {

// Answers GET /ok/st/iis.html with a page, /404/... with 404 and /500/... with 500; /hang/...
// is never answered.
class TinyHttpServer : public QTcpServer {
public:
    // Listens on a port the system picks, since listen() gets none; Url() reads it back through
    // serverPort(), so test programs running side by side do not collide.
    TinyHttpServer() {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting connections, so all are
            // taken. Each socket is the context of its own handlers, which therefore end when it
            // is deleted after disconnecting.
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Answer(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        listen(QHostAddress::LocalHost);
    }

    // `kind` becomes the first part of the path, by which Answer() picks its reply: Url("404") is
    // asked for as "GET /404/st/iis.html".
    QUrl Url(const char* kind) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/%2/st/iis.html")
                        .arg(serverPort())
                        .arg(QLatin1String(kind)));
    }

    // Counts what Answer() was called for, the unanswered requests included. It is never reset, so
    // a test compares it with the value it had at its start.
    int requests = 0;

private:
    void Answer(QTcpSocket* socket) {
        const QByteArray request = socket->readAll();
        ++requests;
        // Neither answers nor closes the socket, so the page's load stays pending.
        if (request.startsWith("GET /hang/")) return;
        QByteArray status = "200 OK";
        QByteArray body =
            "<html><body style='margin:0;background:#123'>"
            "<p style='color:white'>banner</p></body></html>";
        if (request.startsWith("GET /404/")) {
            status = "404 Not Found";
            body = "<html><body>missing</body></html>";
        } else if (request.startsWith("GET /500/")) {
            status = "500 Internal Server Error";
            body = "<html><body>broken</body></html>";
        } else if (!request.startsWith("GET /ok/")) {
            // Anything else the browser asks for on its own, such as a site icon, gets an empty
            // 404.
            status = "404 Not Found";
            body = "";
        }
        socket->write("HTTP/1.1 " + status + "\r\nContent-Type: text/html\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // Closes only once the bytes written above have been sent, so the answer is not cut short.
        socket->disconnectFromHost();
    }
};

// A port on the loopback address that nothing listens on: a socket of ours holds it, bound but
// not listening (connections to it are refused), for as long as the tests run, so that nothing
// else can take it meanwhile.
quint16 ClosedPort() {
    // Made on the first call and kept, so each call returns the same port. Binding to port 0 lets
    // the system choose a free one.
    static QTcpSocket* const held = [] {
        auto* socket = new QTcpSocket;
        socket->bind(QHostAddress::LocalHost, 0);
        return socket;
    }();
    return held->localPort();
}

}  // namespace

class BannerTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds the slots by name: initTestCase runs before the tests, cleanupTestCase after
    // them, and a slot ending in _data fills the table for the test it is named after.
    void initTestCase();
    void cleanupTestCase();
    void pageShowsInTheStrip();
    void failedPageShowsThePicture_data();
    void failedPageShowsThePicture();
    void browserRefusesMenusDropsAndScrollBars();
    void pictureAndLinkOpenTheHomePage();
    void linkIsRedWhilePressed();
    void bannerNeverBlocksAnAnalysis();

private:
    // Finds a control by its object name and type. A missing one ends the program, so callers use
    // the result without a null check; QVERIFY would not do here, as it returns no value.
    template <class T>
    T* Control(TfrmBotsift& window, const char* name) {
        T* control = window.findChild<T*>(QString::fromLatin1(name));
        if (control == nullptr) qFatal("no control %s", name);
        return control;
    }

    TinyHttpServer m_server;
    UrlCatcher m_catcher;
};

// A check that fails here keeps the tests from running at all.
void BannerTest::initTestCase() {
    QVERIFY(m_server.isListening());
    QVERIFY2(BannerView::BrowserCanRun(),
             "the test runs the browser; as root it needs QTWEBENGINE_DISABLE_SANDBOX");
    // Qt calls the catcher's slot "open" by its name for these schemes. Both are registered, so
    // that neither kind of address gets out to a real browser.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_catcher, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_catcher, "open");
}

void BannerTest::cleanupTestCase() {
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

void BannerTest::pageShowsInTheStrip() {
    TfrmBotsift window(m_server.Url("ok"));
    auto* banner = Control<BannerView>(window, "EwbCore");
    auto* picture = Control<QWidget>(window, "imgTitle");
    QVERIFY(picture->isHidden());  // hidden at creation
    window.show();
    QVERIFY(banner->webView() != nullptr);
    // The load's end is reported through the event loop, which the test first enters in wait(), so
    // a spy made after show() still sees it.
    QSignalSpy finished(banner->webView(), &QWebEngineView::loadFinished);
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.first().first().toBool(), true);
    // Leaves time for a late switch to the picture, which the next check would then catch.
    QTest::qWait(200);
    QVERIFY(picture->isHidden());
    QCOMPARE(banner->geometry(), QRect(8, 44, 833, 80));
    QCOMPARE(banner->webView()->url(), m_server.Url("ok"));
}

// The two error pages have a body the browser could show, so only their status tells them from a
// good page; the closed port fails before there is any status.
void BannerTest::failedPageShowsThePicture_data() {
    QTest::addColumn<QUrl>("page");
    QTest::addRow("404") << m_server.Url("404");
    QTest::addRow("500") << m_server.Url("500");
    QTest::addRow("closed port") << QUrl(
        QStringLiteral("http://127.0.0.1:%1/st/iis.html").arg(ClosedPort()));
}

void BannerTest::failedPageShowsThePicture() {
    QFETCH(QUrl, page);
    const int before = m_server.requests;
    TfrmBotsift window(page);
    auto* banner = Control<BannerView>(window, "EwbCore");
    auto* picture = Control<botsift::ui::TitleImage>(window, "imgTitle");
    QVERIFY(banner->webView() != nullptr);
    // Made before show(), so that a load started by showing the window is counted too.
    QSignalSpy loads(banner->webView(), &QWebEngineView::loadStarted);
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(picture->isVisible(), 20000);
    // The banner stays in place with no height, and the picture takes the 833 by 80 strip it gave
    // up.
    QCOMPARE(banner->geometry(), QRect(8, 44, 833, 0));
    QCOMPARE(picture->geometry(), QRect(8, 44, 833, 80));
    QCOMPARE(picture->pixmap().size(), QSize(833, 80));
    QCOMPARE(picture->cursor().shape(), Qt::PointingHandCursor);
    // No retry: the one load the window started is the one that failed, and none follows it
    // once the events the failure posted have been handled.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(loads.count(), 1);
    // Leaves room for one request beside the page's own. With the closed port this server is not
    // asked for the page at all.
    QVERIFY(m_server.requests - before <= 2);
}

void BannerTest::browserRefusesMenusDropsAndScrollBars() {
    TfrmBotsift window(m_server.Url("ok"));
    window.show();
    QWebEngineView* view = Control<BannerView>(window, "EwbCore")->webView();
    QVERIFY(view != nullptr);
    QSignalSpy finished(view, &QWebEngineView::loadFinished);
    QVERIFY(finished.wait(20000));
    QCOMPARE(view->contextMenuPolicy(), Qt::NoContextMenu);
    QVERIFY(!view->page()->settings()->testAttribute(QWebEngineSettings::ShowScrollBars));
    QVERIFY(view->page()->settings()->testAttribute(QWebEngineSettings::AutoLoadImages));
    QVERIFY(!view->page()->settings()->testAttribute(QWebEngineSettings::PlaybackRequiresUserGesture));
    QVERIFY(!view->acceptDrops());

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/x.log"))});
    // Input goes to the view's focus proxy, an inner widget, when there is one, so the drag is
    // sent there. sendEvent() returns after delivery, so the event's answer can be read at once.
    QWidget* target = view->focusProxy() != nullptr ? view->focusProxy() : view;
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(!enter.isAccepted());

    // Text on the page cannot be selected.
    QVariant userSelect;
    bool done = false;
    // The result comes later through the event loop, hence the wait for `done`. The served page
    // sets no user-select itself, so "none" must come from the program.
    view->page()->runJavaScript(
        QStringLiteral("getComputedStyle(document.body).getPropertyValue('user-select')"),
        QWebEngineScript::ApplicationWorld, [&](const QVariant& result) {
            userSelect = result;
            done = true;
        });
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
    QCOMPARE(userSelect.toString(), QStringLiteral("none"));
}

void BannerTest::pictureAndLinkOpenTheHomePage() {
    TfrmBotsift window(m_server.Url("404"));
    window.show();
    auto* picture = Control<botsift::ui::TitleImage>(window, "imgTitle");
    QTRY_VERIFY_WITH_TIMEOUT(picture->isVisible(), 20000);
    // The catcher is shared by the tests and keeps what it caught; it is emptied before each click
    // so that the comparison sees that click alone.
    m_catcher.opened.clear();
    QTest::mouseClick(picture, Qt::LeftButton, {}, QPoint(100, 40));
    QCOMPARE(m_catcher.opened, QList<QUrl>{TfrmBotsift::HomePageAddress()});
    QCOMPARE(TfrmBotsift::HomePageAddress().scheme(), QStringLiteral("https"));

    auto* link = Control<botsift::ui::LinkLabel>(window, "JvLinkLabel1");
    QCOMPARE(link->text(), QStringLiteral("访问云雀坊"));
    m_catcher.opened.clear();
    // The link opens with the right button as well.
    QTest::mouseClick(link, Qt::RightButton, {}, QPoint(5, link->height() / 2));
    QCOMPARE(m_catcher.opened, QList<QUrl>{TfrmBotsift::HomePageAddress()});
    // Released beside the link text: nothing.
    m_catcher.opened.clear();
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(link->sizeHint().width() + 2, 2));
    QVERIFY(m_catcher.opened.isEmpty());
}

void BannerTest::linkIsRedWhilePressed() {
    botsift::ui::LinkLabel label(QStringLiteral("<link>访问云雀坊</link>"));
    // At its hinted size the label is just its text, so the point (3, 3) falls on the link.
    label.resize(label.sizeHint());
    QSignalSpy clicked(&label, &botsift::ui::LinkLabel::linkClicked);
    QCOMPARE(label.linkColor(), QColor(Qt::blue));
    QTest::mousePress(&label, Qt::LeftButton, {}, QPoint(3, 3));
    QCOMPARE(label.linkColor(), QColor(Qt::red));
    // Pressing only changes the colour; the signal comes with the release.
    QCOMPARE(clicked.count(), 0);
    QTest::mouseRelease(&label, Qt::LeftButton, {}, QPoint(3, 3));
    QCOMPARE(label.linkColor(), QColor(Qt::blue));
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(clicked.first().at(1).toString(), QStringLiteral("访问云雀坊"));
    QVERIFY(label.font().underline() == false);  // only the drawing of the link underlines
}

void BannerTest::bannerNeverBlocksAnAnalysis() {
    // This page is never answered, so the banner is still loading throughout the analysis.
    TfrmBotsift window(m_server.Url("hang"));
    window.show();
    window.findChild<botsift::ui::FileNameEdit*>(QStringLiteral("edtLogFile"))
        ->setText(QStringLiteral(BOTSIFT_TEST_DATA "/basic.log"));
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("btnAnalysis")),
                      Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return !window.Busy(); }, 10000));
    auto* list = window.findChild<botsift::ui::LogListView*>(QStringLiteral("lvwLogs"));
    QCOMPARE(list->logModel()->rowCount(), 7);
    QVERIFY(Control<QWidget>(window, "imgTitle")->isHidden());  // the page is still coming
}

int main(int argc, char** argv) {
    // Qt WebEngine needs this set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // Made after the application, which its server's sockets rely on, and destroyed before it.
    BannerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_banner.moc"
