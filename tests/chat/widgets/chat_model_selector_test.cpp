/*
 * Drives the model chooser with simulated clicks and keys, from the bare catalog list up to the
 * page and the separate picker. The catalog test works on a ModelCatalog alone, while the page
 * tests open ChatModelSelector through a navigator and wait for the value its coroutine returns.
 * Provider lists, cached lists and server answers come from lambdas that finish at once, so no
 * network is involved. Results that arrive through a coroutine are awaited with QTRY_VERIFY before
 * they are compared.
 */
#include "chat/widgets/chat_model_selector.h"

#include "chat/chat_model_selector_state.h"
#include "chat/widgets/model_catalog.h"
#include "chat/widgets/model_picker.h"
#include "i18n/i18n.h"
#include "ui/app_navigator.h"
#include "ui/ios_label.h"
#include "ui/ios_row.h"

#include "test_main.h"

#include <QLineEdit>
#include <QSignalSpy>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

// Every field follows from the id, so a check can tell which provider a value came from:
// provider(2) has the model "d2".
ProviderConfig provider(qint64 id)
{
    ProviderConfig config;
    config.id = id;
    config.name = u"P%1"_s.arg(id);
    config.baseUrl = u"https://p%1.example/v1"_s.arg(id);
    config.model = u"d%1"_s.arg(id);
    return config;
}

// Numbers start at 1: ids("x", 3) gives x1, x2, x3.
QStringList ids(const QString &prefix, int count)
{
    QStringList list;
    for (int n = 1; n <= count; ++n)
        list.append(prefix + QString::number(n));
    return list;
}

// The row's rectangle is in the coordinates of the row area, so the click goes to that widget and
// not to the catalog.
void click(ModelCatalog *catalog, qsizetype row)
{
    QTest::mouseClick(catalog->rowArea(), Qt::LeftButton, {}, catalog->rowRect(row).center());
}

/// The chooser pushed over a root page, with what it closed with.
struct Window
{
    QWidget root;
    AppNavigator navigator{new QWidget};
    // The outer optional stays empty until the page closes; the inner one is empty when it closed
    // without a choice.
    std::optional<std::optional<ChatModelSelection>> result;
    // Holds the coroutine that waits for the page, for as long as the window lives.
    QCoro::Task<> running;

    explicit Window(std::unique_ptr<ChatModelSelectorState> state)
    {
        navigator.resize(700, 1200);
        navigator.show();
        // The lambda captures nothing and takes its values as parameters: these are kept in the
        // coroutine's frame, whereas captures would vanish with the temporary lambda at the first
        // suspension.
        running = [](Window *self, std::unique_ptr<ChatModelSelectorState> state) -> QCoro::Task<> {
            QWidget *context = self->navigator.widget(0);
            self->result = co_await ChatModelSelector::open(context, std::move(state));
        }(this, std::move(state));
        QCoreApplication::processEvents();
    }

    [[nodiscard]] ChatModelSelector *page() const { return navigator.findChild<ChatModelSelector *>(); }
};

} // namespace

class ChatModelSelectorTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { I18n::load(AppLanguage::en); }

    // Clicking or the keyboard folds a group open and shut, and reports a chosen model.
    void catalogClicks()
    {
        ModelCatalog catalog;
        catalog.resize(600, 400);
        catalog.setModels(ids(u"qwen-"_s, 25) + ids(u"x"_s, 5));
        catalog.show();
        QSignalSpy selected(&catalog, &ModelCatalog::modelSelected);
        // Both groups start folded, one row each. Opening the first adds its 25 models: 2 + 25 =
        // 27 rows, with qwen-1 at row 1 and the second group last, at row 26.
        QCOMPARE(catalog.state().rows().size(), 2);
        click(&catalog, 0);
        QCOMPARE(catalog.state().rows().size(), 27);
        // QRect::bottom() is the last pixel inside the rectangle, hence the + 1 to get a height.
        QCOMPARE(catalog.rowArea()->height(), catalog.rowRect(26).bottom() + 1);
        click(&catalog, 2);
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first().first().toString(), u"qwen-2"_s);
        click(&catalog, 0);
        QCOMPARE(catalog.state().rows().size(), 2);
        // Folding a group must not count as choosing a model.
        QCOMPARE(selected.size(), 1);
        // The keyboard moves over the reacting rows and activates them.
        catalog.rowArea()->setFocus();
        QTest::keyClick(catalog.rowArea(), Qt::Key_Space);
        QCOMPARE(catalog.state().rows().size(), 27);
        QTest::keyClick(catalog.rowArea(), Qt::Key_Down);
        QTest::keyClick(catalog.rowArea(), Qt::Key_Return);
        QCOMPARE(selected.size(), 2);
        QCOMPARE(selected.last().first().toString(), u"qwen-1"_s);
        // The first Up returns from qwen-1 to the group's row, the second has nowhere to go and
        // stays there, so Return folds the group.
        QTest::keyClick(catalog.rowArea(), Qt::Key_Up);
        QTest::keyClick(catalog.rowArea(), Qt::Key_Up);
        QTest::keyClick(catalog.rowArea(), Qt::Key_Return);
        QCOMPARE(catalog.state().rows().size(), 2);
        // The capital X also finds the lower-case names: x1 to x5 match and no qwen model does, so
        // the header counts 5.
        catalog.setQuery(u"X"_s);
        QCOMPARE(catalog.findChild<IosLabel *>(u"catalog-header"_s)->text(),
                 F(u"i18n.model_picker_title"_s, {5}).toUpper());
    }

    // The page shows the cached list, searches it, switches providers and closes with a typed id.
    void chooseOnThePage()
    {
        CachedModelList cache{provider(1).baseUrl,
                              ApiProtocol::openAi,
                              {u"alpha"_s, u"beta"_s},
                              QDateTime::currentDateTime()};
        auto state = std::make_unique<ChatModelSelectorState>(
            QList<ProviderConfig>{provider(1), provider(2)}, QList<ChatTopic>{}, 1, u"alpha"_s,
            [](ProviderConfig) -> QCoro::Task<QStringList> { co_return QStringList{}; },
            [cache](ProviderConfig config) -> QCoro::Task<std::optional<CachedModelList>> {
                // Only provider 1 has a cached list, so switching to provider 2 must hide the
                // catalog.
                co_return config.id == 1 ? std::optional(cache) : std::nullopt;
            });
        Window w(std::move(state));
        ChatModelSelector *page = w.page();
        QVERIFY(page);
        auto *manual = page->findChild<QLineEdit *>(u"manual-model"_s);
        auto *search = page->findChild<QLineEdit *>(u"model-search"_s);
        QCOMPARE(manual->text(), u"alpha"_s);
        QVERIFY(page->catalog()->isVisibleTo(page));
        QTest::keyClicks(search, u"BE"_s);
        QCOMPARE(page->catalog()->state().rows().first().text, u"beta"_s);
        QCOMPARE(page->catalog()->state().matchCount(), 1);

        page->findChild<IosRow *>(u"provider-2"_s)->click();
        QCOMPARE(page->state().selectedProvider().id, qint64(2));
        QCOMPARE(manual->text(), u"d2"_s);
        QVERIFY(search->text().isEmpty());
        QVERIFY(!page->catalog()->isVisibleTo(page));
        // Rows dropped with deleteLater() remain children until their deferred deletion is
        // delivered, and findChildren() would still count them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QList<IosRow *> serverRows = page->findChildren<IosRow *>(u"server-models"_s);
        QCOMPARE(serverRows.size(), 1);
        QCOMPARE(serverRows.first()->titleLabel()->key(), u"i18n.fetch_models_from_server"_s);

        manual->clear();
        // The blanks around the typed id are expected to be gone from the result.
        QTest::keyClicks(manual, u" typed "_s);
        QTest::keyClick(manual, Qt::Key_Return);
        QTRY_VERIFY(w.result.has_value());
        QCOMPARE(*w.result, std::optional(ChatModelSelection{2, u"typed"_s}));
    }

    // The back button closes the page without a choice.
    void backWithoutChoice()
    {
        auto state = std::make_unique<ChatModelSelectorState>(
            QList<ProviderConfig>{provider(1)}, QList<ChatTopic>{}, std::nullopt, std::nullopt,
            [](ProviderConfig) -> QCoro::Task<QStringList> { co_return QStringList{}; },
            [](ProviderConfig) -> QCoro::Task<std::optional<CachedModelList>> {
                co_return std::nullopt;
            });
        Window w(std::move(state));
        w.page()->findChild<QAbstractButton *>(u"back"_s)->click();
        QTRY_VERIFY(w.result.has_value());
        // Closed, but with no selection inside.
        QVERIFY(!w.result->has_value());
    }

    // The picker lists through the catalog; an empty refresh keeps the list and says why.
    void pickerRefresh()
    {
        // Each refresh takes the next answer, first an empty list and then three models; a third
        // refresh would find none left, and takeFirst() needs a non-empty list.
        QList<QStringList> answers{{}, ids(u"new-"_s, 3)};
        ModelPicker picker(
            ids(u"qwen-"_s, 25) + ids(u"x"_s, 5),
            [&answers]() -> QCoro::Task<QStringList> { co_return answers.takeFirst(); }, std::nullopt);
        QCOMPARE(picker.catalog()->state().rows().size(), 2);
        picker.refresh();
        QTRY_VERIFY(!picker.refreshing());
        QCOMPARE(picker.models().size(), 30);
        // A refresh that brought nothing doesn't count as an update, so the time stays unset.
        QVERIFY(!picker.updatedAt());
        QCOMPARE(picker.findChild<IosLabel *>(u"refresh-error"_s)->text(),
                 T(u"i18n.refresh_failed_the_current_list"_s) + u" "_s
                     + T(u"i18n.the_service_returned_no_usable"_s));
        picker.refresh();
        QTRY_VERIFY(!picker.refreshing());
        QCOMPARE(picker.models(), ids(u"new-"_s, 3));
        QVERIFY(picker.updatedAt());
        QVERIFY(picker.refreshError().isEmpty());
        // Three models take a row each here, with no folded group hiding them.
        QCOMPARE(picker.catalog()->state().rows().size(), 3);
    }
};

TALVANE_TEST_MAIN(ChatModelSelectorTest)
#include "chat_model_selector_test.moc"
