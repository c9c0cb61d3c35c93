// The main window driven by its controls' names, on the offscreen platform.

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QBarCategoryAxis>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDateTime>
#include <QHostAddress>
#include <QUdpSocket>
#include <QDesktopServices>
#include <QAbstractFileIconProvider>
#include <QFileSystemModel>
#include <QToolTip>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QScrollBar>
#include <QtTest>
#include <functional>

#include "botsift/app/windowtexts.h"
#include "botsift/maker.h"
#include "../analysis/test_support.h"
#include "../analysis/window_cases.h"
#include "progresswindow.h"
#include "translations.h"
#include "errorbox.h"
#include "exportdialog.h"
#include "filenameedit.h"
#include "loglistview.h"
#include "logtablemodel.h"
#include "reportwindow.h"
#include "ufrmBotsift.h"

#include <QChart>
#include <QChartView>
#include <QLegend>
#include <QLineSeries>
#include <QValueAxis>
#include <QLegendMarker>
#include <QMenu>
#include <QTabBar>
#include <QTableWidget>
#include "urlcatcher.h"

using botsift::ui::FileNameEdit;
using botsift::ui::LogListView;
using botsift::ui::LogTableModel;

namespace {

// Runs the real main window through synthetic clicks, keys, drags and menu actions, and compares
// what its controls then show with expected values. Each test starts from a new window and an
// empty folder made by init() and dropped by cleanup(). Most tests write or pick a log, start a
// run through the controls, let Settle() wait until the window is no longer busy, then read the
// list's model, the status label or the report window. Dialogs block the code that opens them, so
// timers started beforehand read and close them from inside the dialogs' own event loops. The
// constant below is the folder of the sample logs, fixed when the program is built.
const QString kData = QStringLiteral(BOTSIFT_TEST_DATA);

// What WithMessageBoxes() saw. When several boxes open in a row, the texts are those of the last
// one, while the count covers them all. With no box the texts stay empty, so a test for silence
// checks that count is 0.
struct BoxSeen {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString button;  // the OK button's text
    int count = 0;
};

// The window Settle() watches. It is a plain pointer that owns nothing: init() sets it once the
// window exists and cleanup() clears it before the window is destroyed. Free functions such as
// WithModal() can wait through it without being members of the test class.
TfrmBotsift* g_window = nullptr;

// Until the window's run, and the boxes its outcome shows, are over.
void Settle() {
    // Polls while running the event loop, up to a minute. A null window counts as settled. QVERIFY
    // returns from the function it stands in, so a timeout marks the test as failed but the caller
    // goes on to its next line.
    QVERIFY(QTest::qWaitFor([] { return g_window == nullptr || !g_window->Busy(); }, 60000));
}

// Runs `action` and waits for the run it starts; `handle` gets each modal dialog of type T
// that opens meanwhile, and must close it.
template <class T>
void WithModal(const std::function<void()>& action, const std::function<void(T*)>& handle) {
    QTimer timer;
    // Short, so that a dialog is met soon after it opens. The handler is called again on each tick
    // that still finds a dialog of type T in front, which is why it has to close the dialog: a
    // handler that counts would otherwise count one dialog many times.
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) handle(dialog);
    });
    timer.start();
    // The timer already runs here because the action may not return until its dialog is closed.
    // The tick then comes from the dialog's own event loop, where the handler can close it and let
    // the action go on.
    action();
    // The action may return as soon as its run has started, with the boxes still to come, so the
    // timer keeps working through this wait and stops after it.
    Settle();
    timer.stop();
}

// Runs `action`; every message box it opens is read and closed with OK.
BoxSeen WithMessageBoxes(const std::function<void()>& action) {
    BoxSeen seen;
    WithModal<QMessageBox>(action, [&](QMessageBox* box) {
        // Everything is read before the click, while the box is surely still open. After the click
        // the next tick finds either no modal box or the next one, so two boxes in a row give a
        // count of 2.
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.button = box->button(QMessageBox::Ok)->text();
        ++seen.count;
        box->button(QMessageBox::Ok)->click();
    });
    return seen;
}

// Calls `check` before the application delivers each event, while it lives.
class BeforeEachEvent : public QObject {
public:
    // A filter on the application object sees the events of all objects in the main thread,
    // whatever window they go to. The check therefore runs very often and also inside itself, when
    // what it does sends events. It has to be cheap and guard itself against being entered again.
    explicit BeforeEachEvent(std::function<void()> check) : m_check(std::move(check)) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~BeforeEachEvent() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent*) override {
        m_check();
        // False lets the event go on to its receiver: the filter only watches.
        return false;
    }

private:
    // Held by value, but a lambda passed in usually refers to the test's locals, so the object has
    // to be destroyed before they are. The test that uses it puts it in a block of its own.
    std::function<void()> m_check;
};

// Builds the directive lines a log starts with. The rows a test adds must give their values in the
// order of `fields`, split by single spaces, and end in CRLF as these lines do. Header("date
// cs-uri-stem") is thus followed by rows such as "2024-03-05 /a".
QString Header(const QString& fields) {
    return QStringLiteral(
               "#Software: Microsoft Internet Information Services 10.0\r\n"
               "#Version: 1.0\r\n#Date: 2024-03-05 00:00:00\r\n#Fields: ") +
           fields + QStringLiteral("\r\n");
}

// Texts of the expected values' table, as the window shows them.
QStringList Texts(const std::vector<std::string>& texts) {
    // The expected values are kept as std::string in UTF-8, and fromStdString() decodes them, so
    // Chinese captions compare equal to the window's own texts.
    QStringList list;
    for (const std::string& text : texts) list << QString::fromStdString(text);
    return list;
}

}  // namespace

// The fixture and its tests. Qt Test runs the private slots one after the other, with init()
// before and cleanup() after each, and once per row where a slot has a partner ending in _data. No
// test can rely on rows, filters, sorting or files of an earlier one. The helpers below the slots
// are the usual way to the controls, so that tests name a control by its object name and not by
// its place.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void layoutMatchesTheDesign_data();
    void layoutMatchesTheDesign();
    void bannerCoversThePictureOrMakesWayForIt();
    void listHasItsColumns();
    void windowIsCentredOnTheDesktop();
    void windowOpensAtItsDesignSizeAndFocusStartsOnTheButton();
    void theListTakesTheRoomOfAResizedWindow_data();
    void theListTakesTheRoomOfAResizedWindow();
    void theWindowsPlaceIsRememberedBetweenRuns();
    void missingFileWarns_data();
    void missingFileWarns();
    void quotedPathsAndFoldersAreAnalysed();
    void unknownLogKeepsTheEarlierRows();
    void secondFileReplacesTheRows();
    void aLineThatIsNoRequestIsSkippedAndToldInTheStatus();
    void errorBoxText_data();
    void errorBoxText();
    void rowsAreRedUnlessTheStatusIs200();
    void headerClicksSort_data();
    void headerClicksSort();
    void firstRowIsSelectedAfterALoad();
    void selectionShowsOnlyWhileTheListHasFocus();
    void numberCanBeEditedInPlace();
    void ctrlCCopiesTheSelectedRowOrAll();
    void fileNameBoxCutsPastedTextAtALineBreak_data();
    void fileNameBoxCutsPastedTextAtALineBreak();
    void fileNameBoxTakesADroppedFile();
    void browseDialogCancelLeavesTheBox();
    void browseDialogFillsTheBoxUnquoted();
    void oneClickAnalysesWhileTheCompletionListIsOpen();
    void linkAndPictureAreSeenByScreenReaders();
    void cutCellsShowTheirWholeTextAsATooltip();
    void contextMenuFiltersKeepingNumbersAndSort();
    void aSortWithNoRowSelectedShowsTheTop();
    void menuKeyOpensTheMenuAtTheCurrentRow();
    void exportWritesTheShownRowsAsCsv();
    void failedExportShowsTheErrorBoxAndLeavesNoFile();
    void reportWindowShowsTheFiguresAndFollowsTheAnalysis();
    void reportWindowExportsItsTables();
    void theReportWindowClosesWithTheMainWindow();
    void appendedAndDroppedLogsGoAfterTheRows();
    void compressedLogsAreAnalysedAndAppended();
    void aLongAnalysisShowsProgressAndCanBeCancelled();
    void closingTheReportDuringItsRefreshCancelsIt();
    void fakeCrawlersAreMarkedFilteredAndReported();
    void enterInTheBoxAndReturnOnTheButtonAnalyse_data();
    void enterInTheBoxAndReturnOnTheButtonAnalyse();
    void enterInTheCompletionListOnlyPicks();
    void aCrawlerCheckShowsProgressAndCanBeCancelled();

private:
    template <class T>
    T* Control(const char* name) const {
        // Searches the whole tree of the window by type and object name, so a control is found
        // however deeply it is nested. A missing one ends the program with its name instead of
        // giving null, which lets the callers use the result without a check.
        T* control = m_window->findChild<T*>(QString::fromLatin1(name));
        if (control == nullptr) qFatal("no control %s", name);
        return control;
    }
    QString WriteLog(const QString& name, const QString& content) {
        // The name may contain a subfolder, but that has to exist already, since opening a file
        // makes no folders. A file of the same name is overwritten. The bytes are on disk when the
        // function returns, because the local QFile closes on the way out, so the path can be
        // analysed at once.
        const QString path = m_dir->filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
        file.write(content.toUtf8());
        return path;
    }
    BoxSeen Analyse(const QString& path) {
        // Sets the text directly, without key events, so the completion list stays out of the way.
        // By the time the result comes back the run is over, and a count of 0 means that no box
        // opened.
        Control<FileNameEdit>("edtLogFile")->setText(path);
        return WithMessageBoxes(
            [&] { QTest::mouseClick(Control<QPushButton>("btnAnalysis"), Qt::LeftButton); });
    }
    QString WriteLongLog(int requests);
    // Types the test folder and "/u_ex" into the focused file-name box, once the file system
    // (read in the background) lists the folder's `files`; the completion list it opens, or
    // null when it does not open.
    QAbstractItemView* OpenCompletionList(int files) {
        auto* box = Control<FileNameEdit>("edtLogFile");
        m_window->activateWindow();
        // Keyboard focus takes effect in an active window, and the completer shows its list for
        // the widget that has the focus.
        if (!QTest::qWaitForWindowActive(m_window.get())) return nullptr;
        box->lineEdit()->setFocus();
        QCompleter* completer = box->lineEdit()->completer();
        auto* model = qobject_cast<QFileSystemModel*>(completer->model());
        if (model == nullptr) return nullptr;
        const QString folder = QDir(m_dir->path()).absolutePath();
        // QFileSystemModel reads a folder lazily: its row count stays 0 until someone asks for its
        // entries, and they then arrive from a background thread.
        model->fetchMore(model->index(folder));
        // Waits for the exact number, so `files` must count everything the model lists in the
        // folder. Typing earlier could leave the completer with nothing to offer.
        if (!QTest::qWaitFor([&] { return model->rowCount(model->index(folder)) == files; }, 5000))
            return nullptr;
        // Typed key by key because a completer answers edits made by the user; setText() would
        // fill the box without opening the list.
        QTest::keyClicks(box->lineEdit(), folder + QStringLiteral("/u_ex"));
        QAbstractItemView* popup = completer->popup();
        return QTest::qWaitFor([&] { return popup->isVisible(); }, 5000) ? popup : nullptr;
    }
    // Fetched afresh from the view at each call, so no test keeps a model pointer of its own in
    // step with the list.
    LogTableModel* Model() const { return Control<LogListView>("lvwLogs")->logModel(); }
    // Drags `files` over the middle of the list and drops them there; the boxes the drop
    // brought up.
    BoxSeen DropOnList(const QStringList& files) {
        auto* view = Control<LogListView>("lvwLogs");
        // On the stack on purpose: the events carry just a pointer to it, and it outlives them and
        // the run the drop starts, because WithMessageBoxes() settles before it returns.
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& file : files) urls << QUrl::fromLocalFile(file);
        mime.setUrls(urls);
        const QPoint at = view->viewport()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // Item views take drag and drop on their viewport, not on the outer widget, so both events
        // go there, with positions in its coordinates.
        QApplication::sendEvent(view->viewport(), &enter);
        // Needed because the drop below is sent straight to the viewport and would arrive even
        // after a refusal, which a real drag would not.
        if (!enter.isAccepted()) qFatal("the list refused the drag");
        return WithMessageBoxes([&] {
            QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(view->viewport(), &drop);
        });
    }
    // Triggers an item of the list's context menu opened on `row`.
    void Choose(int row, const char* action) {
        // The menu is built for the given row without waiting for a choice, so its items can be
        // triggered from here. Row numbers are those shown at the moment, after filtering and
        // sorting; -1 stands for a place off the rows.
        QMenu* menu = Control<LogListView>("lvwLogs")->ContextMenu(row);
        auto* item = menu->findChild<QAction*>(QString::fromLatin1(action));
        if (item == nullptr) qFatal("no menu item %s", action);
        // trigger() on a disabled action does nothing and reports nothing, so the state is checked
        // first. Otherwise the test would fail later, at rows that did not change.
        QVERIFY2(item->isEnabled(), action);
        item->trigger();
        menu->close();
        // Filtering and exporting run as the window's work, so the list is read after it is done.
        // An item that opens a dialog has to be chosen inside WithModal(), since trigger() may not
        // come back until that dialog is closed.
        Settle();
    }
    QStringList Column(int column) const {
        // Reads the rows the model shows now, in their shown order. Column 0 therefore tells at a
        // glance which rows passed a filter and how they are sorted: "2", "1" means the second row
        // of the log stands first.
        QStringList texts;
        for (int row = 0; row < Model()->rowCount(); ++row) texts << Model()->CellText(row, column);
        return texts;
    }

    // Declared before the window so that it is destroyed after it, the same order cleanup() keeps:
    // the window holds paths into this folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TfrmBotsift> m_window;
};

// Runs before each test and before each data row. The verdict path is set ahead of the first
// analysis, so even that one looks in the test's folder; a test can place a file there beforehand
// to have it read. The window is shown and exposed before the test starts, because geometry, focus
// and painting are settled only then.
void MainWindowTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_window = std::make_unique<TfrmBotsift>();
    // The crawler verdicts of the tests' own, not the user's.
    m_window->Controller().verdictCachePath =
        botsift::ui::PathBytes(m_dir->filePath(QStringLiteral("verdicts.tsv")));
    g_window = m_window.get();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void MainWindowTest::cleanup() {
    // Cleared first, so that no wait can reach the window while it is being destroyed. The window
    // goes next and its folder last, with whatever the test wrote in it.
    g_window = nullptr;
    m_window.reset();
    m_dir.reset();
}

void MainWindowTest::layoutMatchesTheDesign_data() {
    // The names and types of the columns have to match the QFETCH lines of the test. The
    // rectangles are x, y, width and height in window coordinates and fit together: the picture
    // starts at 44 and is 80 high, so the list starts at 124; the list ends at 124 + 424 = 548,
    // six pixels above the bottom labels at 554.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addRow("Label1") << "Label1" << QRect(10, 16, 75, 14);
    QTest::addRow("imgTitle") << "imgTitle" << QRect(8, 44, 833, 80);
    QTest::addRow("Label2") << "Label2" << QRect(694, 554, 146, 14);
    QTest::addRow("lblStatus") << "lblStatus" << QRect(8, 554, 590, 14);
    QTest::addRow("btnAnalysis") << "btnAnalysis" << QRect(764, 10, 76, 25);
    QTest::addRow("lvwLogs") << "lvwLogs" << QRect(8, 124, 833, 424);
    QTest::addRow("edtLogFile") << "edtLogFile" << QRect(86, 12, 656, 22);
}

void MainWindowTest::layoutMatchesTheDesign() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    // Looked up without Control(), so a missing name fails its own data row and the other rows
    // still run.
    auto* control = m_window->findChild<QWidget*>(name);
    QVERIFY(control != nullptr);
    QCOMPARE(control->geometry(), geometry);
}

// The banner's browser covers the picture; here it has no page to show (the banner test has),
// and once its navigation fails it keeps its place with no height.
void MainWindowTest::bannerCoversThePictureOrMakesWayForIt() {
    auto* banner = Control<QWidget>("EwbCore");
    auto* picture = Control<QWidget>("imgTitle");
    QCOMPARE(banner->geometry().topLeft(), QPoint(8, 44));
    QCOMPARE(banner->width(), 833);
    // Its address is in a domain that never resolves: the navigation fails.
    QTRY_VERIFY_WITH_TIMEOUT(picture->isVisible(), 20000);
    QCOMPARE(banner->height(), 0);
}

void MainWindowTest::listHasItsColumns() {
    auto* view = Control<LogListView>("lvwLogs");
    const QStringList captions{"序号",     "URL",    "日期",      "时间",  "蜘蛛类型",
                               "访问状态", "子状态", "Win32状态", "访问IP"};
    const QList<int> widths{60, 180, 80, 80, 80, 80, 50, 80, 120};
    // The count is checked first: the loop below indexes both lists with column numbers up to 8.
    QCOMPARE(view->model()->columnCount(), 9);
    for (int column = 0; column < 9; ++column) {
        QCOMPARE(view->model()->headerData(column, Qt::Horizontal).toString(), captions[column]);
        // The widths add up to 810, so all nine columns fit into the 833 pixels of the list at the
        // opening size without a horizontal scroll bar for them.
        QCOMPARE(view->horizontalHeader()->sectionSize(column), widths[column]);
    }
    QVERIFY(view->showGrid());
    QCOMPARE(view->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(view->selectionMode(), QAbstractItemView::SingleSelection);
}

void MainWindowTest::windowIsCentredOnTheDesktop() {
    // A second window that is not shown: its position comes from construction alone, without a
    // window manager having placed it.
    TfrmBotsift window;
    // On the offscreen desktop of 800 by 800: as far left as it goes (it is wider), and
    // (800 - 574) / 2 from the top.
    QCOMPARE(QGuiApplication::primaryScreen()->virtualGeometry(), QRect(0, 0, 800, 800));
    QCOMPARE(window.pos(), QPoint(0, 113));
}

void MainWindowTest::windowOpensAtItsDesignSizeAndFocusStartsOnTheButton() {
    QCOMPARE(m_window->windowTitle(), QStringLiteral("云雀坊-访客星图 V0.1"));
    QCOMPARE(m_window->size(), QSize(853, 574));
    QCOMPARE(m_window->minimumSize(), QSize(640, 400));
    QVERIFY(m_window->windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(m_window->windowFlags() & Qt::WindowMaximizeButtonHint);
    QVERIFY(m_window->windowFlags() & Qt::WindowCloseButtonHint);
    QCOMPARE(Control<QLabel>("Label1")->text(), QStringLiteral("IIS日志文件："));
    // The build's support address, or nothing: never a made-up one.
    QCOMPARE(Control<QLabel>("Label2")->text(),
             botsift::kSupportEmail.empty() ? QString() : QStringLiteral("邮箱: ") +
                                                        QString::fromUtf8(botsift::kSupportEmail.data(), qsizetype(botsift::kSupportEmail.size())));
    QCOMPARE(Control<QPushButton>("btnAnalysis")->text(), QStringLiteral("分析"));
    // The link label's height follows its text.
    auto* link = Control<QWidget>("JvLinkLabel1");
    // Position and width are fixed, but the height depends on the font of the machine, so it is
    // compared with the font's own height instead of a number.
    QCOMPARE(link->geometry().topLeft(), QPoint(610, 554));
    QCOMPARE(link->width(), 64);
    QCOMPARE(link->height(), link->fontMetrics().height());

    m_window->activateWindow();
    // An inactive window has no application-wide focus widget, so the comparison below would see
    // null.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    auto* button = Control<QPushButton>("btnAnalysis");
    QCOMPARE(QApplication::focusWidget(), button);
    // Tab order: the button, the list, the file-name box.
    QTest::keyClick(button, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Control<LogListView>("lvwLogs"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Control<FileNameEdit>("edtLogFile")->lineEdit());

    // Esc in the box starts nothing (Enter analyses: tested on its own).
    Control<FileNameEdit>("edtLogFile")->setText(kData + QStringLiteral("/basic.log"));
    // Runs through the message-box helper although none is expected: a box that did open would be
    // closed and counted instead of holding up the test. The empty model shows that no analysis
    // ran either.
    const BoxSeen seen = WithMessageBoxes(
        [&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); });
    QCOMPARE(seen.count, 0);
    QCOMPARE(Model()->rowCount(), 0);
}

// The list takes what the window gains or loses; the box and the status line stretch across,
// the button and the links keep to the right-hand edge, the banner strip keeps its height.
void MainWindowTest::theListTakesTheRoomOfAResizedWindow_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("maximise");
    QTest::addRow("larger") << QSize(1200, 800) << false;
    QTest::addRow("smaller") << QSize(700, 450) << false;
    // Smaller than the minimum in both directions, so the window is expected to stop at 640 by
    // 400.
    QTest::addRow("below the least") << QSize(300, 200) << false;
    QTest::addRow("maximised") << QSize() << true;
}

void MainWindowTest::theListTakesTheRoomOfAResizedWindow() {
    // Changed below to the size the window really gets, from which the expected places are worked
    // out.
    QFETCH(QSize, size);
    QFETCH(bool, maximise);
    if (maximise) {
        m_window->showMaximized();
        QVERIFY(QTest::qWaitFor([&] { return m_window->isMaximized(); }));
        // The frame fills the screen; the inside is what the frame leaves.
        const QRect screen = m_window->screen()->availableGeometry();
        // isMaximized() can turn true before the new geometry has arrived, so the frame is waited
        // for as well; reading the size too early would give the old one.
        QVERIFY(QTest::qWaitFor([&] { return m_window->frameGeometry() == screen; }));
        size = m_window->size();
    } else {
        m_window->resize(size);
        // expandedTo() takes the larger value in each direction: a request for 300 by 200 becomes
        // 640 by 400, while 700 by 450 stays as it is.
        size = size.expandedTo(QSize(640, 400));
        QVERIFY(QTest::qWaitFor([&] { return m_window->size() == size; }));
    }
    // The change against the design size of 853 by 574, negative when the window shrank. For 1200
    // by 800 it is 347 and 226, so the list must be 1180 by 650. For 700 by 450 it is -153 and
    // -124, and the list must be 680 by 300.
    const int wider = size.width() - 853;
    const int taller = size.height() - 574;
    QCOMPARE(Control<QWidget>("lvwLogs")->geometry(), QRect(8, 124, 833 + wider, 424 + taller));
    QCOMPARE(Control<QWidget>("edtLogFile")->geometry(), QRect(86, 12, 656 + wider, 22));
    QCOMPARE(Control<QWidget>("btnAnalysis")->geometry(), QRect(764 + wider, 10, 76, 25));
    QCOMPARE(Control<QWidget>("EwbCore")->geometry().topLeft(), QPoint(8, 44));
    QCOMPARE(Control<QWidget>("EwbCore")->width(), 833 + wider);
    // An upper bound and no exact height, because the banner gives up its height once its
    // navigation fails, and that may or may not have happened by now.
    QVERIFY(Control<QWidget>("EwbCore")->height() <= 80);
    QCOMPARE(Control<QWidget>("lblStatus")->geometry(), QRect(8, 554 + taller, 590 + wider, 14));
    QCOMPARE(Control<QWidget>("Label2")->geometry(), QRect(694 + wider, 554 + taller, 146, 14));
    auto* link = Control<QWidget>("JvLinkLabel1");
    QCOMPARE(link->geometry().topLeft(), QPoint(610 + wider, 554 + taller));
    QCOMPARE(link->height(), link->fontMetrics().height());  // fitted to its text, still
    // The last column (the client IP) can be reached: the list's width is the window's.
    QVERIFY(Control<QWidget>("lvwLogs")->geometry().right() < m_window->width());
}

// The window opens where and as large as it was last closed, maximised when it was; a place
// on no screen of now is passed over.
void MainWindowTest::theWindowsPlaceIsRememberedBetweenRuns() {
    // The folder "config" does not exist yet in the test's directory, so remembering a place there
    // has to work from nothing.
    const std::string path = botsift::ui::PathBytes(m_dir->filePath(QStringLiteral("config/window")));
    const QRect room = m_window->screen()->availableGeometry();
    // Smaller than the screen (the offscreen one is 800 by 800), larger than the least size.
    const QSize size(room.width() - 60, room.height() - 50);
    const QPoint corner = room.topLeft() + QPoint(30, 20);
    {
        TfrmBotsift first;
        first.RememberPlaceIn(path);  // nothing kept yet: the opening size, centred
        QCOMPARE(first.size(), QSize(853, 574));
        first.show();
        QVERIFY(QTest::qWaitForWindowExposed(&first));
        first.resize(size);
        first.move(corner);
        QVERIFY(QTest::qWaitFor([&] { return first.size() == size; }));
        // Closing is what keeps the place; close() returns true when the window accepted it. The
        // block then ends the first window, so the second can have its size and corner from
        // nowhere but the file.
        QVERIFY(first.close());
    }
    {
        TfrmBotsift second;
        second.RememberPlaceIn(path);
        QCOMPARE(second.size(), size);
        QCOMPARE(second.frameGeometry().topLeft(), corner);
        second.show();
        QVERIFY(QTest::qWaitForWindowExposed(&second));
        // Maximised after the normal size was restored, so both facts have to be kept: that the
        // window was maximised and the size it returns to. The third window checks one after the
        // other.
        second.showMaximized();
        QVERIFY(QTest::qWaitFor([&] { return second.isMaximized(); }));
        QVERIFY(second.close());
    }
    {
        TfrmBotsift third;
        third.RememberPlaceIn(path);
        // Read before show(): the state is already set when the window first appears, so it does
        // not open small and grow afterwards.
        QVERIFY(third.windowState() & Qt::WindowMaximized);
        third.show();
        QVERIFY(QTest::qWaitFor([&] { return third.isMaximized(); }));
        third.showNormal();  // back to the size it had before it was maximised
        QVERIFY(QTest::qWaitFor([&] { return third.size() == size; }));
    }
    // Kept on a monitor that is gone: opens centred at its opening size.
    QVERIFY(botsift::WriteWindowPlace(path, {{room.right() + 5000, 0, 1000, 640}, false}));
    TfrmBotsift fourth;
    fourth.RememberPlaceIn(path);
    QCOMPARE(fourth.size(), QSize(853, 574));
}

void MainWindowTest::missingFileWarns_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("warning");
    // Shared by the empty and the blank row: a text of spaces counts as no choice at all, and gets
    // no "file not found" with an empty name.
    const QString none = QStringLiteral("请选择您要分析的日志文件！");
    QTest::addRow("empty") << QString() << none;
    QTest::addRow("blank") << QStringLiteral("   ") << none;
    QTest::addRow("missing") << QStringLiteral("/no/such/file.log")
                             << QStringLiteral("/no/such/file.log：找不到该文件，请检查路径是否正确！");
    // The message names the path without its quotes, though the box below keeps them.
    QTest::addRow("missing, quoted") << QStringLiteral("\"/no/such/file.log\"")
                                     << QStringLiteral("/no/such/file.log：找不到该文件，请检查路径是否正确！");
}

void MainWindowTest::missingFileWarns() {
    QFETCH(QString, box);
    QFETCH(QString, warning);
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    const BoxSeen seen = Analyse(box);
    QCOMPARE(seen.count, 1);
    QCOMPARE(seen.title, QStringLiteral("警告"));
    QCOMPARE(seen.text, warning);
    QCOMPARE(seen.icon, QMessageBox::Warning);
    QLineEdit* edit = Control<FileNameEdit>("edtLogFile")->lineEdit();
    // After the warning the focus is in the box with its whole text selected, so that typing
    // replaces it. The selected text equals what was entered, spaces and quotes included: the path
    // is cleaned for the analysis, while the box is left as typed.
    QCOMPARE(m_window->focusWidget(), edit);
    QCOMPARE(edit->selectedText(), box);
}

// A path in the quotes "复制为路径" adds is read; so is a folder, whose logs start a new list.
void MainWindowTest::quotedPathsAndFoldersAreAnalysed() {
    // The quotes become part of the box's text here, and the seven rows show that the file was
    // found in spite of them.
    QCOMPARE(Analyse(QStringLiteral("\"") + kData + QStringLiteral("/basic.log\"")).count, 0);
    QCOMPARE(Model()->rowCount(), 7);
    const QString header = Header(QStringLiteral("date time cs-uri-stem sc-status"));
    // Two logs of one request each. As the folder replaces the seven rows from before, exactly two
    // rows must remain; nine would mean that they had been added.
    WriteLog(QStringLiteral("u_ex01.log"), header + QStringLiteral("2024-03-06 01:00:00 /first 404\r\n"));
    WriteLog(QStringLiteral("u_ex02.log"), header + QStringLiteral("2024-03-07 01:00:00 /second 200\r\n"));
    QCOMPARE(Analyse(m_dir->path()).count, 0);
    QCOMPARE(Model()->rowCount(), 2);
    QCOMPARE(Model()->CellText(0, 1), QStringLiteral("/first"));
    // The status names the number of files, the sole trace in the window of how many logs the rows
    // came from.
    QVERIFY(Control<QLabel>("lblStatus")->text().contains(QStringLiteral("2 个文件")));
}

void MainWindowTest::unknownLogKeepsTheEarlierRows() {
    QCOMPARE(Analyse(kData + QStringLiteral("/basic.log")).count, 0);
    QCOMPARE(Model()->rowCount(), 7);
    // The file exists but is not recognised as a log. The failure has to show before the list is
    // touched: the seven earlier rows stay, so a wrong choice costs the user nothing.
    const BoxSeen seen = Analyse(kData + QStringLiteral("/not-iis.log"));
    QCOMPARE(seen.count, 1);
    QCOMPARE(seen.title, QStringLiteral("警告"));
    QCOMPARE(seen.text, QStringLiteral("未知IIS日志文件！"));
    QCOMPARE(seen.icon, QMessageBox::Warning);
    QCOMPARE(Model()->rowCount(), 7);
}

void MainWindowTest::secondFileReplacesTheRows() {
    QCOMPARE(Analyse(kData + QStringLiteral("/basic.log")).count, 0);
    const QString second = WriteLog(
        QStringLiteral("second file.log"),
        Header(QStringLiteral("date time cs-uri-stem sc-status")) +
            QStringLiteral("2024-03-06 01:02:03 /one 200\r\n2024-03-06 01:02:04 /two 404\r\n"));
    // Spaces around the path are trimmed; the one inside stays.
    QCOMPARE(Analyse(QStringLiteral("  ") + second + QStringLiteral(" ")).count, 0);
    // The numbers start again at 1, which tells a replaced list from a longer one. The log has no
    // c-ip field, so the last column shows "--" in both rows.
    QCOMPARE(Column(0), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    QCOMPARE(Column(1), (QStringList{QStringLiteral("/one"), QStringLiteral("/two")}));
    QCOMPARE(Column(8), (QStringList{QStringLiteral("--"), QStringLiteral("--")}));
}

void MainWindowTest::aLineThatIsNoRequestIsSkippedAndToldInTheStatus() {
    // No box opens: a line whose values do not fit the fields is skipped while the rest is kept.
    // The status label alone tells how many lines were passed over and where the first one stands.
    QCOMPARE(Analyse(kData + QStringLiteral("/short-line.log")).count, 0);
    QCOMPARE(Model()->rowCount(), 2);
    QCOMPARE(Model()->CellText(1, 1), QStringLiteral("/news/a.aspx"));
    QCOMPARE(Model()->CellText(1, 5), QStringLiteral("404"));
    QCOMPARE(Control<QLabel>("lblStatus")->text(),
             QStringLiteral("共 2 行 · short-line.log：有 1 行的字段与 #Fields: 不符，已跳过（第一处：第 6 行）"));

    // A second, faultless log: the note about the skipped line must not outlast the run it belongs
    // to, and the record counter starts over at 0 and ends at 7 instead of going on from 2.
    QCOMPARE(Analyse(kData + QStringLiteral("/basic.log")).count, 0);
    QCOMPARE(Model()->rowCount(), 7);
    QCOMPARE(m_window->Analysis().FRecNo, 7);
    QCOMPARE(Control<QLabel>("lblStatus")->text(), QStringLiteral("共 7 行"));
}

void MainWindowTest::errorBoxText_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // The rows together give the rule: a message that ends in a letter gets a full stop, one that
    // ends in a bracket or a full stop stays as it is, and an empty one stays empty without a lone
    // dot.
    QTest::addRow("paren") << "List index out of bounds (3)"
                           << "List index out of bounds (3)";
    QTest::addRow("letter") << "Cannot open file \"/x\". Permission denied"
                            << "Cannot open file \"/x\". Permission denied.";
    QTest::addRow("period") << "Done."
                            << "Done.";
    QTest::addRow("empty") << ""
                           << "";
}

void MainWindowTest::errorBoxText() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(botsift::ui::ErrorBoxText(message), shown);
}

void MainWindowTest::rowsAreRedUnlessTheStatusIs200() {
    QCOMPARE(Analyse(kData + QStringLiteral("/basic.log")).count, 0);
    const QColor red(255, 0, 0);
    const QColor black(Qt::black);
    // One colour per row of the sample log, in file order: rows 1, 6 and 7 are black, the four
    // between them red. The inner loop asks for every column, since the colour belongs to the
    // whole row and not just to the status cell.
    const QList<QColor> expected{black, red, red, red, red, black, black};
    for (int row = 0; row < Model()->rowCount(); ++row) {
        for (int column = 0; column < LogTableModel::kColumns; ++column) {
            QCOMPARE(Model()->data(Model()->index(row, column), Qt::ForegroundRole).value<QColor>(),
                     expected[row]);
        }
    }
    // Without an sc-status field every row shows "--" and is red.
    const QString noStatus = WriteLog(QStringLiteral("nostatus.log"),
                                      Header(QStringLiteral("date time cs-uri-stem")) +
                                          QStringLiteral("2024-03-06 01:02:03 /one\r\n"));
    QCOMPARE(Analyse(noStatus).count, 0);
    QCOMPARE(Model()->CellText(0, 5), QStringLiteral("--"));
    // The rule is "not 200", so an unknown status counts as not fine, and a log without that field
    // is red throughout.
    QCOMPARE(Model()->data(Model()->index(0, 0), Qt::ForegroundRole).value<QColor>(), red);
}

void MainWindowTest::headerClicksSort_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<QStringList>("expected");
    // Expected are the row numbers from top to bottom. The first click on a header sorts upwards,
    // the second downwards and the third upwards again, so two clicks on the number column give 5
    // to 1.
    QTest::addRow("number twice") << 0 << 2 << QStringList{"5", "4", "3", "2", "1"};
    QTest::addRow("number thrice") << 0 << 3 << QStringList{"1", "2", "3", "4", "5"};
    // Rows 1 and 5 share the date 2024-03-05 and keep their file order, 1 before 5, in this
    // direction and in the descending one below: turning the order round does not turn equal rows
    // round.
    QTest::addRow("date") << 2 << 1 << QStringList{"3", "4", "1", "5", "2"};
    QTest::addRow("date descending") << 2 << 2 << QStringList{"2", "1", "5", "4", "3"};
    QTest::addRow("time") << 3 << 1 << QStringList{"4", "2", "5", "1", "3"};
    QTest::addRow("status") << 5 << 1 << QStringList{"1", "3", "4", "2", "5"};
    // Compared by character code, so /Z of row 2 comes before the lower-case /a of row 5.
    QTest::addRow("url") << 1 << 1 << QStringList{"2", "5", "1", "3", "4"};
}

void MainWindowTest::headerClicksSort() {
    QFETCH(int, column);
    QFETCH(int, clicks);
    QFETCH(QStringList, expected);
    const QString log = WriteLog(QStringLiteral("sort.log"),
                                 Header(QStringLiteral("date time cs-uri-stem sc-status")) +
                                     QStringLiteral("2024-03-05 10:00:00 /b 200\r\n"
                                                    "2024-11-02 08:59:59 /Z 404\r\n"
                                                    "2023-12-31 23:00:00 /c 301\r\n"
                                                    "2024-01-20 08:05:06 /d 304\r\n"
                                                    "2024-03-05 09:00:00 /a 500\r\n"));
    QCOMPARE(Analyse(log).count, 0);
    // Watches the model's signals and indexes during the clicks and fails the test if the model
    // breaks the rules of Qt's item models, for example by moving rows without announcing it.
    QAbstractItemModelTester tester(Model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    auto* view = Control<LogListView>("lvwLogs");
    QHeaderView* header = view->horizontalHeader();
    for (int click = 0; click < clicks; ++click) {
        // Five pixels inside the left edge of the section, at half its height. The position is
        // taken anew for each click.
        const QPoint at(header->sectionViewportPosition(column) + 5, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
        Settle();  // the window takes no clicks while it sorts
    }
    QCOMPARE(Column(0), expected);
    QCOMPARE(header->sortIndicatorSection(), column);
}

void MainWindowTest::firstRowIsSelectedAfterALoad() {
    QCOMPARE(Analyse(kData + QStringLiteral("/basic.log")).count, 0);
    auto* view = Control<LogListView>("lvwLogs");
    // Polled, because the selection may be made a moment after the run itself is over.
    QTRY_VERIFY(view->currentIndex().isValid());
    QCOMPARE(view->currentIndex().row(), 0);
    QCOMPARE(view->selectionModel()->selectedRows().size(), 1);
}

void MainWindowTest::selectionShowsOnlyWhileTheListHasFocus() {
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QCOMPARE(Analyse(kData + QStringLiteral("/basic.log")).count, 0);
    auto* view = Control<LogListView>("lvwLogs");
    QTRY_VERIFY(view->currentIndex().isValid());
    // The last column of the first row, which is the selected one after a load. Two pixels from
    // its right edge, where the address does not reach, the pixel shows the cell's background and
    // no text.
    const QRect cell = view->visualRect(Model()->index(0, 8));
    const QPoint blank(cell.right() - 2, cell.center().y());
    // Takes a new picture of the list at each call, so the same pixel can be compared before and
    // after the focus moves.
    const auto background = [&] { return view->viewport()->grab().toImage().pixelColor(blank); };

    Control<QPushButton>("btnAnalysis")->setFocus();
    // Without the focus the row is still selected but painted like any other, in the base colour.
    // With the focus, below, it takes the highlight colour.
    QCOMPARE(background(), view->palette().color(QPalette::Active, QPalette::Base));
    view->setFocus();
    QVERIFY(view->hasFocus());
    QCOMPARE(background(), view->palette().color(QPalette::Active, QPalette::Highlight));
}

void MainWindowTest::numberCanBeEditedInPlace() {
    QCOMPARE(Analyse(kData + QStringLiteral("/basic.log")).count, 0);
    // Only the number column is editable in place; the URL next to it is not.
    QVERIFY(Model()->flags(Model()->index(0, 0)) & Qt::ItemIsEditable);
    QVERIFY(!(Model()->flags(Model()->index(0, 1)) & Qt::ItemIsEditable));
    // Edits the third row's number through the model, as the cell's editor would do on Enter, and
    // leaves the row's other cells alone.
    QVERIFY(Model()->setData(Model()->index(2, 0), QStringLiteral("x")));
    QCOMPARE(Model()->CellText(2, 0), QStringLiteral("x"));
    QCOMPARE(Model()->CellText(2, 1), QStringLiteral("/img/%E4%B8%AD.png"));
    // The edited caption is the row's caption: it sorts as a text, after the numbers.
    Control<LogListView>("lvwLogs")->HeaderClicked(0);
    Settle();
    QCOMPARE(Column(0), (QStringList{"1", "2", "4", "5", "6", "7", "x"}));
    // The URL has moved to the end with its caption: the edited text belongs to the record, not to
    // the position in the list.
    QCOMPARE(Column(1).last(), QStringLiteral("/img/%E4%B8%AD.png"));
}

void MainWindowTest::ctrlCCopiesTheSelectedRowOrAll() {
    QCOMPARE(Analyse(kData + QStringLiteral("/basic.log")).count, 0);
    auto* view = Control<LogListView>("lvwLogs");
    // The caption line ends with a tab before its CRLF and the row lines do not. The difference is
    // part of the expected text, so a tidier way of joining the captions would fail here.
    const QString header = QStringLiteral(
        "序号\tURL\t日期\t时间\t蜘蛛类型\t访问状态\t子状态\tWin32状态\t访问IP\t\r\n");
    view->setFocus();
    view->selectRow(1);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(
        QApplication::clipboard()->text(),
        header + QStringLiteral(
                     "2\t/news/a.aspx\t2024-03-05\t00:00:02\t百度\t404\t0\t2\t220.181.108.75\r\n"));

    // Without a selection the same keys copy all rows. The result is compared with a stored file,
    // decoded from UTF-8, so each tab and line end counts.
    view->clearSelection();
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QFile expected(kData + QStringLiteral("/basic.tsv"));
    QVERIFY(expected.open(QIODevice::ReadOnly));
    QCOMPARE(QApplication::clipboard()->text(), QString::fromUtf8(expected.readAll()));
}

void MainWindowTest::fileNameBoxCutsPastedTextAtALineBreak_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("after");
    QTest::addRow("lf") << "" << 0 << "/tmp/a.log\n/tmp/b.log"
                        << "/tmp/a.log";
    QTest::addRow("cr") << "" << 0 << "/tmp/a.log\r\n"
                        << "/tmp/a.log";
    // Traced through: the cursor stands at 5, just after "/tmp/", the pasted "xy\rz" is cut at the
    // line break to "xy", and that goes in at the cursor. "/tmp/.log" becomes "/tmp/xy.log"; the
    // "z" is lost.
    QTest::addRow("middle") << "/tmp/.log" << 5 << "xy\rz"
                            << "/tmp/xy.log";
    // A break at the very start leaves nothing to insert, so the box keeps its text.
    QTest::addRow("break first") << "abc" << 3 << "\nzzz"
                                 << "abc";
    QTest::addRow("plain") << "" << 0 << "/tmp/a b.log"
                           << "/tmp/a b.log";
}

void MainWindowTest::fileNameBoxCutsPastedTextAtALineBreak() {
    QFETCH(QString, before);
    QFETCH(int, cursor);
    QFETCH(QString, pasted);
    QFETCH(QString, after);
    QLineEdit* edit = Control<FileNameEdit>("edtLogFile")->lineEdit();
    edit->setText(before);
    edit->setCursorPosition(cursor);
    QApplication::clipboard()->setText(pasted);
    // The paste goes through the clipboard and the key, the way a user does it, so that the box's
    // own handling of pasted text is reached.
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(edit->text(), after);
}

void MainWindowTest::fileNameBoxTakesADroppedFile() {
    auto* box = Control<FileNameEdit>("edtLogFile");
    box->setText(QStringLiteral("old"));
    const QString path = WriteLog(QStringLiteral("dropped file.log"), QStringLiteral("x"));
    QMimeData data;
    // Two files in one drag: the box has room for one path and takes the first. The old text is
    // replaced, not added to.
    data.setUrls(
        {QUrl::fromLocalFile(path), QUrl::fromLocalFile(QStringLiteral("/tmp/other.log"))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Sent to the inner line edit, which lies over most of the box and is what the mouse would be
    // over. Its acceptance is checked first, since the drop below would be delivered even after a
    // refusal.
    QApplication::sendEvent(box->lineEdit(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box->lineEdit(), &drop);
    QCOMPARE(box->text(), path);
}

void MainWindowTest::browseDialogCancelLeavesTheBox() {
    auto* box = Control<FileNameEdit>("edtLogFile");
    box->setText(QStringLiteral("kept"));
    // Counts calls of the handler. A dialog that stayed open after reject() would be met again on
    // the next tick, so a count of 1 means that one dialog opened and was closed at once.
    int dialogs = 0;
    QString folderKind;
    int width = 0;
    QHeaderView::ResizeMode dateColumn = QHeaderView::Interactive;
    WithModal<QFileDialog>([&] { QTest::mouseClick(box->browseButton(), Qt::LeftButton); },
                           [&](QFileDialog* dialog) {
                               ++dialogs;
                               // Qt's own dialog: wide, its columns whole, its kinds in Chinese.
                               width = dialog->width();
                               // "treeView" is the object name of the detailed list in Qt's own
                               // file dialog, and column 3 of its file model is the date. If no
                               // such list is found, the start value Interactive stays and the
                               // comparison below fails.
                               if (auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView")))
                                   dateColumn = list->header()->sectionResizeMode(3);
                               if (auto* files = dialog->findChild<QFileSystemModel*>())
                                   folderKind = files->iconProvider()->type(QFileInfo(m_dir->path()));
                               static_cast<QDialog*>(dialog)->reject();
                           });
    QCOMPARE(dialogs, 1);
    QVERIFY(width >= 760);
    QCOMPARE(dateColumn, QHeaderView::ResizeToContents);
    QCOMPARE(folderKind, QStringLiteral("文件夹"));
    // Cancelling changes nothing but the focus, which returns to the text so that the user can
    // type on.
    QCOMPARE(box->text(), QStringLiteral("kept"));
    QCOMPARE(m_window->focusWidget(), box->lineEdit());
    QCOMPARE(box->browseButton()->toolTip(), QStringLiteral("浏览日志文件（Alt+↓）"));
}

void MainWindowTest::browseDialogFillsTheBoxUnquoted() {
    auto* box = Control<FileNameEdit>("edtLogFile");
    const QString chosen = WriteLog(QStringLiteral("with space.log"), QStringLiteral("x"));
    // This file does not exist, but its folder does: the dialog must open there, which is what the
    // directory comparison below checks.
    box->setText(m_dir->filePath(QStringLiteral("typed.log")));
    QString title;
    QString directory;
    QStringList filters;
    QString selectedFilter;
    QString cancel;
    box->setFocus();
    // Alt+Down in the text is the keyboard's way to the dialog that the browse button opens with
    // the mouse.
    WithModal<QFileDialog>([&] { QTest::keyClick(box->lineEdit(), Qt::Key_Down, Qt::AltModifier); },
                           [&](QFileDialog* dialog) {
                               title = dialog->windowTitle();
                               directory = dialog->directory().absolutePath();
                               filters = dialog->nameFilters();
                               selectedFilter = dialog->selectedNameFilter();
                               const auto* buttons = dialog->findChild<QDialogButtonBox*>();
                               if (buttons != nullptr && buttons->button(QDialogButtonBox::Cancel))
                                   cancel = buttons->button(QDialogButtonBox::Cancel)->text();
                               dialog->selectFile(chosen);
                               // QFileDialog declares accept() as protected while QDialog has it
                               // public, so the call goes through the base class. It is virtual,
                               // and the file dialog's own version still runs.
                               static_cast<QDialog*>(dialog)->accept();
                           });
    QCOMPARE(title, QStringLiteral("浏览"));
    QCOMPARE(directory, QDir(m_dir->path()).absolutePath());
    QCOMPARE(filters, (QStringList{QStringLiteral("日志文件 (*.log *.gz *.zip)"), QStringLiteral("所有文件 (*.*)")}));
    QCOMPARE(selectedFilter, QStringLiteral("日志文件 (*.log *.gz *.zip)"));
    QCOMPARE(cancel, QStringLiteral("取消"));  // Qt's own texts in Chinese
    // The chosen path contains a space and stands in the box without quotes around it.
    QCOMPARE(box->text(), chosen);
    QCOMPARE(m_window->focusWidget(), box->lineEdit());

    // The chosen path, spaces and all, is what the analysis reads.
    const BoxSeen seen = WithMessageBoxes(
        [&] { QTest::mouseClick(Control<QPushButton>("btnAnalysis"), Qt::LeftButton); });
    // The file holds a single "x", so this warning proves that it was found and read; a path
    // broken at the space would have given the "file not found" text instead.
    QCOMPARE(seen.text, QStringLiteral("未知IIS日志文件！"));
    QCOMPARE(seen.button, QStringLiteral("确定"));
}

int main(int argc, char** argv) {
    // The attribute works only when it is set before the application object is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // Missing translations do not stop the run, but the tests that compare the texts of Qt's own
    // buttons would then fail, and this warning tells why. It has to happen before the first
    // dialog is made.
    if (!botsift::ui::InstallTranslations(app)) qWarning("Qt's Chinese translations are missing");
    MainWindowTest test;
    // The result is the number of failed tests, so 0 tells the caller that the run passed.
    return QTest::qExec(&test, argc, argv);
}
void MainWindowTest::oneClickAnalysesWhileTheCompletionListIsOpen() {
    // Two logs that share the beginning "u_ex", so the typed text matches both and the list has
    // something to offer. Their contents do not matter, since neither is chosen.
    WriteLog(QStringLiteral("u_ex261213.log"), Header(QStringLiteral("date")));
    WriteLog(QStringLiteral("u_ex261214.log"), Header(QStringLiteral("date")));
    QAbstractItemView* popup = OpenCompletionList(2);
    QVERIFY(popup != nullptr);
    // "/u_ex" names no file: one click warns.
    const BoxSeen seen = WithMessageBoxes(
        [&] { QTest::mouseClick(Control<QPushButton>("btnAnalysis"), Qt::LeftButton); });
    QCOMPARE(seen.count, 1);
    QVERIFY2(seen.text.endsWith(QStringLiteral("/u_ex：找不到该文件，请检查路径是否正确！")), qPrintable(seen.text));
    QVERIFY(!popup->isVisible());
}

void MainWindowTest::linkAndPictureAreSeenByScreenReaders() {
    UrlCatcher catcher;
    // Takes over https addresses for the length of the test, so that pressing the link or the
    // picture reports to the catcher and starts no browser.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");

    QAccessibleInterface* link = QAccessible::queryAccessibleInterface(m_window->findChild<QWidget*>(
        QStringLiteral("JvLinkLabel1")));
    QVERIFY(link != nullptr);
    QCOMPARE(link->role(), QAccessible::Link);
    QCOMPARE(link->text(QAccessible::Name), QStringLiteral("访问云雀坊"));
    QVERIFY(link->actionInterface() != nullptr);
    QVERIFY(link->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    // Pressed through the accessibility interface, the way a screen reader does it, without mouse
    // or keyboard events.
    link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());

    QAccessibleInterface* picture =
        QAccessible::queryAccessibleInterface(m_window->findChild<QWidget*>(QStringLiteral("imgTitle")));
    QVERIFY(picture != nullptr);
    QCOMPARE(picture->role(), QAccessible::Graphic);
    QVERIFY(!picture->text(QAccessible::Name).isEmpty());
    picture->actionInterface()->doAction(QAccessibleActionInterface::pressAction());

    // Taken back before the comparison, since a failing QCOMPARE returns at once and the catcher
    // dies with the function.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    // Two entries, one from the link and one from the picture: both lead to the home page, and
    // neither press opened it twice.
    QCOMPARE(catcher.opened,
             (QList<QUrl>{TfrmBotsift::HomePageAddress(), TfrmBotsift::HomePageAddress()}));
}

void MainWindowTest::cutCellsShowTheirWholeTextAsATooltip() {
    // 6 + 120 + 5 = 131 characters, far too many for the 180 pixels of the URL column, so the cell
    // has to cut them.
    const QString longUrl = QStringLiteral("/news/") + QString(120, QLatin1Char('x')) +
                            QStringLiteral(".html");
    const QString log = Header(QStringLiteral("date cs-uri-stem sc-status")) +
                        QStringLiteral("2024-03-05 ") + longUrl + QStringLiteral(" 200\r\n");
    Analyse(WriteLog(QStringLiteral("long.log"), log));
    auto* view = Control<LogListView>("lvwLogs");
    // Sends the event that a resting mouse would cause over a cell of the first row, and gives the
    // tip that is showing, or an empty text for none. An old tip still on the screen would be
    // taken for the new one, so each use is followed by hiding it.
    const auto tipAt = [&](int column) {
        const QRect cell = view->visualRect(Model()->index(0, column));
        QHelpEvent help(QEvent::ToolTip, cell.center(), view->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(view->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    QCOMPARE(tipAt(1), longUrl);
    QToolTip::hideText();
    // hideText() does not take the tip away at once, so its end is waited for before the next cell
    // is asked.
    QTRY_VERIFY(!QToolTip::isVisible());
    QCOMPARE(tipAt(0), QString());  // "1" fits its column
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
    // A URL written with escapes shows its decoded form; the cell keeps the text logged.
    Analyse(kData + QStringLiteral("/basic.log"));
    QCOMPARE(Model()->data(Model()->index(2, 1)).toString(), QStringLiteral("/img/%E4%B8%AD.png"));
    QCOMPARE(tipAt(1), QString());  // /index.html: nothing to decode, and it fits
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
    // Asked without tipAt(), which looks at the first row, while the escaped URL is in the third.
    // The bytes E4 B8 AD of its escapes are the UTF-8 form of 中.
    const QRect escaped = view->visualRect(Model()->index(2, 1));
    QHelpEvent help(QEvent::ToolTip, escaped.center(), view->viewport()->mapToGlobal(escaped.center()));
    QApplication::sendEvent(view->viewport(), &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QStringLiteral("/img/中.png"));
}


void MainWindowTest::aSortWithNoRowSelectedShowsTheTop() {
    QString log = Header(QStringLiteral("cs-uri-stem sc-status"));
    // Numbers padded to three digits, /p000 to /p299, so that sorting them as texts gives the same
    // order as sorting them as numbers. Three hundred rows are far more than the list can show at
    // once.
    for (int i = 0; i < 300; ++i) log += QStringLiteral("/p%1 200\r\n").arg(i, 3, 10, QLatin1Char('0'));
    QCOMPARE(Analyse(WriteLog(QStringLiteral("many.log"), log)).count, 0);
    auto* view = Control<LogListView>("lvwLogs");
    // The load selects the first row, and a selected row could be what the list follows after a
    // sort. Without one, the view must go back to the top although it was at the very bottom.
    view->clearSelection();
    view->scrollToBottom();
    QVERIFY(view->verticalScrollBar()->value() > 0);
    view->HeaderClicked(1);
    Settle();
    view->HeaderClicked(1);  // descending
    Settle();
    QCOMPARE(view->verticalScrollBar()->value(), 0);
    QCOMPARE(Model()->CellText(0, 1), QStringLiteral("/p299"));
}

void MainWindowTest::contextMenuFiltersKeepingNumbersAndSort() {
    QCOMPARE(Analyse(kData + QStringLiteral("/basic.log")).count, 0);
    auto* view = Control<LogListView>("lvwLogs");
    // Row index 1 is the second request of the log, of type 百度. The menu names the type of the row
    // it is opened on, so the expected texts hold for this row.
    QMenu* menu = view->ContextMenu(1);
    QStringList texts;
    for (QAction* action : menu->actions()) {
        // Separators are left out here and in the second loop alike, so position n in both lists
        // means the same item.
        if (!action->isSeparator()) texts << action->text();
    }
    QStringList expected;
    QList<bool> enabled, expectedEnabled;
    for (const auto& [text, on] : botsift::test::shown::kListMenuOnBaidu) {
        expected << QString::fromStdString(text);
        expectedEnabled << on;
    }
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) enabled << action->isEnabled();
    }
    QCOMPARE(texts, expected);
    QCOMPARE(enabled, expectedEnabled);
    menu->close();
    // Off every row, there is no type to keep.
    menu = view->ContextMenu(-1);
    QVERIFY(!menu->findChild<QAction*>(QStringLiteral("actOnlyType"))->isEnabled());
    menu->close();

    // Sorted before filtering on purpose: the filter must keep that order and the sort arrow, and
    // show the rows with the numbers they had in the log.
    view->HeaderClicked(1);  // by URL
    Settle();
    Choose(0, "actOnlyNotOk");
    QCOMPARE(Column(0), Texts(botsift::test::shown::kNotOkByUrl));
    QVERIFY(view->horizontalHeader()->isSortIndicatorShown());
    for (int row = 0; row < Model()->rowCount(); ++row) QVERIFY(!Model()->RowIsOk(row));
    // Ctrl+C without a selection copies the shown rows.
    view->setFocus();
    view->clearSelection();
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    // One caption line and the four red rows, 1 + 4 = 5 line ends; with the hidden rows it would
    // have been eight.
    QCOMPARE(QApplication::clipboard()->text().count(QStringLiteral("\r\n")), 5);
    // A header click sorts the shown rows.
    view->HeaderClicked(1);
    Settle();
    QCOMPARE(Column(0), Texts(botsift::test::shown::kNotOkByUrlDescending));

    Choose(1, "actShowAll");
    // Lifting the filter brings back the seven rows in the order of the last header click, so the
    // hidden ones were sorted along with the shown ones.
    QCOMPARE(Model()->rowCount(), botsift::test::shown::kBasicRows);
    QCOMPARE(Column(1).first(), QString::fromStdString(botsift::test::shown::kFirstUrlDescending));
    // The type of the row clicked: 百度 is row 2.
    const int baidu = int(Column(0).indexOf(QStringLiteral("2")));
    Choose(baidu, "actOnlyType");
    QCOMPARE(Column(0), Texts(botsift::test::shown::kOnlyBaidu));
    QCOMPARE(Column(4), QStringList{QStringLiteral("百度")});
    auto* status = Control<QLabel>("lblStatus");
    QCOMPARE(status->text(), QString::fromStdString(botsift::test::shown::kStatusOnlyBaidu));
    // The type and the red rows together; each entry turns its own condition off again.
    Choose(0, "actOnlyNotOk");
    // The two conditions are joined by "and". The one 百度 row has status 404 and passes both, so
    // the rows stay the same and just the status text changes.
    QCOMPARE(Column(0), Texts(botsift::test::shown::kOnlyBaidu));
    QCOMPARE(status->text(), QString::fromStdString(botsift::test::shown::kStatusOnlyBaiduNotOk));
    Choose(0, "actOnlyType");
    // With the type switched off the other condition still holds, and the red rows come back in
    // descending order by URL.
    QCOMPARE(Column(0), Texts(botsift::test::shown::kNotOkByUrlDescending));
    QCOMPARE(status->text(), QString::fromStdString(botsift::test::shown::kStatusNotOk));
    Choose(0, "actShowAll");
    QCOMPARE(status->text(), QString::fromStdString(botsift::test::shown::kStatusAll));
    // A new analysis shows every row in file order.
    QCOMPARE(Analyse(kData + QStringLiteral("/basic.log")).count, 0);
    QCOMPARE(Model()->rowCount(), botsift::test::shown::kBasicRows);
    QCOMPARE(Column(0).first(), QStringLiteral("1"));
    QVERIFY(!view->horizontalHeader()->isSortIndicatorShown());
}

void MainWindowTest::menuKeyOpensTheMenuAtTheCurrentRow() {
    QCOMPARE(Analyse(kData + QStringLiteral("/basic.log")).count, 0);
    auto* view = Control<LogListView>("lvwLogs");
    view->setFocus();
    view->selectRow(4);
    QMenu* opened = nullptr;
    // Queued before the menu opens, because opening it may block. The call then runs from the
    // menu's own event loop, finds the open menu, closes it and triggers the item.
    QTimer::singleShot(0, [&] {
        opened = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (opened == nullptr) return;
        auto* type = opened->findChild<QAction*>(QStringLiteral("actOnlyType"));
        opened->close();
        type->trigger();
    });
    // A keyboard event with null positions: there is no mouse place to go by, so the menu must
    // take the current row. That is index 4, whose number is 5, and filtering by its type leaves
    // this row alone.
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(), QPoint());
    QApplication::sendEvent(view, &event);
    // Stays null if no menu had opened when the queued call ran, so the test fails here and not at
    // the rows.
    QTRY_VERIFY(opened != nullptr);
    QTRY_COMPARE(Column(0), QStringList{QStringLiteral("5")});
}

namespace {

// Gives an empty array when the file cannot be opened, so a missing export shows up as a failed
// comparison in the test that reads it.
QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

void MainWindowTest::exportWritesTheShownRowsAsCsv() {
    QCOMPARE(Analyse(kData + QStringLiteral("/basic.log")).count, 0);
    // With the filter on, the export must hold the shown rows and not the whole log; the line
    // counts below depend on it.
    Choose(0, "actOnlyNotOk");
    // Through the menu and the save dialog.
    const QString path = m_dir->filePath(QStringLiteral("失败.csv"));
    // Choose() is the action here: triggering the item opens the save dialog, which the handler
    // answers while Choose() is still waiting.
    WithModal<QFileDialog>([&] { Choose(0, "actExport"); },
                           [&](QFileDialog* dialog) {
                               // The dialog starts with a suggested name. Just the last part of
                               // the path is compared, as the folder depends on the machine.
                               QCOMPARE(dialog->selectedFiles().value(0).section(QLatin1Char('/'), -1),
                                        QString::fromStdString(botsift::test::shown::kSuggestedCsv));
                               dialog->selectFile(path);
                               static_cast<QDialog*>(dialog)->accept();
                           });
    const QByteArray csv = ReadFile(path);
    QVERIFY(csv.startsWith(QByteArray::fromStdString(botsift::test::shown::kCsvCaptions)));
    QVERIFY(csv.contains(QByteArray::fromStdString(botsift::test::shown::kCsvSecondRow)));
    QCOMPARE(csv.count("\r\n"), botsift::test::shown::kCsvNotOkLines);
    // A finished export leaves no temporary file beside the result.
    QCOMPARE(QDir(m_dir->path()).entryList(QStringList{QStringLiteral("*.tmp")}), QStringList{});
    // The same rows as JSON, through "导出JSON…" and its own save dialog.
    const QString json = m_dir->filePath(QStringLiteral("失败.ndjson"));
    WithModal<QFileDialog>([&] { Choose(0, "actExportJson"); },
                           [&](QFileDialog* dialog) {
                               QCOMPARE(dialog->windowTitle(), QStringLiteral("导出JSON"));
                               QCOMPARE(dialog->selectedFiles().value(0).section(QLatin1Char('/'), -1),
                                        QString::fromStdString(botsift::test::shown::kSuggestedJson));
                               dialog->selectFile(json);
                               static_cast<QDialog*>(dialog)->accept();
                           });
    const QByteArray rows = ReadFile(json);
    // One JSON object per line, ended by a bare LF, where the CSV file uses CRLF.
    QCOMPARE(rows.count("\n"), botsift::test::shown::kJsonNotOkLines);
    QVERIFY2(rows.contains(QByteArray::fromStdString(botsift::test::shown::kJsonSecondRow)), rows.constData());
}

void MainWindowTest::failedExportShowsTheErrorBoxAndLeavesNoFile() {
    QCOMPARE(Analyse(kData + QStringLiteral("/basic.log")).count, 0);
    // This folder is not created, so opening the file for writing has to fail whatever the rights
    // of the user are.
    const QString folder = m_dir->filePath(QStringLiteral("gone"));
    const BoxSeen seen = WithMessageBoxes(
        [&] { m_window->ExportShownRows(folder + QStringLiteral("/rows.csv")); });
    QCOMPARE(seen.count, 1);
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QCOMPARE(seen.title, QStringLiteral("tst_mainwindow"));  // the program's name, as the title
    // The text is checked in pieces, because the reason at its end comes from the operating system
    // and differs between machines. The start, the file name and the closing full stop do not.
    QVERIFY2(seen.text.startsWith(QStringLiteral("无法写入文件 \"")), qPrintable(seen.text));
    QVERIFY2(seen.text.contains(QStringLiteral("rows.csv\"：")), qPrintable(seen.text));
    QVERIFY(seen.text.endsWith(QLatin1Char('.')));
    // Lists the whole test folder: neither the target folder nor a leftover of the attempt may
    // have been created.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{});
}

void MainWindowTest::reportWindowShowsTheFiguresAndFollowsTheAnalysis() {
    QCOMPARE(Analyse(kData + QStringLiteral("/basic.log")).count, 0);
    Choose(0, "actReport");
    botsift::ui::ReportWindow* report = m_window->Report();
    QVERIFY(report != nullptr);
    QVERIFY(report->isVisible());
    QCOMPARE(report->windowTitle(), QStringLiteral("蜘蛛统计"));
    QVERIFY(!report->isModal());
    QCOMPARE(report->parentWidget(), nullptr);  // a window of its own, not kept in front
    // Beside the main window where the screen has room; this screen (800 by 800) has none
    // beside a window of 853 by 574, so the report takes the whole screen, no more.
    QCOMPARE(report->screen()->availableGeometry(), QRect(0, 0, 800, 800));
    QCOMPARE(report->frameGeometry(), QRect(0, 0, 800, 800));
    // One at a time.
    Choose(0, "actReport");
    const QWidgetList windows = QApplication::topLevelWidgets();
    QCOMPARE(std::count_if(windows.begin(), windows.end(),
                           [](QWidget* window) { return qobject_cast<botsift::ui::ReportWindow*>(window) != nullptr; }),
             1);
    // The same object as before: choosing the item again brings the open report forward and does
    // not make a second one. The count above rules out a hidden extra window as well.
    QCOMPARE(m_window->Report(), report);

    auto* types = report->findChild<QTableWidget*>(QStringLiteral("tblTypes"));
    // The types that came, the unknown type with its crawlers under it, and the totals; one
    // line names the types that did not come.
    namespace shown = botsift::test::shown;
    QCOMPARE(types->rowCount(), shown::kReportLineCount);
    // Goes through pairs of line number and name, so just the lines listed in the expected values
    // are compared.
    for (const auto& [row, name] : shown::kReportLines) QCOMPARE(types->item(row, 0)->text(), QString::fromStdString(name));
    QCOMPARE(types->item(0, 1)->text(), QStringLiteral("1"));
    QCOMPARE((QStringList{types->item(shown::kTotalsLine, 1)->text(), types->item(shown::kTotalsLine, 2)->text()}),
             Texts(shown::kTotalsFigures));
    auto* missing = report->findChild<QLabel*>(QStringLiteral("lblMissing"));
    QVERIFY(!missing->isHidden());
    QCOMPARE(missing->text(), QString::fromStdString(shown::kAbsentTypes));

    auto* chart = report->findChild<QChartView*>(QStringLiteral("chtHours"))->chart();
    QStringList names;
    for (QAbstractSeries* series : chart->series()) names << series->name();
    QCOMPARE(names, Texts(shown::kChartLines));
    QVERIFY(chart->legend()->isVisible());
    // The series come in the order of the names compared above. A line by hour has 24 points, one
    // for each hour, and those without requests are kept as well; hour 6 has one request.
    const auto* msn = static_cast<QLineSeries*>(chart->series()[2]);
    QCOMPARE(msn->count(), 24);
    QCOMPARE(msn->at(6).y(), 1.0);

    // Choosing the unknown type shows its URLs and its crawlers.
    auto* detail = report->findChild<QTableWidget*>(QStringLiteral("tblDetail"));
    // ChooseType() takes a line of the types table, not a type, so the crawlers and the totals
    // line can be chosen the same way.
    report->ChooseType(shown::kUnknownLine);
    QCOMPARE(detail->item(0, 0)->text(), QString::fromStdString(shown::kUnknownFirstUrl));
    report->ChooseDetail(botsift::Detail::kCrawlers);
    QCOMPARE(detail->rowCount(), shown::kUnknownCrawlers);
    QCOMPARE(detail->horizontalHeaderItem(0)->text(), QStringLiteral("爬虫名称"));
    // All requests by directory, and 百度's by day with their status classes.
    report->ChooseType(shown::kTotalsLine);
    report->ChooseDetail(botsift::Detail::kDirectories);
    // Reads one line of the detail table across however many columns the chosen tab has at the
    // moment of the call.
    const auto line = [&](int row) {
        QStringList cells;
        for (int column = 0; column < detail->columnCount(); ++column)
            cells << detail->item(row, column)->text();
        return cells;
    };
    QCOMPARE(detail->horizontalHeaderItem(2)->text(), QStringLiteral("失败数"));
    QCOMPARE(detail->rowCount(), shown::kTotalsDirectories);
    QCOMPARE(line(0), Texts(shown::kTotalsFirstDirectory));
    QCOMPARE(line(shown::kTotalsDirectories - 1), Texts(shown::kTotalsLastDirectory));
    report->ChooseType(0);
    report->ChooseDetail(botsift::Detail::kByDate);
    QCOMPARE(line(0), Texts(shown::kBaiduFirstDay));
    // Left chosen on purpose: the analyses below replace the figures, and the choice has to
    // survive that.
    report->ChooseType(shown::kUnknownLine);
    report->ChooseDetail(botsift::Detail::kCrawlers);

    // A new analysis brings new figures.
    const QString other = WriteLog(
        QStringLiteral("other.log"),
        Header(QStringLiteral("date time cs-uri-stem cs(User-Agent) sc-status")) +
            QStringLiteral("2024-03-06 01:02:03 /one Mozilla/5.0+(compatible;+AhrefsBot/7.0) 200\r\n"
                           "2024-03-06 01:02:04 /two Bytespider 404\r\n"));
    QCOMPARE(Analyse(other).count, 0);
    // Read without a further wait: Analyse() came back after the window was idle, and the open
    // report had taken the new figures by then.
    QCOMPARE(types->rowCount(), 4);  // the unknown type, its two crawlers, the totals
    QCOMPARE(types->item(3, 1)->text(), QStringLiteral("2"));
    // This one has no client IPs: none is counted, and the window says why.
    QCOMPARE(missing->text(), QStringLiteral("日志中没有以下列，相关数字以“—”表示：c-ip\n没有请求的类型："
                                             "百度、谷歌、MSN、有道、SOSO、雅虎、搜狗、必应、Alexa"));
    // A dash and not 0: the log has no client addresses, so their number is unknown.
    QCOMPARE(types->item(3, 8)->text(), QStringLiteral("—"));
    QCOMPARE(types->item(0, 1)->text(), QStringLiteral("2"));
    QCOMPARE(types->item(1, 0)->text(), QStringLiteral("└ AhrefsBot"));
    // The choice follows the type and not the line number. The unknown type was further down
    // before; now it is the first line, and its crawlers are still the detail shown.
    QCOMPARE(report->ChosenType(), 0);  // the unknown type is still chosen, on its new line
    QCOMPARE(detail->rowCount(), 2);
    QCOMPARE(detail->item(0, 0)->text(), QStringLiteral("AhrefsBot"));
    auto* charts = report->findChild<QTabBar*>(QStringLiteral("tabCharts"));
    QVERIFY(charts->isHidden());  // one day: by hour only

    // Rows of three days: the chart shows them by day first, and by hour once switched.
    const QString days = WriteLog(
        QStringLiteral("days.log"),
        Header(QStringLiteral("date time cs-uri-stem cs(User-Agent) sc-status")) +
            QStringLiteral("2024-03-04 01:00:00 /a Baiduspider 200\r\n"
                           "2024-03-05 02:00:00 /a Baiduspider 404\r\n"
                           "2024-03-05 02:00:00 /b Baiduspider 200\r\n"
                           "2024-03-06 03:00:00 /c Googlebot 200\r\n"));
    QCOMPARE(Analyse(days).count, 0);
    QVERIFY(!charts->isHidden());
    // Index 1 is the chart by day, which is shown first as soon as the rows cover several days;
    // the switch appears along with it.
    QCOMPARE(charts->currentIndex(), 1);
    QCOMPARE(chart->title(), QStringLiteral("每天请求数"));
    const auto* baidu = static_cast<QLineSeries*>(chart->series()[0]);
    QCOMPARE(baidu->name(), QStringLiteral("百度"));
    // One point for each day of the log, even where the type has no request: 百度 has 1, 2 and 0 on
    // the three days, so the middle point is 2.
    QCOMPARE(baidu->count(), 3);
    QCOMPARE(baidu->at(1).y(), 2.0);
    auto* axis = qobject_cast<QBarCategoryAxis*>(chart->axes(Qt::Horizontal).value(0));
    QVERIFY(axis != nullptr);
    QCOMPARE(axis->categories(), (QStringList{QStringLiteral("03-04"), QStringLiteral("03-05"),
                                              QStringLiteral("03-06")}));
    // A click on a line's name takes it off the chart, its name struck out, and the axis fits
    // the lines left; another puts it back.
    QLegendMarker* baiduName = chart->legend()->markers(chart->series()[0]).value(0);
    QVERIFY(baiduName != nullptr);
    emit baiduName->clicked();
    // The line is made fully transparent and stays in the chart. Its points and its marker are
    // still there, so a second click has something to bring back.
    QTRY_COMPARE(static_cast<QLineSeries*>(chart->series()[0])->pen().color().alpha(), 0);
    QVERIFY(chart->legend()->markers(chart->series()[0]).value(0)->font().strikeOut());
    QCOMPARE(static_cast<QLineSeries*>(chart->series()[0])->count(), 3);  // still there
    // The marker is looked up again and not taken from the variable above, so the test does not
    // depend on the old marker having survived the redraw.
    emit chart->legend()->markers(chart->series()[0]).value(0)->clicked();
    QTRY_COMPARE(static_cast<QLineSeries*>(chart->series()[0])->pen().color().alpha(), 255);
    QVERIFY(!chart->legend()->markers(chart->series()[0]).value(0)->font().strikeOut());
    charts->setCurrentIndex(0);
    QCOMPARE(chart->title(), QStringLiteral("每小时请求数"));
    // The shared `chart` pointer stays valid through the switch: the chart object is kept and just
    // its series are other ones.
    QCOMPARE(static_cast<QLineSeries*>(chart->series()[0])->count(), 24);

    // A log with the time taken and the bytes sent: their columns, and the slowest URLs.
    const QString cost = WriteLog(
        QStringLiteral("cost.log"),
        Header(QStringLiteral("date time cs-uri-stem cs(User-Agent) sc-status time-taken sc-bytes")) +
            QStringLiteral("2024-03-06 01:00:00 /slow Baiduspider 200 900 1000\r\n"
                           "2024-03-06 01:00:01 /slow Baiduspider 200 1100 3000\r\n"
                           "2024-03-06 01:00:02 /slow Baiduspider 200 1000 2000\r\n"
                           "2024-03-06 01:00:03 /fast Baiduspider 200 10 100\r\n"));
    QCOMPARE(Analyse(cost).count, 0);
    QCOMPARE(types->horizontalHeaderItem(15)->text(), QStringLiteral("平均耗时(ms)"));
    QCOMPARE(types->horizontalHeaderItem(18)->text(), QStringLiteral("平均字节"));
    QStringList costs;
    for (int column = 15; column <= 18; ++column) costs << types->item(0, column)->text();
    // Worked out from the four rows: the average time is (900 + 1100 + 1000 + 10) / 4 = 752.5,
    // shown as 753. The longest time is 1,100, the bytes add up to 6,100, and 6,100 / 4 = 1,525.
    QCOMPARE(costs, (QStringList{QStringLiteral("753"), QStringLiteral("1,100"), QStringLiteral("6,100"),
                                 QStringLiteral("1,525")}));
    report->ChooseType(0);
    report->ChooseDetail(botsift::Detail::kSlowUrls);
    auto* tabs = report->findChild<QTabBar*>(QStringLiteral("tabDetails"));
    QCOMPARE(tabs->tabText(tabs->currentIndex()), QStringLiteral("最慢的URL"));
    // Worked out once the tab shows.
    QTRY_COMPARE(detail->rowCount(), 1);
    QCOMPARE(line(0), (QStringList{QStringLiteral("/slow"), QStringLiteral("3"), QStringLiteral("1,000")}));
    // The IP段 tab says above its table what it counts; the others say nothing there.
    auto* note = report->findChild<QLabel*>(QStringLiteral("lblDetailNote"));
    QVERIFY(note->isHidden());
    report->ChooseDetail(botsift::Detail::kIpBlocks);
    QCOMPARE(tabs->tabText(tabs->currentIndex()), QStringLiteral("IP段"));
    QVERIFY(note->isVisible());
    QCOMPARE(note->text(), QStringLiteral("按观察到的地址段统计；搜索引擎未公布其地址段"));
    QVERIFY(note->geometry().bottom() < detail->geometry().top());
    // The address blocks are counted after the tab is chosen, so the flag is waited for. Without
    // that wait the empty table below could simply mean "not counted yet".
    QTRY_VERIFY(m_window->Report()->Report().total.blocksCounted);
    QCOMPARE(detail->rowCount(), 0);  // the log has no c-ip
    QCOMPARE(detail->horizontalHeaderItem(0)->text(), QStringLiteral("IP段"));
    report->ChooseDetail(botsift::Detail::kTopUrls);
    QVERIFY(note->isHidden());
    report->close();
    // The window is let go through the event loop after close(), so the pointer turns null a
    // little later.
    QTRY_VERIFY(m_window->Report() == nullptr);
}

void MainWindowTest::reportWindowExportsItsTables() {
    QCOMPARE(Analyse(kData + QStringLiteral("/basic.log")).count, 0);
    Choose(0, "actReport");
    botsift::ui::ReportWindow* report = m_window->Report();
    const QString path = m_dir->filePath(QStringLiteral("report.csv"));
    WithModal<QFileDialog>(
        [&] { QTest::mouseClick(report->findChild<QPushButton*>(QStringLiteral("btnExport")), Qt::LeftButton); },
        [&](QFileDialog* dialog) {
            dialog->selectFile(path);
            static_cast<QDialog*>(dialog)->accept();
        });
    // Split at LF alone, so the pieces keep their CR, as the check of the caption line shows. The
    // text after the last line end is empty and counts as a piece: 10 lines give 11.
    const QList<QByteArray> lines = ReadFile(path).split('\n');
    QCOMPARE(lines.size(), 11);  // captions, eight lines, totals, and the end
    // The file starts with the three bytes of the UTF-8 byte order mark, directly before the first
    // caption.
    QVERIFY(lines[0].startsWith("\xEF\xBB\xBF蜘蛛类型,请求数,占比,2xx,"));
    QVERIFY(lines[0].endsWith(",22时,23时\r"));
    // The five figures after the percentage are the status classes, and they add up to the
    // requests: 3 + 2 + 1 + 1 + 0 = 7.
    QVERIFY2(lines[9].startsWith("合计,7,100.00%,3,2,1,1,0,7,7,2024-03-05 00:00:01,2024-03-05 06:00:02,"),
             lines[9].constData());
    report->ChooseType(1);
    // Written over the first file. The comparison with the complete content shows that nothing of
    // the longer old text is left behind.
    report->ExportDetail(botsift::ui::PathBytes(path));
    QCOMPARE(ReadFile(path), QByteArray("\xEF\xBB\xBFURL,次数\r\n/index.html,1\r\n"));

    // Every tab of the chosen type in one file, through the tables' context menu, which names
    // the type; a right click on another line of the types table chooses nothing.
    auto* detail = report->findChild<QTableWidget*>(QStringLiteral("tblDetail"));
    auto* typesTable = report->findChild<QTableWidget*>(QStringLiteral("tblTypes"));
    QTest::mouseClick(typesTable->viewport(), Qt::RightButton, {},
                      typesTable->visualItemRect(typesTable->item(3, 0)).center());
    QCOMPARE(report->ChosenType(), 1);
    const QString all = m_dir->filePath(QStringLiteral("all.csv"));
    QString suggested;
    QString named;
    // Waits in the event queue until the menu is open, like the call in the menu-key test. The
    // action is looked up before the menu is closed and triggered after it, so that the save
    // dialog does not open with a popup still in front.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) return;
        QAction* action = menu->findChild<QAction*>(QStringLiteral("actExportLine"));
        menu->close();
        if (action == nullptr) return;
        named = action->text();
        action->trigger();
    });
    WithModal<QFileDialog>(
        [&] { emit detail->customContextMenuRequested(QPoint(5, 5)); QTest::qWait(50); },
        [&](QFileDialog* dialog) {
            suggested = dialog->selectedFiles().value(0).section(QLatin1Char('/'), -1);
            dialog->selectFile(all);
            static_cast<QDialog*>(dialog)->accept();
        });
    QCOMPARE(named, QStringLiteral("导出“谷歌”的标签页…"));
    QCOMPARE(suggested, QStringLiteral("蜘蛛统计-谷歌-全部.csv"));
    const QByteArray tabs = ReadFile(all);
    QVERIFY(tabs.startsWith("\xEF\xBB\xBF蜘蛛统计\r\n蜘蛛类型,"));
    // Each tab forms a block of its own: a blank line, a line with type and tab, the captions,
    // then the rows. The blank line is the double CRLF the tests look for.
    QVERIFY(tabs.contains("\r\n\r\n谷歌 - 访问最多的URL\r\nURL,次数\r\n/index.html,1\r\n"));
    QVERIFY(tabs.contains("\r\n\r\n谷歌 - 目录\r\n目录,请求数,失败数\r\n/,1,0\r\n"));

    // Every tab of every line from the window's own button: the chosen one's as above among
    // them, the totals line's last; the main window's status says what was written.
    const QString again = m_dir->filePath(QStringLiteral("again.csv"));
    WithModal<QFileDialog>(
        [&] { QTest::mouseClick(report->findChild<QPushButton*>(QStringLiteral("btnExportAll")), Qt::LeftButton); },
        [&](QFileDialog* dialog) {
            suggested = dialog->selectedFiles().value(0).section(QLatin1Char('/'), -1);
            dialog->selectFile(again);
            static_cast<QDialog*>(dialog)->accept();
        });
    Settle();
    QCOMPARE(suggested, QStringLiteral("蜘蛛统计-全部.csv"));
    const QByteArray every = ReadFile(again);
    // From the first block of the chosen type to the end of the file, without the summary table
    // before it. Exactly this text must turn up again in the export of all lines.
    const qsizetype chosenAt = tabs.indexOf("\r\n\r\n谷歌 - ");
    QVERIFY(chosenAt > 0);
    QVERIFY(every.contains(tabs.mid(chosenAt)));
    QVERIFY(every.indexOf("\r\n\r\n百度 - 按日期\r\n") < every.indexOf("\r\n\r\n谷歌 - 按日期\r\n"));
    QVERIFY(every.indexOf("\r\n\r\n谷歌 - 目录\r\n") < every.indexOf("\r\n\r\n合计 - 目录\r\n目录,请求数,失败数\r\n"));
    // One blank line before each block, so their number is the lines of the types table times the
    // tabs. A skipped or doubled tab on any line changes it.
    QCOMPARE(every.count("\r\n\r\n"), qsizetype(typesTable->rowCount()) * qsizetype(botsift::kDetailCaptions.size()));
    QVERIFY2(Control<QLabel>("lblStatus")->text().endsWith(QStringLiteral(" · 已导出到 ") + again),
             qPrintable(Control<QLabel>("lblStatus")->text()));
    // As wide as the screen lets it be: the types table's columns want more than this screen
    // of 800 has.
    auto* types = report->findChild<QTableWidget*>(QStringLiteral("tblTypes"));
    // Shows that the columns really want more room than there is; without it, a width of 800 would
    // prove nothing about the limit.
    QVERIFY(types->horizontalHeader()->length() > types->viewport()->width());
    QCOMPARE(report->frameGeometry().width(), 800);
}

// The report window is no child of the main window, yet goes when it closes, so that the
// program ends with its main window.
void MainWindowTest::theReportWindowClosesWithTheMainWindow() {
    QCOMPARE(Analyse(kData + QStringLiteral("/basic.log")).count, 0);
    Choose(0, "actReport");
    // A guarded pointer turns null when the window is deleted, while a plain one would be left
    // pointing at freed memory. The deletion may wait for the event loop, hence the polling at the
    // end.
    const QPointer<botsift::ui::ReportWindow> report = m_window->Report();
    QVERIFY(report != nullptr && report->isVisible());
    QVERIFY(m_window->close());
    QTRY_VERIFY(report.isNull());
}

void MainWindowTest::appendedAndDroppedLogsGoAfterTheRows() {
    QCOMPARE(Analyse(kData + QStringLiteral("/basic.log")).count, 0);
    namespace shown = botsift::test::shown;
    const QString header = Header(QString::fromStdString(shown::kAppendedFields));
    // Writes a log of one request, into a subfolder when `folder` is given with its closing slash.
    // All of them share the same fields, so each line fits the same header.
    const auto write = [&](const shown::OneRequestLog& log, const QString& folder = QString()) {
        return WriteLog(folder + QString::fromStdString(log.name),
                        header + QString::fromStdString(log.line) + QStringLiteral("\r\n"));
    };
    const QString second = write(shown::kDroppedLogs[0]);
    const QString first = write(shown::kDroppedLogs[1]);
    const QString notes = WriteLog(QString::fromStdString(shown::kDroppedNotes),
                                   QString::fromStdString(shown::kDroppedNotesText));
    auto* view = Control<LogListView>("lvwLogs");
    // Sorted by URL before the drop, so the test can tell "after the rows there" from "sorted in
    // among them".
    view->HeaderClicked(1);
    Settle();
    // Dropped onto the list: in the order of their names, after the rows there.
    const BoxSeen seen = DropOnList({second, notes, first});
    QCOMPARE(seen.count, 1);
    QCOMPARE(seen.text, QString::fromStdString(shown::kDroppedNotesMessage));
    QCOMPARE(Model()->rowCount(), shown::kRowsAfterDrop);
    // mid(7) skips the seven rows of the first log; the numbering goes on from there.
    QCOMPARE(Column(0).mid(7), Texts(shown::kDroppedNumbers));
    QCOMPARE(Column(1).mid(7), Texts(shown::kDroppedUrls));
    QCOMPARE(m_window->Analysis().FRecNo, shown::kRowsAfterDrop);
    // The filters, the report and the export take every row.
    Choose(0, "actOnlyNotOk");
    // Number 8 is the first dropped request. Its status is not 200, so the filter finds it among
    // the older rows.
    QVERIFY(Column(0).contains(QStringLiteral("8")));
    // Through the menu's dialog too.
    const QString third = write(shown::kMenuLog);
    WithModal<QFileDialog>([&] { Choose(0, "actAppend"); },
                           [&](QFileDialog* dialog) {
                               QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
                               dialog->selectFile(third);
                               static_cast<QDialog*>(dialog)->accept();
                           });
    QCOMPARE(Model()->rowCount(), shown::kRowsAfterMenu);
    // Index 9 is the tenth row: 7 + 2 dropped + 1 from the dialog. As all ten are shown, the
    // append has also ended the filter set above.
    QCOMPARE(Model()->CellText(9, 1), QStringLiteral("/third"));

    // A folder, through the menu's folder dialog and dropped: its logs in the order of their
    // names.
    const QString folderName = QString::fromStdString(shown::kFolder);
    // The folder has to exist before the logs are written, as opening a file does not create one.
    QDir(m_dir->path()).mkpath(folderName);
    for (const shown::OneRequestLog& log : shown::kFolderLogs) write(log, folderName + QLatin1Char('/'));
    const QString folder = m_dir->filePath(folderName);
    WithModal<QFileDialog>([&] { Choose(0, "actAppendFolder"); },
                           [&](QFileDialog* dialog) {
                               QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
                               dialog->selectFile(folder);
                               static_cast<QDialog*>(dialog)->accept();
                           });
    QCOMPARE(Column(1).mid(10), Texts(shown::kFolderUrls));
    // Dropped again, its logs are in the list already: not read twice, and said so.
    const BoxSeen dropped = DropOnList({folder});
    QCOMPARE(dropped.count, 1);
    QCOMPARE(dropped.text, QStringLiteral("共 2 条：\n") +
                               Texts(shown::kFolderAgain).join(QLatin1Char('\n')));
    QCOMPARE(Model()->rowCount(), shown::kRowsAfterFolder);
}

void MainWindowTest::compressedLogsAreAnalysedAndAppended() {
    // A gzip file through the file-name box and the button.
    QCOMPARE(Analyse(kData + QStringLiteral("/basic.log.gz")).count, 0);
    QCOMPARE(Model()->rowCount(), botsift::test::shown::kBasicRows);
    QCOMPARE(Model()->CellText(1, 5), QString::fromStdString(botsift::test::shown::kSecondStatus));
    // A zip dropped onto the list: its log after the rows, its notes.txt passed over.
    const BoxSeen seen = DropOnList({kData + QStringLiteral("/site.zip")});
    QCOMPARE(seen.count, 0);
    QCOMPARE(Model()->rowCount(), botsift::test::shown::kRowsAfterZip);
    // The row after the first seven has the number 8, one more than the rows before it: the log in
    // the zip goes on with the numbering.
    QCOMPARE(Model()->CellText(7, 0), QString::number(botsift::test::shown::kBasicRows + 1));
    QCOMPARE(Model()->CellText(7, 1), Model()->CellText(0, 1));
}

QString MainWindowTest::WriteLongLog(int requests) {
    // A log long enough to be read for a good while.
    QByteArray bytes = Header(QStringLiteral("date time cs-uri-stem cs(User-Agent) sc-status")).toUtf8();
    // 72 bytes with the line end, so 300000 requests make about 21.6 MB. The lines are equal; just
    // the numbers of the rows tell them apart.
    const QByteArray line = "2024-03-05 08:00:01 /a/rather/long/path/to/a/page.html Baiduspider 200\r\n";
    // Reserved in one go, since growing the array step by step would copy the text again and
    // again. It is built as bytes and written directly, without WriteLog() and its conversion from
    // QString.
    bytes.reserve(bytes.size() + line.size() * requests);
    for (int i = 0; i < requests; ++i) bytes += line;
    const QString path = m_dir->filePath(QString::fromStdString(botsift::test::shown::kLongLog));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
    file.write(bytes);
    return path;
}

void MainWindowTest::aLongAnalysisShowsProgressAndCanBeCancelled() {
    const int requests = 300000;
    const QString path = WriteLongLog(requests);
    // Normally a short run stays without a progress window. With no delay the window comes at
    // once, whatever the speed of the machine.
    m_window->Controller().progressDelay = std::chrono::milliseconds(0);
    // The reads past the log's first 64 KiB wait until the click has cancelled the run: it
    // lasts while the clicks come.
    botsift::test::InputFaultScope held(botsift::test::ReadsHeldFrom(64 * 1024));
    QString what;
    QString cancelText;
    Control<FileNameEdit>("edtLogFile")->setText(path);
    int boxes = 0;
    QTimer watch;
    watch.setInterval(2);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // The progress window is not modal, so whatever is found here is an unexpected box. It is
        // dismissed to keep the test from hanging, and counted for the check at the end.
        if (QApplication::activeModalWidget() != nullptr) {
            ++boxes;
            static_cast<QDialog*>(QApplication::activeModalWidget())->reject();
        }
        // The text doubles as the mark that the progress window was met, so the clicks below are
        // sent once.
        if (!what.isEmpty()) return;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            // Found by its object name among the top-level windows, because it is no child that
            // Control() could reach. A hidden one is passed over.
            if (top->objectName() != QStringLiteral("frmProgress") || !top->isVisible()) continue;
            what = top->findChild<QLabel*>(QStringLiteral("lblWhat"))->text();
            // The main window takes no input meanwhile: a click on the button would start the
            // analysis again, which would then read every row.
            QTest::mouseClick(Control<QPushButton>("btnAnalysis"), Qt::LeftButton);
            auto* cancel = top->findChild<QPushButton*>(QStringLiteral("btnCancel"));
            cancelText = cancel->text();
            // First cancel, then release: the other way round the held reads could go on and
            // finish the log before the click counted.
            QTest::mouseClick(cancel, Qt::LeftButton);
            held.Release();
        }
    });
    watch.start();
    QTest::mouseClick(Control<QPushButton>("btnAnalysis"), Qt::LeftButton);
    Settle();
    watch.stop();
    QCOMPARE(what, QString::fromStdString(botsift::test::shown::kAnalysingLongLog));
    QCOMPARE(cancelText, QStringLiteral("取消"));
    QCOMPARE(boxes, 0);  // no error box
    // The rows read until then stay, in order.
    QVERIFY(Model()->rowCount() < requests);
    QCOMPARE(m_window->Analysis().FRecNo, Model()->rowCount());
    if (Model()->rowCount() > 0) QCOMPARE(Model()->CellText(Model()->rowCount() - 1, 0),
                                          QString::number(Model()->rowCount()));
    // The progress window has gone.
    for (QWidget* top : QApplication::topLevelWidgets())
        QVERIFY(top->objectName() != QStringLiteral("frmProgress") || !top->isVisible());
}

void MainWindowTest::closingTheReportDuringItsRefreshCancelsIt() {
    QCOMPARE(Analyse(kData + QStringLiteral("/basic.log")).count, 0);
    Choose(0, "actReport");
    QVERIFY(m_window->Report() != nullptr);
    // The next analysis is followed by the report's refresh, held until it is cancelled; the
    // window closes during it.
    const QString path = WriteLongLog(botsift::test::shown::kRefreshRows);
    // Keeps the report's run from ending by itself, so that the window can be closed in the middle
    // of it on a fast machine too.
    botsift::test::RunHeldUntilCancelled held(m_window->Controller(),
                                              botsift::test::shown::kReportRun);
    bool closedDuringRefresh = false;
    {
        const BeforeEachEvent closeDuringRefresh([&] {
            // Acts only while the report's run is the one going on and its window still exists;
            // before that, during the analysis itself, it does nothing.
            if (closedDuringRefresh || m_window->Controller().Running() != botsift::test::shown::kReportRun ||
                m_window->Report() == nullptr)
                return;
            // Set before close(), because closing sends events of its own and each of them comes
            // through this check again.
            closedDuringRefresh = true;
            m_window->Report()->close();
        });
        QCOMPARE(Analyse(path).count, 0);
    }
    // Proves first that the window was closed during the refresh; without that, the checks after
    // it would say nothing about cancelling.
    QVERIFY(closedDuringRefresh);
    QVERIFY(held.cancelled());
    held.Release();
    QTRY_VERIFY(m_window->Report() == nullptr);
    // Cancelling concerned the refresh alone: the rows the analysis had read are complete.
    QCOMPARE(Model()->rowCount(), botsift::test::shown::kRefreshRows);
    // Opened again, it shows the new rows' figures.
    Choose(0, "actReport");
    QCOMPARE(m_window->Report()->Report().total.requests, std::uint64_t(botsift::test::shown::kRefreshRows));
}

void MainWindowTest::enterInTheBoxAndReturnOnTheButtonAnalyse_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("key");
    // The Enter keys of the main block and of the keypad have different key codes, so both are
    // tried. The code is stored as int because that is the type of the column.
    QTest::addRow("Enter in the box") << QStringLiteral("edtLogFile") << int(Qt::Key_Return);
    QTest::addRow("keypad Enter in the box") << QStringLiteral("edtLogFile") << int(Qt::Key_Enter);
    QTest::addRow("Return on the button") << QStringLiteral("btnAnalysis") << int(Qt::Key_Return);
}

void MainWindowTest::enterInTheBoxAndReturnOnTheButtonAnalyse() {
    QFETCH(QString, control);
    QFETCH(int, key);
    Control<FileNameEdit>("edtLogFile")->setText(kData + QStringLiteral("/basic.log"));
    // The key has to go to the line edit inside the box, where the typing happens. The casts bring
    // both choices to the common type the conditional operator needs.
    QWidget* target = control == QStringLiteral("edtLogFile")
                          ? static_cast<QWidget*>(Control<FileNameEdit>("edtLogFile")->lineEdit())
                          : static_cast<QWidget*>(Control<QPushButton>("btnAnalysis"));
    target->setFocus();
    const BoxSeen seen = WithMessageBoxes([&] { QTest::keyClick(target, Qt::Key(key)); });
    QCOMPARE(seen.count, 0);
    QCOMPARE(Model()->rowCount(), botsift::test::shown::kBasicRows);
    // With the box empty, Enter gives the missing-file warning, as a click does.
    Control<FileNameEdit>("edtLogFile")->setText(QString());
    const BoxSeen warned = WithMessageBoxes([&] { QTest::keyClick(target, Qt::Key(key)); });
    QCOMPARE(warned.count, 1);
}

void MainWindowTest::enterInTheCompletionListOnlyPicks() {
    const QString log = WriteLog(QStringLiteral("u_ex261214.log"),
                                 Header(QStringLiteral("date cs-uri-stem")) +
                                     QStringLiteral("2024-03-05 /a\r\n"));
    auto* box = Control<FileNameEdit>("edtLogFile");
    QAbstractItemView* popup = OpenCompletionList(1);
    QVERIFY(popup != nullptr);
    // The list opens without a chosen entry; Down picks the first one, and Return then has
    // something to accept.
    QTest::keyClick(popup, Qt::Key_Down);  // the list's entry chosen
    QVERIFY(popup->currentIndex().isValid());
    // The key goes to the popup, as it does for a user while the list is open. It must not travel
    // on to the box, where Enter starts the analysis.
    const BoxSeen picked = WithMessageBoxes([&] { QTest::keyClick(popup, Qt::Key_Return); });
    QCOMPARE(picked.count, 0);
    // The completer may write the path with the separators of the platform, so they are made equal
    // before comparing.
    QCOMPARE(QDir::fromNativeSeparators(box->text()), log);
    QCOMPARE(Model()->rowCount(), 0);  // picked, not analysed
    // With the list closed, the same key in the box analyses the picked file and gives its one
    // row.
    const BoxSeen analysed =
        WithMessageBoxes([&] { QTest::keyClick(box->lineEdit(), Qt::Key_Return); });
    QCOMPARE(analysed.count, 0);
    QCOMPARE(Model()->rowCount(), 1);
}

// A verdict an earlier check left in the cache: client 220.181.108.75 (row 2 of basic.log)
// is no Baiduspider.
void WriteFakeVerdict(const QString& path) {
    // The verdict carries the present time and a second one an hour later, both in seconds, so the
    // entry is current whenever the test runs. The fields are split by tabs.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("# Botsift crawler verdicts 1\n%1\t%2\t%3\n")
                   .arg(QString::fromStdString(botsift::test::shown::kFakeVerdictLine))
                   .arg(now)
                   .arg(now + 3600)
                   .toUtf8());
}

void MainWindowTest::fakeCrawlersAreMarkedFilteredAndReported() {
    // The name is the one init() gave the controller, and the file is in place before the
    // analysis, which is what marks the rows.
    WriteFakeVerdict(m_dir->filePath(QStringLiteral("verdicts.tsv")));
    QCOMPARE(Analyse(kData + QStringLiteral("/basic.log")).count, 0);
    // The spider-type cell of the fake one is light orange, its text stays, its tip tells why.
    const QModelIndex fake = Model()->index(botsift::test::shown::kFakeRow, 4);
    QCOMPARE(Model()->data(fake).toString(), QStringLiteral("百度"));
    QCOMPARE(Model()->data(fake, Qt::BackgroundRole).value<QColor>(),
             QColor(QRgb(botsift::test::shown::kFakeBackground)));
    // The text keeps the red of its 404: the mark changes the background and leaves the status
    // colour alone.
    QCOMPARE(Model()->data(fake, Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0));  // 404
    // Neither another row nor another column of the same row has a background, so the mark is on
    // the one cell.
    QVERIFY(!Model()->data(Model()->index(0, 4), Qt::BackgroundRole).isValid());
    QVERIFY(!Model()->data(Model()->index(1, 3), Qt::BackgroundRole).isValid());
    auto* view = Control<LogListView>("lvwLogs");
    const QRect cell = view->visualRect(fake);
    QHelpEvent help(QEvent::ToolTip, cell.center(), view->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(view->viewport(), &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QString::fromStdString(botsift::test::shown::kFakeTip));
    QToolTip::hideText();

    Choose(0, "actOnlyFake");
    QCOMPARE(Column(0), Texts(botsift::test::shown::kOnlyFake));
    Choose(0, "actShowAll");
    QCOMPARE(Model()->rowCount(), 7);

    Choose(0, "actReport");
    botsift::ui::ReportWindow* report = m_window->Report();
    auto* types = report->findChild<QTableWidget*>(QStringLiteral("tblTypes"));
    QCOMPARE(types->horizontalHeaderItem(botsift::test::shown::kFakeColumn)->text(), QStringLiteral("假冒"));
    QCOMPARE(types->item(0, botsift::test::shown::kFakeColumn)->text(),
             QString::fromStdString(botsift::test::shown::kBaiduFakes));
    QCOMPARE(types->item(0, 12)->text(), QStringLiteral("0"));
    // The last line holds the totals, and choosing it stands for all types together.
    report->ChooseType(types->rowCount() - 1);  // every type
    report->ChooseDetail(botsift::Detail::kVerification);
    auto* detail = report->findChild<QTableWidget*>(QStringLiteral("tblDetail"));
    QCOMPARE(detail->horizontalHeaderItem(3)->text(), QStringLiteral("验证结果"));
    QCOMPARE(detail->rowCount(), 1);  // the checked crawlers only
    // A click on a header sorts by it, a second the other way round (the order itself is
    // the core's, tested there).
    QHeaderView* header = detail->horizontalHeader();
    // Works out the place at each click, five pixels inside the section at half the header's
    // height.
    const auto clickHeader = [&](int column) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
    };
    QCOMPARE(detail->item(0, 3)->text(), QStringLiteral("假冒"));
    QCOMPARE(detail->item(0, 0)->text(), QString::fromStdString(botsift::test::shown::kFakeIp));
    QCOMPARE(detail->item(0, 2)->text(), QString::fromStdString(botsift::test::shown::kFakeHost));
    // The first click on this column sorts downwards and the second upwards, the reverse of the
    // main list, where the first click sorts upwards.
    clickHeader(3);
    QCOMPARE(header->sortIndicatorSection(), 3);
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    clickHeader(3);
    QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
    report->close();
}

void MainWindowTest::aCrawlerCheckShowsProgressAndCanBeCancelled() {
    // A DNS server that takes the questions and never answers.
    QUdpSocket silent;
    // Port 0 lets the system pick a free one, which localPort() gives below. The socket has to
    // live until the check is over; nothing reads from it, so the questions stay unanswered.
    QVERIFY(silent.bind(QHostAddress::LocalHost, 0));
    botsift::Controller& controller = m_window->Controller();
    controller.dnsOptions.servers = "127.0.0.1:" + std::to_string(silent.localPort());
    // Much longer than the test needs: the check must still be waiting for its answer when the
    // cancel button is pressed.
    controller.dnsOptions.timeout = std::chrono::milliseconds(20000);
    controller.progressDelay = std::chrono::milliseconds(0);
    QCOMPARE(Analyse(kData + QStringLiteral("/basic.log")).count, 0);
    Choose(0, "actReport");
    QString what, rows;
    QTimer watch;
    // Started after the analysis and the report are done, so the progress window it meets belongs
    // to the check. The filled text keeps it from clicking twice.
    watch.setInterval(2);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!what.isEmpty()) return;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() != QStringLiteral("frmProgress") || !top->isVisible()) continue;
            what = top->findChild<QLabel*>(QStringLiteral("lblWhat"))->text();
            rows = top->findChild<QLabel*>(QStringLiteral("lblRows"))->text();
            QTest::mouseClick(top->findChild<QPushButton*>(QStringLiteral("btnCancel")),
                              Qt::LeftButton);
        }
    });
    watch.start();
    const BoxSeen seen = WithMessageBoxes([&] {
        // The click starts the check, and the helper around it waits until the check has ended,
        // closing and counting a box that might come up.
        QTest::mouseClick(m_window->Report()->findChild<QPushButton*>(QStringLiteral("btnVerify")),
                          Qt::LeftButton);
    });
    watch.stop();
    QCOMPARE(what, QString::fromStdString(botsift::test::shown::kChecking));
    QVERIFY2(rows.startsWith(QStringLiteral("IP：")), qPrintable(rows));
    // Cancelling was the user's own wish, so it ends quietly, and the window is free again
    // straight away.
    QCOMPARE(seen.count, 0);  // cancelled: no box
    QVERIFY(!m_window->Busy());
}

#include "tst_mainwindow.moc"
