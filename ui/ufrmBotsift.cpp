/*
 * Builds the main window and joins its widgets to the controller. Clicks, dropped files and menu
 * commands become controller calls, and the controller answers through the ControllerView
 * overrides, which change the list, the status line, the progress window and the report window. A
 * run is bracketed by RunStarted and RunEnded, and a change of the list by ListAboutToChange and
 * ListChanged; each pair shares state that the first call saves for the second. Layout is kept as
 * design-size boxes in m_anchored, from which resizeEvent works out every later position.
 */
#include "ufrmBotsift.h"

#include <QKeyEvent>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QScrollBar>
#include <QTimer>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>

#include "accessibility.h"
#include "bannerview.h"
#include "botsift/app/windowplace.h"
#include "botsift/app/windowtexts.h"
#include "botsift/base/platform.h"
#include "botsift/maker.h"
#include "errorbox.h"
#include "exportdialog.h"
#include "filenameedit.h"
#include "linklabel.h"
#include "loglistview.h"
#include "logtablemodel.h"
#include "progresswindow.h"
#include "reportwindow.h"
#include "titleimage.h"

using botsift::ui::PathBytes;
using botsift::ui::RunHandler;

namespace {

// The length is passed because a string_view need not end in a null character.
QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QFont WindowFont() {
    // Tahoma where it is installed; otherwise the desktop's own sans-serif face, which falls
    // back to a face with Chinese glyphs for the Chinese texts.
    QFont font = QFontDatabase::hasFamily(QStringLiteral("Tahoma"))
                     ? QFont(QStringLiteral("Tahoma"))
                     : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // 9 points come to 12 pixels at 96 DPI; the labels placed by the constructor have boxes 14
    // high.
    font.setPointSize(9);
    return font;
}

constexpr botsift::Follow kMove = botsift::Follow::kMove;
constexpr botsift::Follow kStretch = botsift::Follow::kStretch;

}  // namespace

QUrl TfrmBotsift::BannerPageAddress() { return QUrl(Text(botsift::kBannerPageAddress)); }

QUrl TfrmBotsift::HomePageAddress() { return QUrl(Text(botsift::kHomePageAddress)); }

// The controller must be declared before the model, which is built from it. The model and the
// controls are children, so QWidget's destructor deletes them after m_controller is gone; their
// destructors must not use it.
TfrmBotsift::TfrmBotsift(const QUrl& bannerPage, QWidget* parent)
    : QWidget(parent, Qt::Window),
      m_bannerPage(bannerPage.isEmpty() ? BannerPageAddress() : bannerPage),
      m_controller(*this),
      m_model(new botsift::ui::LogTableModel(m_controller, this)),
      m_blocker(std::make_unique<botsift::ui::InputBlocker>(this)) {
    botsift::ui::InstallAccessibility();
    setObjectName(QStringLiteral("frmBotsift"));
    setWindowTitle(QStringLiteral("云雀坊-访客星图 V0.1"));
    setFont(WindowFont());
    // The boxes given to Place are written for this size, and resizeEvent measures growth from it.
    resize(botsift::kMainWindowWidth, botsift::kMainWindowHeight);
    setMinimumSize(botsift::kMainWindowLeastWidth, botsift::kMainWindowLeastHeight);

    // Each box is left, top, width, height. Creation order is also stacking order, a later sibling
    // lying over an earlier one: imgTitle and EwbCore share one box, so the banner made second
    // covers the picture.
    Label1 = Place(new QLabel(QStringLiteral("IIS日志文件："), this), "Label1", {10, 16, 75, 14});
    imgTitle = Place(new botsift::ui::TitleImage(this), "imgTitle", {8, 44, 833, 80}, kStretch);
    JvLinkLabel1 =
        Place(new botsift::ui::LinkLabel(QStringLiteral("<link>访问云雀坊</link>"), this),
              "JvLinkLabel1", {610, 554, 64, 14}, kMove, kMove);
    JvLinkLabel1->FitHeight();
    Label2 =
        Place(new QLabel(Text(botsift::SupportEmailText()), this),
              "Label2", {694, 554, 146, 14}, kMove, kMove);
    lblStatus = Place(new QLabel(this), "lblStatus", {8, 554, 590, 14}, kStretch, kMove);
    EwbCore = Place(new botsift::ui::BannerView(this), "EwbCore", {8, 44, 833, 80}, kStretch);
    btnAnalysis =
        Place(new QPushButton(QStringLiteral("分析"), this), "btnAnalysis", {764, 10, 76, 25}, kMove);
    lvwLogs = Place(new botsift::ui::LogListView(this), "lvwLogs", {8, 124, 833, 424}, kStretch, kStretch);
    edtLogFile = Place(new botsift::ui::FileNameEdit(this), "edtLogFile", {86, 12, 656, 22}, kStretch);

    btnAnalysis->setAutoDefault(false);
    btnAnalysis->setDefault(false);
    lvwLogs->setLogModel(m_model, &m_controller);
    // 40 ms gives about 25 ticks a second. The timer runs just between RunStarted and RunEnded.
    m_ticker.setInterval(40);
    connect(&m_ticker, &QTimer::timeout, this, [this] { m_controller.Tick(); });
    connect(btnAnalysis, &QPushButton::clicked, this, &TfrmBotsift::btnAnalysisClick);
    // Enter in the file-name box, and Return on the focused button, analyse as a click does.
    connect(edtLogFile, &botsift::ui::FileNameEdit::Entered, this, &TfrmBotsift::btnAnalysisClick);
    btnAnalysis->installEventFilter(this);
    connect(EwbCore, &botsift::ui::BannerView::NavigateError, this,
            &TfrmBotsift::EwbCoreNavigateError);
    connect(imgTitle, &botsift::ui::TitleImage::clicked, this, &TfrmBotsift::imgTitleClick);
    connect(JvLinkLabel1, &botsift::ui::LinkLabel::linkClicked, this,
            &TfrmBotsift::JvLinkLabel1LinkClick);
    connect(lvwLogs, &botsift::ui::LogListView::FilesDropped, this, &TfrmBotsift::AppendLogs);

    // Each call puts its second widget right after its first, so the pairs must be set in chain
    // order: button, list, file-name box, banner.
    setTabOrder(btnAnalysis, lvwLogs);
    setTabOrder(lvwLogs, edtLogFile);
    setTabOrder(edtLogFile, EwbCore);
    btnAnalysis->setFocus();

    CentreOnDesktop();
    // Comes last because it starts the banner's navigation, whose failure handler needs both
    // imgTitle and EwbCore and the connection made above.
    RunHandler(this, [this] { FormCreate(); });
}

TfrmBotsift::~TfrmBotsift() {
    FormDestroy();
    // The window may be destroyed before RunEnded has lifted the blocking of a run.
    m_blocker->SetBlocking(false);
}

void TfrmBotsift::FormCreate() {
    EwbCore->Navigate(m_bannerPage);
    // A child hidden explicitly stays hidden when its window is shown, so the picture waits for
    // EwbCoreNavigateError.
    imgTitle->hide();
}

void TfrmBotsift::FormDestroy() {
    // The report window goes first: it tells the controller, which outlives it.
    delete m_report;
}

// Names the control, puts it in its design-size box and records that box with the way each axis
// follows the window. A control that skips this call keeps its position when the window is
// resized. Both axes default to kStay.
template <class W>
W* TfrmBotsift::Place(W* widget, const char* name, botsift::ScreenRect box, botsift::Follow across,
                      botsift::Follow down) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(box.left, box.top, box.width, box.height);
    m_anchored.emplace_back(widget, botsift::Anchored{box, across, down});
    return widget;
}

// Positions are worked out from the design boxes and not from the last geometry, so repeated
// resizing adds up no error. A window 100 pixels wider than the design gives wider = 100, one 100
// narrower gives -100. Events that come before the controls exist find m_anchored empty.
void TfrmBotsift::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int wider = width() - botsift::kMainWindowWidth;
    const int taller = height() - botsift::kMainWindowHeight;
    for (const auto& [widget, anchored] : m_anchored) {
        const botsift::ScreenRect box =
            botsift::Anchor(anchored, wider, taller, widget->width(), widget->height());
        widget->setGeometry(box.left, box.top, box.width, box.height);
    }
}

// The path is stored before anything is read, so closeEvent writes the place even when none was
// kept or the kept one no longer fits. In those cases the window stays where CentreOnDesktop put
// it.
void TfrmBotsift::RememberPlaceIn(std::string path) {
    m_placePath = std::move(path);
    const std::optional<botsift::WindowPlace> kept = botsift::ReadWindowPlace(m_placePath);
    if (!kept) return;
    std::vector<botsift::ScreenRect> areas;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->availableGeometry();
        areas.push_back({area.left(), area.top(), area.width(), area.height()});
    }
    const std::optional<botsift::ScreenRect> place = botsift::PlaceOnScreens(
        kept->normal, areas, minimumWidth(), minimumHeight());
    if (!place) return;
    // The box is the frame's corner and the inside's size, as Qt moves and sizes a window.
    resize(place->width, place->height);
    move(place->left, place->top);
    // Set after the normal box, so that leaving the maximised state goes back to that box.
    if (kept->maximized) setWindowState(windowState() | Qt::WindowMaximized);
}

void TfrmBotsift::CentreOnDesktop() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    // The whole desktop, every monitor together; the window's corner stays on it.
    const QRect desktop = screen->virtualGeometry();
    // On a desktop 1920 wide starting at 0, a window 850 wide goes to (1920 - 850) / 2 = 535. On
    // one 800 wide the sum is -25, and max brings it back to 0. The desktop's own left edge is
    // added because it is negative when a monitor stands left of the primary one.
    const int left = std::max(desktop.left(), desktop.left() + (desktop.width() - width()) / 2);
    const int top = std::max(desktop.top(), desktop.top() + (desktop.height() - height()) / 2);
    move(left, top);
}

// Return is the main key, Enter the keypad's. Returning true keeps the key from the button itself,
// so one press cannot start two analyses.
bool TfrmBotsift::eventFilter(QObject* watched, QEvent* event) {
    if (watched == btnAnalysis && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            btnAnalysis->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmBotsift::btnAnalysisClick() {
    RunHandler(this, [this] { m_controller.Analyse(PathBytes(edtLogFile->text())); });
}

void TfrmBotsift::AppendLogs(const QStringList& files) {
    RunHandler(this, [&] {
        std::vector<std::string> paths;
        for (const QString& file : files) paths.push_back(PathBytes(file));
        m_controller.Append(std::move(paths));
    });
}

void TfrmBotsift::AppendClick() {
    RunHandler(this, [this] { m_controller.Command(botsift::ListCommand::kAppend, std::nullopt); });
}

// Several files may be picked; the dialog opens in the folder StartFolder derives from the
// file-name box. The result is empty when ChooseFiles gives no file.
std::vector<std::string> TfrmBotsift::AskLogPaths() {
    QFileDialog dialog(this, Text(botsift::kAppendTitle),
                       Text(botsift::StartFolder(PathBytes(edtLogFile->text()))),
                       botsift::ui::NameFilters(botsift::kLogFileFilters));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    std::vector<std::string> paths;
    for (const QString& file : botsift::ui::ChooseFiles(dialog)) paths.push_back(PathBytes(file));
    return paths;
}

std::string TfrmBotsift::AskJsonPath(const std::string& suggestedName) {
    return PathBytes(botsift::ui::AskExportPath(this, botsift::ExportFormat::kNdjson, Text(suggestedName)));
}

std::string TfrmBotsift::AskHtmlPath(const std::string& suggestedName) {
    return PathBytes(botsift::ui::AskExportPath(this, botsift::ExportFormat::kHtml, Text(suggestedName)));
}

std::string TfrmBotsift::AskFolderPath() {
    QFileDialog dialog(this, Text(botsift::kAppendFolderTitle),
                       Text(botsift::StartFolder(PathBytes(edtLogFile->text()))));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    const QStringList chosen = botsift::ui::ChooseFiles(dialog);
    // Directory mode picks a single folder, so the first entry is the whole answer; an empty
    // string means none was chosen.
    return chosen.isEmpty() ? std::string() : PathBytes(chosen.constFirst());
}

std::string TfrmBotsift::FileNameBoxText() { return PathBytes(edtLogFile->text()); }

std::string TfrmBotsift::AskCsvPath(const std::string& suggestedName) {
    // In the folder the last export went to.
    return PathBytes(botsift::ui::AskCsvPath(this, Text(suggestedName)));
}

void TfrmBotsift::closeEvent(QCloseEvent* event) {
    // A run going on is stopped first; the window closes once it has.
    if (!m_controller.RequestClose()) {
        event->ignore();
        return;
    }
    if (!m_placePath.empty()) {
        // The normal box, maximised or not; the frame's edges are those it has now.
        const QRect normal = isMaximized() || isFullScreen() ? normalGeometry() : geometry();
        // move() takes the frame's corner while normalGeometry() and geometry() describe the
        // inside, so the frame's offset is taken off. With the inside at (108, 131) and the frame
        // at (100, 100) the offset is (8, 31), and a normal corner of (108, 131) is kept as (100,
        // 100).
        const QPoint corner = normal.topLeft() - (geometry().topLeft() - frameGeometry().topLeft());
        botsift::WriteWindowPlace(
            m_placePath, {{corner.x(), corner.y(), normal.width(), normal.height()}, isMaximized()});
    }
    if (m_report != nullptr) m_report->close();  // it goes with the main window
    QWidget::closeEvent(event);
}

// close() sends a fresh close event, so closeEvent asks RequestClose again.
void TfrmBotsift::Close() { close(); }

// The call is queued, so the run's thread does not wait for the window. With the window as context
// object, Qt drops the call if the window is destroyed first.
void TfrmBotsift::Wake() {
    // Called on the run's thread; the outcome is taken on the window's.
    QMetaObject::invokeMethod(this, [this] { m_controller.Deliver(); }, Qt::QueuedConnection);
}

void TfrmBotsift::RunStarted() {
    // Read before input is blocked, while the focus is still the user's. It is null when another
    // program has the focus, and the QPointer clears itself if the widget is deleted during the
    // run.
    m_focusBefore = QApplication::focusWidget();
    m_blocker->SetBlocking(true);
    m_ticker.start();
}

// The window is made at a run's first call and dropped by RunEnded, so a run that never gets here
// shows none.
void TfrmBotsift::ShowProgress(const botsift::ProgressView& progress) {
    if (m_progress == nullptr) {
        m_progress = std::make_unique<botsift::ui::ProgressWindow>(this, [this] { m_controller.Cancel(); });
    }
    m_progress->Show(progress);
}

// Undoes RunStarted. The ticker stops first, so no further tick comes from it, and the focus is
// given back last, once the progress window is gone and input is allowed. If another window is
// active, the focus is left alone.
void TfrmBotsift::RunEnded() {
    m_ticker.stop();
    m_progress.reset();
    m_blocker->SetBlocking(false);
    if (m_focusBefore != nullptr && isActiveWindow()) m_focusBefore->setFocus();
}

void TfrmBotsift::ListAboutToChange(botsift::ListChange change) {
    // A user at the end of a followed log's list stays at its end as rows come.
    if (change == botsift::ListChange::kAppended) {
        const QScrollBar* bar = lvwLogs->verticalScrollBar();
        // Must be read before the rows arrive, since they raise the maximum: a bar at 100 of 100
        // would then stand at 100 of, say, 150 and no longer look at its end. A list too short to
        // scroll has 0 of 0 and counts as at its end.
        m_atEnd = bar->value() >= bar->maximum();
    }
    m_model->BeginChange(change);
}

void TfrmBotsift::ListChanged(botsift::ListChange change, const std::vector<std::uint32_t>* placeOf) {
    m_model->EndChange(change, placeOf);
    // Scrolls after EndChange, when the view knows of the new rows.
    if (change == botsift::ListChange::kAppended && m_atEnd) lvwLogs->scrollToBottom();
    StatusChanged();
}

void TfrmBotsift::StatusChanged() { lblStatus->setText(Text(m_controller.StatusText())); }

void TfrmBotsift::Warn(std::string_view text) { botsift::ui::ShowWarning(this, Text(text)); }

void TfrmBotsift::ShowError(std::string_view text) { botsift::ui::ShowErrorBox(this, Text(text)); }

void TfrmBotsift::CopyToClipboard(std::string_view text) {
    QApplication::clipboard()->setText(Text(text));
}

void TfrmBotsift::FocusFileNameBox() {
    // With the whole name selected, typing replaces it.
    edtLogFile->selectAll();
    edtLogFile->setFocus();
}

void TfrmBotsift::EwbCoreNavigateError() {
    RunHandler(this, [this] {
        // The picture takes the strip's place; the browser stays, with no height.
        imgTitle->show();
        // The strip lies over the picture, so shrinking it uncovers the picture. resizeEvent
        // passes Anchor the control's present height, 0 from here on, beside its design box.
        EwbCore->resize(EwbCore->width(), 0);
    });
}

void TfrmBotsift::imgTitleClick() {
    RunHandler(this, [this] { OpenHomePage(); });
}

// The label holds a single link, so the arguments are not needed.
void TfrmBotsift::JvLinkLabel1LinkClick(int, const QString&, const QString&) {
    RunHandler(this, [this] { OpenHomePage(); });
}

void TfrmBotsift::OpenHomePage() {
    // The user's browser shows the home page; whether it could is not reported.
    QDesktopServices::openUrl(HomePageAddress());
}

void TfrmBotsift::ShowReport() {
    RunHandler(this, [this] { m_controller.Command(botsift::ListCommand::kReport, std::nullopt); });
}

// The first call makes the window and always brings it to the front. Later calls refresh its
// contents and raise it just when asked, so an update does not take the user away from another
// window. m_report turns null by itself when the window is deleted, and the next call makes a new
// one.
void TfrmBotsift::ReportChanged(bool bringForward) {
    if (m_report == nullptr) {
        // A window of its own, not kept above the main one: either may be in front.
        m_report = new botsift::ui::ReportWindow(nullptr, m_controller);
        // Filled first: it opens as wide as its columns need, where the screen has room.
        m_report->SetReport(m_controller.Report());
        m_report->WidenForColumns();
        // Beside the main window where its screen has room, and whole on it. The frame's
        // edges (the title bar above all) are added to the report's size, and taken off again.
        const QRect room = screen() != nullptr ? screen()->availableGeometry() : QRect();
        if (!room.isEmpty()) {
            const QRect frame = frameGeometry();
            // A window not yet shown has no frame to measure, so the main window's edges stand in
            // for the report's. With borders of 8 and a title bar of 31, a report of 600 x 400 is
            // placed as 616 x 439, and shrinking the result by the same edges gives 600 x 400
            // back.
            const QMargins edges(geometry().left() - frame.left(), geometry().top() - frame.top(),
                                 frame.right() - geometry().right(),
                                 frame.bottom() - geometry().bottom());
            const QSize outer = m_report->size().grownBy(edges);
            const botsift::ScreenRect place = botsift::ReportPlace(
                {frame.left(), frame.top(), frame.width(), frame.height()},
                {room.left(), room.top(), room.width(), room.height()}, outer.width(),
                outer.height());
            m_report->resize(QSize(place.width, place.height).shrunkBy(edges));
            // The corner is used as it is, because move() places the frame and not the inside.
            m_report->move(place.left, place.top);
        }
        bringForward = true;
    } else {
        m_report->SetReport(m_controller.Report());
    }
    if (!bringForward) return;
    // For a report already open behind other windows show() changes nothing; raise() puts it on
    // top and activateWindow() asks for the keyboard.
    m_report->show();
    m_report->raise();
    m_report->activateWindow();
}

void TfrmBotsift::ExportClick() {
    RunHandler(this, [this] { m_controller.Command(botsift::ListCommand::kExport, std::nullopt); });
}

// The caller supplies the path here, whereas ExportClick hands the controller a command without
// one.
void TfrmBotsift::ExportShownRows(const QString& path) {
    RunHandler(this, [&] { m_controller.Export(PathBytes(path)); });
}
