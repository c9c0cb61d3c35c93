// The list model when memory runs out in a sort: the views must never be left inside a
// layout change, and the rows stay in the order they had.

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <string>

#include "../allocation_limit.h"
#include "logtablemodel.h"

// Qt's own bookkeeping makes small allocations; only large ones are failed.
constexpr std::size_t kLarge = 4096;

using botsift::RowCells;
using botsift::ui::LogTableModel;

class TestModelFaults : public QObject {
    Q_OBJECT
private slots:
    void sortThatRunsOutOfMemoryLeavesTheLayoutWhole();
};

void TestModelFaults::sortThatRunsOutOfMemoryLeavesTheLayoutWhole() {
    LogTableModel model;
    model.BeginUpdate();
    for (int i = 0; i < 3000; ++i) {
        const std::string url = "/p" + std::to_string((i * 7919) % 3000);
        RowCells cells;
        cells.text[RowCells::Slot(botsift::kUrlItem)] = url;
        cells.count = botsift::kSubItemCount;
        model.Rows().Append(cells);
    }
    model.EndUpdate();
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QPersistentModelIndex current = model.index(5, 1);
    QSignalSpy about(&model, &QAbstractItemModel::layoutAboutToBeChanged);
    QSignalSpy changed(&model, &QAbstractItemModel::layoutChanged);

    for (long allowed = 0;; ++allowed) {
        const QString before = model.CellText(0, 1);
        const QString atCurrent = current.data().toString();
        bool done = true;
        try {
            const botsift::test::AllocationLimit limit(allowed, kLarge);
            model.sort(1, Qt::DescendingOrder);
        } catch (const std::bad_alloc&) {
            done = false;
        }
        QCOMPARE(about.count(), changed.count());
        QCOMPARE(current.data().toString(), atCurrent);
        if (done) {
            QCOMPARE(model.CellText(0, 1), QStringLiteral("/p999"));
            break;
        }
        QCOMPARE(model.CellText(0, 1), before);
        QVERIFY(allowed < 100);
    }
}

QTEST_GUILESS_MAIN(TestModelFaults)
#include "tst_modelfaults.moc"
