/*
 * Runs the topic list and the project pages it opens against a store filled by SQL with two
 * topics, one project and one searchable message. A small fixture, Screen, puts the list into a
 * shown navigator and offers helpers that click rows, find widgets on the current page and choose
 * menu entries. Input goes in through those helpers or through the state objects, and the outcome
 * is read from the model, from signals or from the store. The tests share the store, so those that
 * add or rename something put it back before they end.
 */
#include "chat/widgets/topic_list.h"

#include "chat/chat_home_state.h"
#include "chat/project_editor_state.h"
#include "chat/topic_list_model.h"
#include "chat/topic_list_state.h"
#include "chat/widgets/chat_home.h"
#include "chat/widgets/project_screen.h"
#include "chat/widgets/projects_screen.h"
#include "core/chat_store.h"
#include "core/database.h"
#include "i18n/i18n.h"
#include "ui/app_alert.h"
#include "ui/app_navigator.h"
#include "ui/desktop_popup_menu.h"
#include "ui/ios_label.h"
#include "ui/ios_row.h"

#include "await_task.h"
#include "memory_secret_store.h"
#include "test_main.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

namespace {

/// A topic list over a loaded chat, inside a navigator that the project pages are pushed into.
struct Screen
{
    // Supplies the state the list works on; its own window is never shown. As a member it is
    // destroyed after the destructor's body has run, so the state is still there while the
    // navigator is deleted.
    ChatHome home;
    AppNavigator *navigator;
    TopicList *list;

    explicit Screen(ChatStore &store) : home(store, {})
    {
        auto *root = new QWidget;
        auto *layout = new QVBoxLayout(root);
        layout->setContentsMargins(0, 0, 0, 0);
        list = new TopicList(home.state());
        layout->addWidget(list);
        navigator = new AppNavigator(root);
        // Size and exposure come before any click, because row rectangles are only meaningful once
        // the view has been laid out.
        navigator->resize(420, 760);
        navigator->show();
        // A failed QVERIFY here would only leave the constructor and let the test carry on, so the
        // whole run is stopped instead.
        if (!QTest::qWaitForWindowExposed(navigator))
            qFatal("window not exposed");
    }
    ~Screen() { delete navigator; }

    // The cast is unchecked and relies on the view having a TopicListModel as its model.
    TopicListModel *model() const { return static_cast<TopicListModel *>(list->view()->model()); }

    // The point is in viewport coordinates, which is why clicks go to the viewport and not to the
    // view. The row has to be scrolled into view for a click to hit it.
    QPoint rowCentre(int row) const { return list->view()->visualRect(model()->index(row)).center(); }

    void clickRow(int row) const
    {
        QTest::mouseClick(list->view()->viewport(), Qt::LeftButton, {}, rowCentre(row));
    }

    // Searches only below the page now on top, so a widget of the same name on a covered page is
    // not found. Without a name, any widget of type T matches; the result is null when there is
    // none, which lets callers poll with it.
    template<typename T>
    T *top(const QString &name = {}) const
    {
        return navigator->currentWidget()->findChild<T *>(name);
    }

    void tap(QWidget *widget) const
    {
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }

    /// Waits for a topic's menu and chooses its entry `key`.
    void choose(const QString &key) const
    {
        // If no menu appears, QTRY_VERIFY records the failure but returns only from this helper,
        // so the calling test goes on to its next check.
        DesktopPopupMenu *menu = nullptr;
        QTRY_VERIFY((menu = navigator->window()->findChild<DesktopPopupMenu *>()));
        for (QAbstractButton *entry : menu->panel()->findChildren<QAbstractButton *>()) {
            // Entries are matched by their translated text. When none matches, nothing is tapped,
            // and it is the caller's wait for the next dialog that fails.
            if (entry->text() == T(key))
                tap(entry);
        }
    }
};

} // namespace

class TopicListTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Points at the instance that ChatStore keeps; the tests do not delete it.
    ChatStore *m_store = nullptr;
    qint64 m_first = 0;
    qint64 m_second = 0;
    qint64 m_message = 0;

private Q_SLOTS:
    void initTestCase()
    {
        I18n::load(AppLanguage::en);
        m_store = &ChatStore::resetInstanceForTesting(m_dir.path(),
                                                      std::make_unique<MemorySecretStore>());
        // Rows are written directly so that ids and times are known. First has the later time, 200
        // against 100, and therefore stands at row 0, with Second at row 1.
        Database &db = m_store->db();
        db.execute("INSERT INTO providers(id, name, protocol, base_url, model) VALUES"
                   "(1, 'OpenAI', 'openai_chat', 'https://api.openai.com/v1', 'gpt')");
        // The id is fixed because the tests look for the chooser row named project-1 and clean up
        // by this number.
        db.execute("INSERT INTO projects(id, name) VALUES (1, 'Empty')");
        db.execute(
            "INSERT INTO topics(title, provider_id, model, updated_at) VALUES ('First', 1, 'gpt', 200)");
        // Has to be read before the next insert, which would replace the value.
        m_first = db.lastInsertRowId();
        db.execute("INSERT INTO topics(title, provider_id, model, updated_at) VALUES ('Second', 1, "
                   "'gpt', 100)");
        m_second = db.lastInsertRowId();
        // Neither title contains the searched word, so a hit for it can only come from this
        // message.
        db.run("INSERT INTO messages(topic_id, role, content, created_at) VALUES (?1, 'user', 'find the "
               "needle', 1)",
               m_second);
        m_message = db.lastInsertRowId();
    }

    // The list shows the chat's topics as painted rows; a click opens the topic, which is then
    // marked as the current one.
    void rowsOpenTopics()
    {
        Screen s(*m_store);
        QTRY_COMPARE(s.model()->rowCount(), 2);
        QCOMPARE(s.model()->index(0).data().toString(), u"First"_s);
        QSignalSpy chosen(s.list, &TopicList::topicChosen);
        s.clickRow(1);
        QCOMPARE(chosen.size(), 1);
        // No open topic is turned into 0, so the polling never reads an empty optional and simply
        // goes on until the id matches.
        QTRY_COMPARE(s.home.state().topic() ? s.home.state().topic()->id : 0, m_second);
        QTRY_VERIFY(s.model()->index(1).data(TopicListModel::CurrentRole).toBool());
    }

    // With the keyboard on the list, the row the arrows are on is marked, and Return opens that
    // row.
    void keyboardRowIsMarked_data()
    {
        QTest::addColumn<bool>("clicked");
        QTest::newRow("focus by tab") << false;
        QTest::newRow("focus by a click") << true;
    }
    void keyboardRowIsMarked()
    {
        QFETCH(bool, clicked);
        Screen s(*m_store);
        QTRY_COMPARE(s.model()->rowCount(), 2);
        QListView *view = s.list->view();
        if (clicked) {
            s.clickRow(0);
            // Clears the window's mark for keyboard focus, so that the marking has to come from
            // the arrow key and not from an earlier focus change. Up on the first row leaves the
            // current row where it is.
            view->window()->setAttribute(Qt::WA_KeyboardFocusChange, false);
            QTest::keyClick(view, Qt::Key_Up);
        } else {
            // Pressing Tab would set this on the window; as the focus is moved by code here, it is
            // set by hand.
            view->window()->setAttribute(Qt::WA_KeyboardFocusChange);
            view->setFocus(Qt::TabFocusReason);
        }
        QTRY_VERIFY(view->hasFocus());
        view->setCurrentIndex(s.model()->index(0));
        // Paints at once and grabs just the one row, so two pictures of it differ only if the row
        // itself looks different.
        const auto rowImage = [&](int row) {
            view->viewport()->repaint();
            return view->viewport()->grab(view->visualRect(s.model()->index(row))).toImage();
        };
        const QImage firstMarked = rowImage(0);
        const QImage secondUnmarked = rowImage(1);
        QTest::keyClick(view, Qt::Key_Down);
        QCOMPARE(view->currentIndex().row(), 1);
        // Both rows must change: the first loses the mark and the second gains it. Checking one
        // alone would miss a mark that stays behind or never arrives.
        QVERIFY(rowImage(0) != firstMarked);
        QVERIFY(rowImage(1) != secondUnmarked);
        // Created only now, because the click in the second data row has already chosen a topic
        // and would be counted as well.
        QSignalSpy chosen(s.list, &TopicList::topicChosen);
        QTest::keyClick(view, Qt::Key_Return);
        QCOMPARE(chosen.size(), 1);
        QTRY_COMPARE(s.home.state().topic() ? s.home.state().topic()->id : 0, m_second);
    }

    // Typing searches after the pause; hits and the footer replace the topics, a hit opens its
    // topic at the message; a search without hits shows the empty view.
    void searchHitsAndEmptyView()
    {
        Screen s(*m_store);
        QTRY_COMPARE(s.model()->rowCount(), 2);
        QTest::keyClicks(s.list->searchField(), u"needle"_s);
        QTRY_COMPARE(s.model()->rowCount(), 2);
        QCOMPARE(s.model()->kind(0), TopicListModel::Kind::hit);
        QCOMPARE(s.model()->kind(1), TopicListModel::Kind::footer);
        QCOMPARE(s.model()->index(0).data(TopicListModel::SubtitleRole).toString(),
                 u"find the needle"_s);
        QSignalSpy hits(s.list, &TopicList::searchMatchChosen);
        s.clickRow(0);
        QCOMPARE(hits.size(), 1);
        // The signal's second argument is the optional message id, which lets the chat open at the
        // hit instead of just opening its topic.
        QCOMPARE(hits.first().at(1).value<std::optional<qint64>>(), m_message);
        s.list->searchField()->setText(u"nothing like this"_s);
        QTRY_VERIFY(!s.list->state().searching());
        auto *empty = s.list->findChild<IosLabel *>(u"empty-text"_s);
        QVERIFY(empty->isVisible());
        // The same label serves an empty search and an empty project, so its key is compared to
        // tell the two apart.
        QCOMPARE(empty->key(), u"i18n.no_search_results"_s);
    }

    // The filter header opens the chooser with the all and ungrouped rows; choosing a project
    // without chats shows its name and the empty list.
    void filterFromChooser()
    {
        Screen s(*m_store);
        QTRY_COMPARE(s.model()->rowCount(), 2);
        QSignalSpy chosen(s.list, &TopicList::selectionChosen);
        s.tap(s.list->findChild<QAbstractButton *>(u"filter-header"_s));
        QTRY_VERIFY(s.top<ProjectsScreen>());
        QVERIFY(s.top<IosRow>(u"all-chats"_s));
        QVERIFY(s.top<IosRow>(u"ungrouped-chats"_s));
        // Row names are built from the project's id, here 1 for the project called Empty.
        s.tap(s.top<IosRow>(u"project-1"_s));
        QTRY_COMPARE(chosen.size(), 1);
        QCOMPARE(chosen.first().first().value<ProjectSelection>(), ProjectSelection::project(1));
        QCOMPARE(s.list->findChild<QAbstractButton *>(u"filter-header"_s)->text(), u"Empty"_s);
        QTRY_COMPARE(s.list->findChild<IosLabel *>(u"empty-text"_s)->key(), u"i18n.no_chats_yet"_s);
        QVERIFY(s.list->findChild<IosLabel *>(u"empty-text"_s)->isVisible());
    }

    // The chooser's general rows follow its use: the filter, a move target, the note editor's target.
    void chooserRows_data()
    {
        QTest::addColumn<bool>("hideAll");
        QTest::addColumn<bool>("showUngrouped");
        QTest::newRow("filter") << false << true;
        QTest::newRow("move") << true << true;
        QTest::newRow("note target") << true << false;
    }
    void chooserRows()
    {
        QFETCH(bool, hideAll);
        QFETCH(bool, showUngrouped);
        // Built without a navigator and never shown; the rows are looked up straight away, so the
        // constructor has to create them.
        ProjectsScreen screen(*m_store, hideAll, showUngrouped);
        // The first flag hides and the second shows, hence the negation here only. For "move",
        // true and true mean no row for all chats but one for the ungrouped.
        QCOMPARE(screen.findChild<IosRow *>(u"all-chats"_s) != nullptr, !hideAll);
        QCOMPARE(screen.findChild<IosRow *>(u"ungrouped-chats"_s) != nullptr, showUngrouped);
        QVERIFY(screen.findChild<IosRow *>(u"project-1"_s));
        QVERIFY(screen.findChild<IosRow *>(u"new-project"_s));
    }

    // The three dots open the topic's menu; deleting the topic whose reply runs is refused with
    // an explanation and deletes nothing.
    void busyTopicDeleteRefused()
    {
        Screen s(*m_store);
        QTRY_COMPARE(s.model()->rowCount(), 2);
        QTRY_VERIFY(s.home.state().draftReady());
        QTest::qWait(50);
        // No reply is really running; marking the first topic as busy is enough to have its
        // deletion refused.
        s.list->state().setBusyTopicId(m_first);
        const QRect row = s.list->view()->visualRect(s.model()->index(0));
        // 26 pixels from the right edge lies on the three dots. A click at the row's centre would
        // open the topic instead of the menu.
        QTest::mouseClick(s.list->view()->viewport(), Qt::LeftButton, {},
                          QPoint(row.right() - 26, row.center().y()));
        DesktopPopupMenu *menu = nullptr;
        QTRY_VERIFY((menu = s.navigator->window()->findChild<DesktopPopupMenu *>()));
        QStringList labels;
        QAbstractButton *remove = nullptr;
        for (QAbstractButton *entry : menu->panel()->findChildren<QAbstractButton *>()) {
            labels.append(entry->text());
            if (entry->text() == T(u"i18n.delete_chat"_s))
                remove = entry;
        }
        // Fixes the entries and their order. It also makes sure the delete entry was found before
        // the pointer to it is used.
        QCOMPARE(labels,
                 (QStringList{T(u"i18n.pin_chat"_s), T(u"i18n.rename"_s), T(u"i18n.delete_chat"_s)}));
        s.tap(remove);
        IosAlert *alert = nullptr;
        QTRY_VERIFY((alert = s.navigator->window()->findChild<IosAlert *>()));
        // One button means the alert only informs; there is nothing in it that could confirm the
        // deletion.
        QCOMPARE(alert->buttons().size(), 1);
        QVERIFY(alert->findChild<IosLabel *>()->key() == u"i18n.stop_the_response_first"_s);
        s.tap(alert->buttons().first());
        QCOMPARE(m_store->topics().size(), 2);
    }

    // Rename from the menu stores the trimmed title typed in the alert's field.
    void renameFromMenu()
    {
        Screen s(*m_store);
        QTRY_COMPARE(s.model()->rowCount(), 2);
        const QRect row = s.list->view()->visualRect(s.model()->index(1));
        QTest::mouseClick(s.list->view()->viewport(), Qt::LeftButton, {},
                          QPoint(row.right() - 26, row.center().y()));
        s.choose(u"i18n.rename"_s);
        QLineEdit *field = nullptr;
        QTRY_VERIFY((field = s.navigator->window()->findChild<QLineEdit *>(u"rename-field"_s)));
        QCOMPARE(field->text(), u"Second"_s);
        QCOMPARE(field->maxLength(), 60);
        field->setText(u"  Renamed  "_s);
        QTest::keyClick(field, Qt::Key_Return);
        // Renaming counts as an update, so the topic moves above First and is now found at row 0,
        // not at row 1.
        QTRY_COMPARE(s.model()->index(0).data().toString(), u"Renamed"_s);
        m_store->updateTopic(m_second, TopicChanges{.title = u"Second"_s});
        // The title is restored first and the time after it, because a title change can renew the
        // time. With 100 back in place, Second is below First again for the tests that follow.
        m_store->db().run("UPDATE topics SET updated_at = 100 WHERE id = ?1", m_second);
    }

    // Deleting the open topic takes its unsent text along: the chat shows a new chat with that
    // chat's own (empty) draft and none of the topic's messages.
    void deletingTheOpenTopicDropsItsDraft()
    {
        // A third topic is made for this test and deleted by it, so the two shared ones stay
        // untouched.
        const qint64 doomed = m_store->createTopicWithMessage(*m_store->provider(1), u"gpt"_s,
                                                              u"a question"_s);
        Screen s(*m_store);
        ChatHomeState &chat = s.home.state();
        QTRY_COMPARE(s.model()->rowCount(), 3);
        await(chat.selectTopic(doomed));
        QCOMPARE(chat.messages().size(), 1);
        chat.setComposerText(u"secret draft of the doomed topic"_s);
        // Writes the draft to the store before the deletion, so the test covers a saved draft and
        // not just text in the composer.
        QVERIFY(await(chat.flushDraft()));
        // Goes straight to the list's state, without the menu and its alert.
        QVERIFY(s.list->state().remove(chat.topic().value()));
        QTRY_VERIFY(!chat.topic() && chat.draftReady());
        QTRY_VERIFY(chat.composerText().isEmpty());
        QVERIFY(chat.messages().isEmpty());
        QCOMPARE(s.model()->rowCount(), 2);
    }

    // The menu key, Shift+F10 and a right click open the menu of the current row or of the row
    // under the pointer, as the three dots do.
    void menuWithoutTheDots_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("menu key") << 0;
        QTest::newRow("Shift+F10") << 1;
        QTest::newRow("right click") << 2;
    }
    void menuWithoutTheDots()
    {
        QFETCH(int, how);
        Screen s(*m_store);
        QTRY_COMPARE(s.model()->rowCount(), 2);
        QListView *view = s.list->view();
        const QModelIndex second = s.model()->index(1);
        if (how == 2) {
            const QPoint at = view->visualRect(second).center();
            // The event carries the same point twice, in viewport and in screen coordinates. The
            // current row is not set in this case, so the menu must go by the pointer.
            QContextMenuEvent click(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
            QApplication::sendEvent(view->viewport(), &click);
        } else {
            view->setFocus(Qt::TabFocusReason);
            // The keys have no position, so the current row is what decides whose menu opens.
            view->setCurrentIndex(second);
            if (how == 0)
                QTest::keyClick(view, Qt::Key_Menu);
            else
                QTest::keyClick(view, Qt::Key_F10, Qt::ShiftModifier);
        }
        s.choose(u"i18n.rename"_s);
        QLineEdit *field = nullptr;
        QTRY_VERIFY((field = s.navigator->window()->findChild<QLineEdit *>(u"rename-field"_s)));
        // The name in the field shows which topic the menu belonged to; First here would mean the
        // wrong row.
        QCOMPARE(field->text(), u"Second"_s);
        // Escape closes the field without renaming, so nothing has to be restored.
        QTest::keyClick(field, Qt::Key_Escape);
        QTRY_VERIFY(!s.navigator->window()->findChild<QLineEdit *>(u"rename-field"_s));
    }

    // A blank name keeps the editor open with the store's message; a refused note keeps its page
    // open with the text and the error; once saved, the project's delete row is shown in red. The
    // field sections' headers and notes line up with those of the knowledge section.
    void editorKeepsInputOnRefusal()
    {
        Screen s(*m_store);
        // No project is passed, so the page starts a new one with an empty name.
        ProjectScreen::open(s.list, *m_store, std::nullopt);
        QTRY_VERIFY(s.top<ProjectScreen>());
        // Kept to compare addresses later: the same page object must still be there, not a fresh
        // one that has lost the input.
        auto *editor = s.top<ProjectScreen>();
        s.tap(editor->findChild<QWidget *>(u"save"_s));
        QCOMPARE(s.top<ProjectScreen>(), editor);
        // This label holds text that is already translated, so it is compared with T(...) and not
        // with the bare key.
        QCOMPARE(editor->findChild<IosLabel *>(u"error-line"_s)->key(), T(u"i18n.project_invalid"_s));
        editor->findChild<QLineEdit *>(u"project-name"_s)->setText(u"Notes"_s);
        s.tap(editor->findChild<IosRow *>(u"knowledge-note-row"_s));
        QTRY_VERIFY(s.top<QPlainTextEdit>(u"note-content"_s));
        QWidget *page = s.navigator->currentWidget();
        s.top<QLineEdit>(u"note-name"_s)->setText(u"bad"_s);
        // The escape \f puts a form feed control character between "form" and "feed", and the
        // store refuses the note for it.
        s.top<QPlainTextEdit>(u"note-content"_s)->setPlainText(u"form\ffeed"_s);
        s.tap(s.top<QWidget>(u"save"_s));
        QCOMPARE(s.navigator->currentWidget(), page);
        QCOMPARE(s.top<QPlainTextEdit>(u"note-content"_s)->toPlainText(), u"form\ffeed"_s);
        QCOMPARE(s.top<IosLabel>(u"error-line"_s)->key(), T(u"i18n.knowledge_invalid"_s));
        // Only the text is replaced; the name stays "bad". That the note is now accepted shows it
        // was the content that was refused.
        s.top<QPlainTextEdit>(u"note-content"_s)->setPlainText(u"good text"_s);
        s.tap(s.top<QWidget>(u"save"_s));
        QTRY_COMPARE(s.top<ProjectScreen>(), editor);
        QCOMPARE(editor->state().documents().size(), 1);
        // The editor's own save was refused and not tapped again, so the project was stored along
        // with the note. Its delete row must therefore be there by now.
        auto *remove = editor->findChild<IosRow *>(u"delete-project"_s);
        QVERIFY(remove);
        QVERIFY(remove->titleLabel()->textStyle().color == &IosColors::destructive);
        // Gives the label's left edge in editor coordinates, or -1 if no label has the key.
        const auto headerX = [editor](const QString &key) {
            for (const IosLabel *label : editor->findChildren<IosLabel *>()) {
                if (label->key() == key)
                    return label->mapTo(editor, QPoint()).x();
            }
            return -1;
        };
        // Being above 0 proves the label was found. Without this check, two missing labels would
        // both give -1 and compare as equal.
        QTRY_VERIFY(headerX(u"i18n.knowledge_base"_s) > 0);
        QCOMPARE(headerX(u"i18n.project_name"_s), headerX(u"i18n.knowledge_base"_s));
        QVERIFY(headerX(u"i18n.knowledge_detail"_s) > 0);
        QCOMPARE(headerX(u"i18n.project_instructions_detail"_s), headerX(u"i18n.knowledge_detail"_s));
        // Removes the project made here and keeps the shared one with id 1.
        m_store->db().execute("DELETE FROM projects WHERE id != 1");
    }

    // A document named ".md" in capitals shows as Markdown, any other as plain text; its delete
    // button asks first and then removes it.
    void documentPages()
    {
        Screen s(*m_store);
        ProjectScreen::open(s.list, *m_store, ChatProject{1, u"Empty"_s, {}, {}});
        QTRY_VERIFY(s.top<ProjectScreen>());
        ProjectScreen *editor = s.top<ProjectScreen>();
        // Both texts start with a heading mark, so only the file name can decide how a document is
        // shown.
        QVERIFY(editor->state().addNote(u"README.MD"_s, u"# Title"_s));
        QVERIFY(editor->state().addNote(u"notes.txt"_s, u"# plain"_s));
        // Index 1 is README.MD although it was added first, and index 0 is notes.txt; the last
        // check confirms this, as deleting index 0 leaves README.MD.
        editor->openDocument(editor->state().documents().at(1));
        QTRY_VERIFY(s.top<QWidget>(u"markdown"_s));
        s.tap(s.top<QWidget>(u"back"_s));
        QTRY_COMPARE(s.top<ProjectScreen>(), editor);
        editor->openDocument(editor->state().documents().at(0));
        QTRY_VERIFY(s.top<QWidget>(u"plain-text"_s));
        s.tap(s.top<QWidget>(u"delete"_s));
        IosAlert *alert = nullptr;
        QTRY_VERIFY((alert = s.navigator->window()->findChild<IosAlert *>()));
        // The last button is the one that confirms the deletion.
        s.tap(alert->buttons().last());
        QTRY_COMPARE(editor->state().documents().size(), 1);
        QCOMPARE(editor->state().documents().first().name, u"README.MD"_s);
        // README.MD is still stored under the shared project, so it is cleared away here.
        m_store->db().execute("DELETE FROM knowledge_documents");
    }
};

TALVANE_TEST_MAIN(TopicListTest)
#include "topic_list_test.moc"
