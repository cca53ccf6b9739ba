/*
 * Checks that a keyed row model goes from one list to another by inserts, removals, moves and
 * dataChanged, without a model reset. A small model over a plain struct is given a whole list at a
 * time; the diff test loads a "before" list, attaches a follower and signal spies, then loads an
 * "after" list and compares both the rows and the number of signals. Other tests cover how
 * repeated keys are made unique and which roles a change names. The item parser, the model and the
 * expected titles share one text notation, so a test row is two short strings.
 */
#include "keyedrows.h"
#include "modelchecks.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace talvo;

namespace {

// The defaulted comparison includes hidden, so two items that differ in nothing else are unequal
// and the diff has a change to store.
struct Item {
    QString key;
    QString title;
    int hidden = 0; // in the row, shown by no role
    bool operator==(const Item &) const = default;
};

class ItemRows : public KeyedRowsBase {
public:
    enum Role { KeyRole = Qt::UserRole + 1, TitleRole };
    using KeyedRowsBase::KeyedRowsBase;
    // A valid parent is one of the rows, and rows have no children; the model tester checks this
    // for a flat list.
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        // Turns away an invalid, out of range or foreign index before at(), which requires a row
        // inside the list.
        if (!checkIndex(index, CheckIndexOption::IndexIsValid))
            return {};
        const Item &item = m_rows.at(index.row());
        // Any other role gives an invalid QVariant, so a change of hidden has no role to be
        // reported under.
        return role == KeyRole ? QVariant(item.key) : role == TitleRole ? QVariant(item.title) : QVariant();
    }
    QHash<int, QByteArray> roleNames() const override { return {{KeyRole, "key"}, {TitleRole, "title"}}; }
    void setRows(const QList<Item> &rows)
    {
        // The key decides whether a row is the same one as before: same key and new title is a
        // change, a new key is an insert. Keys may repeat in the input.
        diffInto(m_rows, rows, [](const Item &i) { return i.key; });
    }
    const QList<Item> &rows() const { return m_rows; }

private:
    QList<Item> m_rows;
};

// "a b c" as rows titled "a1 b1 c1"; "a:x" sets the title "x".
QList<Item> items(const QString &keys)
{
    QList<Item> out;
    // Skipping empty parts makes "" an empty list instead of one row with an empty key.
    for (const QString &word : keys.split(u' ', Qt::SkipEmptyParts)) {
        const QString key = word.section(u':', 0, 0);
        // Everything after the first colon is the title, so "a:x:y" would give key "a" and title
        // "x:y". Without a colon "a" always gets "a1", so a key written plainly in both lists is
        // unchanged.
        out.append({key, word.contains(u':') ? word.section(u':', 1) : key + u'1'});
    }
    return out;
}

QStringList titles(const QList<Item> &rows)
{
    QStringList out;
    for (const auto &r : rows)
        out.append(r.title);
    return out;
}

} // namespace

class TestKeyedRows : public QObject {
    Q_OBJECT
private slots:
    void uniqueKeys_data();
    void uniqueKeys();
    void diff_data();
    void diff();
    void changedRolesAreNamed();
};

void TestKeyedRows::uniqueKeys_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("unique");
    // The form a repeat takes: the key, the separator U+001F and the number of the occurrence,
    // starting at 2.
    const QString a2 = QStringLiteral("a\u001f2");
    const QString a3 = QStringLiteral("a\u001f3");
    // The first "a" keeps its plain key, and a single empty key stays empty.
    QTest::newRow("repeats numbered in order") << QStringList{"a", "b", "a", "a", ""}
                                               << QStringList{"a", "b", a2, a3, ""};
    // Ids come from the service, which may send one that looks like a
    // numbered repeat.
    QTest::newRow("an id like a numbered repeat, after it")
        << QStringList{"a", "a", a2} << QStringList{"a", a2, a2 + QChar(0x1f) + u'2'};
    // Here the literal key has taken number 2 already, so the second plain "a" goes on to 3. In
    // the row above the repeat comes first, and the literal key gets a suffix of its own.
    QTest::newRow("an id like a numbered repeat, before it") << QStringList{a2, "a", "a"}
                                                             << QStringList{a2, "a", a3};
}

void TestKeyedRows::uniqueKeys()
{
    QFETCH(QStringList, keys);
    QFETCH(QStringList, unique);
    const QList<QString> made = KeyedListModel::uniqueKeys(keys);
    QCOMPARE(made, unique);
    // A set drops duplicates, so equal sizes prove the keys unique without relying on the expected
    // column.
    QCOMPARE(QSet<QString>(made.begin(), made.end()).size(), made.size());
}

void TestKeyedRows::diff_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::newRow("from empty") << ""
                                << "a b c";
    QTest::newRow("to empty") << "a b c"
                              << "";
    QTest::newRow("append") << "a b"
                            << "a b c d";
    QTest::newRow("prepend") << "c d"
                             << "a b c d";
    QTest::newRow("insert in the middle") << "a d"
                                          << "a b c d";
    QTest::newRow("remove runs") << "a b c d e f"
                                 << "a d f";
    QTest::newRow("swap") << "a b c"
                          << "c b a";
    QTest::newRow("reverse") << "a b c d e"
                             << "e d c b a";
    QTest::newRow("move to front") << "a b c d"
                                   << "d a b c";
    QTest::newRow("move to back") << "a b c d"
                                  << "b c d a";
    QTest::newRow("change in place") << "a b c"
                                     << "a b:new c";
    QTest::newRow("move and change") << "a b c"
                                     << "c:x a b";
    // c and e go, f and g are new, d changes its title, and the three that stay turn from a b d
    // into d b a.
    QTest::newRow("everything at once") << "a b c d e"
                                        << "f d:x b g a";
    QTest::newRow("repeated keys") << "a a b"
                                   << "b a:one a:two a:three";
    QTest::newRow("repeated keys go") << "a a a b"
                                      << "b a";
    QTest::newRow("all replaced") << "a b"
                                  << "c d";
    // The third key is the very text the second "a" would be numbered with, so the two must not be
    // taken for one row.
    QTest::newRow("a key like a numbered repeat") << "b"
                                                  << QStringLiteral("a:x a:y a\u001f2:z b");
    QTest::newRow("a key like a numbered repeat goes") << QStringLiteral("a:x a:y a\u001f2:z b")
                                                       << QStringLiteral("a\u001f2:z a:x");
}

void TestKeyedRows::diff()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    ItemRows rows;
    // Attached while the model is empty, so it watches both loads; in this mode a broken model
    // rule fails the test.
    QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
    rows.setRows(items(before));
    // The follower and the spies are created between the two loads, so the first load does not
    // count.
    talvo::test::RoleFollower follower(&rows, ItemRows::TitleRole);
    QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);
    QSignalSpy count(&rows, &KeyedRowsBase::countChanged);
    QSignalSpy revision(&rows, &KeyedRowsBase::revisionChanged);

    rows.setRows(items(after));
    QCOMPARE(rows.rows(), items(after));
    QCOMPARE(follower.values, titles(items(after)));
    QCOMPARE(resets.count(), 0);
    // One signal for a changed size, however many steps led there: "remove runs" goes from 6 rows
    // to 3 and expects 1, "swap" stays at 3 and expects 0.
    QCOMPARE(count.count(), items(before).size() == items(after).size() ? 0 : 1);
    // The before and after lists differ in every data row, so one load means one revision.
    QCOMPARE(revision.count(), 1);
    QCOMPARE(rows.count(), items(after).size());

    // The same rows again change nothing.
    QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
    rows.setRows(items(after));
    QCOMPARE(revision.count(), 1);
    QCOMPARE(changed.count(), 0);
}

void TestKeyedRows::changedRolesAreNamed()
{
    ItemRows rows;
    QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
    rows.setRows({{"a", "one"}, {"b", "two"}});
    QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
    QSignalSpy revision(&rows, &KeyedRowsBase::revisionChanged);

    rows.setRows({{"a", "one"}, {"b", "three"}});
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex().row(), 1);
    // Argument 2 of dataChanged is the role list. The key is the same on both sides, so KeyRole
    // must not be in it.
    QCOMPARE(changed.first().at(2).value<QList<int>>(), QList<int>{ItemRows::TitleRole});

    // A change no role shows reaches no view, but counts as a change.
    rows.setRows({{"a", "one", 7}, {"b", "three"}});
    QCOMPARE(changed.count(), 1);
    // One for the title change above and one for the hidden value.
    QCOMPARE(revision.count(), 2);
    QCOMPARE(rows.rows().first().hidden, 7);
}

// The Q_OBJECT class is defined in this .cpp, so its moc output has to be included after it.
QTEST_GUILESS_MAIN(TestKeyedRows)
#include "tst_keyedrows.moc"
