#include "agent/agent_result_files.h"

#include "agent/agent_store.h"
#include "core/attachment_store.h"
#include "core/chat_store.h"
#include "core/errors.h"

#include "await_task.h"
#include "memory_secret_store.h"
#include "test_main.h"

#include <QCryptographicHash>
#include <QDir>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace talvane;
using namespace talvane::test;

class AgentResultFilesTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<AgentStore> m_store;

    /// A task with one saved Word file made from a Markdown source.
    AgentTask taskWithWordFile()
    {
        auto task = std::make_shared<AgentTask>(AgentTask::create({}));
        (void)await(m_store->writeArtifact(task, u"report"_s, u"Q3 report.docx"_s, u"# Q3"_s));
        return *task;
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        ChatStore &chat = ChatStore::resetInstanceForTesting(m_dir->path(),
                                                             std::make_unique<MemorySecretStore>());
        m_store = std::make_unique<AgentStore>(chat, m_dir->path() + u"/agent"_s);
    }

    // A table is offered as CSV and Excel, every other source as Markdown, PDF and Word.
    void exportFormats()
    {
        QCOMPARE(agentExportFormats(true),
                 (QList<AgentArtifactFormat>{AgentArtifactFormat::csv, AgentArtifactFormat::excel}));
        QCOMPARE(agentExportFormats(false),
                 (QList<AgentArtifactFormat>{AgentArtifactFormat::markdown, AgentArtifactFormat::pdf,
                                             AgentArtifactFormat::word}));
    }

    // The proposed name: the product name for the answer, else the file's name up to its last
    // dot, unless that dot is its first character.
    void exportName_data()
    {
        QTest::addColumn<QString>("artifactName");
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("expected");
        QTest::newRow("answer") << QString() << int(AgentArtifactFormat::pdf) << u"Talvane.pdf"_s;
        QTest::newRow("two dots") << u"Q3.final.docx"_s << int(AgentArtifactFormat::markdown)
                                  << u"Q3.final.md"_s;
        QTest::newRow("leading dot only")
            << u".notes"_s << int(AgentArtifactFormat::word) << u".notes.docx"_s;
        QTest::newRow("no dot") << u"table"_s << int(AgentArtifactFormat::excel) << u"table.xlsx"_s;
    }
    void exportName()
    {
        QFETCH(QString, artifactName);
        QFETCH(int, format);
        QFETCH(QString, expected);
        const std::optional<Json> artifact =
            artifactName.isNull()
                ? std::nullopt
                : std::optional(Json{{"name", artifactName.toStdString()}, {"file", "report.md"}});
        QCOMPARE(agentExportName(artifact, AgentArtifactFormat::Value(format)), expected);
    }

    // Equal bytes in one format share one export file, named by their digest; the answer is
    // its own source and a Word file's source is its Markdown.
    void exportsAndSources()
    {
        const AgentTask task = taskWithWordFile();
        const QString first = writeAgentExport(*m_store, task, AgentArtifactFormat::markdown, "# Q3");
        const QString second = writeAgentExport(*m_store, task, AgentArtifactFormat::markdown, "# Q3");
        QCOMPARE(first, second);
        const QByteArray digest = QCryptographicHash::hash("# Q3", QCryptographicHash::Sha256).toHex();
        QCOMPARE(QFileInfo(first).fileName(), QString::fromLatin1(digest.left(32)) + u".md"_s);
        QCOMPARE(QFileInfo(first).dir().entryList(QDir::Files).size(), 1);
        QCOMPARE(QFileInfo(first).path(), m_store->directory() + u'/' + task.id + u"/exports"_s);

        AgentTask answered = task;
        answered.answer = u"Done."_s;
        const AgentStore::ArtifactSource answer = agentResultSource(*m_store, answered, std::nullopt);
        QCOMPARE(answer.content, u"Done."_s);
        QVERIFY(!answer.table);
        const AgentStore::ArtifactSource word = agentResultSource(*m_store, task,
                                                                  task.artifacts.front());
        QCOMPARE(word.content, u"# Q3"_s);
        QVERIFY(!word.table);
    }

    // A readable copy goes to a fresh "shared/file-…" folder each time, under the cleaned name;
    // a name of forbidden characters alone and a vanished file are refused.
    void namedCopies()
    {
        const AgentTask task = taskWithWordFile();
        const QString file = m_store->artifactFile(task, task.artifacts.front());
        const QString one = namedAgentFile(file, u" Q3: <draft>?.docx "_s);
        const QString two = namedAgentFile(file, u"Q3 draft.docx"_s);
        QCOMPARE(QFileInfo(one).fileName(), u"Q3 draft.docx"_s);
        QVERIFY(QFileInfo(one).path() != QFileInfo(two).path());
        for (const QString &copy : {one, two}) {
            QVERIFY(QFileInfo(copy).dir().dirName().startsWith(u"file-"_s));
            QCOMPARE(QFileInfo(QFileInfo(copy).path()).path(), QFileInfo(file).path() + u"/shared"_s);
        }
        QCOMPARE(QFile(one).size(), QFile(file).size());

        QVERIFY_THROWS_EXCEPTION(FormatError, namedAgentFile(file, u"/\\:*?\"<>|\t"_s));
        QVERIFY_THROWS_EXCEPTION(FormatError, namedAgentFile(file, u" .. "_s));
        QVERIFY(QFile::remove(file));
        try {
            (void)namedAgentFile(file, u"Q3.docx"_s);
            QFAIL("a vanished file was copied");
        } catch (const AttachmentException &failure) {
            QCOMPARE(failure.key(), u"i18n.attachment_unavailable"_s);
        }
    }
};

TALVANE_TEST_GUI_MAIN(AgentResultFilesTest)
#include "agent_result_files_test.moc"
