#include "agent/widgets/agent_result_actions.h"

#include "agent/agent_store.h"
#include "agent/widgets/agent_file_action_button.h"
#include "agent/widgets/agent_note_editor.h"
#include "agent/widgets/agent_text_button.h"
#include "agent/widgets/open_agent_artifact.h"
#include "core/attachment_store.h"
#include "core/chat_store.h"
#include "core/errors.h"
#include "core/project_store.h"
#include "i18n/i18n.h"
#include "ui/app_alert.h"
#include "ui/app_navigator.h"
#include "ui/desktop_popup_menu.h"
#include "ui/ios_label.h"
#include "ui/ios_primary_button.h"

#include "await_task.h"
#include "fake_desktop_opener.h"
#include "memory_secret_store.h"
#include "test_main.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QVBoxLayout>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

class AgentResultActionsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<AppNavigator> m_window;
    QWidget *m_root = nullptr;
    FakeDesktopOpener m_desktop;

    AgentStore store() const { return AgentStore(ChatStore::instance()); }

    /// A task with an answer and the result files `names`, each saved from `content`.
    AgentTask task(const QStringList &names = {}, const QString &content = u"# Q3\n\n| a | b |"_s)
    {
        AgentTask::Start start;
        start.goal = u"Quarterly report"_s;
        auto made = std::make_shared<AgentTask>(AgentTask::create(start));
        made->status = u"completed"_s;
        made->answer = u"The answer."_s;
        int stem = 0;
        for (const QString &name : names) {
            const bool table = name.endsWith(u".csv"_s) || name.endsWith(u".xlsx"_s);
            const QString stemName = stem++ ? QString::number(stem) : u"report"_s;
            (void)await(store().writeArtifact(made, stemName, name, table ? u"a,b\n1,2"_s : content));
        }
        return *made;
    }

    AgentResultActions *show(AgentTask task, std::optional<Json> artifact = std::nullopt)
    {
        auto *actions = new AgentResultActions(std::move(task), std::move(artifact));
        m_root->layout()->addWidget(actions);
        return actions;
    }

    DesktopPopupMenu *menu() const { return m_window->findChild<DesktopPopupMenu *>(); }

    QStringList menuLabels() const
    {
        QStringList labels;
        for (QAbstractButton *item : menu()->panel()->findChildren<QAbstractButton *>())
            labels.append(item->text());
        return labels;
    }

    /// The shown alert's texts; empty while none is shown.
    QStringList alertTexts() const
    {
        QStringList texts;
        for (IosAlert *alert : m_window->findChildren<IosAlert *>()) {
            for (IosLabel *label : alert->findChildren<IosLabel *>())
                texts.append(label->text());
        }
        return texts;
    }

    void closeAlert()
    {
        IosAlert *alert = m_window->findChild<IosAlert *>();
        QTest::mouseClick(alert->buttons().first(), Qt::LeftButton);
        QTRY_VERIFY(!m_window->findChild<IosAlert *>());
    }

private Q_SLOTS:
    void initTestCase()
    {
        I18n::load(AppLanguage::en);
        ChatStore::resetInstanceForTesting(m_dir.path(), std::make_unique<MemorySecretStore>());
    }

    void init()
    {
        m_root = new QWidget;
        new QVBoxLayout(m_root);
        m_window = std::make_unique<AppNavigator>(m_root);
        m_window->resize(900, 700);
        m_window->show();
        m_desktop.setBody("exit 0");
        m_desktop.clear();
    }
    void cleanup() { m_window.reset(); }

    // The answer and a Word file offer the document formats (the Word file through its Markdown
    // source), a CSV file the table formats; while the menu is open both buttons are disabled,
    // and dismissing it ends the export without an alert.
    void offeredFormats_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("labels");
        const QStringList documents{u"Markdown (.md)"_s, u"PDF (.pdf)"_s, u"Word (.docx)"_s};
        QTest::newRow("answer") << QString() << documents;
        QTest::newRow("word file") << u"Q3.docx"_s << documents;
        QTest::newRow("csv file") << u"Q3.csv"_s << QStringList{u"CSV (.csv)"_s, u"Excel (.xlsx)"_s};
    }
    void offeredFormats()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, labels);
        const AgentTask made = task(file.isEmpty() ? QStringList() : QStringList{file});
        const std::optional<Json> artifact = file.isEmpty() ? std::nullopt
                                                            : std::optional(made.artifacts.front());
        AgentResultActions *actions = show(made, artifact);
        QTest::mouseClick(actions->exportButton(), Qt::LeftButton);
        QTRY_VERIFY(menu());
        QCOMPARE(menuLabels(), labels);
        QVERIFY(actions->busy());
        QVERIFY(!actions->exportButton()->isEnabled());
        QVERIFY(!actions->noteButton()->isEnabled());
        QTest::keyClick(menu()->panel(), Qt::Key_Escape);
        QTRY_VERIFY(!actions->busy());
        QVERIFY(actions->noteButton()->isEnabled());
        QVERIFY(alertTexts().isEmpty());
    }

    // Export writes the chosen format to the task's exports folder, the save dialog proposes the
    // product name with its extension and the file is copied where the user chose.
    void exportWritesTheFile()
    {
        const AgentTask made = task();
        AgentResultActions *actions = show(made);
        QTest::mouseClick(actions->exportButton(), Qt::LeftButton);
        QTRY_VERIFY(menu());
        QTest::mouseClick(menu()->panel()->findChildren<QAbstractButton *>().first(), Qt::LeftButton);
        QFileDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = m_window->findChild<QFileDialog *>()) && dialog->isVisible());
        QCOMPARE(QFileInfo(dialog->selectedFiles().value(0)).fileName(), u"Talvane.md"_s);
        const QString target = m_dir.filePath(u"chosen.md"_s);
        dialog->findChild<QLineEdit *>(u"fileNameEdit"_s)->setText(target);
        static_cast<QDialog *>(dialog)->accept();
        QTRY_VERIFY(!actions->busy());
        QFile written(target);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), "The answer.");
        const QDir exports(store().directory() + u'/' + made.id + u"/exports"_s);
        QCOMPARE(exports.entryList(QDir::Files).size(), 1);
        QVERIFY(alertTexts().isEmpty());
    }

    // A result file whose source has vanished fails the export with its alert; the buttons are
    // usable again afterwards.
    void exportFailureShown()
    {
        const AgentTask made = task({u"Q3.docx"_s});
        const QString source = QString::fromStdString(
            made.artifacts.front()["source"].get<std::string>());
        QVERIFY(QFile::remove(store().directory() + u'/' + made.id + u'/' + source));
        AgentResultActions *actions = show(made, made.artifacts.front());
        QTest::mouseClick(actions->exportButton(), Qt::LeftButton);
        QTRY_VERIFY(alertTexts().contains(T(u"i18n.agent_export_failed"_s)));
        QVERIFY(actions->busy());
        closeAlert();
        QTRY_VERIFY(!actions->busy());
    }

    // An answer's note is proposed as the goal with ".md"; the first save creates it, the second
    // finds it; each tells so and closes the editor.
    void noteSavedOnceThenFound()
    {
        const qint64 project =
            ProjectStore(ChatStore::instance()).saveProject(std::nullopt, u"Atlas"_s, {}, {});
        AgentTask made = task();
        made.projectId = project;
        AgentResultActions *actions = show(made);
        for (const QString &key : {u"i18n.agent_note_saved"_s, u"i18n.agent_note_exists"_s}) {
            QTest::mouseClick(actions->noteButton(), Qt::LeftButton);
            AgentNoteEditor *editor = nullptr;
            QTRY_VERIFY((editor = m_window->findChild<AgentNoteEditor *>()));
            QCOMPARE(editor->titleField()->text(), u"Quarterly report.md"_s);
            QCOMPARE(editor->projectId(), std::optional(project));
            QTest::mouseClick(editor->findChild<IosPrimaryButton *>(), Qt::LeftButton);
            QTRY_VERIFY(alertTexts().contains(T(key)));
            closeAlert();
            QTRY_VERIFY(!m_window->findChild<AgentNoteEditor *>());
            QTRY_VERIFY(!actions->busy());
        }
    }

    // A note name of spaces alone is refused by the store; the editor shows its message and
    // stays open with the text.
    void refusedNoteKeepsTheEditor()
    {
        const qint64 project =
            ProjectStore(ChatStore::instance()).saveProject(std::nullopt, u"Borealis"_s, {}, {});
        AgentTask made = task();
        made.projectId = project;
        show(made)->noteButton()->click();
        AgentNoteEditor *editor = nullptr;
        QTRY_VERIFY((editor = m_window->findChild<AgentNoteEditor *>()));
        editor->titleField()->setText(u"   "_s);
        await(editor->save());
        QVERIFY(!editor->error().isEmpty());
        QVERIFY(!editor->saving());
        QVERIFY(m_window->findChild<AgentNoteEditor *>());
    }

    // Revealing a file shows a readable copy's folder; a vanished file fails with the
    // attachment store's key, and a desktop that opens nothing with the reveal's own key.
    void revealFailures()
    {
        const AgentTask made = task({u"Q3.docx"_s});
        const Json artifact = made.artifacts.front();
        await(openAgentArtifact(m_root, made, artifact, true));
        const QList<QUrl> opened = m_desktop.opened();
        QCOMPARE(opened.size(), 1);
        QVERIFY(opened.first().toLocalFile().contains(u"/shared/file-"_s));
        QVERIFY(QFile::exists(opened.first().toLocalFile() + u"/Q3.docx"_s));

        const bool fileManager = QDBusConnection::sessionBus().isConnected()
                                 && QDBusConnection::sessionBus().interface()->isServiceRegistered(
                                     u"org.freedesktop.FileManager1"_s);
        if (!fileManager) {
            m_desktop.setBody("exit 3");
            try {
                await(openAgentArtifact(m_root, made, artifact, true));
                QFAIL("the reveal should have failed");
            } catch (const AttachmentException &failure) {
                QCOMPARE(failure.key(), u"i18n.library_path_failed"_s);
            }
            m_desktop.setBody("exit 0");
        }

        QVERIFY(QFile::remove(store().artifactFile(made, artifact)));
        try {
            await(openAgentArtifact(m_root, made, artifact, true));
            QFAIL("a vanished file was revealed");
        } catch (const AttachmentException &failure) {
            QCOMPARE(failure.key(), u"i18n.attachment_unavailable"_s);
        }
    }

    // On the desktop the file button shows the folder tooltip and runs its action.
    void fileButton()
    {
        int pressed = 0;
        AgentFileActionButton button([&pressed] { ++pressed; });
        QCOMPARE(button.toolTip(), T(u"i18n.agent_open_folder"_s));
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(pressed, 1);
    }
};

TALVANE_TEST_MAIN(AgentResultActionsTest)
#include "agent_result_actions_test.moc"
