// The list model when memory runs out in a sort: the views must never be left inside a
// layout change, and the rows stay in the order they had.

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "logtablemodel.h"

namespace {

// Allocations of at least kLarge bytes that may still succeed; negative: no limit. Small ones
// (Qt's own bookkeeping) are never failed.
constexpr std::size_t kLarge = 4096;
std::atomic<long> g_largeLeft{-1};

void* Allocate(std::size_t size) {
    if (size >= kLarge) {
        long left = g_largeLeft.load();
        while (left >= 0) {
            if (left == 0) throw std::bad_alloc();
            if (g_largeLeft.compare_exchange_weak(left, left - 1)) break;
        }
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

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
            g_largeLeft = allowed;
            model.sort(1, Qt::DescendingOrder);
        } catch (const std::bad_alloc&) {
            done = false;
        }
        g_largeLeft = -1;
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
