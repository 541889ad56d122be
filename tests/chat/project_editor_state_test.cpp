/*
 * Checks the project editor's state object against a real ChatStore in a temporary directory. Each
 * outcome is looked at from two sides: what the state reports (return value, error text, document
 * list) and what the database holds, read with plain SQL or a separate ProjectStore. Tests that
 * need a state build a fresh Fixture and then a ProjectEditorState without a project id, so the
 * first successful save, import or note has to create the project. The fixture is declared before
 * the state because the state works on its store.
 */
#include "chat/project_editor_state.h"

#include "core/chat_store.h"
#include "core/database.h"
#include "core/errors.h"
#include "core/project_store.h"
#include "i18n/i18n.h"

#include "memory_secret_store.h"
#include "test_main.h"

#include <QFile>
#include <QTemporaryDir>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

namespace {

// Turns a thrown Error into its message so that a refusal can be compared like a value. Work that
// throws nothing gives a null string, which cannot pass for a real message; exceptions of other
// types are not caught here.
template<typename Work>
QString errorText(Work &&work)
{
    try {
        work();
    } catch (const Error &error) {
        return error.message();
    }
    return {};
}

// The member order matters: the directory exists before the store asks for its path, and is
// removed only after the store has been destroyed.
struct Fixture
{
    QTemporaryDir dir;
    std::unique_ptr<ChatStore> store = std::make_unique<ChatStore>(
        dir.path(), std::make_unique<MemorySecretStore>());

    // A query that yields no value becomes -1, which no count(*) can equal, so it is not mistaken
    // for zero rows.
    qint64 count(std::string_view sql) { return store->db().queryInt(sql).value_or(-1); }

    QString write(const QString &name, const QByteArray &bytes)
    {
        // The QFile is closed when the function returns, so the bytes are flushed before the
        // caller reads the path.
        const QString path = dir.filePath(name);
        QFile file(path);
        // A short write counts as a failure too. qFatal ends the whole test program, since a
        // damaged fixture would make the later checks meaningless.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write the fixture file");
        return path;
    }
};

} // namespace

class ProjectEditorStateTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Expected messages are looked up with T() as well, so the language has to be loaded before
    // the first test runs.
    void initTestCase() { I18n::load(AppLanguage::en); }

    // Save applies the store's limits before trimming and shows the store's message on refusal.
    void saveLimits_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("instructions");
        QTest::addColumn<QString>("memory");
        QTest::addColumn<bool>("saved");
        QTest::newRow("plain") << u"Research"_s << QString() << QString() << true;
        QTest::newRow("blank name") << u"   "_s << QString() << QString() << false;
        QTest::newRow("60 characters") << QString(60, u'n') << QString() << QString() << true;
        // 62 characters as typed but 60 once trimmed: the refusal shows that the outer spaces
        // count towards the limit.
        QTest::newRow("60 plus spaces")
            << u" "_s + QString(60, u'n') + u" "_s << QString() << QString() << false;
        // 7990 letters and 10 spaces make exactly 8000, which passes; 7990 are left after
        // trimming.
        QTest::newRow("instructions 8000")
            << u"p"_s << QString(7990, u'i') + QString(10, u' ') << QString() << true;
        QTest::newRow("instructions 8001") << u"p"_s << QString(8001, u'i') << QString() << false;
        // 4001 characters are too many for the memory although the instructions may have 8000, so
        // each field has its own limit.
        QTest::newRow("memory 4001") << u"p"_s << QString() << QString(4001, u'm') << false;
    }
    void saveLimits()
    {
        QFETCH(QString, name);
        QFETCH(QString, instructions);
        QFETCH(QString, memory);
        QFETCH(bool, saved);
        Fixture f;
        ProjectEditorState state(*f.store, std::nullopt);
        state.name = name;
        state.instructions = instructions;
        state.memory = memory;
        QCOMPARE(state.save(), saved);
        // A refused save must leave the state without an id, as no project row stands behind it.
        QCOMPARE(state.id().has_value(), saved);
        QCOMPARE(state.errorText(), saved ? std::nullopt : std::optional(T(u"i18n.project_invalid"_s)));
        QCOMPARE(f.count("SELECT count(*) FROM projects"), saved ? 1 : 0);
        // Read through a new ProjectStore, so the stored text is checked and not the state's own
        // field.
        if (saved)
            QCOMPARE(ProjectStore(*f.store).project(state.id())->instructions, instructions.trimmed());
        QVERIFY(!state.busy());
    }

    // Knowledge files that are too large, not UTF-8, empty, binary or PDF are refused with
    // nothing stored; a good file becomes a document named after the file.
    void importFile_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        const QString invalid = u"i18n.knowledge_invalid"_s;
        QTest::newRow("utf-8") << u"notes.md"_s << QByteArray("# 语言模型\nplain text\n") << QString();
        QTest::newRow("largest text") << u"big.txt"_s << QByteArray(200000, 'a') << QString();
        QTest::newRow("2 MiB + 1") << u"big.txt"_s << QByteArray(2 * 1024 * 1024 + 1, 'a') << invalid;
        // The explicit length keeps the NUL bytes, at which a plain literal would end. 0xff can
        // never occur in UTF-8.
        QTest::newRow("utf-16") << u"wide.txt"_s << QByteArray("\xff\xfeh\0i\0", 6) << invalid;
        QTest::newRow("image") << u"pic.png"_s << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)
                               << invalid;
        QTest::newRow("empty") << u"empty.txt"_s << QByteArray() << invalid;
        QTest::newRow("blank") << u"blank.txt"_s << QByteArray(" \n\t ") << invalid;
        // NUL is valid UTF-8, so decoding alone would let this file through.
        QTest::newRow("nul bytes") << u"nul.bin"_s << QByteArray("ab\0cd", 5) << invalid;
        // Plain ASCII text apart from its signature, which must be found even behind leading
        // spaces.
        QTest::newRow("pdf") << u"doc.pdf"_s << QByteArray("  %PDF-1.7 text") << invalid;
    }
    void importFile()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        Fixture f;
        const QString path = f.write(fileName, bytes);
        ProjectEditorState state(*f.store, std::nullopt);
        // Without a name the import would fail because of the project, not because of the file.
        state.name = u"Docs"_s;
        QCOMPARE(state.importFile(path), error.isEmpty());
        QCOMPARE(state.errorText(), error.isEmpty() ? std::nullopt : std::optional(T(error)));
        QCOMPARE(f.count("SELECT count(*) FROM knowledge_documents"), error.isEmpty() ? 1 : 0);
        if (error.isEmpty()) {
            QCOMPARE(state.documents().size(), 1);
            QCOMPARE(state.documents().first().name, fileName);
            // The text comes back as it was in the file, final newline included, unlike
            // instructions, which are trimmed.
            QCOMPARE(state.documentText(state.documents().first().id), QString::fromUtf8(bytes));
        }
    }

    // A file of exactly 2 MiB is read whole; one byte more is refused.
    void readLimit()
    {
        Fixture f;
        const QString exact = f.write(u"exact.txt"_s, QByteArray(2 * 1024 * 1024, 'a'));
        QCOMPARE(ProjectEditorState::readKnowledgeFile(exact).size(), 2 * 1024 * 1024);
        const QString over = f.write(u"over.txt"_s, QByteArray(2 * 1024 * 1024 + 1, 'a'));
        QCOMPARE(errorText([&] { (void)ProjectEditorState::readKnowledgeFile(over); }),
                 T(u"i18n.knowledge_invalid"_s));
        // A file that cannot be opened gives the general failure message, not the one for
        // unsuitable content.
        QCOMPARE(errorText(
                     [&] { (void)ProjectEditorState::readKnowledgeFile(f.dir.filePath(u"missing"_s)); }),
                 T(u"i18n.project_operation_failed"_s));
    }

    // Importing into a new project without a name creates nothing; with one it creates the
    // project first, storing the fields as they stand.
    void importCreatesProjectFirst()
    {
        Fixture f;
        const QString path = f.write(u"a.txt"_s, "alpha");
        ProjectEditorState state(*f.store, std::nullopt);
        QVERIFY(!state.importFile(path));
        QCOMPARE(state.errorText(), T(u"i18n.project_invalid"_s));
        QCOMPARE(f.count("SELECT count(*) FROM projects"), 0);
        // The same state is used again after the refusal: filling in the name is enough to make
        // the import work.
        state.name = u"Named"_s;
        state.memory = u"remember"_s;
        QVERIFY(state.importFile(path));
        QVERIFY(state.id());
        QCOMPARE(ProjectStore(*f.store).project(state.id())->memory, u"remember"_s);
    }

    // The 51st document is refused for capacity; a refused note leaves the error for its page.
    void capacityAndRefusedNote()
    {
        Fixture f;
        ProjectEditorState state(*f.store, std::nullopt);
        state.name = u"Full"_s;
        QVERIFY(!state.addNote(u"empty"_s, QString()));
        QCOMPARE(state.errorText(), T(u"i18n.knowledge_invalid"_s));
        // A form feed is neither empty nor badly encoded, yet the note is refused for its content.
        QVERIFY(!state.addNote(u"bad"_s, u"form\ffeed"_s));
        QCOMPARE(state.errorText(), T(u"i18n.knowledge_invalid"_s));
        for (int i = 0; i < 50; ++i)
            QVERIFY2(state.addNote(u"note %1"_s.arg(i), u"text %1"_s.arg(i)),
                     qPrintable(*state.errorText()));
        QCOMPARE(state.documents().size(), 50);
        // The newest document comes first, so the last of the notes 0 to 49 leads the list.
        QCOMPARE(state.documents().first().name, u"note 49"_s);
        QVERIFY(!state.addNote(u"one more"_s, u"text"_s));
        QCOMPARE(state.errorText(), T(u"i18n.knowledge_capacity"_s));
        QCOMPARE(f.count("SELECT count(*) FROM knowledge_documents"), 50);
    }

    // Deleting documents and the project keeps the project's chats as ungrouped chats.
    void deleteDocumentAndProject()
    {
        Fixture f;
        ProjectEditorState state(*f.store, std::nullopt);
        state.name = u"P"_s;
        // Adding the note also creates the project, which gives the insert below an id to use.
        QVERIFY(state.addNote(u"n"_s, u"text"_s));
        f.store->db().run(
            "INSERT INTO topics(title, model, updated_at, project_id) VALUES ('t', 'm', 1, ?1)",
            *state.id());
        QVERIFY(state.deleteDocument(state.documents().first().id));
        QVERIFY(state.documents().isEmpty());
        // No document is left, so id 1 names none and gives empty text, not an error.
        QCOMPARE(state.documentText(1), QString());
        QVERIFY(state.deleteProject());
        QCOMPARE(f.count("SELECT count(*) FROM projects"), 0);
        QCOMPARE(f.count("SELECT count(*) FROM topics WHERE project_id IS NULL"), 1);
    }

    // Markdown names end in ".md" or ".markdown" in any case.
    void markdownNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("markdown");
        QTest::newRow("md") << u"a.md"_s << true;
        QTest::newRow("capitals") << u"README.MD"_s << true;
        QTest::newRow("markdown") << u"x.Markdown"_s << true;
        QTest::newRow("txt") << u"notes.txt"_s << false;
        QTest::newRow("md inside") << u"a.md.txt"_s << false;
    }
    void markdownNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, markdown);
        QCOMPARE(ProjectEditorState::isMarkdownName(name), markdown);
    }
};

TALVANE_TEST_GUILESS_MAIN(ProjectEditorStateTest)
#include "project_editor_state_test.moc"
