/*
 * Runs ModelChatApp around a small test home and checks that changes of skin, appearance and
 * language reach the palette and the visible texts while the home's widgets stay the same. A fake
 * clock drives the start-up, so no real time has to pass. AppPreferences is shared by the whole
 * process, so what one test sets is still set in the next.
 */
#include "core/app_preferences.h"
#include "core/chat_store.h"
#include "fake_clock.h"
#include "i18n/i18n.h"
#include "main/model_chat_app.h"
#include "memory_secret_store.h"
#include "test_main.h"
#include "ui/ios_colors.h"
#include "ui/ios_label.h"
#include "ui/modal_overlay.h"

#include <QLineEdit>
#include <QTemporaryDir>
#include <QVBoxLayout>

using namespace talvane;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

class ModelChatAppTest : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so the store's folder outlasts each test function.
    QTemporaryDir m_dir;

    // A home with a text field and a kit label, counting how often it is built.
    struct Home
    {
        int builds = 0;
        // QPointer turns null when its widget is deleted, so a discarded home shows up as a failed
        // check and not as a dangling pointer.
        QPointer<QLineEdit> field;
        QPointer<IosLabel> label;

        StartupScreen::HomeBuilder builder()
        {
            // Captures this Home, which must therefore outlive the application. The test declares
            // it before the host widget that owns the application.
            return [this](std::function<void()> ready) {
                ++builds;
                auto *page = new QWidget;
                auto *layout = new QVBoxLayout(page);
                field = new QLineEdit(page);
                // The label gets a message key, not a finished text, so it can follow a language
                // change.
                label = new IosLabel(u"i18n.ok"_s, {16}, page);
                layout->addWidget(field);
                layout->addWidget(label);
                // Reports the home as ready at once, before the page is even returned.
                ready();
                return page;
            };
        }
    };

private Q_SLOTS:
    void initTestCase()
    {
        ChatStore::resetInstanceForTesting(m_dir.path(), std::make_unique<test::MemorySecretStore>());
        I18n::resetForTesting(u":/assets/i18n"_s);
        AppPreferences::instance().loadLocalization();
    }

    // Skin, appearance and language changes reach everything on screen without building the home again.
    void appliesWithoutRebuilding()
    {
        test::FakeClock clock;
        Home home;
        QWidget host;
        host.resize(800, 600);
        auto *root = new ModelChatApp(home.builder(), &host, clock.scheduler());
        // The host has no layout, so the application has to be sized by hand.
        root->resize(host.size());
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // Moving the clock to 1200 ms is enough for the home to be built and the artwork to be
        // gone.
        clock.advanceTo(1200ms);
        QVERIFY(home.field);
        QVERIFY(!root->startupScreen()->artwork());
        QVERIFY(ModalOverlay::layerHost(home.field) == root);
        // This text exists only in the field, so it would be lost if the home were built again.
        home.field->setText(u"a draft in progress"_s);
        QCOMPARE(host.windowTitle(), u"Talvane"_s);

        AppPreferences &preferences = AppPreferences::instance();
        preferences.setAppearance(AppAppearance::light);
        preferences.setSkin(AppSkin::wechat);
        // rgba() yields alpha, red, green, blue: 0xFFEDEDED is an opaque light grey.
        QCOMPARE(QApplication::palette().color(QPalette::Window).rgba(), 0xFFEDEDEDu);
        QCOMPARE(QApplication::palette().color(QPalette::Highlight).rgba(), 0xFF07C160u);
        preferences.setAppearance(AppAppearance::dark);
        QCOMPARE(QApplication::palette().color(QPalette::Window).rgba(), 0xFF111111u);
        QCOMPARE(QApplication::palette().color(QPalette::Text),
                 IosColors(AppSkin::wechat, true).label());

        preferences.setLanguage(AppLanguage::en);
        // The label's text may change after setLanguage() has returned, so it is awaited.
        QTRY_COMPARE(home.label->text(), u"OK"_s);
        preferences.setLanguage(AppLanguage::zh);
        QTRY_COMPARE(home.label->text(), u"好"_s);

        QCOMPARE(home.builds, 1);
        QCOMPARE(home.field->text(), u"a draft in progress"_s);
        // Leaves the shared preferences at blue and light for the tests that follow.
        preferences.setSkin(AppSkin::blue);
        preferences.setAppearance(AppAppearance::light);
    }

    // Qt's own controls get the kit's colours.
    void palette()
    {
        // The second argument selects the dark colours, so no application object or stored
        // preference is involved.
        const IosColors colors(AppSkin::violet, true);
        const QPalette palette = ModelChatApp::palette(colors);
        QCOMPARE(palette.color(QPalette::Window), colors.background());
        QCOMPARE(palette.color(QPalette::Base), colors.surface());
        QCOMPARE(palette.color(QPalette::Text), colors.label());
        QCOMPARE(palette.color(QPalette::Highlight).rgba(), 0xFFAF8DF5u);
        QCOMPARE(palette.color(QPalette::HighlightedText), colors.onAccent());
        QCOMPARE(palette.color(QPalette::Disabled, QPalette::Text), colors.secondary());
    }
};

TALVANE_TEST_MAIN(ModelChatAppTest)
#include "model_chat_app_test.moc"
