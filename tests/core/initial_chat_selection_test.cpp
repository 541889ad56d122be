/*
 * Pins down which provider and model initialChatSelection picks from the providers, the topics and
 * a saved selection. Each row of choose_data holds those three inputs and the expected pick, and
 * Qt Test runs choose once per row. Picks are compared as optionals, an empty one meaning that
 * nothing can be chosen.
 */
#include "core/initial_chat_selection.h"

#include "test_main.h"

using namespace talvane;
using namespace Qt::StringLiterals;

using Selection = std::optional<ChatSelection>;

namespace {

ProviderConfig provider(qint64 id, const QString &model)
{
    return {
        .id = id, .name = u"P"_s + QString::number(id), .baseUrl = u"https://h/v1"_s, .model = model};
}

// Topics all get id 1, so the rows express newer and older by list order alone.
ChatTopic topic(std::optional<qint64> providerId, const QString &model)
{
    return {.id = 1, .title = u"t"_s, .providerId = providerId, .model = model};
}

} // namespace

class InitialChatSelectionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Saved selection, then the newest usable topic, then the first provider.
    void choose_data()
    {
        QTest::addColumn<QList<ProviderConfig>>("providers");
        QTest::addColumn<QList<ChatTopic>>("topics");
        QTest::addColumn<Selection>("saved");
        QTest::addColumn<Selection>("chosen");
        // Id 9 stands before id 4, so picking the lowest id would fail the first-provider row.
        const QList<ProviderConfig> two{provider(9, u"p9-default"_s), provider(4, u"p4-default"_s)};
        QTest::newRow("no providers") << QList<ProviderConfig>{} << QList<ChatTopic>{topic(9, u"m"_s)}
                                      << Selection(ChatSelection{9, u"m"_s}) << Selection();
        QTest::newRow("saved, model not tested")
            << two << QList<ChatTopic>{topic(4, u"x"_s)} << Selection(ChatSelection{4, u" "_s})
            << Selection(ChatSelection{4, u" "_s});
        // Provider 3 is not in the list, the next topic has no provider and the third a blank
        // model, so m4 is the first usable one.
        QTest::newRow("saved provider deleted, newest live topic")
            << two
            << QList<ChatTopic>{topic(3, u"gone"_s), topic(std::nullopt, u"none"_s), topic(4, u" "_s),
                                topic(4, u"m4"_s), topic(9, u"m9"_s)}
            << Selection(ChatSelection{3, u"m"_s}) << Selection(ChatSelection{4, u"m4"_s});
        QTest::newRow("no usable topic, first provider")
            << two << QList<ChatTopic>{topic(3, u"gone"_s)} << Selection()
            << Selection(ChatSelection{9, u"p9-default"_s});
    }
    void choose()
    {
        QFETCH(QList<ProviderConfig>, providers);
        QFETCH(QList<ChatTopic>, topics);
        QFETCH(Selection, saved);
        QFETCH(Selection, chosen);
        const Selection result = initialChatSelection(providers, topics, saved);
        // QCOMPARE leaves the function on a mismatch, so an empty result is not dereferenced
        // below.
        QCOMPARE(result.has_value(), chosen.has_value());
        if (chosen) {
            QCOMPARE(result->providerId, chosen->providerId);
            QCOMPARE(result->model, chosen->model);
        }
    }
};

TALVANE_TEST_GUILESS_MAIN(InitialChatSelectionTest)
#include "initial_chat_selection_test.moc"
