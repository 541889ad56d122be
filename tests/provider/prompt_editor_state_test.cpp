/*
 * Tests the editing of prompts without a user interface: the one-line preview, the global prompt,
 * and prompts tied to a provider and model. The constructor arguments choose the kind of editor: a
 * global text, a provider list for a new model prompt, or a provider list with a stored prompt to
 * change. The tests then edit the state, call save() or deletePrompt() and read the fixture's
 * store to see what was kept.
 */
#include "provider/prompt_editor_state.h"

#include "core/errors.h"
#include "i18n/i18n.h"

#include "provider_fixture.h"
#include "test_main.h"

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

class PromptEditorStateTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { I18n::load(AppLanguage::en); }

    // Previews: white space collapsed to one line, 36 units shown whole, longer ones cut with "…".
    void preview_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("preview");
        QTest::newRow("36 units") << QString(36, u'a') << QString(36, u'a');
        QTest::newRow("37 units") << QString(37, u'a') << QString(36, u'a') + u"…"_s;
        QTest::newRow("line breaks") << u"  one\n\n two\tthree  "_s << u"one two three"_s;
        // The emoji takes two UTF-16 units, numbers 36 and 37, so a cut after 36 would split it.
        // The preview drops it whole and keeps 35 units before the ellipsis.
        QTest::newRow("emoji across the cut")
            << QString(35, u'a') + u"😀b"_s << QString(35, u'a') + u"…"_s;
    }
    void preview()
    {
        QFETCH(QString, prompt);
        QFETCH(QString, preview);
        QCOMPARE(promptPreview(prompt), preview);
    }

    // The global prompt is stored trimmed; white space only switches it off.
    void globalPrompt()
    {
        ProviderFixture f;
        // With neither a provider list nor a stored prompt, the state edits the global prompt.
        PromptEditorState state(u"old"_s, std::nullopt, std::nullopt);
        QVERIFY(state.isGlobal());
        QCOMPARE(state.prompt(), u"old"_s);
        state.setPrompt(u"  \n "_s);
        QVERIFY(state.save());
        QCOMPARE(f.store->globalPrompt(), QString());
    }

    // A new model prompt starts from the newest provider; another provider replaces the model.
    void newModelPrompt()
    {
        ProviderFixture f;
        const ProviderConfig older = f.saveProvider();
        ProviderConfig newer = older;
        // The copy still carries the older provider's id; zero marks it as new, and the id it is
        // given comes back from saveProvider.
        newer.id = 0;
        newer.name = u"Newer"_s;
        newer.model = u"m2"_s;
        newer.id = await(f.store->saveProvider(newer, u"k"_s));
        const QList<ProviderConfig> providers = f.store->providers();
        PromptEditorState state(std::nullopt, providers, std::nullopt);
        QCOMPARE(state.providerId(), std::optional(newer.id));
        QCOMPARE(state.model(), u"m2"_s);
        state.setModel(u"typed"_s);
        // Choosing a provider overwrites even a model typed by hand: "typed" gives way to "m1",
        // the model of the older provider.
        state.chooseProvider(older.id);
        QCOMPARE(state.model(), u"m1"_s);
        QCOMPARE(state.providerName(), std::optional(u"Local"_s));

        state.setPrompt(u" "_s);
        try {
            state.save();
            QFAIL("saved without a prompt");
        } catch (const FormatError &error) {
            QCOMPARE(error.message(), T(u"i18n.choose_a_service_then_enter"_s));
        }
        // A refused save must not leave the saving flag set; the same state saves successfully
        // further down.
        QVERIFY(!state.saving());
        // A prompt for the same provider and model is stored behind the editor's back, so the save
        // has to replace it: one entry remains, with the trimmed text "second".
        f.store->saveModelPrompt(older.id, u"m1"_s, u"first"_s);
        state.setPrompt(u" second "_s);
        QVERIFY(state.save());
        const QList<ModelPrompt> prompts = f.store->modelPrompts();
        QCOMPARE(prompts.size(), 1);
        QCOMPARE(prompts.first().prompt, u"second"_s);
    }

    // An existing model prompt keeps its pair; it can be deleted.
    void existingModelPrompt()
    {
        ProviderFixture f;
        const ProviderConfig provider = f.saveProvider();
        f.store->saveModelPrompt(provider.id, u"m1"_s, u"p"_s);
        // The stored prompt passed last makes this an edit of an existing entry, and its text
        // fills the editor.
        PromptEditorState state(std::nullopt, f.store->providers(), f.store->modelPrompts().first());
        QVERIFY(state.isExisting());
        QCOMPARE(state.prompt(), u"p"_s);
        state.setPrompt(u"q"_s);
        QVERIFY(state.save());
        QCOMPARE(f.store->modelPrompt(provider.id, u"m1"_s), u"q"_s);
        state.deletePrompt();
        QVERIFY(f.store->modelPrompts().isEmpty());
    }
};

TALVANE_TEST_GUILESS_MAIN(PromptEditorStateTest)
#include "prompt_editor_state_test.moc"
