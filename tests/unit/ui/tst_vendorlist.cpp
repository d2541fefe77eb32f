// SPDX-License-Identifier: GPL-3.0-or-later
// The vendor list generator: its output for a registry excerpt, its refusals, and the shipped list made again from the installed registry.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestVendorList : public QObject
{
    Q_OBJECT

private slots:
    void makesTheListFromARegistryExcerpt();
    void refusesWhatIsNotARegistry_data();
    void refusesWhatIsNotARegistry();
    void shippedListIsTheInstalledRegistrys();
};

namespace {

struct Run {
    int exitCode = -1;
    QByteArray output;
    QString errors;
};

// Runs the generator on `registry`, writing into a scratch folder.
Run generate(const QString &registry, const QByteArray &existingOutput = QByteArray())
{
    QTemporaryDir scratch;
    const QString outputPath = scratch.filePath(QStringLiteral("vendors.txt"));
    if (!existingOutput.isNull()) {
        QFile existing(outputPath);
        if (existing.open(QIODevice::WriteOnly))
            existing.write(existingOutput);
    }
    QProcess process;
    process.start(QStringLiteral(TARNWICK_VENDOR_LIST_TOOL), {registry, outputPath});
    Run run;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.errors = QString::fromLocal8Bit(process.readAllStandardError());
    QFile output(outputPath);
    if (output.open(QIODevice::ReadOnly))
        run.output = output.readAll();
    return run;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString writeScratch(QTemporaryDir &dir, const QByteArray &content)
{
    const QString path = dir.filePath(QStringLiteral("registry.csv"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
    return path;
}

} // namespace

// The excerpt holds quoted names with commas, doubled quotes, a line break and a trailing
// tab, a lower-case assignment, other registries, an empty name, a five-digit assignment,
// an OUI listed twice out of order, and CR LF line ends.
void TestVendorList::makesTheListFromARegistryExcerpt()
{
    const Run run = generate(QStringLiteral(TARNWICK_TEST_DATA "/vendors/registry.csv"));
    QCOMPARE(run.exitCode, 0);
    const QByteArray expected = readAll(QStringLiteral(TARNWICK_TEST_DATA "/vendors/registry-list.txt"));
    QVERIFY(!expected.isEmpty());
    QCOMPARE(run.output, expected);
}

void TestVendorList::refusesWhatIsNotARegistry_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file at all
    QTest::newRow("no file") << QByteArray();
    QTest::newRow("empty file") << QByteArray("");
    QTest::newRow("no name column") << QByteArray("Registry,Assignment,Address\nMA-L,001B63,Cupertino\n");
    QTest::newRow("no MA-L record")
        << QByteArray("Registry,Assignment,Organization Name\nMA-M,70B3D5F,Medium Block Inc\nIAB,0050C2,X\n");
    QTest::newRow("records too short") << QByteArray("Registry,Assignment,Organization Name\nMA-L,001B63\n");
}

void TestVendorList::refusesWhatIsNotARegistry()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString registry =
        content.isNull() ? dir.filePath(QStringLiteral("missing.csv")) : writeScratch(dir, content);
    // A refusal leaves an earlier list as it was.
    const Run run = generate(registry, QByteArray("000000\tXEROX CORPORATION"));
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.errors.startsWith(QStringLiteral("tarnwick-vendor-list: ")));
    QCOMPARE(run.output, QByteArray("000000\tXEROX CORPORATION"));
}

// The list in the repository must be what the generator makes from the registry that
// tools/packages.txt installs; when Debian updates the registry, make the list again
// (cmake --build build --target vendors).
void TestVendorList::shippedListIsTheInstalledRegistrys()
{
    if (!QFile::exists(QStringLiteral(TARNWICK_OUI_REGISTRY)))
        QSKIP("the IEEE registry (Debian's ieee-data) is not installed");
    const Run run = generate(QStringLiteral(TARNWICK_OUI_REGISTRY));
    QCOMPARE(run.exitCode, 0);
    const QByteArray shipped = readAll(QStringLiteral(TARNWICK_SOURCE_DIR "/resources/network/vendors.txt"));
    QVERIFY2(run.output == shipped,
             "resources/network/vendors.txt differs from the installed registry: make it again with "
             "cmake --build build --target vendors");
}

QTEST_GUILESS_MAIN(TestVendorList)
#include "tst_vendorlist.moc"
