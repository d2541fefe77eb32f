// SPDX-License-Identifier: GPL-3.0-or-later
// The resources made at build time: the icon name table as QML sees it, the icon font's glyphs, and the images.
#include <QFontDatabase>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRawFont>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

// Loads the icon table and the font bytes once in initTestCase; every check after it reads those
// two members, so each glyph row parses the same font bytes.
class TestUiResources : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void iconTableIsTheFontPackagesList();
    void windowIconsHaveAGlyph_data();
    void windowIconsHaveAGlyph();
    void images_data();
    void images();

private:
    // Icon name mapped to a one-character string holding its code point, as read back through a
    // QML engine.
    QVariantMap m_icons;
    // Raw bytes of the icon font from the resources; each glyph row builds its own QRawFont from
    // them, so no installed font is needed.
    QByteArray m_font;
};

namespace {

// Read only by iconTableIsTheFontPackagesList; when the file is absent that test is skipped rather
// than failed.
const char *const kCodePoints =
    "/usr/share/fonts-material-design-icons-iconfont/scss/_variables.scss";
const char *const kFont = ":/resources/fonts/MaterialIcons-Regular.ttf";

// The icons the window and its pages show.
const char *const kWindowIcons[] = {
    "add",           "arrow_back",  "check",       "check_circle",   "close",    "cloud",
    "cloud_done",    "cloud_off",   "computer",    "devices",        "error",    "info_outline",
    "link",          "lock",        "lock_open",   "router",         "schedule", "screen_share",
    "settings",      "settings_ethernet", "smartphone", "tune",      "videogame_asset",
    "visibility_off", "vpn_lock",   "wifi",        "wifi_tethering",
};

// The icon table as the pages import it.
QVariantMap iconsSeenByQml()
{
    // The engine, component and created object all end with this call; toMap() turns the script
    // object into a plain QVariantMap that the test keeps.
    QQmlEngine engine;
    QQmlComponent component(&engine);
    // An inline QML document imports the generated script by an absolute resource path, as a page
    // would, so the made-up URL only names the document.
    component.setData("import QtQml 2.0\n"
                      "import \"qrc:/qml/MaterialIcons.js\" as MaterialIcons\n"
                      "QtObject { property var icons: MaterialIcons.icons }\n",
                      QUrl(QStringLiteral("qrc:/test/Icons.qml")));
    // create() gives null when the script fails to load; the errors are printed and an empty map
    // returned, which initTestCase's isEmpty check then fails on.
    std::unique_ptr<QObject> object(component.create());
    if (!object) {
        qWarning() << component.errors();
        return {};
    }
    return object->property("icons").toMap();
}

} // namespace

void TestUiResources::initTestCase()
{
    // A failure here stops QtTest before any test function runs, since all of them read these
    // members.
    m_icons = iconsSeenByQml();
    QVERIFY(!m_icons.isEmpty());
    QFile font(QString::fromLatin1(kFont));
    QVERIFY2(font.open(QIODevice::ReadOnly), "the icon font is not in the resources");
    m_font = font.readAll();
}

// Read here independently of the generator: every entry of the package's list, and no
// other, with its code point.
void TestUiResources::iconTableIsTheFontPackagesList()
{
    QFile list(QString::fromLatin1(kCodePoints));
    if (!list.open(QIODevice::ReadOnly))
        QSKIP("fonts-material-design-icons-iconfont is not installed");
    // Matches one entry per line: optional indent, a quoted lower-case name, a colon, a space, hex
    // digits and an optional comma. MultilineOption makes ^ and $ bind at each line, and lines of
    // any other shape are ignored; for example a line reading "name_1": 1a2b, gives key name_1 and
    // code 0x1a2b.
    static const QRegularExpression entry(QStringLiteral("^\\s*\"([a-z0-9_]+)\": ([0-9a-f]+),?\\s*$"),
                                          QRegularExpression::MultilineOption);
    QVariantMap expected;
    auto it = entry.globalMatch(QString::fromUtf8(list.readAll()));
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // The digits are read in base 16; fromUcs4 with a length of one turns the code point into
        // UTF-16, two units if it lies above U+FFFF.
        const uint code = match.captured(2).toUInt(nullptr, 16);
        expected.insert(match.captured(1), QString::fromUcs4(&code, 1));
    }
    // The floor checks that the package list really was read in this format.
    QVERIFY(expected.size() > 900);
    // Equal sizes plus every expected key found with the same character means the QML table holds
    // exactly the package's names, none missing and none extra.
    QCOMPARE(m_icons.size(), expected.size());
    for (auto e = expected.constBegin(); e != expected.constEnd(); ++e)
        QVERIFY2(m_icons.value(e.key()).toString() == e.value().toString(), qPrintable(e.key()));
}

void TestUiResources::windowIconsHaveAGlyph_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name : kWindowIcons)
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestUiResources::windowIconsHaveAGlyph()
{
    QFETCH(QString, name);
    const QString glyph = m_icons.value(name).toString();
    // A name absent from the table gives an empty string, so this catches missing icons; a length
    // of one also rules out code points needing two UTF-16 units, which glyph.at(0) below could
    // not check.
    QCOMPARE(glyph.size(), 1);
    const QRawFont font(m_font, 24);
    QVERIFY(font.isValid());
    QVERIFY2(font.supportsCharacter(glyph.at(0)),
             qPrintable(QStringLiteral("no glyph for U+%1").arg(glyph.at(0).unicode(), 4, 16, QLatin1Char('0'))));
    // The family name shows the bytes are the icon font and not some other font placed at that
    // path.
    QCOMPARE(font.familyName(), QStringLiteral("Material Icons"));
}

void TestUiResources::images_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QColor>("ink");
    // Ink is compared by rgb() only, so these colours carry no alpha.
    const QColor white(255, 255, 255);
    const QColor accent(0xe9, 0x1e, 0x63);
    QTest::newRow("logo") << QStringLiteral(":/resources/images/logo.png") << QSize(172, 59) << white;
    QTest::newRow("weak signal") << QStringLiteral(":/resources/images/signal_1.png") << QSize(24, 24) << accent;
    QTest::newRow("medium signal") << QStringLiteral(":/resources/images/signal_2.png") << QSize(24, 24) << accent;
}

// Each image has its size, a transparent background, and its ink (the logo's white name on
// the dark home page, the signals' accent colour).
void TestUiResources::images()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QFETCH(QColor, ink);
    const QImage image(path);
    QVERIFY2(!image.isNull(), qPrintable(path));
    QCOMPARE(image.size(), size);
    QVERIFY(image.hasAlphaChannel());
    int transparent = 0;
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // Two counters: fully transparent pixels, and fully opaque pixels whose RGB equals the
            // ink exactly, so antialiased edges count toward neither.
            const QColor c = image.pixelColor(x, y);
            transparent += c.alpha() == 0;
            inked += c.alpha() == 255 && c.rgb() == ink.rgb();
        }
    // Worked numbers: a 24 by 24 signal has 576 pixels and needs more than 144 transparent and
    // more than 14 inked; the 172 by 59 logo has 10148 and needs more than 2537 and more than 253.
    const int pixels = size.width() * size.height();
    QVERIFY2(transparent > pixels / 4, qPrintable(QStringLiteral("%1 transparent pixels").arg(transparent)));
    QVERIFY2(inked > pixels / 40, qPrintable(QStringLiteral("%1 pixels of the ink").arg(inked)));
}

// The font checks need a GUI application object, unlike the GUI-less main of the other suites.
QTEST_MAIN(TestUiResources)
#include "tst_uiresources.moc"
