#pragma once

// The main window: the file-name box, the analyse button, the result list, the banner strip
// and the maker links. Everything the program does happens in its event handlers.

#include <QWidget>
#include <memory>

#include "botsift/analysis.h"

class QLabel;
class QPushButton;

namespace botsift::ui {
class FileNameEdit;
class LogListView;
class LogTableModel;
}  // namespace botsift::ui

class TfrmBotsift : public QWidget, private botsift::AnalysisHost {
    Q_OBJECT
public:
    explicit TfrmBotsift(QWidget* parent = nullptr);
    ~TfrmBotsift() override;

    // The running record number and the column map of the last analysis.
    const botsift::LogAnalysis& Analysis() const { return m_analysis; }

public slots:
    void btnAnalysisClick();

private:
    void FormCreate();
    void FormDestroy();
    void CentreOnDesktop();

    // What the analysis run needs of the window.
    void WarnNoLogFile() override;
    void WarnUnknownLog() override;
    void ClearRows() override;
    void BeginUpdate() override;
    void EndUpdate() override;
    botsift::RowStore& Rows() override;

    // Controls, back to front.
    QLabel* Label1;
    QWidget* imgTitle;
    QWidget* JvLinkLabel1;
    QLabel* Label2;
    QWidget* EwbCore;
    QPushButton* btnAnalysis;
    botsift::ui::LogListView* lvwLogs;
    botsift::ui::FileNameEdit* edtLogFile;

    botsift::ui::LogTableModel* m_model;
    std::unique_ptr<botsift::SpiderTable> FSpiderList;
    botsift::LogAnalysis m_analysis;
};
