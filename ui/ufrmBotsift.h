#pragma once

// The main window: the file-name box, the analyse button, the result list, the banner strip
// and the maker links. Everything the program does happens in its event handlers.

#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <memory>

#include "botsift/analysis.h"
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
}  // namespace botsift::ui

class TfrmBotsift : public QWidget, private botsift::AnalysisHost {
    Q_OBJECT
public:
    // `bannerPage`: the page the banner strip shows; the maker's banner page when empty.
    explicit TfrmBotsift(const QUrl& bannerPage = QUrl(), QWidget* parent = nullptr);
    ~TfrmBotsift() override;

    // The maker's pages.
    static QUrl BannerPageAddress();
    static QUrl HomePageAddress();

    // The running record number and the column map of the last analysis.
    const botsift::LogAnalysis& Analysis() const { return m_analysis; }
    // The crawler report's window while it is open.
    botsift::ui::ReportWindow* Report() const { return m_report; }
    // Writes the shown rows as CSV to `path`; a failure shows the error box.
    void ExportShownRows(const QString& path);

public slots:
    void btnAnalysisClick();
    void EwbCoreNavigateError();
    void imgTitleClick();
    void JvLinkLabel1LinkClick(int linkNumber, const QString& linkText, const QString& linkParam);
    // The list's context menu: the report, and the export of the shown rows.
    void ShowReport();
    void ExportClick();
    // "追加日志…": the chosen logs' rows go after the rows there, as do dropped files'.
    void AppendClick();
    void AppendLogs(const QStringList& files);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormDestroy();
    void OpenHomePage();
    void CentreOnDesktop();
    void RefreshReport();

    // What the analysis run needs of the window.
    void WarnNoLogFile() override;
    void WarnUnknownLog() override;
    void ClearRows() override;
    void BeginUpdate() override;
    void EndUpdate() override;
    botsift::RowStore& Rows() override;

    // Controls, back to front.
    QLabel* Label1;
    botsift::ui::TitleImage* imgTitle;
    botsift::ui::LinkLabel* JvLinkLabel1;
    QLabel* Label2;
    botsift::ui::BannerView* EwbCore;
    QPushButton* btnAnalysis;
    botsift::ui::LogListView* lvwLogs;
    botsift::ui::FileNameEdit* edtLogFile;

    QUrl m_bannerPage;
    botsift::ui::LogTableModel* m_model;
    std::unique_ptr<botsift::SpiderTable> FSpiderList;
    botsift::LogAnalysis m_analysis;
    QPointer<botsift::ui::ReportWindow> m_report;
};
