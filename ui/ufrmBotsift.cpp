#include "ufrmBotsift.h"

#include <QApplication>
#include <QDesktopServices>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "accessibility.h"
#include "backgroundrun.h"
#include "botsift/backgroundjob.h"
#include "botsift/platform.h"
#include "bannerview.h"
#include "botsift/report.h"
#include "errorbox.h"
#include "exportdialog.h"
#include "filenameedit.h"
#include "linklabel.h"
#include "loglistview.h"
#include "logtablemodel.h"
#include "reportwindow.h"
#include "titleimage.h"

#ifndef BOTSIFT_SUPPORT_EMAIL
#define BOTSIFT_SUPPORT_EMAIL "hi@botsift.test"
#endif
#ifndef BOTSIFT_SITE_HOST
#define BOTSIFT_SITE_HOST "www.botsift.test"
#endif

using botsift::ui::PathBytes;
using botsift::ui::RunHandler;

namespace {

QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QFont WindowFont() {
    // Tahoma where it is installed; otherwise the desktop's own sans-serif face, which falls
    // back to a face with Chinese glyphs for the Chinese texts.
    QFont font = QFontDatabase::hasFamily(QStringLiteral("Tahoma"))
                     ? QFont(QStringLiteral("Tahoma"))
                     : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(9);
    return font;
}

template <class W>
W* Place(W* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

}  // namespace

QUrl TfrmBotsift::BannerPageAddress() {
    return QUrl(QStringLiteral("https://" BOTSIFT_SITE_HOST "/st/iis.html"));
}

QUrl TfrmBotsift::HomePageAddress() {
    return QUrl(QStringLiteral("https://" BOTSIFT_SITE_HOST "/"));
}

TfrmBotsift::TfrmBotsift(const QUrl& bannerPage, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      m_bannerPage(bannerPage.isEmpty() ? BannerPageAddress() : bannerPage),
      m_model(new botsift::ui::LogTableModel(this)) {
    botsift::ui::InstallAccessibility();
    setObjectName(QStringLiteral("frmBotsift"));
    setWindowTitle(QStringLiteral("云雀坊-访客星图 V0.1"));
    setFont(WindowFont());
    setFixedSize(853, 574);

    Label1 = Place(new QLabel(QStringLiteral("IIS日志文件："), this), "Label1", 10, 16, 75, 14);
    imgTitle = Place(new botsift::ui::TitleImage(this), "imgTitle", 8, 44, 833, 80);
    JvLinkLabel1 =
        Place(new botsift::ui::LinkLabel(QStringLiteral("<link>访问云雀坊</link>"), this),
              "JvLinkLabel1", 610, 554, 64, 14);
    JvLinkLabel1->FitHeight();
    Label2 =
        Place(new QLabel(QStringLiteral("邮箱: ") + QStringLiteral(BOTSIFT_SUPPORT_EMAIL), this),
              "Label2", 694, 554, 146, 14);
    EwbCore = Place(new botsift::ui::BannerView(this), "EwbCore", 8, 44, 833, 80);
    btnAnalysis =
        Place(new QPushButton(QStringLiteral("分析"), this), "btnAnalysis", 764, 10, 76, 25);
    lvwLogs = Place(new botsift::ui::LogListView(this), "lvwLogs", 8, 124, 833, 424);
    edtLogFile = Place(new botsift::ui::FileNameEdit(this), "edtLogFile", 86, 12, 656, 22);

    btnAnalysis->setAutoDefault(false);
    btnAnalysis->setDefault(false);
    lvwLogs->setLogModel(m_model);
    connect(btnAnalysis, &QPushButton::clicked, this, &TfrmBotsift::btnAnalysisClick);
    connect(EwbCore, &botsift::ui::BannerView::NavigateError, this,
            &TfrmBotsift::EwbCoreNavigateError);
    connect(imgTitle, &botsift::ui::TitleImage::clicked, this, &TfrmBotsift::imgTitleClick);
    connect(JvLinkLabel1, &botsift::ui::LinkLabel::linkClicked, this,
            &TfrmBotsift::JvLinkLabel1LinkClick);
    connect(lvwLogs, &botsift::ui::LogListView::ReportRequested, this, &TfrmBotsift::ShowReport);
    connect(lvwLogs, &botsift::ui::LogListView::ExportRequested, this, &TfrmBotsift::ExportClick);
    connect(lvwLogs, &botsift::ui::LogListView::AppendRequested, this, &TfrmBotsift::AppendClick);
    connect(lvwLogs, &botsift::ui::LogListView::FilesDropped, this, &TfrmBotsift::AppendLogs);

    setTabOrder(btnAnalysis, lvwLogs);
    setTabOrder(lvwLogs, edtLogFile);
    setTabOrder(edtLogFile, EwbCore);
    btnAnalysis->setFocus();

    CentreOnDesktop();
    RunHandler(this, [this] { FormCreate(); });
}

TfrmBotsift::~TfrmBotsift() { FormDestroy(); }

void TfrmBotsift::FormCreate() {
    FSpiderList = std::make_unique<botsift::SpiderTable>();
    EwbCore->Navigate(m_bannerPage);
    imgTitle->hide();
}

void TfrmBotsift::FormDestroy() { FSpiderList.reset(); }

void TfrmBotsift::CentreOnDesktop() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    // The whole desktop, every monitor together; the window's corner stays on it.
    const QRect desktop = screen->virtualGeometry();
    const int left = std::max(desktop.left(), desktop.left() + (desktop.width() - width()) / 2);
    const int top = std::max(desktop.top(), desktop.top() + (desktop.height() - height()) / 2);
    move(left, top);
}

void TfrmBotsift::btnAnalysisClick() {
    RunHandler(this, [this] {
        if (!FSpiderList) FSpiderList = std::make_unique<botsift::SpiderTable>();
        const std::optional<std::string> path =
            botsift::BeginAnalysis(PathBytes(edtLogFile->text()), m_analysis, *this);
        if (!path) return;
        // The records are read off the window's thread into rows of their own, which then
        // take the list's place: also when the reading ended part-way or was cancelled.
        botsift::RowStore rows;
        botsift::Progress progress;
        progress.Start(botsift::platform::FileSize(*path).value_or(0));
        m_analysis.progress = &progress;
        std::exception_ptr error;
        try {
            botsift::ui::RunInBackground(
                this, QStringLiteral("正在分析 ") + QFileInfo(QFile::decodeName(path->c_str())).fileName(),
                progress, [&] { m_analysis.LoadRecords(*path, *FSpiderList, rows); });
        } catch (...) {
            error = std::current_exception();
        }
        m_analysis.progress = nullptr;
        m_model->ReplaceRows(std::move(rows));
        RefreshReport();
        if (error) std::rethrow_exception(error);
    });
}

void TfrmBotsift::AppendLogs(const QStringList& files) {
    RunHandler(this, [&] {
        if (files.isEmpty()) return;
        if (!FSpiderList) FSpiderList = std::make_unique<botsift::SpiderTable>();
        std::vector<std::string> paths;
        botsift::Progress progress;
        std::uint64_t bytes = 0;
        for (const QString& file : files) {
            paths.push_back(PathBytes(file));
            bytes += botsift::platform::FileSize(paths.back()).value_or(0);
        }
        progress.Start(bytes);
        m_analysis.progress = &progress;
        botsift::RowStore rows;
        std::vector<botsift::AppendNotice> notices;
        const std::size_t before = m_model->List().Rows().size();
        std::exception_ptr error;
        try {
            botsift::ui::RunInBackground(this, QStringLiteral("正在追加日志"), progress, [&] {
                notices = botsift::AppendLogs(paths, m_analysis, *FSpiderList, rows, before);
            });
        } catch (...) {
            error = std::current_exception();
        }
        m_analysis.progress = nullptr;
        m_model->AppendRows(std::move(rows));
        RefreshReport();
        if (error) std::rethrow_exception(error);
        for (const botsift::AppendNotice& notice : notices) {
            if (notice.warning) {
                botsift::ui::ShowWarning(this, Text(notice.text));
            } else {
                botsift::ui::ShowErrorBox(this, Text(notice.text));
            }
        }
    });
}

void TfrmBotsift::AppendClick() {
    RunHandler(this, [this] {
        const QStringList files = QFileDialog::getOpenFileNames(
            this, QStringLiteral("追加日志"), QFileInfo(edtLogFile->text()).absolutePath(),
            QStringLiteral("日志文件 (*.log);;所有文件 (*.*)"));
        AppendLogs(files);
    });
}

void TfrmBotsift::closeEvent(QCloseEvent* event) {
    // A run going on is stopped first; the window closes once it has.
    if (botsift::BackgroundJob::Running()) {
        botsift::BackgroundJob::CancelRunning();
        QTimer::singleShot(50, this, [this] { close(); });
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TfrmBotsift::EwbCoreNavigateError() {
    RunHandler(this, [this] {
        // The picture takes the strip's place; the browser stays, with no height.
        imgTitle->show();
        EwbCore->resize(EwbCore->width(), 0);
    });
}

void TfrmBotsift::imgTitleClick() {
    RunHandler(this, [this] { OpenHomePage(); });
}

void TfrmBotsift::JvLinkLabel1LinkClick(int, const QString&, const QString&) {
    RunHandler(this, [this] { OpenHomePage(); });
}

void TfrmBotsift::OpenHomePage() {
    // The user's browser shows the home page; whether it could is not reported.
    QDesktopServices::openUrl(HomePageAddress());
}

void TfrmBotsift::WarnNoLogFile() {
    botsift::ui::ShowWarning(this, Text(botsift::kNoLogFileWarning));
    edtLogFile->selectAll();
    edtLogFile->setFocus();
}

void TfrmBotsift::WarnUnknownLog() {
    botsift::ui::ShowWarning(this, Text(botsift::kUnknownLogWarning));
}

void TfrmBotsift::ClearRows() { m_model->Clear(); }

void TfrmBotsift::BeginUpdate() { m_model->BeginUpdate(); }

void TfrmBotsift::EndUpdate() { m_model->EndUpdate(); }

void TfrmBotsift::ShowReport() {
    RunHandler(this, [this] {
        if (m_report == nullptr) {
            m_report = new botsift::ui::ReportWindow(this);
            RefreshReport();
            // Over the main window, and whole on its screen.
            const QRect room = screen() != nullptr ? screen()->availableGeometry() : QRect();
            QRect place(QPoint(), m_report->size());
            if (!room.isEmpty()) place.setSize(place.size().boundedTo(room.size() - QSize(16, 40)));
            place.moveCenter(frameGeometry().center());
            if (!room.isEmpty()) {
                place.moveLeft(std::clamp(place.left(), room.left(), room.right() - place.width()));
                place.moveTop(std::clamp(place.top(), room.top() + 30, room.bottom() - place.height()));
            }
            m_report->resize(place.size());
            m_report->move(place.topLeft());
        }
        m_report->show();
        m_report->raise();
        m_report->activateWindow();
    });
}

void TfrmBotsift::RefreshReport() {
    if (m_report == nullptr) return;
    if (!FSpiderList) FSpiderList = std::make_unique<botsift::SpiderTable>();
    botsift::SpiderReport report;
    botsift::Progress progress;
    botsift::ui::RunInBackground(this, QStringLiteral("正在统计"), progress, [&] {
        report = botsift::BuildReport(m_model->List().Rows(), *FSpiderList);
    });
    m_report->SetReport(std::move(report));
}

void TfrmBotsift::ExportClick() {
    RunHandler(this, [this] {
        // In the folder the last export went to.
        const QString path = botsift::ui::AskCsvPath(
            this, Text(botsift::SuggestedCsvName(PathBytes(edtLogFile->text()))));
        if (!path.isEmpty()) ExportShownRows(path);
    });
}

void TfrmBotsift::ExportShownRows(const QString& path) {
    RunHandler(this, [&] {
        m_model->ExportCsv(PathBytes(path), QStringLiteral("正在导出 ") + QFileInfo(path).fileName());
    });
}

botsift::RowStore& TfrmBotsift::Rows() { return m_model->Rows(); }
