/*
 * Checks the includes of the source files under app/ and launcher/ against a tab-separated table
 * of folder rules. Each file is matched to the closest rule above it, and the folders that this
 * rule reaches, directly or through other rules, decide which quoted includes pass. Findings come
 * back as text lines, so an empty list means that tree and table agree. One test runs the check
 * over the real tree; the others write small temporary trees to show that forbidden includes are
 * reported and named headers are accepted.
 */
#include "test_main.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

/// What the files of one folder may include, as CMake declared it
/// (talvane_area / talvane_area_rule).
struct Rule
{
    QString folder; ///< relative to the source root: "app/chat/widgets", "launcher"
    QString kind;   ///< "logic", "widgets" or "module"
    // Only the folders named directly; reachable() follows them to the ones they name in turn.
    QStringList folders;
    // Headers allowed one by one, spelled as in the include line, such as "core/e.h".
    QStringList headers;
};

QList<Rule> readRules(const QString &path)
{
    QList<Rule> rules;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return rules;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // Empty cells survive this split, so a rule without folders or headers still has four
        // cells. The piece after the last newline has one cell and is dropped below.
        const QStringList cells = QString::fromUtf8(line).split(u'\t');
        if (cells.size() == 4)
            rules.append({cells[0], cells[1], cells[2].split(u' ', Qt::SkipEmptyParts),
                          cells[3].split(u' ', Qt::SkipEmptyParts)});
    }
    return rules;
}

/// The rule whose folder holds `folder` most closely, or null.
const Rule *ownerOf(const QList<Rule> &rules, const QString &folder)
{
    // Points into `rules`, so the list must outlive the result and stay unchanged meanwhile.
    const Rule *owner = nullptr;
    for (const Rule &rule : rules) {
        // The added slash keeps a sibling such as "app/api2" out of "app/api".
        const bool inside = folder == rule.folder || folder.startsWith(rule.folder + u'/');
        // The longest folder wins whatever the order of the rules: a file in app/api/widgets lies
        // inside app/api too, but belongs to the widgets rule.
        if (inside && (!owner || rule.folder.size() > owner->folder.size()))
            owner = &rule;
    }
    return owner;
}

/// The folders a rule's files may include: its own and, transitively, those it names.
QStringList reachable(const QList<Rule> &rules, const Rule &start)
{
    QStringList seen{start.folder};
    // The list grows while it is walked, so folders appended below get their turn. In the fixture
    // further down, app/search yields app/search, app/api, app/core. The contains() check also
    // ends the walk when rules name each other.
    for (qsizetype i = 0; i < seen.size(); ++i) {
        const auto rule = std::find_if(rules.begin(), rules.end(),
                                       [&](const Rule &r) { return r.folder == seen[i]; });
        // A named folder without a rule of its own stays allowed but leads no further.
        if (rule == rules.end())
            continue;
        for (const QString &next : rule->folders) {
            if (!seen.contains(next))
                seen.append(next);
        }
    }
    return seen;
}

bool isWidgetsHeader(const QString &header)
{
    // Bare names such as QLabel are recognised by a file of that name in Qt's installed headers;
    // the prefix test needs no such file.
    static const QString widgets = QLibraryInfo::path(QLibraryInfo::HeadersPath) + u"/QtWidgets/"_s;
    return header.startsWith(u"QtWidgets/"_s) || QFileInfo::exists(widgets + header);
}

/// Every include under `root`'s app/ and launcher/ that its folder's rule does
/// not allow, and every source folder without a rule; one line each.
QStringList violations(const QString &root, const QList<Rule> &rules)
{
    // Capture 1 is the opening delimiter and capture 2 the path. Lines are matched without
    // preprocessing, so includes in inactive #if branches count too.
    static const QRegularExpression include(u"^\\s*#\\s*include\\s*([<\"])([^>\"]+)[>\"]"_s);
    QStringList found;
    const QDir base(root);
    for (const QString &top : {u"app"_s, u"launcher"_s}) {
        QDirIterator files(base.filePath(top), {u"*.h"_s, u"*.cpp"_s}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            // Rules name folders relative to the source root, so the path must be made relative
            // before its owner is looked up.
            const QString path = base.relativeFilePath(files.next());
            const Rule *owner = ownerOf(rules, QFileInfo(path).path());
            if (!owner) {
                found.append(path + u": its folder has no rule in CMake"_s);
                continue;
            }
            const QStringList allowed = reachable(rules, *owner);
            QFile file(base.filePath(path));
            if (!file.open(QIODevice::ReadOnly)) {
                found.append(path + u": cannot be read"_s);
                continue;
            }
            int number = 0;
            for (const QByteArray &line : file.readAll().split('\n')) {
                ++number;
                const QRegularExpressionMatch match = include.match(QString::fromUtf8(line));
                if (!match.hasMatch())
                    continue;
                const QString header = match.captured(2);
                const QString where = path + u':' + QString::number(number) + u": "_s;
                if (match.captured(1) == u"<") {
                    // Angle includes are checked only for logic folders and only for Qt Widgets;
                    // others pass.
                    if (owner->kind == u"logic" && isWidgetsHeader(header))
                        found.append(where + u"logic includes the Qt Widgets header "_s + header);
                    continue;
                }
                // Quoted includes that do not name an existing file in a folder below app/ are
                // left out, such as a header beside its source file.
                if (!header.contains(u'/') || !QFileInfo::exists(base.filePath(u"app/"_s + header)))
                    continue;
                // The header is judged by the rule that owns it, so a subfolder without its own
                // rule counts as its parent. It passes if that folder is reachable or the header
                // is named singly.
                const Rule *target = ownerOf(rules, QFileInfo(u"app/"_s + header).path());
                if (!target)
                    found.append(where + header + u" is in a folder without a rule"_s);
                else if (!allowed.contains(target->folder) && !owner->headers.contains(header))
                    found.append(where + owner->folder + u" may not include "_s + header);
            }
        }
    }
    return found;
}

void write(const QString &path, const QByteArray &text)
{
    // Creates missing parent folders. A failed open marks the test as failed but returns only from
    // this function, so the caller goes on.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

} // namespace

class AreaDependenciesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The source tree includes only what each area declares in CMake, and no
    // logic folder includes Qt Widgets.
    void sourceTreeKeepsTheTable()
    {
        const QList<Rule> rules = readRules(QStringLiteral(TALVANE_AREA_TABLE));
        // An unreadable table gives no rules and stops the test here, before each source file is
        // reported as having none.
        QVERIFY(rules.size() >= 12);
        const QStringList found = violations(QStringLiteral(TALVANE_SOURCE_DIR), rules);
        QVERIFY2(found.isEmpty(), qPrintable(u'\n' + found.join(u'\n')));
    }

    void checkerFinds_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("violation");
        QTest::newRow("upward") << u"app/core/a.cpp"_s << "#include \"api/b.h\"\n"_ba
                                << u"app/core/a.cpp:1: app/core may not include api/b.h"_s;
        QTest::newRow("beside") << u"app/api/a.cpp"_s << "#include \"search/c.h\"\n"_ba
                                << u"app/api/a.cpp:1: app/api may not include search/c.h"_s;
        // Although api/widgets lies below app/api, its own rule owns the header, and app/api does
        // not name it. The leading empty line makes the expected line number 2.
        QTest::newRow("own widgets") << u"app/api/a.h"_s << "\n#include \"api/widgets/w.h\"\n"_ba
                                     << u"app/api/a.h:2: app/api may not include api/widgets/w.h"_s;
        QTest::newRow("widgets header")
            << u"app/core/a.cpp"_s << "#include <QLabel>\n"_ba
            << u"app/core/a.cpp:1: logic includes the Qt Widgets header QLabel"_s;
        QTest::newRow("widgets module")
            << u"app/core/a.cpp"_s << "#  include <QtWidgets/QWidget>\n"_ba
            << u"app/core/a.cpp:1: logic includes the Qt Widgets header QtWidgets/QWidget"_s;
        QTest::newRow("no rule") << u"app/extra/a.cpp"_s << "\n"_ba
                                 << u"app/extra/a.cpp: its folder has no rule in CMake"_s;
        QTest::newRow("launcher") << u"launcher/a.cpp"_s << "#include \"api/b.h\"\n"_ba
                                  << u"launcher/a.cpp:1: launcher may not include api/b.h"_s;
    }
    // A fixture tree of three areas: each forbidden include is reported, with
    // its file and line.
    void checkerFinds()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, text);
        QFETCH(QString, violation);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // Each of these headers includes core/d.h, which must pass by every route: from its own
        // folder, from app/api directly, and from search and widgets through app/api.
        for (const char *header :
             {"app/core/d.h", "app/api/b.h", "app/search/c.h", "app/api/widgets/w.h"})
            write(root.filePath(QString::fromLatin1(header)),
                  "#include <QString>\n#include \"core/d.h\"\n");
        write(root.filePath(file), text);
        const QList<Rule> rules{{u"app/core"_s, u"logic"_s, {}, {}},
                                {u"app/api"_s, u"logic"_s, {u"app/core"_s}, {}},
                                {u"app/api/widgets"_s, u"widgets"_s, {u"app/api"_s}, {}},
                                {u"app/search"_s, u"logic"_s, {u"app/api"_s}, {}},
                                {u"launcher"_s, u"module"_s, {u"app/core"_s}, {}}};
        // The whole list is compared, so a second, unexpected finding fails the row as well.
        QCOMPARE(violations(root.path(), rules), QStringList{violation});
    }

    // Single headers a rule names are allowed beside its areas.
    void namedHeaderIsAllowed()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        write(root.filePath(u"app/core/e.h"_s), "\n");
        write(root.filePath(u"app/i18n/a.cpp"_s), "#include \"core/e.h\"\n#include \"i18n/a.h\"\n");
        // app/i18n may not include app/core as a folder, only this one header from it. The include
        // of i18n/a.h names no file in this tree and is skipped.
        const QList<Rule> rules{{u"app/core"_s, u"logic"_s, {u"app/i18n"_s}, {}},
                                {u"app/i18n"_s, u"logic"_s, {}, {u"core/e.h"_s}}};
        QCOMPARE(violations(root.path(), rules), QStringList());
    }
};

TALVANE_TEST_GUILESS_MAIN(AreaDependenciesTest)
#include "area_dependencies_test.moc"
