/*
 * Builds the crawler report window and keeps its widgets in step with m_view, which holds the
 * report and supplies charts, the detail table and exports. New figures enter through SetReport,
 * which fills the types table and the chart, restores the earlier choice, and ends in ShowDetail.
 * ShowDetail reads the choice back from the widgets and hands it to m_view before asking for the
 * table. Later selection, tab and header signals lead to ShowDetail or ShowChart again, and both
 * rebuild their contents from scratch. m_filling separates choices being restored from choices
 * being made.
 */
#include "reportwindow.h"

#include <QBoxLayout>
#include <QChart>
#include <QChartView>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTableWidget>
#include <QBarCategoryAxis>
#include <QValueAxis>
#include <algorithm>

#include "errorbox.h"
#include "exportdialog.h"

namespace botsift::ui {
namespace {

QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QTableWidget* MakeTable(QWidget* parent, const char* name) {
    auto* table = new QTableWidget(parent);
    table->setObjectName(QString::fromLatin1(name));
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setWordWrap(false);
    table->verticalHeader()->hide();
    // One height for every row, taken from the font; ShowTypes multiplies it by the row count to
    // size its table.
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 4);
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Makes a right click emit customContextMenuRequested, which Connect ties to ShowTableMenu.
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    return table;
}

void Fill(QTableWidget* table, const TextTable& texts, std::size_t numbersFrom) {
    // This drops the selection along with the old items, so a caller that wants a line chosen must
    // choose it again afterwards.
    table->clear();
    table->setColumnCount(int(texts.captions.size()));
    table->setRowCount(int(texts.rows.size()));
    QStringList captions;
    for (const std::string& caption : texts.captions) captions << Text(caption);
    table->setHorizontalHeaderLabels(captions);
    for (std::size_t row = 0; row < texts.rows.size(); ++row) {
        for (std::size_t column = 0; column < texts.rows[row].size(); ++column) {
            auto* item = new QTableWidgetItem(Text(texts.rows[row][column]));
            // Both conditions count: with numbersFrom 1, a number in column 0 stays on the left,
            // and so does a text in a later column that is not a figure.
            if (column >= numbersFrom && IsFigureText(texts.rows[row][column])) {
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            }
            // The table takes ownership of the item and deletes it at the next clear.
            table->setItem(int(row), int(column), item);
        }
    }
}

}  // namespace

ReportWindow::ReportWindow(QWidget* parent, Controller& controller)
    : QWidget(parent, Qt::Window), m_controller(controller) {
    setObjectName(QStringLiteral("frmReport"));
    setWindowTitle(Text(kReportTitle));
    // The window is deleted once it has closed, so a pointer to it must not be used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(900, 860);

    // The order matters. LayOut and Connect use the pointers set by MakeControls, and Connect
    // comes last because adding the first tab to a tab bar already emits currentChanged, which
    // would call ShowDetail or ShowChart on a half-built window.
    MakeControls();
    LayOut();
    Connect();
}

void ReportWindow::MakeControls() {
    lblMissing = new QLabel(this);
    lblMissing->setObjectName(QStringLiteral("lblMissing"));
    lblMissing->setWordWrap(true);
    lblMissing->hide();
    tblTypes = MakeTable(this, "tblTypes");
    tabCharts = new QTabBar(this);
    tabCharts->setObjectName(QStringLiteral("tabCharts"));
    // Tab positions are cast to ChartKind in ShowChart, so the names must stand in the order of
    // that enum.
    for (const std::string_view name : kChartKindNames) tabCharts->addTab(Text(name));
    tabCharts->setExpanding(false);
    // Hidden until SetReport meets rows of several days; ShowChart takes a hidden bar to mean the
    // chart by hour.
    tabCharts->hide();
    m_chart = new QChart();
    m_chart->setTitle(Text(kChartTitle));
    m_chart->legend()->setAlignment(Qt::AlignBottom);
    m_chart->setMargins(QMargins(4, 4, 4, 4));
    // The view takes ownership of the chart.
    chtHours = new QChartView(m_chart, this);
    chtHours->setObjectName(QStringLiteral("chtHours"));
    chtHours->setRenderHint(QPainter::Antialiasing);
    chtHours->setMinimumHeight(220);
    tabDetails = new QTabBar(this);
    tabDetails->setObjectName(QStringLiteral("tabDetails"));
    // As with the charts, a tab's position is cast to Detail, so captions and enum must keep the
    // same order.
    for (const std::string_view caption : kDetailCaptions) tabDetails->addTab(Text(caption));
    lblDetailNote = new QLabel(this);
    lblDetailNote->setObjectName(QStringLiteral("lblDetailNote"));
    lblDetailNote->hide();
    tblDetail = MakeTable(this, "tblDetail");
    // A header emits sectionClicked only for clickable sections, and SortDetail depends on that
    // signal.
    tblDetail->horizontalHeader()->setSectionsClickable(true);
    btnVerify = new QPushButton(QStringLiteral("验证蜘蛛真伪"), this);
    btnVerify->setObjectName(QStringLiteral("btnVerify"));
    btnExport = new QPushButton(QStringLiteral("导出CSV…"), this);
    btnExport->setObjectName(QStringLiteral("btnExport"));
    btnExportAll = new QPushButton(Text(kExportAllText), this);
    btnExportAll->setObjectName(QStringLiteral("btnExportAll"));
    btnClose = new QPushButton(QStringLiteral("关闭"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
}

void ReportWindow::LayOut() {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblMissing);
    layout->addWidget(tblTypes);
    layout->addWidget(tabCharts);
    // The chart and the detail table share the spare height 3 to 2, so 500 pixels go roughly 300
    // and 200. The types table gets none, its height being fixed in ShowTypes.
    layout->addWidget(chtHours, 3);
    layout->addWidget(tabDetails);
    layout->addWidget(lblDetailNote);
    layout->addWidget(tblDetail, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnVerify);
    buttons->addStretch(1);
    buttons->addWidget(btnExport);
    buttons->addWidget(btnExportAll);
    buttons->addWidget(btnClose);
    layout->addLayout(buttons);
}

void ReportWindow::Connect() {
    // Mouse events over a table go to its viewport, so a filter on the table itself would miss
    // them.
    tblTypes->viewport()->installEventFilter(this);
    connect(tblTypes, &QTableWidget::itemSelectionChanged, this, [this] { ShowDetail(); });
    connect(tabDetails, &QTabBar::currentChanged, this, [this] { ShowDetail(); });
    connect(tabCharts, &QTabBar::currentChanged, this, [this] { ShowChart(); });
    connect(tblDetail->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { SortDetail(column); });
    connect(btnVerify, &QPushButton::clicked, this,
            [this] { RunHandler(this, [&] { m_controller.Verify(); }); });
    connect(btnExport, &QPushButton::clicked, this, [this] { AskAndExport(ReportExport::kTypes); });
    connect(btnExportAll, &QPushButton::clicked, this,
            [this] { AskAndExport(ReportExport::kEveryLine); });
    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
    for (QTableWidget* table : {tblTypes, tblDetail}) {
        connect(table, &QWidget::customContextMenuRequested, this,
                [this, table](QPoint at) { ShowTableMenu(table, at); });
    }
}

void ReportWindow::ShowTableMenu(QTableWidget* table, QPoint at) {
    // A menu is made for each right click and deletes itself on closing. popup() returns at once,
    // so the handlers run after this method has ended and capture by value.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* action = menu->addAction(QStringLiteral("导出CSV…"));
    action->setObjectName(QStringLiteral("actExportTable"));
    const bool detail = table == tblDetail;
    connect(action, &QAction::triggered, this, [this, detail] {
        AskAndExport(detail ? ReportExport::kDetail : ReportExport::kTypes);
    });
    // With no line chosen, ChosenType gives -1, which is raised to 0 so that the text names the
    // first line.
    QAction* line = menu->addAction(
        Text(ExportLineText(Report(), std::size_t(std::max(0, ChosenType())))));
    line->setObjectName(QStringLiteral("actExportLine"));
    connect(line, &QAction::triggered, this, [this] { AskAndExport(ReportExport::kLine); });
    QAction* all = menu->addAction(Text(kExportAllText));
    all->setObjectName(QStringLiteral("actExportAll"));
    connect(all, &QAction::triggered, this,
            [this] { AskAndExport(ReportExport::kEveryLine); });
    QAction* page = menu->addAction(Text(kExportPageText));
    page->setObjectName(QStringLiteral("actExportPage"));
    connect(page, &QAction::triggered, this, [this] { AskAndExport(ReportExport::kPage); });
    // The position arrives in the viewport's coordinates, not the table's, so the viewport must
    // map it.
    menu->popup(table->viewport()->mapToGlobal(at));
}

void ReportWindow::SetReport(SpiderReport report) {
    // Takes the choice to restore before ShowTypes refills the table and loses the selection.
    const ReportChoice choice = m_view.SetReport(std::move(report));
    // ChooseType and ChooseDetail below set off ShowDetail through their signals. While this is
    // set, those calls pass false to m_view.Choose.
    m_filling = true;
    // The columns the log does not have, named above the figures they leave out.
    const std::string missing = ReportNotes(Report());
    lblMissing->setText(Text(missing));
    lblMissing->setVisible(!missing.empty());
    ShowTypes();
    // Rows of several days are shown by day first; the user may switch to hours.
    const bool days = SpansDays(Report());
    // Only a bar that was hidden until now is switched to days, so a user who went back to hours
    // keeps them when the next report also spans days. isHidden() is asked because isVisible() is
    // false for every child while the window itself is not yet shown.
    if (days && tabCharts->isHidden()) {
        // Without this the switch would draw the chart here, by hour, as the bar still counts as
        // hidden.
        const QSignalBlocker quiet(tabCharts);
        tabCharts->setCurrentIndex(int(ChartKind::kDays));
    }
    // Must come before ShowChart, which reads whether the bar is hidden.
    tabCharts->setVisible(days);
    ShowChart();
    ChooseType(choice.type);
    ChooseDetail(choice.detail);
    m_filling = false;
    // Called outright because the signals may not have come: choosing the line and tab that are
    // already current emits nothing. m_filling is off by now, so this call passes true.
    ShowDetail();
}

void ReportWindow::WidenForColumns() {
    // Room for the vertical scroll bar is counted even when none is shown.
    const int columns = tblTypes->horizontalHeader()->length() +
                        (tblTypes->verticalHeader()->isHidden() ? 0 : tblTypes->verticalHeader()->sizeHint().width()) +
                        2 * tblTypes->frameWidth() + tblTypes->verticalScrollBar()->sizeHint().width();
    const QMargins margins = layout()->contentsMargins();
    // Only ever widens: at a width of 900, columns of 1040 with margins of 9 on both sides give
    // 1058, while columns of 700 leave it at 900.
    resize(std::max(width(), columns + margins.left() + margins.right()), height());
}

void ReportWindow::closeEvent(QCloseEvent* event) {
    m_controller.ReportClosed();
    QWidget::closeEvent(event);
}

// Gives -1 when nothing is chosen, which callers raise to 0 before using it as a line. Single
// selection means that the first range is the only one.
int ReportWindow::ChosenType() const {
    const QList<QTableWidgetSelectionRange> ranges = tblTypes->selectedRanges();
    return ranges.isEmpty() ? -1 : ranges.constFirst().topRow();
}

void ReportWindow::ChooseType(int line) { tblTypes->selectRow(line); }

void ReportWindow::ChooseDetail(Detail detail) { tabDetails->setCurrentIndex(int(detail)); }

TextTable ReportWindow::ShownDetail() const { return m_view.ShownDetail(); }

// The order is kept by the controller, not the table; ShowDetail then refills the rows and reads
// the order back for the header's arrow.
void ReportWindow::SortDetail(int column) {
    m_controller.SortDetail(column);
    ShowDetail();
}

void ReportWindow::ShowTypes() {
    Fill(tblTypes, TypesTable(Report()), 1);
    // The totals line stands out.
    const int last = tblTypes->rowCount() - 1;
    for (int column = 0; column < tblTypes->columnCount(); ++column) {
        QFont font = tblTypes->font();
        font.setBold(true);
        // item() gives null for a cell without an item, and also for row -1 when the table has no
        // rows.
        if (QTableWidgetItem* item = tblTypes->item(last, column)) item->setFont(font);
    }
    // Comes after the bold font is set, so that the widths fit the wider totals.
    tblTypes->resizeColumnsToContents();
    // Every line shows, the totals included, also under the scroll bar that a narrow window
    // gives the many columns.
    tblTypes->setFixedHeight(tblTypes->horizontalHeader()->sizeHint().height() +
                             tblTypes->verticalHeader()->defaultSectionSize() *
                                 tblTypes->rowCount() +
                             tblTypes->horizontalScrollBar()->sizeHint().height() +
                             2 * tblTypes->frameWidth() + 2);
}

void ReportWindow::ShowChart() {
    m_chart->removeAllSeries();
    // Removing the series deletes them, but removeAxis hands the axis back to the caller, so it is
    // deleted here; otherwise each redraw would leave two behind.
    for (QAbstractAxis* axis : m_chart->axes()) {
        m_chart->removeAxis(axis);
        delete axis;
    }
    // The tab index is -1 when no tab is current, hence the floor of 0.
    const ChartKind kind =
        tabCharts->isHidden() ? ChartKind::kHours : ChartKind(std::max(0, tabCharts->currentIndex()));
    const ChartData chart = m_view.Chart(kind);
    m_chart->setTitle(Text(chart.title));
    auto* points = new QBarCategoryAxis;
    QStringList labels;
    for (const std::string& label : chart.labels) labels << Text(label);
    points->setCategories(labels);
    points->setTitleText(Text(chart.unit));
    // More than a week of days, or the hours, read whole only when turned.
    points->setLabelsAngle(chart.labels.size() > 7 ? -90 : 0);
    auto* requests = new QValueAxis;
    requests->setLabelFormat(QStringLiteral("%d"));
    m_chart->addAxis(points, Qt::AlignBottom);
    m_chart->addAxis(requests, Qt::AlignLeft);
    for (const ChartLine& line : chart.lines) {
        auto* series = new QLineSeries;
        series->setName(Text(Report().types[line.type].name));
        // Split into bytes below: 0x3366CC gives 51, 102 and 204. The top byte has to be zero, or
        // the red part would exceed 255.
        const std::uint32_t rgb = SeriesColour(line.type);
        // A hidden line is drawn without colour rather than taken away: its name stays in the
        // legend, to be clicked again.
        QPen pen(QColor(int(rgb >> 16), int((rgb >> 8) & 0xFF), int(rgb & 0xFF), line.hidden ? 0 : 255));
        pen.setWidth(2);
        series->setPen(pen);
        // The category axis centres its labels on 0, 1, 2 and so on, so a value's position is its
        // x: a 12 under labels[3] is drawn at (3, 12).
        for (std::size_t at = 0; at < line.values.size(); ++at)
            series->append(double(at), double(line.values[at]));
        // Has to come before the lines below: a series can be attached only to axes of its own
        // chart, and its legend markers exist only once it has been added.
        m_chart->addSeries(series);
        series->attachAxis(points);
        series->attachAxis(requests);
        // A click on a line's name takes the line off the chart (the unknown type's, say,
        // which flattens the crawlers'), or puts it back; the axis fits the lines shown. The
        // chart is made again after the click, not inside it: the name clicked goes with it.
        for (QLegendMarker* marker : m_chart->legend()->markers(series)) {
            QFont font = marker->font();
            font.setStrikeOut(line.hidden);
            marker->setFont(font);
            // The type is captured by value, as `line` belongs to the local chart data and is gone
            // by the time of a click.
            connect(marker, &QLegendMarker::clicked, this, [this, type = line.type] {
                m_view.ToggleLine(type);
                QMetaObject::invokeMethod(this, [this] { ShowChart(); }, Qt::QueuedConnection);
            });
        }
    }
    requests->setRange(0, double(chart.ceiling));
    // Ticks include both ends, so there is one more than there are steps: four steps would need
    // five ticks.
    requests->setTickCount(kChartSteps + 1);
}

void ReportWindow::ShowDetail() {
    // Both parts are -1 when nothing is chosen, and then stand for the first line and the first
    // detail.
    const ReportChoice choice{std::max(0, ChosenType()), Detail(std::max(0, tabDetails->currentIndex()))};
    // Must precede ShownDetail, DetailChanged and WidestColumn, which answer for the choice m_view
    // holds.
    m_view.Choose(choice, !m_filling);
    const std::string_view note = DetailNote(choice.detail);
    lblDetailNote->setText(Text(note));
    lblDetailNote->setVisible(!note.empty());
    const TextTable table = ShownDetail();
    Fill(tblDetail, table, 1);
    if (m_view.DetailChanged()) tblDetail->scrollToTop();
    QHeaderView* header = tblDetail->horizontalHeader();
    const int widest = m_view.WidestColumn();
    // Set anew after each Fill, because the number of columns and the widest of them can differ
    // from one detail to the next. The widest takes the width left over and the others fit their
    // contents.
    for (int column = 0; column < tblDetail->columnCount(); ++column) {
        header->setSectionResizeMode(column, column == widest ? QHeaderView::Stretch
                                                              : QHeaderView::ResizeToContents);
    }
    // A negative column means that no order is set, and the arrow is hidden. The indicator is only
    // drawn: the table's own sorting stays off, and the rows come from m_view in the order shown.
    const TableOrder order = m_controller.detailOrder();
    header->setSortIndicatorShown(order.column >= 0);
    if (order.column >= 0) {
        header->setSortIndicator(order.column,
                                 order.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    }
}

// This and the three exports after it ask nothing and run outside RunHandler, so an exception from
// m_view.Export reaches their caller.
void ReportWindow::ExportTypes(const std::string& path) const {
    m_view.Export(ReportExport::kTypes, path);
}

void ReportWindow::ExportDetail(const std::string& path) const {
    m_view.Export(ReportExport::kDetail, path);
}

void ReportWindow::ExportAll(const std::string& path) const {
    m_view.Export(ReportExport::kEveryLine, path);
}

void ReportWindow::ExportLine(const std::string& path) const {
    m_view.Export(ReportExport::kLine, path);
}

// Returning true stops the event. The type is tested before the cast, which holds only for mouse
// events; other buttons and events go on to the table.
bool ReportWindow::eventFilter(QObject* watched, QEvent* event) {
    // The press that would choose the line under the pointer is kept from the table; the
    // menu it opens still comes (QContextMenuEvent) and names the line it exports.
    if (watched == tblTypes->viewport() &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton)
        return true;
    return QWidget::eventFilter(watched, event);
}

void ReportWindow::AskAndExport(ReportExport what) {
    RunHandler(this, [&] {
        const QString name = Text(m_view.ExportName(what));
        // The page is saved as HTML and every other kind as CSV. An empty path means that no file
        // was chosen, and nothing is written.
        const QString path = what == ReportExport::kPage ? AskExportPath(this, ExportFormat::kHtml, name)
                                                         : AskCsvPath(this, name);
        if (!path.isEmpty()) m_view.Export(what, PathBytes(path));
    });
}

}  // namespace botsift::ui
