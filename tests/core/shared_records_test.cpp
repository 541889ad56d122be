/*
 * Covers how the shared records are read from database rows and JSON and written back: providers,
 * topics, messages, prompts, projects, chat selections, cached model lists and voice providers.
 * Each row helper returns a complete valid row, and a test changes one or more columns of it. Two
 * styles of reading are kept apart: fromMap, fromJson and parseApiProtocol throw FormatError,
 * while the tryParse functions and the reading of web sources give an absent or empty result. JSON
 * is compared as text, so member order is part of what is checked. Expected messages and labels
 * are in English, loaded before the first test.
 */
#include "core/api_protocol.h"
#include "core/cached_model_list.h"
#include "core/chat_message.h"
#include "core/chat_project.h"
#include "core/chat_selection.h"
#include "core/chat_topic.h"
#include "core/errors.h"
#include "core/keychain_access_exception.h"
#include "core/model_prompt.h"
#include "core/provider_config.h"
#include "core/provider_preset.h"
#include "core/voice_provider_config.h"
#include "i18n/i18n.h"

#include "test_main.h"

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

/// JSON fixtures are written with apostrophes for quotes, which keeps them
/// readable without raw strings (moc does not parse raw strings).
QString j(const char *text)
{
    // The replacement has no escape, so a text with an inner quote, as in selectionToJson, is
    // written out by hand.
    return QString::fromUtf8(text).replace(u'\'', u'"');
}

// The readable starting row for the provider tests. It holds exactly the columns that the record
// writes back, plus id.
DatabaseRow providerRow()
{
    // Integers are given as qint64, but the reader takes a plain int as well, as providerRoundTrip
    // shows with id 9.
    return {{u"id"_s, qint64(4)},
            {u"name"_s, u"OpenAI"_s},
            {u"base_url"_s, u"https://api.openai.com/v1"_s},
            {u"model"_s, u"gpt-4.1-mini"_s},
            {u"protocol"_s, u"openai_chat"_s},
            {u"preset_id"_s, u"openai"_s}};
}

// A null QVariant stands for SQL NULL. The key has to stay in the map: a NULL project_id is read
// as absent, a missing one fails the read.
DatabaseRow topicRow()
{
    return {{u"id"_s, qint64(7)},
            {u"title"_s, u"Trip"_s},
            {u"provider_id"_s, qint64(4)},
            {u"model"_s, u"m"_s},
            {u"updated_at"_s, qint64(1700000000000)},
            {u"project_id"_s, QVariant()},
            {u"pinned_at"_s, qint64(0)}};
}

// The optional columns are a mix of values and NULLs, so one row shows both cases, such as
// output_tokens 33 beside input_tokens NULL. The three list columns are NULL, which
// messageListsNullAreEmpty relies on.
DatabaseRow messageRow()
{
    return {{u"id"_s, qint64(11)},
            {u"topic_id"_s, qint64(7)},
            {u"role"_s, u"assistant"_s},
            {u"content"_s, u"Hello"_s},
            {u"created_at"_s, qint64(1700000000000)},
            {u"provider_id"_s, qint64(4)},
            {u"provider_name"_s, u"OpenAI"_s},
            {u"provider_preset_id"_s, QVariant()},
            {u"model_id"_s, u"gpt"_s},
            {u"first_token_ms"_s, qint64(120)},
            {u"total_ms"_s, qint64(900)},
            {u"input_tokens"_s, QVariant()},
            {u"output_tokens"_s, qint64(33)},
            {u"search_sources"_s, QVariant()},
            {u"attachments"_s, QVariant()},
            {u"knowledge_sources"_s, QVariant()}};
}

// Builds the stored array in one go; all entries share the address, so one unacceptable url makes
// the whole set unacceptable.
QString sources(int count, const QString &url = u"https://example.com/p"_s)
{
    QStringList entries;
    for (int i = 0; i < count; ++i)
        entries.append(j("{'title':'t%1','url':'%2','excerpt':'e'}").arg(i).arg(url));
    return u"["_s + entries.join(u',') + u"]"_s;
}

} // namespace

class SharedRecordsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { I18n::load(AppLanguage::en); }

    // Wire ids round-trip; anything else is refused with the localised text.
    void apiProtocolParse_data()
    {
        QTest::addColumn<QString>("wireId");
        QTest::addColumn<bool>("known");
        // For unknown ids the value is a filler 0 that is not compared.
        QTest::addColumn<int>("protocol");
        QTest::newRow("openai") << u"openai_chat"_s << true << int(ApiProtocol::openAi);
        QTest::newRow("anthropic") << u"anthropic_messages"_s << true << int(ApiProtocol::anthropic);
        // The enumerator's name is not a wire id, nor is the shorter name in the next row;
        // matching is exact, including case and blanks.
        QTest::newRow("value name") << u"openAi"_s << false << 0;
        QTest::newRow("short name") << u"openai"_s << false << 0;
        QTest::newRow("capitals") << u"OPENAI_CHAT"_s << false << 0;
        QTest::newRow("trailing blank") << u"openai_chat "_s << false << 0;
        QTest::newRow("empty") << QString() << false << 0;
    }
    void apiProtocolParse()
    {
        QFETCH(QString, wireId);
        QFETCH(bool, known);
        QFETCH(int, protocol);
        // Known ids are checked in both directions, then the test returns so that the refusal part
        // below runs for unknown ids only.
        if (known) {
            QCOMPARE(int(parseApiProtocol(wireId)), protocol);
            QCOMPARE(apiProtocolWireId(ApiProtocol(protocol)), wireId);
            return;
        }
        // Two entry points treat the same input differently: the lookup reports absence, the
        // parser throws.
        QVERIFY(!apiProtocolFromWireId(wireId));
        // A plain try block is used because the throw macro does not hand over the exception, and
        // the message has to be compared too.
        try {
            (void)parseApiProtocol(wireId);
            QFAIL("parse accepted an unknown wire id");
        } catch (const FormatError &error) {
            QCOMPARE(error.message(), u"Unsupported protocol"_s);
        }
    }

    // Labels go through the text lookup; a label that is no key stays as it is.
    void apiProtocolLabels()
    {
        QCOMPARE(apiProtocolLabel(ApiProtocol::openAi), u"OpenAI compatible"_s);
        QCOMPARE(apiProtocolLabel(ApiProtocol::anthropic), u"Claude Messages"_s);
    }

    void voiceProtocolNames()
    {
        // The order is that of kVoiceProtocols, since one index reads both. Each name has to lead
        // to its protocol and back.
        const QStringList names{u"openAi"_s, u"mimo"_s, u"doubao"_s, u"deepseek"_s};
        for (qsizetype i = 0; i < names.size(); ++i) {
            QCOMPARE(voiceProtocolName(kVoiceProtocols[size_t(i)]), names[i]);
            QCOMPARE(voiceProtocolFromName(names[i]), kVoiceProtocols[size_t(i)]);
        }
        // Voice names are case-sensitive: "openAi" is known, "openai" is not. The wire ids of the
        // chat protocols are a separate set of names.
        QVERIFY(!voiceProtocolFromName(u"openai"_s));
        QVERIFY(!voiceProtocolFromName(u""_s));
    }

    // A providers row reads into the record; toMap writes the row without its id.
    void providerRoundTrip()
    {
        DatabaseRow row = providerRow();
        ProviderConfig config = ProviderConfig::fromMap(row);
        QCOMPARE(config.id, 4);
        QCOMPARE(config.protocol, ApiProtocol::openAi);
        QCOMPARE(config.presetId, u"openai"_s);
        // toMap leaves the id out, so the expected map is the row without it. The id is put back
        // below before the row is read again.
        row.remove(u"id"_s);
        QCOMPARE(config.toMap(), row);

        row[u"preset_id"_s] = QVariant();
        row[u"protocol"_s] = u"anthropic_messages"_s;
        row[u"id"_s] = 9;
        config = ProviderConfig::fromMap(row);
        QVERIFY(!config.presetId);
        QCOMPARE(config.protocol, ApiProtocol::anthropic);
        // A missing preset id is still written, as a null value under its key, so that an update
        // can clear the column.
        const QVariantMap written = config.toMap();
        // QVariantMap returns its keys sorted, which is why the expected names are alphabetical.
        // The parentheses keep the commas inside the braces from splitting the macro's arguments.
        QCOMPARE(written.keys(),
                 (QStringList{u"base_url"_s, u"model"_s, u"name"_s, u"preset_id"_s, u"protocol"_s}));
        QVERIFY(written[u"preset_id"_s].isNull());
        QCOMPARE(written[u"protocol"_s], u"anthropic_messages"_s);
    }

    // Row readers trust the schema: a missing or mistyped column fails the read.
    void rowRejections_data()
    {
        // The record name picks the starting row, and one column of it is then replaced or
        // removed. When remove is true the value is not used.
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("remove");
        QTest::newRow("provider protocol not a wire id")
            << u"provider"_s << u"protocol"_s << QVariant(u"openai"_s) << false;
        QTest::newRow("provider id as text") << u"provider"_s << u"id"_s << QVariant(u"4"_s) << false;
        // NULL is refused in a column that must hold text.
        QTest::newRow("provider name NULL") << u"provider"_s << u"name"_s << QVariant() << false;
        // A column that may be NULL is still checked for its type when it has a value: a number is
        // no preset id.
        QTest::newRow("provider preset id number")
            << u"provider"_s << u"preset_id"_s << QVariant(qint64(1)) << false;
        QTest::newRow("provider without base_url")
            << u"provider"_s << u"base_url"_s << QVariant() << true;
        // A fraction is not rounded to a whole number of milliseconds.
        QTest::newRow("topic updated_at real")
            << u"topic"_s << u"updated_at"_s << QVariant(1.5) << false;
        QTest::newRow("topic provider_id text")
            << u"topic"_s << u"provider_id"_s << QVariant(u"4"_s) << false;
        // project_id may be NULL but not missing, so a query that forgets the column is noticed.
        QTest::newRow("topic without project_id") << u"topic"_s << u"project_id"_s << QVariant() << true;
        QTest::newRow("message topic_id NULL") << u"message"_s << u"topic_id"_s << QVariant() << false;
        QTest::newRow("message created_at text")
            << u"message"_s << u"created_at"_s << QVariant(u"now"_s) << false;
        QTest::newRow("message provider_id text")
            << u"message"_s << u"provider_id"_s << QVariant(u"4"_s) << false;
        // A blob is not read as a number, even if its bytes spell one.
        QTest::newRow("message total_ms blob")
            << u"message"_s << u"total_ms"_s << QVariant(QByteArray("1")) << false;
        QTest::newRow("message without knowledge_sources")
            << u"message"_s << u"knowledge_sources"_s << QVariant() << true;
        // Broken JSON in attachments fails the whole message; the same kind of damage in
        // search_sources only gives an empty list, as messageFromMap shows.
        QTest::newRow("message attachments not JSON")
            << u"message"_s << u"attachments"_s << QVariant(u"[{"_s) << false;
        // Everything but size is present, so the missing member is what is refused.
        QTest::newRow("message attachment without size")
            << u"message"_s << u"attachments"_s
            << QVariant(j("[{'name':'a','fileName':'f','mimeType':'text/plain','estimatedTokens':1}]"))
            << false;
        // "{}" is valid JSON, but the column has to hold an array.
        QTest::newRow("message knowledge sources an object")
            << u"message"_s << u"knowledge_sources"_s << QVariant(u"{}"_s) << false;
        // The chunk number is given as the text '0' and is not converted.
        QTest::newRow("message knowledge chunk as text")
            << u"message"_s << u"knowledge_sources"_s
            << QVariant(j("[{'documentId':1,'name':'n','chunk':'0','text':'t'}]")) << false;
    }
    void rowRejections()
    {
        QFETCH(QString, record);
        QFETCH(QString, column);
        QFETCH(QVariant, value);
        QFETCH(bool, remove);
        // The row is built anew for each case, so a changed column does not carry over to the
        // next.
        DatabaseRow row = record == u"provider"_s ? providerRow()
                          : record == u"topic"_s  ? topicRow()
                                                  : messageRow();
        if (remove)
            row.remove(column);
        else
            row[column] = value;
        // The same record name that picked the row picks the reader, so a new kind of record has
        // to be added in both places. The throw macro acts as one statement, so the branches need
        // no braces.
        if (record == u"provider"_s)
            QVERIFY_THROWS_EXCEPTION(FormatError, (void)ProviderConfig::fromMap(row));
        else if (record == u"topic"_s)
            QVERIFY_THROWS_EXCEPTION(FormatError, (void)ChatTopic::fromMap(row));
        else
            QVERIFY_THROWS_EXCEPTION(FormatError, (void)ChatMessage::fromMap(row));
    }

    // NULL pinned_at reads as 0; NULL provider and project ids are absent.
    void topicFromMap()
    {
        // Three nullable columns start from a valid row: two ids and the pin time. A NULL id
        // becomes absent, while a NULL pin time becomes the number 0.
        DatabaseRow row = topicRow();
        row[u"pinned_at"_s] = QVariant();
        row[u"provider_id"_s] = QVariant();
        // A plain int is read just like the qint64 values in the helper row.
        row[u"project_id"_s] = 3;
        const ChatTopic topic = ChatTopic::fromMap(row);
        QCOMPARE(topic.id, 7);
        QCOMPARE(topic.title, u"Trip"_s);
        QVERIFY(!topic.providerId);
        QCOMPARE(topic.projectId, 3);
        QCOMPARE(topic.updatedAt, 1700000000000);
        QCOMPARE(topic.pinnedAt, 0);
    }

    // Web sources are read leniently, attachments and knowledge strictly.
    void messageFromMap_data()
    {
        QTest::addColumn<QVariant>("searchSources");
        QTest::addColumn<int>("sourceCount");
        // NULL and unreadable text both end in an empty list, and neither stops the rest of the
        // message from being read.
        QTest::newRow("NULL") << QVariant() << 0;
        QTest::newRow("not JSON") << QVariant(u"[oops"_s) << 0;
        // The limit of ten applies on this path too: twelve stored sources give ten.
        QTest::newRow("twelve sources") << QVariant(sources(12)) << 10;
        QTest::newRow("unsafe addresses left out")
            << QVariant(sources(2, u"ftp://example.com/x"_s)) << 0;
        // The title is a number and the other members are missing; the result is an empty list,
        // not an exception.
        QTest::newRow("entry of the wrong shape") << QVariant(u"[{\"title\":1}]"_s) << 0;
    }
    void messageFromMap()
    {
        QFETCH(QVariant, searchSources);
        QFETCH(int, sourceCount);
        DatabaseRow row = messageRow();
        row[u"search_sources"_s] = searchSources;
        // Attachments and knowledge sources are valid in each case, so the checks below show that
        // a damaged search_sources leaves them untouched.
        row[u"attachments"_s] = j("[{'name':'a.png','fileName':'x.png','mimeType':'image/"
                                  "png','size':10,'estimatedTokens':5}]");
        row[u"knowledge_sources"_s] = j(
            "[{'documentId':2,'name':'Doc','chunk':1,'text':'t','label':'N1'}]");
        const ChatMessage message = ChatMessage::fromMap(row);
        QCOMPARE(message.id, 11);
        QCOMPARE(message.role, u"assistant"_s);
        QCOMPARE(message.content, u"Hello"_s);
        QCOMPARE(message.providerName, u"OpenAI"_s);
        // The preset id column is NULL in the row and stays absent, though the provider's name is
        // known.
        QVERIFY(!message.providerPresetId);
        QCOMPARE(message.modelId, u"gpt"_s);
        QCOMPARE(message.firstTokenMs, 120);
        QCOMPARE(message.totalMs, 900);
        // An unknown token count is absent, which keeps it distinct from a count of 0.
        QVERIFY(!message.inputTokens);
        QCOMPARE(message.outputTokens, 33);
        QCOMPARE(message.searchSources.size(), sourceCount);
        QCOMPARE(message.attachments.size(), 1);
        QCOMPARE(message.attachments[0].fileName, u"x.png"_s);
        QCOMPARE(message.knowledgeSources.size(), 1);
        QCOMPARE(message.knowledgeSources[0].label(), u"N1"_s);
    }

    void messageListsNullAreEmpty()
    {
        const ChatMessage message = ChatMessage::fromMap(messageRow());
        QVERIFY(message.searchSources.isEmpty());
        QVERIFY(message.attachments.isEmpty());
        QVERIFY(message.knowledgeSources.isEmpty());
    }

    void titleContent_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("title");
        QTest::newRow("content wins") << u"Hi"_s << QStringList{u"a.png"_s} << u"Hi"_s;
        // Content is tested for being empty, not blank: a single space is returned as it is and
        // the attachment names are not used.
        QTest::newRow("blank content is content") << u" "_s << QStringList{u"a.png"_s} << u" "_s;
        // With no content, the names are joined with a comma and a blank, in the order of the
        // attachments.
        QTest::newRow("attachment names")
            << QString() << QStringList{u"a.png"_s, u"b.pdf"_s} << u"a.png, b.pdf"_s;
        QTest::newRow("nothing") << QString() << QStringList{} << QString();
    }
    void titleContent()
    {
        QFETCH(QString, content);
        QFETCH(QStringList, names);
        QFETCH(QString, title);
        ChatMessage message;
        message.content = content;
        // Each attachment uses the same text for its first two members; the type and the two
        // numbers are fillers that do not show in the title.
        for (const QString &name : names)
            message.attachments.append({name, name, u"image/png"_s, 1, 1});
        QCOMPARE(message.titleContent(), title);
    }

    void selectionToJson()
    {
        // The outer parentheses are needed because the preprocessor would otherwise split the
        // macro's arguments at the comma inside the braces.
        QCOMPARE((ChatSelection{3, u"gpt-4.1-mini"_s}.toJson()),
                 j("{'providerId':3,'model':'gpt-4.1-mini'}"));
        // A negative id is written as it is, and the quote inside a"b is escaped, so the text
        // stays valid JSON.
        QCOMPARE((ChatSelection{-2, u"a\"b"_s}.toJson()), u"{\"providerId\":-2,\"model\":\"a\\\"b\"}"_s);
    }

    // tryParse is total: every malformed input gives absent.
    void selectionTryParse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("present");
        QTest::addColumn<qint64>("providerId");
        QTest::addColumn<QString>("model");
        QTest::newRow("plain") << j("{'providerId':3,'model':'m'}") << true << qint64(3) << u"m"_s;
        QTest::newRow("members reversed")
            << j("{'model':'m','providerId':3}") << true << qint64(3) << u"m"_s;
        // Blanks around a model name are kept, not trimmed. They matter only when nothing else is
        // left: the blank model further down is refused.
        QTest::newRow("blanks kept")
            << j("{'providerId':3,'model':'  gpt  '}") << true << qint64(3) << u"  gpt  "_s;
        // A null QString becomes an absent argument in the test, so this row covers a setting that
        // was not stored.
        QTest::newRow("null text") << QString() << false << qint64(0) << QString();
        QTest::newRow("not JSON") << u"{"_s << false << qint64(0) << QString();
        QTest::newRow("array") << u"[3,\"m\"]"_s << false << qint64(0) << QString();
        QTest::newRow("blank model")
            << j("{'providerId':3,'model':' '}") << false << qint64(0) << QString();
        QTest::newRow("id as text") << j("{'providerId':'3','model':'m'}") << false << qint64(0)
                                    << QString();
        // 3.5 is refused and not cut down to 3.
        QTest::newRow("id as float")
            << j("{'providerId':3.5,'model':'m'}") << false << qint64(0) << QString();
        // 18446744073709551615 is 2^64-1, beyond the largest qint64, 9223372036854775807. It is
        // refused rather than wrapped or clamped.
        QTest::newRow("id too big") << j("{'providerId':18446744073709551615,'model':'m'}") << false
                                    << qint64(0) << QString();
        QTest::newRow("model number")
            << j("{'providerId':3,'model':4}") << false << qint64(0) << QString();
        QTest::newRow("no model") << j("{'providerId':3}") << false << qint64(0) << QString();
        // A valid object followed by more text is refused as a whole; parsing does not stop at the
        // closing brace.
        QTest::newRow("trailing garbage")
            << j("{'providerId':3,'model':'m'} x") << false << qint64(0) << QString();
    }
    void selectionTryParse()
    {
        QFETCH(QString, text);
        QFETCH(bool, present);
        QFETCH(qint64, providerId);
        QFETCH(QString, model);
        const std::optional<ChatSelection> selection = ChatSelection::tryParse(
            text.isNull() ? std::nullopt : std::optional(text));
        QCOMPARE(selection.has_value(), present);
        // Absent rows carry 0 and an empty model only to fill the columns, so those are not
        // compared.
        if (present) {
            QCOMPARE(selection->providerId, providerId);
            QCOMPARE(selection->model, model);
        }
    }

    // Written in the order baseUrl, protocol, models, fetchedAt and read back.
    void modelListRoundTrip()
    {
        // The time ends in 123 milliseconds, so the comparison below would fail if it were stored
        // in whole seconds.
        CachedModelList list{u"https://api.x.com/v1"_s,
                             ApiProtocol::anthropic,
                             {u"a"_s, u"b"_s},
                             QDateTime::fromMSecsSinceEpoch(1700000000123)};
        const QString json = list.toJson();
        const QString expected = j(
            "{'baseUrl':'https://api.x.com/"
            "v1','protocol':'anthropic_messages','models':['a','b'],'fetchedAt':1700000000123}");
        QCOMPARE(json, expected);
        const std::optional<CachedModelList> back = CachedModelList::tryParse(json);
        QVERIFY(back);
        // Reading and writing once more has to give the same text, which covers the fields that
        // are not compared one by one.
        QCOMPARE(back->toJson(), json);
        // The stored number has no time zone; after reading, the time is expressed in local time.
        QCOMPARE(back->fetchedAt.timeSpec(), Qt::LocalTime);

        // A list matches by address and protocol. The config's model "m" is not among "a" and "b",
        // and the list still matches.
        ProviderConfig config{1, u"X"_s, u"https://api.x.com/v1"_s, u"m"_s, ApiProtocol::anthropic, {}};
        QVERIFY(back->matches(config));
        config.protocol = ApiProtocol::openAi;
        QVERIFY(!back->matches(config));
        // The protocol is put back first, so the slash in the next line is the only difference
        // left.
        config.protocol = ApiProtocol::anthropic;
        // Addresses are compared as text, so a trailing slash makes the cached list count as that
        // of another provider.
        config.baseUrl = u"https://api.x.com/v1/"_s;
        QVERIFY(!back->matches(config));
    }

    void modelListTryParseAbsent_data()
    {
        QTest::addColumn<QString>("text");
        // The object is left open after a valid address and protocol; each row adds its models and
        // time, one of them bad or missing.
        const QString head = j("{'baseUrl':'u','protocol':'openai_chat',");
        QTest::newRow("null") << QString();
        QTest::newRow("not JSON") << u"nope"_s;
        QTest::newRow("array") << u"[]"_s;
        // A list without models counts as no list at all.
        QTest::newRow("empty models") << head + j("'models':[],'fetchedAt':1}");
        // One entry that is no text drops the whole list; the good "a" before it is not kept.
        QTest::newRow("number in models") << head + j("'models':['a',1],'fetchedAt':1}");
        QTest::newRow("models not array") << head + j("'models':'a','fetchedAt':1}");
        QTest::newRow("fetchedAt float") << head + j("'models':['a'],'fetchedAt':1.5}");
        QTest::newRow("fetchedAt text") << head + j("'models':['a'],'fetchedAt':'1'}");
        // This is one millisecond above the limit of 8640000000000000 held in maxMillis.
        QTest::newRow("fetchedAt out of range")
            << head + j("'models':['a'],'fetchedAt':8640000000000001}");
        QTest::newRow("no fetchedAt") << head + j("'models':['a']}");
        QTest::newRow("unknown protocol")
            << j("{'baseUrl':'u','protocol':'openai','models':['a'],'fetchedAt':1}");
        QTest::newRow("baseUrl number")
            << j("{'baseUrl':1,'protocol':'openai_chat','models':['a'],'fetchedAt':1}");
    }
    void modelListTryParseAbsent()
    {
        QFETCH(QString, text);
        QVERIFY(!CachedModelList::tryParse(text.isNull() ? std::nullopt : std::optional(text)));
    }

    void modelListDateRangeEdge()
    {
        // The limit itself is still accepted, here at its negative end, so the range is -maxMillis
        // to maxMillis with the lower end included.
        const auto list = CachedModelList::tryParse(
            j("{'baseUrl':'u','protocol':'openai_chat','models':['a'],'fetchedAt':-8640000000000000}"));
        QVERIFY(list);
        QCOMPARE(list->fetchedAt.toMSecsSinceEpoch(), -CachedModelList::maxMillis);
    }

    // The JSON form keeps its member order and always writes textProviderId.
    void voiceRoundTrip_data()
    {
        QTest::addColumn<QString>("json");
        // An unbound voice provider writes textProviderId as null. The search provider differs:
        // there the member is left out.
        QTest::newRow("unbound") << j(
            "{'id':'1700000000000000','name':'Mimo','protocol':'mimo','baseUrl':'https://m/"
            "v1','asrModel':'a','ttsModel':'t','voice':'v','textProviderId':null}");
        // Models and voice may be empty texts, as long as the members are present.
        QTest::newRow("bound") << j("{'id':'1','name':'DS','protocol':'deepseek','baseUrl':'https://d/"
                                    "v1','asrModel':'','ttsModel':'','voice':'','textProviderId':12}");
    }
    void voiceRoundTrip()
    {
        QFETCH(QString, json);
        const VoiceProviderConfig config = VoiceProviderConfig::fromJson(jsonParse(json));
        QCOMPARE(jsonDump(config.toJson()), json);
    }

    void voiceFromJsonMembers()
    {
        // The members come in reverse and textProviderId is missing. The output has the fixed
        // order and an explicit null, so reading and writing once brings such an object into the
        // full form.
        const VoiceProviderConfig config = VoiceProviderConfig::fromJson(
            jsonParse(j("{'voice':'v','ttsModel':'t','asrModel':'a','baseUrl':'b','protocol':'openAi','"
                        "name':'n','id':'i'}")));
        QCOMPARE(config.protocol, VoiceProtocol::openAi);
        QVERIFY(!config.textProviderId);
        QCOMPARE(jsonDump(config.toJson()),
                 j("{'id':'i','name':'n','protocol':'openAi','baseUrl':'b','asrModel':'a','ttsModel':'t'"
                   ",'voice':'v','textProviderId':null}"));
    }

    void voiceFromJsonRejects_data()
    {
        QTest::addColumn<QString>("json");
        // The closing members shared by most rows. They are valid, so what is refused is in the
        // part put before or after them.
        const QString tail = j("'baseUrl':'b','asrModel':'a','ttsModel':'t','voice':'v'");
        // The stored name is "openAi"; the all-lower-case form is unknown here.
        QTest::newRow("unknown protocol")
            << j("{'id':'i','name':'n','protocol':'openai',") + tail + u"}"_s;
        // Voice is required even though it may be empty, while a missing textProviderId is
        // allowed.
        QTest::newRow("missing voice")
            << j("{'id':'i','name':'n','protocol':'mimo','baseUrl':'b','asrModel':'a','ttsModel':'t'}");
        QTest::newRow("id number") << j("{'id':1,'name':'n','protocol':'mimo',") + tail + u"}"_s;
        // A provider id has to be a number or null; the text '3' is not converted.
        QTest::newRow("provider id text")
            << j("{'id':'i','name':'n','protocol':'mimo',") + tail + j(",'textProviderId':'3'}");
        QTest::newRow("not an object") << u"[]"_s;
    }
    void voiceFromJsonRejects()
    {
        QFETCH(QString, json);
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)VoiceProviderConfig::fromJson(jsonParse(json)));
    }

    void promptProjectFromMap()
    {
        // The prompt row has no id of its own; provider id and model are read along with the text.
        const ModelPrompt prompt = ModelPrompt::fromMap(
            {{u"provider_id"_s, qint64(2)}, {u"model"_s, u"m"_s}, {u"prompt"_s, u"Be brief"_s}});
        QCOMPARE(prompt.providerId, 2);
        QCOMPARE(prompt.prompt, u"Be brief"_s);
        // Empty instructions are accepted, since the column is present and holds text.
        const ChatProject project = ChatProject::fromMap({{u"id"_s, qint64(5)},
                                                          {u"name"_s, u"P"_s},
                                                          {u"instructions"_s, u""_s},
                                                          {u"memory"_s, u"likes tea"_s}});
        QCOMPARE(project.id, 5);
        QCOMPARE(project.memory, u"likes tea"_s);
        // With only the id, the text columns are missing, and a missing column throws instead of
        // giving an empty text.
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)ChatProject::fromMap({{u"id"_s, qint64(5)}}));
    }

    void presetIcon()
    {
        // The icon path is built from the first member alone: "moonshot" gives
        // assets/provider_icons/moonshot.svg, and the other values do not enter into it.
        const ProviderPreset preset{u"moonshot"_s, u"i18n.moonshot"_s, u"https://x"_s, u"m"_s,
                                    ApiProtocol::openAi};
        QCOMPARE(preset.iconAsset(), u"assets/provider_icons/moonshot.svg"_s);
    }

    // The keychain failure shows the localised text.
    void keychainMessage()
    {
        QCOMPARE(KeychainAccessException().message(), u"Cannot access the system keychain"_s);
        // The loaded language is shared by the whole process. A new exception is made after the
        // switch, and its text has to come from the Chinese table.
        I18n::load(AppLanguage::zh);
        QCOMPARE(KeychainAccessException().message(), T(u"i18n.cannot_access_the_macos_keychain"_s));
        // The comparison above would also hold if the switch had no effect, because both sides
        // would then be English. This check rules that out.
        QVERIFY(KeychainAccessException().message() != u"Cannot access the system keychain"_s);
        // English is loaded again so that the expected texts of the other tests do not depend on
        // the order in which they run.
        I18n::load(AppLanguage::en);
    }
};

TALVANE_TEST_GUILESS_MAIN(SharedRecordsTest)
#include "shared_records_test.moc"
