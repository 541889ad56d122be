#pragma once

// Independent tools that open the documents the agent writes: unzip, xmllint,
// poppler's pdf tools and LibreOffice. scripts/install-deps installs them.

#include "agent/agent_artifact_encoding.h"

#include "await_task.h"
#include "test_main.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace talvane::test {

using namespace Qt::StringLiterals;

struct ToolRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    [[nodiscard]] bool ok() const { return exitCode == 0; }
    [[nodiscard]] QString text() const { return QString::fromUtf8(out); }
};

/// Runs a tool to its end (killed after `timeoutMs`); exit code -1 when it
/// could not start or did not finish.
inline ToolRun runTool(const QString &program, const QStringList &arguments, int timeoutMs = 60'000)
{
    ToolRun run;
    if (QStandardPaths::findExecutable(program).isEmpty()) {
        run.err = program.toUtf8() + " is not installed (scripts/install-deps installs it)";
        return run;
    }
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted() || !process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        run.err = program.toUtf8() + " did not finish";
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

inline QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

/// One part of a zip archive, read with unzip.
inline QString zipPart(const QString &archive, const QString &part)
{
    QString pattern = part;
    pattern.replace(u'[', u"\\["_s).replace(u']', u"\\]"_s);
    return runTool(u"unzip"_s, {u"-p"_s, archive, pattern}).text();
}

/// The archive's entry names, in order.
inline QStringList zipEntries(const QString &archive)
{
    return runTool(u"unzip"_s, {u"-Z1"_s, archive}).text().split(u'\n', Qt::SkipEmptyParts);
}

/// Tests the archive with `unzip -t` and every entry with `xmllint --noout`;
/// answers what failed, or nothing.
inline QString checkOfficePackage(const QString &archive)
{
    const ToolRun test = runTool(u"unzip"_s, {u"-tq"_s, archive});
    if (!test.ok())
        return u"unzip -t: "_s + test.text() + QString::fromUtf8(test.err);
    QTemporaryDir dir;
    const ToolRun extract = runTool(u"unzip"_s, {u"-q"_s, archive, u"-d"_s, dir.path()});
    if (!extract.ok())
        return u"unzip: "_s + QString::fromUtf8(extract.err);
    for (const QString &entry : zipEntries(archive)) {
        const ToolRun lint = runTool(u"xmllint"_s, {u"--noout"_s, dir.filePath(entry)});
        if (!lint.ok())
            return u"xmllint "_s + entry + u": "_s + QString::fromUtf8(lint.err);
    }
    return {};
}

/// The text of a PDF (or of pages first..last), by pdftotext.
inline QString pdfText(const QString &pdf, int first = 0, int last = 0)
{
    QStringList arguments;
    if (first > 0)
        arguments << u"-f"_s << QString::number(first) << u"-l"_s << QString::number(last);
    arguments << pdf << u"-"_s;
    return runTool(u"pdftotext"_s, arguments).text();
}

/// A value of pdfinfo's report, such as "Pages" or "Page size".
inline QString pdfInfo(const QString &pdf, const QString &key)
{
    static const QRegularExpression line(u"^([^:]+):\\s*(.*)$"_s, QRegularExpression::MultilineOption);
    auto it = line.globalMatch(runTool(u"pdfinfo"_s, {pdf}).text());
    while (it.hasNext()) {
        const auto match = it.next();
        if (match.captured(1) == key)
            return match.captured(2).trimmed();
    }
    return {};
}

/// Converts documents with LibreOffice (to PDF unless told otherwise) under
/// its own profile and a time limit; the results land in `outDir` under the
/// documents' base names.
inline ToolRun convertWithLibreOffice(const QStringList &documents, const QString &outDir,
                                      const QString &profileDir, const QString &target = u"pdf"_s)
{
    QStringList arguments{u"-env:UserInstallation="_s + QUrl::fromLocalFile(profileDir).toString(),
                          u"--headless"_s,
                          u"--norestore"_s,
                          u"--nolockcheck"_s,
                          u"--convert-to"_s,
                          target,
                          u"--outdir"_s,
                          outDir};
    arguments += documents;
    return runTool(u"soffice"_s, arguments, 240'000);
}

} // namespace talvane::test
