/*
 * Checks with plain values which info parts a chat message shows, how durations are written, which
 * buttons follow a failure and which links may be opened. Each case is a QtTest pair: the slot
 * ending in _data fills a table, then the slot of the same name runs once per row and fetches the
 * columns by name, so the names and types in addColumn and QFETCH must agree. The rows for message
 * parts start from one fully filled reply and alter copies of it, and the result is flattened to a
 * string list so that one comparison covers both presence and order.
 */
#include "chat/chat_error_buttons.h"
#include "chat/chat_link.h"
#include "chat/chat_message_meta.h"
#include "i18n/i18n.h"

#include "test_main.h"

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

using Field = ChatInfoField;

/// "P" provider, "M" model, each text item, "C" copy, "S" speech ("s" when it cannot be pressed).
QStringList describe(const ChatMessageMeta::Parts &parts)
{
    // The letters are added in a fixed order around parts.texts, whose own order is kept. A text
    // that moves within parts.texts therefore fails the comparison just as a missing one does.
    QStringList out;
    if (parts.provider)
        out << u"P"_s;
    if (parts.model)
        out << u"M"_s;
    out << parts.texts;
    if (parts.copy)
        out << u"C"_s;
    // A control that is shown but cannot be pressed gives "s", while an absent one adds nothing,
    // so the rows can tell the two apart.
    if (parts.speech)
        out << (parts.speechPressable ? u"S"_s : u"s"_s);
    return out;
}

// Sets every value that a part can depend on, so a part missing from a row's result comes from
// that row's own change. Editing a value here changes the expected strings of several rows.
ChatMessageMeta reply()
{
    ChatMessageMeta meta;
    meta.assistant = true;
    // Counts as 7 characters: the markup and the link address drop out, leaving "Hi there", and
    // the space between the words is not counted.
    meta.content = u"**Hi** [there](https://example.com)"_s;
    meta.providerName = u"Loopback"_s;
    meta.modelId = u"m-1"_s;
    meta.firstTokenMs = 420;
    // Expected as "1.3s", so a half tenth rounds up.
    meta.totalMs = 1250;
    meta.inputTokens = 12;
    meta.outputTokens = 34;
    meta.canSpeak = true;
    meta.speechEnabled = true;
    return meta;
}

} // namespace

// The test tables store their columns through QMetaType. The macro specializes a Qt template, so
// it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(ChatMessageMeta)
Q_DECLARE_METATYPE(QList<ChatInfoField>)
Q_DECLARE_METATYPE(ChatErrorAction)

class ChatMessageMetaTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the other slots. The expected part texts below are the English ones, so
    // they depend on this language being loaded.
    void initTestCase() { I18n::load(AppLanguage::en); }

    // Each field shows only when chosen, user messages never show times, tokens or speech, and
    // the character count reads a reply's readable text but a user's text as typed.
    void partsPerPreference_data()
    {
        QTest::addColumn<ChatMessageMeta>("meta");
        // Lists the fields switched off rather than those shown, so an empty list means that
        // everything is chosen.
        QTest::addColumn<QList<Field>>("hidden");
        QTest::addColumn<QStringList>("expected");
        const QList<Field> none;
        QTest::newRow("reply, all fields")
            << reply() << none << QStringList{u"P"_s,         u"M"_s,     u"First text 420ms"_s,
                                              u"Time 1.3s"_s, u"In 12"_s, u"Out 34"_s,
                                              u"7 chars"_s,   u"C"_s,     u"S"_s};
        // Hiding modelId removes the provider as well as the model: neither "P" nor "M" is
        // expected.
        QTest::newRow("reply, simple defaults")
            << reply()
            << QList<Field>{Field::modelId, Field::firstFrame, Field::totalTime, Field::tokens,
                            Field::characters}
            << QStringList{u"C"_s, u"S"_s};
        // The times, token counts and speech flags of reply() stay set, so their absence from the
        // result is due to the assistant flag alone.
        ChatMessageMeta user = reply();
        user.assistant = false;
        // Counts as 6 characters: the four asterisks stay because the text is taken as typed, and
        // the space is left out.
        user.content = u"**a b**"_s;
        QTest::newRow("user") << user << none << QStringList{u"P"_s, u"M"_s, u"6 chars"_s, u"C"_s};
        // With a model but neither count, a single dash entry stands in for the separate in and
        // out texts.
        ChatMessageMeta noCounts = reply();
        noCounts.inputTokens.reset();
        noCounts.outputTokens.reset();
        QTest::newRow("model without counts")
            << noCounts << QList<Field>{Field::firstFrame, Field::totalTime, Field::characters}
            << QStringList{u"P"_s, u"M"_s, u"Token \u2014"_s, u"C"_s, u"S"_s};
        // Tokens are not hidden here, yet no dash entry is expected: it needs a model to be
        // present.
        ChatMessageMeta bare = noCounts;
        bare.modelId.reset();
        bare.providerName.reset();
        QTest::newRow("no model, no counts")
            << bare
            << QList<Field>{Field::firstFrame, Field::totalTime, Field::characters, Field::copy,
                            Field::speech}
            << QStringList{};
        // One known count is enough to bring back both texts, with a dash for the unknown side.
        ChatMessageMeta onlyOutput = reply();
        onlyOutput.inputTokens.reset();
        QTest::newRow("only output count")
            << onlyOutput << QList<Field>{Field::modelId,    Field::firstFrame, Field::totalTime,
                                          Field::characters, Field::copy,       Field::speech}
            << QStringList{u"In \u2014"_s, u"Out 34"_s};
        ChatMessageMeta loading = reply();
        loading.speechState = SpeechPlaybackState::loading;
        QTest::newRow("speech loading")
            << loading << QList<Field>{Field::modelId, Field::firstFrame, Field::totalTime,
                                       Field::tokens,  Field::characters, Field::copy}
            << QStringList{u"s"_s};
        // A cleared speechEnabled keeps the control but makes it unpressable, whereas a cleared
        // canSpeak, as in the last row, removes it altogether.
        ChatMessageMeta otherReading = reply();
        otherReading.speechEnabled = false;
        QTest::newRow("another message is read")
            << otherReading << QList<Field>{Field::modelId, Field::firstFrame, Field::totalTime,
                                            Field::tokens,  Field::characters, Field::copy}
            << QStringList{u"s"_s};
        ChatMessageMeta noSpeaker = reply();
        noSpeaker.canSpeak = false;
        QTest::newRow("no read-aloud action")
            << noSpeaker
            << QList<Field>{Field::modelId, Field::firstFrame, Field::totalTime, Field::tokens,
                            Field::characters}
            << QStringList{u"C"_s};
    }
    void partsPerPreference()
    {
        QFETCH(ChatMessageMeta, meta);
        QFETCH(QList<Field>, hidden);
        QFETCH(QStringList, expected);
        // The predicate answers whether a field is shown, hence the negation of the hidden list.
        const ChatMessageMeta::Parts parts = meta.parts([&](Field f) { return !hidden.contains(f); });
        QCOMPARE(describe(parts), expected);
        // Ties empty() to the visible parts: it must be true exactly when nothing at all would be
        // listed.
        QCOMPARE(parts.empty(), expected.isEmpty());
    }

    // Times below a second are whole milliseconds, from a second on seconds with one decimal.
    void timeFormat_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << u"0ms"_s;
        QTest::newRow("999") << qint64(999) << u"999ms"_s;
        QTest::newRow("1000") << qint64(1000) << u"1.0s"_s;
        QTest::newRow("1234") << qint64(1234) << u"1.2s"_s;
        // 1.95 seconds has to round up to 2.0, a case where formatting the nearest binary fraction
        // directly could give 1.9.
        QTest::newRow("1950") << qint64(1950) << u"2.0s"_s;
        QTest::newRow("61000") << qint64(61000) << u"61.0s"_s;
    }
    void timeFormat()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(ChatMessageMeta::formatTime(ms), text);
    }

    // Each failure kind offers its remedies in order; retry after a reply needs a question left.
    void errorButtons_data()
    {
        QTest::addColumn<ChatErrorAction>("action");
        QTest::addColumn<bool>("lastIsUser");
        QTest::addColumn<QStringList>("keys");
        // Rows name the keys without their common prefix. The list is taken by value, so adding
        // the prefix changes only this call's copy.
        const auto add = [](const char *name, ChatErrorAction action, bool lastIsUser,
                            QStringList keys) {
            for (QString &key : keys)
                key.prepend(u"i18n."_s);
            QTest::newRow(name) << action << lastIsUser << keys;
        };
        using A = ChatErrorAction;
        add("none", A::none, true, {});
        add("configure", A::configure, true, {u"check_key"_s});
        add("model after user", A::model, true, {u"retry_response"_s, u"switch_model"_s});
        add("model after reply", A::model, false, {u"switch_model"_s});
        // The search and retry kinds keep the retry button even when the last message is a reply,
        // unlike model, request and context.
        add("search", A::search, false, {u"check_search_settings"_s, u"retry_response"_s});
        add("retry", A::retry, false, {u"check_service_settings"_s, u"retry_response"_s});
        add("request after user", A::request, true,
            {u"check_service_settings"_s, u"retry_response"_s, u"switch_model"_s});
        add("request after reply", A::request, false, {u"check_service_settings"_s, u"switch_model"_s});
        add("context after user", A::context, true,
            {u"retry_response"_s, u"adjust_context"_s, u"new_chat"_s});
        add("context after reply", A::context, false, {u"adjust_context"_s, u"new_chat"_s});
    }
    void errorButtons()
    {
        QFETCH(ChatErrorAction, action);
        QFETCH(bool, lastIsUser);
        QFETCH(QStringList, keys);
        QStringList shown;
        // Collects the keys in the order returned, so a changed button order fails too. Comparing
        // keys keeps the rows independent of the translated labels.
        for (const ChatErrorButton &button : ChatErrorButton::forAction(action, lastIsUser))
            shown << button.key;
        QCOMPARE(shown, keys);
    }

    // Only http and https addresses with a host may be opened.
    void openableLinks_data()
    {
        QTest::addColumn<QString>("href");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https") << u"https://example.com/a?b=c"_s << true;
        // The scheme is matched without regard to case.
        QTest::newRow("http upper") << u"HTTP://example.com"_s << true;
        QTest::newRow("mailto") << u"mailto:a@example.com"_s << false;
        QTest::newRow("file") << u"file:///etc/passwd"_s << false;
        QTest::newRow("javascript") << u"javascript:alert(1)"_s << false;
        QTest::newRow("relative") << u"/docs/page"_s << false;
        // Three slashes leave the host part empty, so a permitted scheme alone is not enough.
        QTest::newRow("no host") << u"https:///path"_s << false;
        QTest::newRow("empty") << QString() << false;
    }
    void openableLinks()
    {
        QFETCH(QString, href);
        QFETCH(bool, accepted);
        QCOMPARE(openableLink(href).has_value(), accepted);
    }
};

TALVANE_TEST_GUILESS_MAIN(ChatMessageMetaTest)
#include "chat_message_meta_test.moc"
