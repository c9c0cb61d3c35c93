// The list model when memory runs out in a sort: the views must never be left inside a
// layout change, and the rows stay in the order they had.

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <string>

#include "../allocation_limit.h"
#include "../analysis/test_support.h"
#include "logtablemodel.h"

// Qt's own bookkeeping makes small allocations; only large ones are failed.
constexpr std::size_t kLarge = 4096;

using botsift::RowCells;
using botsift::ui::LogTableModel;

namespace {

// The controller's word goes straight to the model; runs are waited for here.
class ModelView : public botsift::WaitingView {
public:
    LogTableModel* model = nullptr;
    void ListAboutToChange(botsift::ListChange change) override { model->BeginChange(change); }
    void ListChanged(botsift::ListChange change, const std::vector<std::uint32_t>* placeOf) override {
        model->EndChange(change, placeOf);
    }
};

}  // namespace

class TestModelFaults : public QObject {
    Q_OBJECT
private slots:
    void sortThatRunsOutOfMemoryLeavesTheLayoutWhole();
};

void TestModelFaults::sortThatRunsOutOfMemoryLeavesTheLayoutWhole() {
    botsift::test::TempDir dir;
    std::string log =
        "#Software: Microsoft Internet Information Services 10.0\r\n#Version: 1.0\r\n"
        "#Date: 2024-03-05 00:00:00\r\n#Fields: date time cs-uri-stem sc-status\r\n";
    for (int i = 0; i < 3000; ++i)
        log += "2024-03-05 00:00:01 /p" + std::to_string((i * 7919) % 3000) + " 200\r\n";
    const std::string path = dir.Write("u_ex1.log", log);

    ModelView view;
    botsift::Controller controller(view);
    LogTableModel model(controller);
    view.model = &model;
    controller.Analyse(path);
    view.RunToEnd(controller);
    QCOMPARE(model.rowCount(), 3000);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QPersistentModelIndex current = model.index(5, 1);
    QSignalSpy about(&model, &QAbstractItemModel::layoutAboutToBeChanged);
    QSignalSpy changed(&model, &QAbstractItemModel::layoutChanged);

    for (long allowed = 0;; ++allowed) {
        const QString before = model.CellText(0, 1);
        const QString atCurrent = current.data().toString();
        view.errors.clear();
        {
            const botsift::test::AllocationLimit limit(allowed, kLarge);
            controller.SortByColumn(1);
            view.RunToEnd(controller);
        }
        QCOMPARE(about.count(), changed.count());
        QCOMPARE(current.data().toString(), atCurrent);
        if (view.errors.empty()) {
            QCOMPARE(model.CellText(0, 1), QStringLiteral("/p0"));
            break;
        }
        QCOMPARE(view.errors.front(), std::string("Out of memory"));
        QCOMPARE(model.CellText(0, 1), before);
        QVERIFY(allowed < 200);
    }
}

QTEST_GUILESS_MAIN(TestModelFaults)
#include "tst_modelfaults.moc"
