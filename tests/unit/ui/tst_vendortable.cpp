// SPDX-License-Identifier: GPL-3.0-or-later
// Vendor and device-kind look-ups: the list's line rules on small fixtures, and the format of the shipped list.
#include "app/vendortable.h"

#include <QRegularExpression>
#include <QTextCodec>
#include <QtTest>

#include <algorithm>

// Tables are loaded from fixtures or, with load() given no path, from the shipped list; vendorOf
// maps an address to a name and kindOf maps a name to a device kind.
class TestVendorTable : public QObject
{
    Q_OBJECT

private slots:
    void vendorOf_data();
    void vendorOf();
    void skipsLinesWithoutATab();
    void kindOf_data();
    void kindOf();
    void unreadableFileLeavesTheListEmpty();
    void shippedListHasTheFormat();
    void shippedListLoads();
};

namespace {

// Joins the test data folder set at build time with a fixture's file name.
QString fixture(const char *name)
{
    return QStringLiteral(TARNWICK_TEST_DATA "/vendors/") + QString::fromLatin1(name);
}

// An unreadable list yields an empty list, which shippedListLoads checks for.
QList<QByteArray> shippedLines()
{
    QFile file(VendorTable::resourcePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().split('\n');
}

} // namespace

void TestVendorTable::vendorOf_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("mac");
    QTest::addColumn<QString>("vendor");

    // Each case runs once per fixture, so both files must give the same answers.
    for (const char *name : {"list-without-final-lf.txt", "list-with-final-lf.txt"}) {
        const QString file = fixture(name);
        // Tags each data row with the fixture and the case, so a failure names the file it came
        // from.
        const auto row = [name](const char *label) -> QTestData & {
            return QTest::addRow("%s, %s", name, label);
        };
        row("first line") << file << QByteArray::fromHex("000000123456") << QStringLiteral("XEROX CORPORATION");
        // This OUI is on two lines of the fixture; the expected name is the later line's.
        row("the last of two lines wins") << file << QByteArray::fromHex("0001c8abcdef") << QStringLiteral("THOMAS CONRAD CORP.");
        row("last line keeps its whole name") << file << QByteArray::fromHex("fcffaa000001") << QStringLiteral("IEEE Registration Authority");
        row("UTF-8 name") << file << QByteArray::fromHex("0a1b2c010203") << QStringLiteral("Müller Elektronik GmbH – Fürth");
        row("a third field is not part of the name") << file << QByteArray::fromHex("3c5ab4000000") << QStringLiteral("Google, Inc.");
        row("OUI not in the list") << file << QByteArray::fromHex("020000000001") << QString();
        row("OUI of a line without a tab") << file << QByteArray::fromHex("0a0b0c0d0e0f") << QString();
        // A three-byte address is enough, since only the OUI is looked up.
        row("only the first three bytes count") << file << QByteArray::fromHex("001b63") << QStringLiteral("Apple, Inc.");
        // Two bytes, or none, give an empty string rather than a partial match.
        row("shorter than an OUI") << file << QByteArray::fromHex("0000") << QString();
        row("no address") << file << QByteArray() << QString();
    }
}

void TestVendorTable::vendorOf()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, mac);
    QFETCH(QString, vendor);
    VendorTable table;
    // load() returns the number of entries kept; zero would mean the fixture could not be read.
    QVERIFY(table.load(file) > 0);
    QCOMPARE(table.vendorOf(mac), vendor);
}

void TestVendorTable::skipsLinesWithoutATab()
{
    // Ten lines: one without a tab, and 0001C8 twice.
    VendorTable table;
    // Ten lines, minus the one without a tab and minus the repeated OUI, leave 8; the return value
    // equals size(), so it counts distinct OUIs, not lines read.
    QCOMPARE(table.load(fixture("list-without-final-lf.txt")), 8);
    QCOMPARE(table.size(), 8);
    QCOMPARE(table.load(fixture("list-with-final-lf.txt")), 8);
}

void TestVendorTable::kindOf_data()
{
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QString>("kind");
    // A default-constructed table answers every row, so kinds do not come from any loaded list.
    QTest::newRow("Apple") << QStringLiteral("Apple, Inc.") << QStringLiteral("multi");
    QTest::newRow("ASUSTek") << QStringLiteral("ASUSTek COMPUTER INC.") << QStringLiteral("multi");
    QTest::newRow("Samsung Electronics") << QStringLiteral("Samsung Electronics Co.,Ltd") << QStringLiteral("smartphone");
    QTest::newRow("Samsung Thailand") << QStringLiteral("SAMSUNG ELECTRO-MECHANICS(THAILAND)") << QStringLiteral("smartphone");
    QTest::newRow("Huawei") << QStringLiteral("HUAWEI TECHNOLOGIES CO.,LTD") << QStringLiteral("smartphone");
    QTest::newRow("Nintendo") << QStringLiteral("Nintendo Co., Ltd.") << QStringLiteral("console");
    QTest::newRow("Microsoft Corporation") << QStringLiteral("Microsoft Corporation") << QStringLiteral("console");
    QTest::newRow("Sony Interactive") << QStringLiteral("Sony Interactive Entertainment Inc.") << QStringLiteral("console");
    // Names match exactly: a different case or a trailing space falls back to "computer", as do a
    // name with no kind and a null name.
    QTest::newRow("case matters") << QStringLiteral("APPLE, INC.") << QStringLiteral("computer");
    QTest::newRow("trailing space matters") << QStringLiteral("Apple, Inc. ") << QStringLiteral("computer");
    QTest::newRow("vendor without a kind") << QStringLiteral("XEROX CORPORATION") << QStringLiteral("computer");
    QTest::newRow("no vendor") << QString() << QStringLiteral("computer");
}

void TestVendorTable::kindOf()
{
    QFETCH(QString, vendor);
    QFETCH(QString, kind);
    QCOMPARE(VendorTable().kindOf(vendor), kind);
}

void TestVendorTable::unreadableFileLeavesTheListEmpty()
{
    VendorTable table;
    QVERIFY(table.load(fixture("list-with-final-lf.txt")) > 0);
    // A failed load returns 0 and leaves the table empty, dropping the names loaded just before.
    QCOMPARE(table.load(fixture("no-such-list.txt")), 0);
    QCOMPARE(table.vendorOf(QByteArray::fromHex("000000123456")), QString());
    // With nothing loaded the vendor is empty, and kindOf of an empty name gives the fallback
    // kind.
    QCOMPARE(table.kindOf(table.vendorOf(QByteArray::fromHex("001b63000000"))), QStringLiteral("computer"));
}

// What holds for any copy made from the registry: one OUI, one tab, a name on every line,
// valid UTF-8, sorted by OUI, no line feed after the last line.
void TestVendorTable::shippedListHasTheFormat()
{
    QFile file(VendorTable::resourcePath());
    QVERIFY2(file.open(QIODevice::ReadOnly), "the vendor list is not in the resources");
    const QByteArray bytes = file.readAll();
    // No final line feed and no carriage return, so every piece split below is a whole line with
    // nothing after it.
    QVERIFY(!bytes.endsWith('\n'));
    QVERIFY(!bytes.contains('\r'));

    // ConverterState counts bytes that are not valid UTF-8; the decoded text itself is not kept.
    QTextCodec::ConverterState state;
    QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    QCOMPARE(state.invalidChars, 0);

    const QList<QByteArray> lines = bytes.split('\n');
    // The floor of 20000 lines shows this is a full registry copy, not a small fixture.
    QVERIFY2(lines.size() > 20000, qPrintable(QStringLiteral("%1 lines").arg(lines.size())));
    // Six upper-case hex digits, one tab, then a name that starts with neither a tab nor a space
    // and holds no further tab. For example "0A1B2C", a tab and "Name" matches, but lower-case
    // digits or a space after the tab do not; the endsWith check rules out a trailing space.
    static const QRegularExpression format(QStringLiteral("^[0-9A-F]{6}\\t[^\\t\\s][^\\t]*$"));
    QByteArray previous;
    int nonAscii = 0;
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        const QString text = QString::fromUtf8(line);
        QVERIFY2(format.match(text).hasMatch() && !text.endsWith(QLatin1Char(' ')),
                 qPrintable(QStringLiteral("line %1: %2").arg(i + 1).arg(text)));
        // Byte order works for these OUIs because digits sort before upper-case A to F. Equal
        // neighbours pass, so repeated OUIs stay adjacent, which shippedListLoads relies on.
        QVERIFY2(line.left(6) >= previous, qPrintable(QStringLiteral("line %1 is out of order").arg(i + 1)));
        previous = line.left(6);
        // Counts lines holding any byte of 0x80 or more; at least one such line shows multi-byte
        // names survived.
        nonAscii += std::any_of(line.begin(), line.end(), [](char c) { return uchar(c) >= 0x80; });
    }
    QVERIFY(nonAscii > 0);
}

void TestVendorTable::shippedListLoads()
{
    const QList<QByteArray> lines = shippedLines();
    QVERIFY(!lines.isEmpty());
    // Distinct OUIs, since load() keeps one entry per OUI.
    QSet<QByteArray> ouis;
    for (const QByteArray &line : lines)
        ouis.insert(line.left(6));

    VendorTable table;
    // load() with no path is expected to read this same list, since its count must equal the OUIs
    // found in the resource file.
    QCOMPARE(table.load(), ouis.size());
    // Every line is found under its OUI, or a later line of the same OUI replaced it.
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray oui = lines[i].left(6);
        // Sorting keeps duplicates adjacent, so looking one line ahead is enough: of two lines
        // with one OUI, only the second's name is checked.
        if (i + 1 < lines.size() && lines[i + 1].startsWith(oui))
            continue;
        // mid(7) drops the six hex digits and the tab; fromHex turns the OUI text into its three
        // bytes.
        QCOMPARE(table.vendorOf(QByteArray::fromHex(oui)), QString::fromUtf8(lines[i].mid(7)));
    }
}

QTEST_GUILESS_MAIN(TestVendorTable)
#include "tst_vendortable.moc"
