// SPDX-License-Identifier: GPL-3.0-or-later
// The list model of the pages: role numbering, data by role, get() from C++ and QML, and the change notifications.
#include "app/variantmapmodel.h"

#include <QAbstractItemModelTester>
#include <QJSEngine>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtTest>

// Each test builds its own VariantMapModel, so no state carries between them; the role names set
// decide which map key data() reads for each role.
class TestVariantMapModel : public QObject
{
    Q_OBJECT

private slots:
    void roleNamesAreNumberedFrom257();
    void dataReadsTheKeyOfTheRoleName_data();
    void dataReadsTheKeyOfTheRoleName();
    void getReturnsACopyOrAnEmptyMap_data();
    void getReturnsACopyOrAnEmptyMap();
    void getIsCallableFromQml();
    void appendAnnouncesOneRowAtTheEnd();
    void setRowsResetsEvenWhenEmpty();
};

namespace {

// Adds a signal key only when one is given, so rows can lack a key and show what data() returns
// then.
QVariantMap row(const QString &name, const QVariant &signal = QVariant())
{
    QVariantMap map{{QStringLiteral("name"), name}};
    if (signal.isValid())
        map.insert(QStringLiteral("signal"), signal);
    return map;
}

} // namespace

void TestVariantMapModel::roleNamesAreNumberedFrom257()
{
    VariantMapModel model;
    // A new model is expected to report no roles at all, not even the base class's default ones.
    QVERIFY(model.roleNames().isEmpty());
    model.setRoleNames({QStringLiteral("id"), QStringLiteral("hostname"), QStringLiteral("débit")});
    // Numbers start at Qt::UserRole + 1, which is 257, and follow list order; a name with
    // non-ASCII letters is stored as its UTF-8 bytes.
    const QHash<int, QByteArray> expected{{257, "id"}, {258, "hostname"}, {259, QStringLiteral("débit").toUtf8()}};
    QCOMPARE(model.roleNames(), expected);

    // Naming again forgets the earlier names.
    model.setRoleNames({QStringLiteral("name")});
    // The extra parentheses keep the initializer's commas from splitting the macro's arguments.
    QCOMPARE(model.roleNames(), (QHash<int, QByteArray>{{257, "name"}}));
}

void TestVariantMapModel::dataReadsTheKeyOfTheRoleName_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("expected");
    // With the names set in the test, role 257 reads key name, 258 signal, 259 the accented key
    // and 260 the name holding a zero character.
    QTest::newRow("first role, first row") << 0 << 257 << QVariant(QStringLiteral("alpha"));
    QTest::newRow("second role") << 0 << 258 << QVariant(40);
    QTest::newRow("second row") << 1 << 257 << QVariant(QStringLiteral("beta"));
    QTest::newRow("row without the key") << 1 << 258 << QVariant();
    QTest::newRow("non-ASCII role name") << 2 << 259 << QVariant(true);
    // Role 260 is named "cut", a zero character and "tail"; the third row's key is only "cut", so
    // the expected value shows the name is taken up to its zero byte.
    QTest::newRow("name cut at its zero byte") << 2 << 260 << QVariant(QStringLiteral("cut"));
    // 256 is Qt::UserRole itself, one below the first number given out.
    QTest::newRow("role 256 was never named") << 0 << 256 << QVariant();
    QTest::newRow("role after the last name") << 0 << 261 << QVariant();
    QTest::newRow("display role") << 0 << int(Qt::DisplayRole) << QVariant();
    // Row -1 stands for an invalid index, made directly in the test rather than through index().
    QTest::newRow("row -1") << -1 << 257 << QVariant();
    QTest::newRow("row past the end") << 3 << 257 << QVariant();
}

void TestVariantMapModel::dataReadsTheKeyOfTheRoleName()
{
    QFETCH(int, row);
    QFETCH(int, role);
    QFETCH(QVariant, expected);

    VariantMapModel model;
    // Built by concatenation so the zero character sits inside the string, followed by more text.
    const QString cut = QStringLiteral("cut") + QChar(0) + QStringLiteral("tail");
    model.setRoleNames({QStringLiteral("name"), QStringLiteral("signal"), QStringLiteral("sécurisé"), cut});
    model.append(::row(QStringLiteral("alpha"), 40));
    model.append(::row(QStringLiteral("beta")));
    // Only the third row holds the last two keys, so rows 0 and 1 read nothing for roles 259 and
    // 260.
    model.append({{QStringLiteral("sécurisé"), true}, {QStringLiteral("cut"), QStringLiteral("cut")}});

    // index() refuses rows out of range; an index made for another model of more rows
    // shows what data() does with them.
    VariantMapModel larger;
    // Five empty rows let larger.index() hand out row 3, which model lacks; the test expects
    // data() to return an invalid QVariant for it.
    for (int i = 0; i < 5; ++i)
        larger.append(QVariantMap());
    const QModelIndex index = row >= 0 ? larger.index(row, 0) : QModelIndex();
    // Indexes from another model go straight to data(), so the results depend only on row number
    // and role.
    QCOMPARE(model.data(index, role), expected);
}

void TestVariantMapModel::getReturnsACopyOrAnEmptyMap_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::newRow("first") << 0 << QStringLiteral("alpha");
    QTest::newRow("last") << 1 << QStringLiteral("beta");
    // -1, the row count 2 and 1000 are all out of range and expect an empty map; a null name marks
    // those rows.
    QTest::newRow("-1") << -1 << QString();
    QTest::newRow("row count") << 2 << QString();
    QTest::newRow("far past the end") << 1000 << QString();
}

void TestVariantMapModel::getReturnsACopyOrAnEmptyMap()
{
    QFETCH(int, index);
    QFETCH(QString, name);

    VariantMapModel model;
    model.setRoleNames({QStringLiteral("name")});
    model.setRows({row(QStringLiteral("alpha")), row(QStringLiteral("beta"))});
    QVariantMap copy = model.get(index);
    // isNull, not isEmpty, picks out the out-of-range rows, since QString() in the data table is
    // null.
    if (name.isNull()) {
        QVERIFY(copy.isEmpty());
        return;
    }
    QCOMPARE(copy.value(QStringLiteral("name")).toString(), name);
    // Changing the returned map and reading the row again shows get() hands out a copy, not a view
    // of the stored row.
    copy.insert(QStringLiteral("name"), QStringLiteral("changed"));
    QCOMPARE(model.get(index).value(QStringLiteral("name")).toString(), name);
}

void TestVariantMapModel::getIsCallableFromQml()
{
    VariantMapModel model;
    // No role names are set, yet script still reads name and signal, so get() returns the whole
    // row map regardless of the role names.
    model.setRows({row(QStringLiteral("alpha"), 40)});
    QJSEngine engine;
    // The model stays the test's: the engine must not collect it.
    QQmlEngine::setObjectOwnership(&model, QQmlEngine::CppOwnership);
    // newQObject exposes the model's invokable methods and slots to script, which is how get and
    // rowCount are reached.
    engine.globalObject().setProperty(QStringLiteral("model"), engine.newQObject(&model));
    // The returned map arrives in script as an object whose keys read as properties; the number 40
    // joins the string as "40".
    QCOMPARE(engine.evaluate(QStringLiteral("model.get(0).name + '/' + model.get(0).signal")).toString(),
             QStringLiteral("alpha/40"));
    // Row 1 does not exist; its empty map arrives as an object with no keys.
    QCOMPARE(engine.evaluate(QStringLiteral("Object.keys(model.get(1)).length")).toInt(), 0);
    QCOMPARE(engine.evaluate(QStringLiteral("model.rowCount()")).toInt(), 1);
}

void TestVariantMapModel::appendAnnouncesOneRowAtTheEnd()
{
    VariantMapModel model;
    // The tester checks the model's structure and signals on each change and fails the test
    // through QtTest when a rule is broken.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Appended before the spies exist, so only the second append is counted.
    model.append(row(QStringLiteral("alpha")));
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.append(row(QStringLiteral("beta")));
    QCOMPARE(inserted.count(), 1);
    // rowsInserted carries parent, first and last; first and last both 1 mean exactly the new
    // second row.
    QCOMPARE(inserted.at(0).at(1).toInt(), 1);
    QCOMPARE(inserted.at(0).at(2).toInt(), 1);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(model.rowCount(), 2);
    // A flat list: rows have no children.
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);
    // Called through the QAbstractItemModel interface, as a view would call it.
    QVERIFY(!static_cast<QAbstractItemModel &>(model).hasChildren(model.index(1, 0)));
}

void TestVariantMapModel::setRowsResetsEvenWhenEmpty()
{
    VariantMapModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setRoleNames({QStringLiteral("name")});
    // The spies are made after this fill, so only the calls below count.
    model.setRows({row(QStringLiteral("alpha")), row(QStringLiteral("beta"))});
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

    // Emptying the model still resets once and inserts nothing.
    model.setRows({});
    QCOMPARE(reset.count(), 1);
    QCOMPARE(inserted.count(), 0);
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(model.get(0).isEmpty());

    // The expected counts show this fill announces one reset and also three rowsInserted signals,
    // one per row.
    model.setRows({row(QStringLiteral("gamma")), row(QStringLiteral("delta")), row(QStringLiteral("epsilon"))});
    QCOMPARE(reset.count(), 2);
    QCOMPARE(inserted.count(), 3);
    // Role 257 is the single role, name, so row 2 reads the third row's name.
    QCOMPARE(model.data(model.index(2, 0), 257).toString(), QStringLiteral("epsilon"));
}

QTEST_GUILESS_MAIN(TestVariantMapModel)
#include "tst_variantmapmodel.moc"
