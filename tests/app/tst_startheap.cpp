#include "startheap.h"

#include <QFile>
#include <QTest>
#include <cstdlib>
#include <unistd.h>
#include <vector>

using namespace talvo;

namespace {

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * sysconf(_SC_PAGESIZE) : -1;
}

// The smaps block of the mapping that holds `address`.
QByteArray mappingOf(std::uintptr_t address)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return {};
    QByteArray block;
    bool inside = false;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        const qsizetype dash = line.indexOf('-');
        const qsizetype space = line.indexOf(' ');
        bool ok1 = false;
        bool ok2 = false;
        const auto from = dash > 0 && space > dash ? line.left(dash).toULongLong(&ok1, 16) : 0;
        const auto to = ok1 ? line.mid(dash + 1, space - dash - 1).toULongLong(&ok2, 16) : 0;
        if (ok1 && ok2) { // a mapping's first line: "from-to perms offset device inode path"
            if (inside)
                return block;
            inside = from <= address && address < to;
            block = line + '\n';
        } else if (inside) {
            block += line + '\n';
        }
    }
    return inside ? block : QByteArray();
}

bool hugePagesOffered()
{
    QFile enabled(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
    return enabled.open(QIODevice::ReadOnly) && !enabled.readAll().contains("[never]");
}

} // namespace

// The heap grown ahead at start: address space only, used by the small
// allocations that follow, in huge pages where the system has them.
class TestStartHeap : public QObject {
    Q_OBJECT
private slots:
    void reservesWithoutTouching();
};

void TestStartHeap::reservesWithoutTouching()
{
    const std::size_t reserve = 8 << 20;
    const qint64 residentBefore = residentBytes();
    const auto breakBefore = reinterpret_cast<std::uintptr_t>(sbrk(0));

    const std::size_t added = reserveStartHeap(reserve);
    const auto breakAfter = reinterpret_cast<std::uintptr_t>(sbrk(0));

    // The heap's end moved by about the reserve...
    QVERIFY2(added >= reserve - (64 << 10), qPrintable(QString::number(added)));
    QCOMPARE(breakAfter - breakBefore, added);
    // ...without the reserve becoming resident.
    QVERIFY2(residentBytes() - residentBefore < (1 << 20),
             qPrintable(QString::number(residentBytes() - residentBefore)));

    // Advised into huge pages where the system offers them.
    const QByteArray mapping = mappingOf(breakAfter - (reserve / 2));
    QVERIFY2(!mapping.isEmpty(), "no mapping at the reserve");
    if (hugePagesOffered())
        QVERIFY2(mapping.contains(" hg"), mapping.constData()); // VmFlags: advised huge

    // Four megabytes of small allocations come out of the reserve: the heap
    // does not grow again.
    std::vector<void *> blocks;
    blocks.reserve(4096);
    for (int i = 0; i < 4096; ++i)
        blocks.push_back(std::malloc(1000));
    QCOMPARE(reinterpret_cast<std::uintptr_t>(sbrk(0)), breakAfter);
    for (void *block : blocks)
        std::free(block);

    // Large blocks beyond what the reserve holds are mapped on their own, as
    // glibc starts out: the heap does not grow past the reserve for them.
    std::vector<void *> large;
    large.reserve(12);
    for (int i = 0; i < 12; ++i)
        large.push_back(std::malloc(1 << 20));
    QCOMPARE(reinterpret_cast<std::uintptr_t>(sbrk(0)), breakAfter);
    for (void *block : large)
        std::free(block);

    // Settled: the free end goes back, and a large block is mapped on its own
    // again rather than taken from the heap.
    settleStartHeap();
    const auto breakSettled = reinterpret_cast<std::uintptr_t>(sbrk(0));
    QVERIFY2(breakSettled < breakAfter - (reserve / 2), qPrintable(QString::number(breakAfter - breakSettled)));
    void *mapped = std::malloc(1 << 20);
    const auto address = reinterpret_cast<std::uintptr_t>(mapped);
    QVERIFY(address > reinterpret_cast<std::uintptr_t>(sbrk(0)));
    std::free(mapped);
}

QTEST_APPLESS_MAIN(TestStartHeap)
#include "tst_startheap.moc"
