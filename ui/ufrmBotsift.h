#pragma once

// The main window: the file-name box, the analyse button, the result list, the banner strip
// and the maker links. It draws what the core's controller says and passes the user's input
// on to it; long runs go on in the background while the progress window shows.

#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <memory>

#include "botsift/app/controller.h"
#include "botsift/app/windowplace.h"
#include "reportwindow.h"

class QLabel;
class QPushButton;

namespace botsift::ui {
class BannerView;
class FileNameEdit;
class LinkLabel;
class TitleImage;
class LogListView;
class LogTableModel;
class InputBlocker;
class ProgressWindow;
}  // namespace botsift::ui

class TfrmBotsift : public QWidget, private botsift::ControllerView {
    Q_OBJECT
public:
    // `bannerPage`: the page the banner strip shows; the maker's banner page when empty.
    explicit TfrmBotsift(const QUrl& bannerPage = QUrl(), QWidget* parent = nullptr);
    ~TfrmBotsift() override;

    // The maker's pages.
    static QUrl BannerPageAddress();
    static QUrl HomePageAddress();

    // The running record number and the column map of the last analysis.
    const botsift::LogAnalysis& Analysis() const { return m_controller.Analysis(); }
    botsift::Controller& Controller() { return m_controller; }
    // A run goes on, or its outcome is being shown.
    bool Busy() const { return m_controller.Busy(); }
    // The crawler report's window while it is open.
    botsift::ui::ReportWindow* Report() const { return m_report; }
    // Writes the shown rows as CSV to `path`; a failure shows the error box.
    void ExportShownRows(const QString& path);
    // Opens where the place kept at `path` says, when it still fits on the screens, and
    // keeps the window's place there when it closes. Call before the window is shown.
    void RememberPlaceIn(std::string path);

public slots:
    void btnAnalysisClick();
    void EwbCoreNavigateError();
    void imgTitleClick();
    void JvLinkLabel1LinkClick(int linkNumber, const QString& linkText, const QString& linkParam);
    // The list's context menu: the report, the export of the shown rows, and "追加日志…";
    // dropped files are appended too.
    void ShowReport();
    void ExportClick();
    void AppendClick();
    void AppendLogs(const QStringList& files);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormDestroy();
    void OpenHomePage();
    void CentreOnDesktop();
    template <class W>
    W* Place(W* widget, const char* name, botsift::ScreenRect box,
             botsift::Follow across = botsift::Follow::kStay,
             botsift::Follow down = botsift::Follow::kStay);

    // What the controller asks of the window.
    void Wake() override;
    void RunStarted() override;
    void ShowProgress(const botsift::ProgressView& progress) override;
    void RunEnded() override;
    void ListAboutToChange(botsift::ListChange change) override;
    void ListChanged(botsift::ListChange change,
                     const std::vector<std::uint32_t>* placeOf) override;
    void StatusChanged() override;
    void ReportChanged(bool bringForward) override;
    void Warn(std::string_view text) override;
    void ShowError(std::string_view text) override;
    void CopyToClipboard(std::string_view text) override;
    void FocusFileNameBox() override;
    std::vector<std::string> AskLogPaths() override;
    std::string AskFolderPath() override;
    std::string AskJsonPath(const std::string& suggestedName) override;
    std::string AskHtmlPath(const std::string& suggestedName) override;
    std::string AskCsvPath(const std::string& suggestedName) override;
    std::string FileNameBoxText() override;
    void Close() override;

    // Controls, back to front.
    QLabel* Label1;
    botsift::ui::TitleImage* imgTitle;
    botsift::ui::LinkLabel* JvLinkLabel1;
    QLabel* Label2;
    QLabel* lblStatus;  // what the list shows
    botsift::ui::BannerView* EwbCore;
    QPushButton* btnAnalysis;
    botsift::ui::LogListView* lvwLogs;
    bool m_atEnd = false;  // the list was scrolled to its end when rows were added
    botsift::ui::FileNameEdit* edtLogFile;

    QUrl m_bannerPage;
    botsift::Controller m_controller;
    botsift::ui::LogTableModel* m_model;
    QPointer<botsift::ui::ReportWindow> m_report;
    std::unique_ptr<botsift::ui::InputBlocker> m_blocker;
    std::unique_ptr<botsift::ui::ProgressWindow> m_progress;
    QTimer m_ticker;               // the controller's clock during a run
    QPointer<QWidget> m_focusBefore;  // where the focus goes back to after a run
    // Each control and the edges it follows as the window's size changes.
    std::vector<std::pair<QWidget*, botsift::Anchored>> m_anchored;
    std::string m_placePath;  // where the window's place is kept; empty: nowhere
};
