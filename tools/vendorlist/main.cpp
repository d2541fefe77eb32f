// SPDX-License-Identifier: GPL-3.0-or-later
// tarnwick-vendor-list: makes the program's vendor list from the IEEE MA-L registry in CSV form.
//
//     tarnwick-vendor-list REGISTRY.csv OUTPUT.txt
//
// The registry is Debian's ieee-data (/usr/share/ieee-data/oui.csv): a header row naming the
// columns "Registry", "Assignment" and "Organization Name", then one record per assignment,
// fields separated by commas, a field in double quotes when it holds a comma, a quote
// (doubled) or a line break (RFC 4180). Every MA-L record whose assignment is six
// hexadecimal digits becomes one line of the output:
//
//     OUI (6 upper-case hexadecimal digits) TAB organization name (UTF-8)
//
// The name loses its leading and trailing white space, and any run of tabs and line breaks
// inside becomes one space, so a line always holds exactly one tab. Lines are sorted as byte
// strings: by OUI, and an OUI that the registry lists more than once keeps its names in
// alphabetical order (the reader takes the last). Lines are joined by single line feeds
// with none after the last. The same registry always gives the same bytes.
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace {

// Splits CSV text into records of fields; quotes may hold commas, line breaks and "".
QList<QStringList> parseCsv(const QString &text)
{
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    bool fieldStarted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            fieldStarted = true;
        } else if (c == QLatin1Char(',')) {
            record.append(field);
            field.clear();
            fieldStarted = false;
        } else if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            if (fieldStarted || !field.isEmpty() || !record.isEmpty()) {
                record.append(field);
                records.append(record);
            }
            record.clear();
            field.clear();
            fieldStarted = false;
        } else {
            field += c;
            fieldStarted = true;
        }
    }
    if (fieldStarted || !field.isEmpty() || !record.isEmpty()) {
        record.append(field);
        records.append(record);
    }
    return records;
}

QString cleanName(QString name)
{
    static const QRegularExpression breaks(QStringLiteral("[\\t\\r\\n]+"));
    return name.replace(breaks, QStringLiteral(" ")).trimmed();
}

int fail(const QString &message)
{
    std::fprintf(stderr, "tarnwick-vendor-list: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return fail(QStringLiteral("usage: tarnwick-vendor-list REGISTRY.csv OUTPUT.txt"));
    const QString inputPath = QString::fromLocal8Bit(argv[1]);
    const QString outputPath = QString::fromLocal8Bit(argv[2]);

    QFile input(inputPath);
    if (!input.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(inputPath, input.errorString()));
    const QList<QStringList> records = parseCsv(QString::fromUtf8(input.readAll()));
    if (records.isEmpty())
        return fail(QStringLiteral("%1 is empty").arg(inputPath));

    const QStringList header = records.first();
    const int registryColumn = header.indexOf(QStringLiteral("Registry"));
    const int ouiColumn = header.indexOf(QStringLiteral("Assignment"));
    const int nameColumn = header.indexOf(QStringLiteral("Organization Name"));
    if (registryColumn < 0 || ouiColumn < 0 || nameColumn < 0)
        return fail(QStringLiteral("%1 has no Registry, Assignment and Organization Name columns").arg(inputPath));
    const int columns = std::max({registryColumn, ouiColumn, nameColumn}) + 1;

    static const QRegularExpression oui(QStringLiteral("^[0-9A-F]{6}$"));
    QList<QByteArray> lines;
    for (int i = 1; i < records.size(); ++i) {
        const QStringList &record = records.at(i);
        if (record.size() < columns || record.at(registryColumn).trimmed() != QLatin1String("MA-L"))
            continue;
        const QString assignment = record.at(ouiColumn).trimmed().toUpper();
        const QString name = cleanName(record.at(nameColumn));
        if (!oui.match(assignment).hasMatch() || name.isEmpty())
            continue;
        lines.append(assignment.toLatin1() + '\t' + name.toUtf8());
    }
    if (lines.isEmpty())
        return fail(QStringLiteral("%1 holds no MA-L assignment").arg(inputPath));
    std::sort(lines.begin(), lines.end());

    QSaveFile output(outputPath);
    if (!output.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write %1: %2").arg(outputPath, output.errorString()));
    output.write(lines.join('\n'));
    if (!output.commit())
        return fail(QStringLiteral("cannot write %1: %2").arg(outputPath, output.errorString()));
    return 0;
}
