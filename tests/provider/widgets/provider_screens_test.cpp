/*
 * Runs the provider screens as real widgets in a shown window: pages are pushed on a navigator,
 * found by object name, then clicked or typed into. Navigation, alerts and loading finish in the
 * event loop, so their outcome is awaited with the QTRY macros, while values that are there at
 * once are compared directly. Where a case changes data, it looks past the widgets at the store
 * and the keys in memory. A case using the store creates its fixture before the window, so that
 * the store's folder outlives the pages.
 */
#include "chat/widgets/model_catalog.h"
#include "chat/widgets/model_picker.h"
#include "core/provider_presets.h"
#include "i18n/i18n.h"
#include "provider/provider_editor_state.h"
#include "provider/provider_list_state.h"
#include "provider/widgets/api_key_help_row.h"
#include "provider/widgets/api_key_help_section.h"
#include "provider/widgets/prompt_settings_screen.h"
#include "provider/widgets/provider_editor.h"
#include "provider/widgets/provider_qr_scanner.h"
#include "provider/widgets/provider_screen.h"
#include "provider/widgets/segmented_switch.h"
#include "ui/app_alert.h"
#include "ui/app_navigator.h"
#include "ui/desktop_detail_frame.h"
#include "ui/ios_label.h"
#include "ui/ios_primary_button.h"
#include "ui/ios_row.h"
#include "ui/ios_section.h"
#include "ui/modal_overlay.h"
#include "ui/provider_badge.h"

#include "../provider_fixture.h"
#include "test_main.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

namespace {

/// A shown window with a navigator whose root is an empty page.
struct Window
{
    // Declared before the navigator because members are initialised in this order and the
    // navigator takes the window as its parent.
    QWidget window;
    AppNavigator *navigator;
    QVariant result;
    bool closed = false;
    // Holds the coroutine started by push(), which stays suspended until the pushed page closes.
    QCoro::Task<> running;

    Window() : navigator(new AppNavigator(new QWidget, &window))
    {
        window.resize(900, 1400);
        navigator->resize(window.size());
        // Alerts appear over this window, and alert() looks for them among its descendants.
        ModalOverlay::markLayerHost(&window);
        window.show();
        // A QVERIFY here would only return from the constructor and let the test go on with a
        // window that is not showing. qFatal ends the run instead.
        if (!QTest::qWaitForWindowExposed(&window))
            qFatal("window not exposed");
    }

    // The pushing coroutine must end while this window still exists.
    ~Window()
    {
        // Deleted by hand although the window owns it. Members are destroyed in reverse order, so
        // by the time the window deleted its children, the result and the flag that the resumed
        // coroutine writes to would already be gone. The two rounds of events give queued
        // continuations time to run.
        delete navigator;
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    /// Pushes `page` and records what it closes with.
    void push(QWidget *page)
    {
        // The lambda captures nothing and gets its pointers as arguments. Arguments are copied
        // into the coroutine's frame, whereas captures live in the lambda object, which is gone
        // once this statement ends.
        running = [](Window *self, QWidget *page) -> QCoro::Task<> {
            self->result = co_await self->navigator->push(appPageRoute(page));
            self->closed = true;
        }(this, page);
    }

    /// The page on top of the navigator.
    template<typename Page>
    Page *top() const
    {
        // Pushed pages sit inside a DesktopDetailFrame. The result is null for a page without that
        // frame and for a page of another type, so waiting for top() to be non-null waits for
        // exactly the wanted page.
        auto *frame = qobject_cast<DesktopDetailFrame *>(navigator->currentWidget());
        return frame ? qobject_cast<Page *>(frame->content()) : nullptr;
    }

    /// The alert shown over the window, if any.
    IosAlert *alert() const { return window.findChild<IosAlert *>(); }

    /// Presses the alert's button with this label.
    bool chooseInAlert(const QString &labelKey) const
    {
        // False means that there was no alert or that no button carries the label. Callers verify
        // the result, so a missing button fails the test instead of being passed over.
        IosAlert *shown = alert();
        if (!shown)
            return false;
        for (QWidget *button : shown->buttons()) {
            if (static_cast<QAbstractButton *>(button)->text() == T(labelKey)) {
                // The click may close the alert and delete its buttons, so the loop is left right
                // after it.
                static_cast<QAbstractButton *>(button)->click();
                return true;
            }
        }
        return false;
    }
};

// The search goes through all descendants and gives null when nothing matches. Callers that use
// the result directly rely on the widget being there already.
template<typename W>
W *child(QWidget *parent, const QString &name)
{
    return parent->findChild<W *>(name);
}

/// The objectNames of the preset rows of a section, top to bottom.
QStringList presetRows(QWidget *screen, const QString &section)
{
    auto *box = screen->findChild<IosSection *>(section);
    if (!box)
        return {};
    QList<IosRow *> rows = box->findChildren<IosRow *>();
    // findChildren follows the object tree, which need not match what is seen, so the rows are
    // sorted by their position. Positions are relative to the parent, so this holds for rows that
    // share one.
    std::sort(rows.begin(), rows.end(), [](IosRow *a, IosRow *b) { return a->y() < b->y(); });
    QStringList names;
    // Drops the 7 characters of "preset-", so "preset-glm" becomes "glm".
    for (IosRow *row : rows)
        names.append(row->objectName().mid(7));
    return names;
}

// Sends real key events, so the field reacts as it does to a user. The selection makes the first
// key replace the old content; an empty text sends no key and leaves the field as it was.
void type(QLineEdit *edit, const QString &text)
{
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

} // namespace

class ProviderScreensTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { I18n::load(AppLanguage::en); }

    // An empty install lists no service and all nineteen presets in their three groups.
    void emptyListShowsPresetGroups()
    {
        ProviderFixture f;
        Window w;
        w.push(new ProviderScreen);
        auto *screen = w.top<ProviderScreen>();
        QVERIFY(screen);
        QTRY_VERIFY(child<IosLabel>(screen, u"no-services"_s));
        // The three lists are compared with their order and hold 9, 7 and 3 names. A preset that
        // is added, moved or renamed has to be changed here too.
        QCOMPARE(presetRows(screen, u"section-china_providers"_s),
                 (QStringList{u"deepseek"_s, u"glm"_s, u"qwen"_s, u"doubao"_s, u"baidu"_s, u"hunyuan"_s,
                              u"moonshot"_s, u"minimax"_s, u"siliconflow"_s}));
        QCOMPARE(presetRows(screen, u"section-international_providers"_s),
                 (QStringList{u"openai"_s, u"claude"_s, u"gemini"_s, u"grok"_s, u"groq"_s, u"mistral"_s,
                              u"perplexity"_s}));
        QCOMPARE(presetRows(screen, u"section-aggregators_inference"_s),
                 (QStringList{u"openrouter"_s, u"together"_s, u"fireworks"_s}));
        auto *claude = child<IosRow>(screen, u"preset-claude"_s);
        QCOMPARE(claude->findChildren<IosLabel *>().last()->text(), u"Claude Messages"_s);
        QVERIFY(child<IosRow>(screen, u"scan-import"_s));

        child<QAbstractButton>(screen, u"back"_s)->click();
        QTRY_VERIFY(w.closed);
        // The page closes with whether anything was changed; after a save the same step gives
        // true.
        QCOMPARE(w.result, QVariant(false));
    }

    // From a preset to a saved provider with its model list fetched from a loopback server.
    void addFromPresetWithModelList()
    {
        ProviderFixture f;
        // Served as b before a, so the picker's order shows that the list has been sorted.
        f.serveModels({u"m-b"_s, u"m-a"_s});
        Window w;
        w.push(new ProviderScreen);
        auto *screen = w.top<ProviderScreen>();
        child<IosRow>(screen, u"preset-deepseek"_s)->click();
        QTRY_VERIFY(w.top<ProviderEditor>());
        auto *editor = w.top<ProviderEditor>();
        QCOMPARE(child<QWidget>(editor, u"name"_s)->findChild<QLineEdit *>()->text(), u"DeepSeek"_s);
        // The key page of the preset's host is offered while the address is DeepSeek's.
        QVERIFY(child<ApiKeyHelpSection>(editor, u"key-help"_s)->keyUrl().has_value());

        // The provider keeps its preset when the address is changed, as the stored presetId shows
        // further down. The help link depends on the address instead and disappears.
        type(child<QWidget>(editor, u"base-url"_s)->findChild<QLineEdit *>(), f.baseUrl());
        QVERIFY(!child<ApiKeyHelpSection>(editor, u"key-help"_s)->keyUrl().has_value());
        type(child<QWidget>(editor, u"api-key"_s)->findChild<QLineEdit *>(), u"sk-typed"_s);
        child<IosRow>(editor, u"view-models"_s)->click();
        QTRY_VERIFY(w.top<ModelPicker>());
        auto *picker = w.top<ModelPicker>();
        QCOMPARE(picker->models(), (QStringList{u"m-a"_s, u"m-b"_s}));
        QVERIFY(picker->updatedAt().has_value());
        ModelCatalog *catalog = picker->catalog();
        QCOMPARE(catalog->state().rows().at(1).text, u"m-b"_s);
        // A row of the catalog is addressed by its rectangle inside one shared area, so the click
        // goes to that area at the centre of row 1, the second row.
        QTest::mouseClick(catalog->rowArea(), Qt::LeftButton, {}, catalog->rowRect(1).center());
        // Compared with the pointer from before: it has to be the same editor, with the typed key
        // and address still in it, and not a new one.
        QTRY_COMPARE(w.top<ProviderEditor>(), editor);
        QTRY_COMPARE(child<QWidget>(editor, u"model"_s)->findChild<QLineEdit *>()->text(), u"m-b"_s);

        child<IosPrimaryButton>(editor, u"save"_s)->click();
        QTRY_COMPARE(w.top<ProviderScreen>(), screen);
        const QList<ProviderConfig> providers = f.store->providers();
        QCOMPARE(providers.size(), 1);
        QCOMPARE(providers.first().model, u"m-b"_s);
        QCOMPARE(providers.first().presetId, std::optional(u"deepseek"_s));
        QCOMPARE(f.store->cachedModels(providers.first())->models, (QStringList{u"m-a"_s, u"m-b"_s}));
        QTRY_VERIFY(child<IosRow>(screen, u"provider-"_s + QString::number(providers.first().id)));
        child<QAbstractButton>(screen, u"back"_s)->click();
        QTRY_VERIFY(w.closed);
        QCOMPARE(w.result, QVariant(true));
    }

    // Deleting asks first; cancel changes nothing, delete removes the provider and its key.
    void deleteAfterConfirmation()
    {
        ProviderFixture f;
        const ProviderConfig saved = f.saveProvider();
        Window w;
        w.push(new ProviderScreen);
        auto *screen = w.top<ProviderScreen>();
        const QString rowName = u"provider-"_s + QString::number(saved.id);
        QTRY_VERIFY(child<IosRow>(screen, rowName));
        // The row is looked up again on each call, because the list may have been rebuilt since
        // the last one.
        auto more = [&] {
            child<IosRow>(screen, rowName)->findChild<QAbstractButton *>(u"more"_s)->click();
        };

        more();
        QTRY_VERIFY(w.alert());
        QVERIFY(w.chooseInAlert(u"i18n.delete_service"_s));
        // The menu and the confirmation are both IosAlert, so the presence of an alert does not
        // tell which one is showing. The confirmation has two labels, and waiting for them keeps
        // the next press from landing in the menu.
        QTRY_VERIFY(w.alert() && w.alert()->findChildren<IosLabel *>().size() == 2);
        QVERIFY(w.chooseInAlert(u"i18n.cancel"_s));
        QTRY_VERIFY(!w.alert());
        QCOMPARE(f.store->providers().size(), 1);

        more();
        QTRY_VERIFY(w.alert());
        QVERIFY(w.chooseInAlert(u"i18n.delete_service"_s));
        QTRY_VERIFY(w.alert() && w.alert()->findChildren<IosLabel *>().size() == 2);
        QVERIFY(w.chooseInAlert(u"i18n.delete"_s));
        QTRY_VERIFY(f.store->providers().isEmpty());
        // The key is stored apart from the provider, so its removal needs a check of its own.
        QVERIFY(f.secrets->entries().isEmpty());
        QTRY_VERIFY(child<IosLabel>(screen, u"no-services"_s));
        QVERIFY(screen->state()->changed());
    }

    // Bad JSON shows the configuration alert and the editor stays in the JSON view.
    void editorRefusesBadJson()
    {
        ProviderFixture f;
        Window w;
        w.push(new ProviderEditor(std::nullopt, std::nullopt));
        auto *editor = w.top<ProviderEditor>();
        auto *modes = child<SegmentedSwitch>(editor, u"mode-switch"_s);
        // Segment 1 is the JSON view and segment 0 the form.
        QTest::mouseClick(modes, Qt::LeftButton, {}, modes->segmentRect(1).center());
        QVERIFY(editor->state()->jsonMode());
        QVERIFY(child<QPlainTextEdit>(editor, u"json"_s)->isVisible());
        child<QPlainTextEdit>(editor, u"json"_s)->setPlainText(u"{oops"_s);
        QTest::mouseClick(modes, Qt::LeftButton, {}, modes->segmentRect(0).center());
        QTRY_VERIFY(w.alert());
        QVERIFY(w.alert()->findChildren<IosLabel *>().first()->text()
                == T(u"i18n.invalid_configuration"_s));
        QVERIFY(w.chooseInAlert(u"i18n.ok"_s));
        QTRY_VERIFY(!w.alert());
        QVERIFY(editor->state()->jsonMode());
        // The click had asked for segment 0. After the refusal the switch must show 1 again, or it
        // would disagree with the view below it.
        QCOMPARE(modes->index(), 1);
    }

    // A badge shows its preset's icon on the preset's background, else the first grapheme.
    void badge_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initial");
        QTest::newRow("lower case") << u"élan"_s << u"É"_s;
        // Woman, joiner and laptop are three code points and five UTF-16 units but one visible
        // character. Taking the first unit, or the first code point, would tear it apart.
        QTest::newRow("emoji sequence") << u"👩‍💻x"_s << u"👩‍💻"_s;
        QTest::newRow("empty") << QString() << u"?"_s;
    }
    void badge()
    {
        QFETCH(QString, name);
        QFETCH(QString, initial);
        QCOMPARE(ProviderBadge::initialOf(name), initial);
        // An id without a preset counts as no preset, and the badge falls back to the initial.
        ProviderBadge unknown(name, u"no-such-preset"_s, 30);
        QVERIFY(!unknown.shownPresetId());
        ProviderBadge moonshot(u"Kimi"_s, u"moonshot"_s, 30);
        QCOMPARE(moonshot.backgroundColor(), QColor(0xFF161B2B));
        const QImage drawn = moonshot.grab().toImage();
        // The point is half way across and 3 pixels below the top edge, where the background shows
        // and not the icon. The mask drops the alpha byte, so only the colour is compared.
        QCOMPARE(drawn.pixelColor(drawn.width() / 2, 3).rgb() & 0xFFFFFF,
                 QColor(0xFF161B2B).rgb() & 0xFFFFFF);
    }

    // A link that cannot be opened is shown with its address, which can be copied.
    void keyHelpFallsBackToCopy()
    {
        ProviderFixture f;
        Window w;
        QList<QUrl> opened;
        // The opener is shared by the whole program, and this one refers to the local list. It is
        // replaced at the end of the case so that nothing calls it after the list is gone.
        setUrlOpener([&](QUrl url) -> QCoro::Task<bool> {
            opened.append(url);
            co_return false;
        });
        auto *row = new ApiKeyHelpRow(u"https://keys.example/x"_s, u"i18n.get_an_api_key"_s, true,
                                      &w.window);
        // The row shows the address without its scheme, while the opener and the clipboard get the
        // full one.
        QCOMPARE(row->row()->findChildren<IosLabel *>().last()->text(), u"keys.example/x"_s);
        row->row()->click();
        QTRY_VERIFY(w.alert());
        QCOMPARE(opened, QList<QUrl>{QUrl(u"https://keys.example/x"_s)});
        QVERIFY(w.chooseInAlert(u"i18n.copy_url"_s));
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), u"https://keys.example/x"_s);

        // With the last argument false the row does not react: the click adds nothing, and the
        // count stays at the 1 from before.
        ApiKeyHelpRow inert(u"https://keys.example/y"_s, u"i18n.get_an_api_key"_s, false);
        inert.row()->click();
        QCOMPARE(opened.size(), 1);
        setUrlOpener([](QUrl) -> QCoro::Task<bool> { co_return true; });
    }

    // Without a camera the scanner says so over its black area.
    void scannerWithoutCamera()
    {
        ProviderFixture f;
        Window w;
        w.push(new ProviderQrScanner(ProviderQrScanMode::apiKey));
        auto *scanner = w.top<ProviderQrScanner>();
        QVERIFY(scanner);
        // The message is held as a translation key, so it is compared with the key and not with
        // translated text.
        QCOMPARE(scanner->cameraMessage(), u"i18n.the_camera_is_unavailable_check"_s);
    }

    // With no provider the add row is inactive and the hint is shown; the global prompt is editable.
    void promptsWithoutProviders()
    {
        ProviderFixture f;
        Window w;
        w.push(new PromptSettingsScreen);
        auto *page = w.top<PromptSettingsScreen>();
        QVERIFY(!child<IosRow>(page, u"add-model-prompt"_s)->isEnabled());
        QVERIFY(child<IosLabel>(page, u"no-provider-hint"_s));
        f.store->saveGlobalPrompt(u"Be brief.\nAlways."_s);
        // The prompt was written straight to the store, so the page has to be told to read it
        // again. Its row shows the line break as a blank.
        page->load();
        QTRY_COMPARE(child<IosRow>(page, u"global-prompt"_s)->findChildren<IosLabel *>().last()->text(),
                     u"Be brief. Always."_s);
    }
};

// These cases create widgets and use the clipboard, so they need the main with a GUI application.
TALVANE_TEST_MAIN(ProviderScreensTest)
#include "provider_screens_test.moc"
