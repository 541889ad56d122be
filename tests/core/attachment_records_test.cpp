/*
 * Pins the JSON text of attachments, drafts and knowledge sources, and how strictly each is read
 * back. Fixtures pass through `j`, which turns apostrophes into quotes, and most tests decode such
 * a text and then encode the result or inspect its members. Because encoded output is compared as
 * text, member order and spacing in the fixtures are part of what is checked. Malformed input has
 * to end in a FormatError for the whole read, never in a partial list. No test touches a file or a
 * database.
 */
#include "core/chat_attachment.h"
#include "core/chat_draft.h"
#include "core/errors.h"
#include "core/knowledge_document.h"
#include "core/knowledge_source.h"
#include "core/setting_keys.h"

#include "test_main.h"

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

/// JSON fixtures are written with apostrophes for quotes, which keeps them
/// readable without raw strings (moc does not parse raw strings).
QString j(const char *text)
{
    // Every apostrophe is replaced, so a fixture cannot contain one as part of a value. Reading
    // the bytes as UTF-8 lets names outside ASCII come through intact.
    return QString::fromUtf8(text).replace(u'\'', u'"');
}

// Test tables carry plain QString columns, so a null string stands for an absent database value. A
// string that is empty but not null remains a value and is decoded.
std::optional<QString> column(const QString &text)
{
    return text.isNull() ? std::nullopt : std::optional(text);
}

// The members stand in the order the encoder writes them: name, fileName, mimeType, size,
// estimatedTokens. Reordering them would break the round trip, which compares text. The literal is
// split inside a member, and the compiler joins both parts.
const char *const kPng = "{'name':'a.png','fileName':'0f8fad5b-d9cb-469f-a165-70867728950e.png','"
                         "mimeType':'image/png','size':2048,'estimatedTokens':85}";
const char *const kPdf = "{'name':'b.pdf','fileName':'7c9e6679-7425-40de-944b-e07fc1f90ae7.pdf','"
                         "mimeType':'application/pdf','size':9,'estimatedTokens':3}";

} // namespace

class AttachmentRecordsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Encoded lists read back to the same text; members keep their order.
    void attachmentRoundTrip_data()
    {
        QTest::addColumn<QString>("json");
        QTest::newRow("one") << u"["_s + j(kPng) + u"]"_s;
        QTest::newRow("two") << u"["_s + j(kPng) + u","_s + j(kPdf) + u"]"_s;
        // Names outside ASCII must be written as they are rather than as escapes, and a size or
        // estimate of 0 is accepted.
        QTest::newRow("unicode name")
            << j("[{'name':'报告 "
                 "✓.txt','fileName':'x.txt','mimeType':'text/plain','size':0,'estimatedTokens':0}]");
    }
    void attachmentRoundTrip()
    {
        QFETCH(QString, json);
        const QList<ChatAttachment> list = ChatAttachment::decode(json);
        QCOMPARE(ChatAttachment::encode(list), json);
    }

    void attachmentEncodeEmptyIsNull()
    {
        // An empty list encodes to no value rather than to `[]`, while decoding accepts both forms
        // as empty.
        QVERIFY(!ChatAttachment::encode({}));
        QVERIFY(ChatAttachment::decode(std::nullopt).isEmpty());
        QVERIFY(ChatAttachment::decode(u"[]"_s).isEmpty());
    }

    // Decoding never skips an entry: anything malformed fails the whole read.
    void attachmentDecodeRejects_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("not JSON") << u"[{"_s;
        QTest::newRow("empty text") << u""_s;
        // The entry itself is valid; only the enclosing array is missing.
        QTest::newRow("object") << j(kPng);
        QTest::newRow("entry not object") << u"[1]"_s;
        QTest::newRow("missing name")
            << j("[{'fileName':'f','mimeType':'text/plain','size':1,'estimatedTokens':1}]");
        QTest::newRow("size as text")
            << j("[{'name':'n','fileName':'f','mimeType':'text/plain','size':'1','estimatedTokens':1}]");
        // A fractional size is refused rather than rounded or cut to 1.
        QTest::newRow("size as float")
            << j("[{'name':'n','fileName':'f','mimeType':'text/plain','size':1.5,'estimatedTokens':1}]");
        // 4294967296 is 2 to the power of 32, and cutting it to 32 bits would give a
        // harmless-looking 0. The value therefore has to be checked against the range before it is
        // narrowed.
        QTest::newRow("tokens beyond int") << j("[{'name':'n','fileName':'f','mimeType':'text/"
                                                "plain','size':1,'estimatedTokens':4294967296}]");
        QTest::newRow("null mime type")
            << j("[{'name':'n','fileName':'f','mimeType':null,'size':1,'estimatedTokens':1}]");
        // The first entry is valid and the second lacks its members; returning a list of one would
        // hide the loss, so the read throws.
        QTest::newRow("good then bad") << u"["_s + j(kPng) + u",{}]"_s;
    }
    void attachmentDecodeRejects()
    {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)ChatAttachment::decode(text));
    }

    void attachmentKinds_data()
    {
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<bool>("pdf");
        QTest::addColumn<bool>("generic");
        QTest::newRow("jpeg") << u"image/jpeg"_s << false << false;
        QTest::newRow("webp") << u"image/webp"_s << false << false;
        QTest::newRow("pdf") << u"application/pdf"_s << true << false;
        QTest::newRow("text") << u"text/plain"_s << false << false;
        QTest::newRow("octet stream") << u"application/octet-stream"_s << false << true;
    }
    void attachmentKinds()
    {
        QFETCH(QString, mimeType);
        QFETCH(bool, pdf);
        QFETCH(bool, generic);
        // The fields are filled by position: name, fileName, mimeType, size, estimatedTokens. Only
        // the type matters to both predicates, and of the types listed only the octet stream
        // counts as generic; plain text is neither.
        const ChatAttachment attachment{u"n"_s, u"f"_s, mimeType, 1, 1};
        QCOMPARE(attachment.isPdf(), pdf);
        QCOMPARE(attachment.isGenericFile(), generic);
    }

    void draftEncode()
    {
        // Unlike an empty attachment list, an empty draft still encodes to an object, with both
        // members present.
        QCOMPARE(ChatDraft().encode(), j("{'text':'','attachments':[]}"));
        // The spaces around the text must survive, since neither encoding nor decoding trims it.
        const ChatDraft draft{u" hi "_s, ChatAttachment::decode(u"["_s + j(kPdf) + u"]"_s)};
        const QString json = draft.encode();
        QCOMPARE(json, j("{'text':' hi ','attachments':[") + j(kPdf) + u"]}"_s);
        const ChatDraft back = ChatDraft::decode(json);
        QCOMPARE(back.text, u" hi "_s);
        QCOMPARE(back.encode(), json);
    }

    void draftDecode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("empty");
        // The null string becomes an absent value through `column`, and that reads as a valid,
        // empty draft.
        QTest::newRow("null") << QString() << true << true;
        QTest::newRow("empty draft") << j("{'text':'','attachments':[]}") << true << true;
        // Decoding finds members by name, so their order is free, although encode always writes
        // text first.
        QTest::newRow("members reversed") << j("{'attachments':[],'text':'x'}") << true << false;
        QTest::newRow("whitespace is not empty") << j("{'text':' ','attachments':[]}") << true << false;
        QTest::newRow("attachment only")
            << j("{'text':'','attachments':[") + j(kPng) + u"]}"_s << true << false;
        QTest::newRow("not JSON") << u"draft"_s << false << false;
        QTest::newRow("array") << u"[]"_s << false << false;
        QTest::newRow("missing attachments") << j("{'text':'x'}") << false << false;
        // Null does not stand in for an empty array: the member must be there and must be a list.
        QTest::newRow("null attachments") << j("{'text':'x','attachments':null}") << false << false;
        QTest::newRow("missing text") << j("{'attachments':[]}") << false << false;
        QTest::newRow("text number") << j("{'text':1,'attachments':[]}") << false << false;
        QTest::newRow("bad attachment") << j("{'text':'','attachments':[{}]}") << false << false;
    }
    void draftDecode()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(bool, empty);
        // Invalid rows end here, so their `empty` column is never looked at.
        if (!valid) {
            QVERIFY_THROWS_EXCEPTION(FormatError, (void)ChatDraft::decode(column(text)));
            return;
        }
        QCOMPARE(ChatDraft::decode(column(text)).isEmpty(), empty);
    }

    void draftKey_data()
    {
        QTest::addColumn<qint64>("projectId");
        QTest::addColumn<qint64>("topicId");
        QTest::addColumn<QString>("key");
        // -1 stands for "not given".
        QTest::newRow("nothing") << qint64(-1) << qint64(-1) << u"chat_draft:new:0"_s;
        QTest::newRow("project") << qint64(3) << qint64(-1) << u"chat_draft:new:3"_s;
        QTest::newRow("topic") << qint64(-1) << qint64(7) << u"chat_draft:topic:7"_s;
        // With project 3 and topic 7 both given, the key names only the topic; the project has no
        // part in it.
        QTest::newRow("topic wins over project") << qint64(3) << qint64(7) << u"chat_draft:topic:7"_s;
    }
    void draftKey()
    {
        QFETCH(qint64, projectId);
        QFETCH(qint64, topicId);
        QFETCH(QString, key);
        ChatDraftOwner owner;
        // Fields stay unset for -1, so the key is built from missing values and not from a
        // negative id. A missing project then appears as 0 in `chat_draft:new:0`.
        if (projectId >= 0)
            owner.projectId = projectId;
        if (topicId >= 0)
            owner.topicId = topicId;
        QCOMPARE(chatDraftKey(owner), key);
        if (projectId < 0 && topicId < 0)
            QCOMPARE(chatDraftKey(), key);
    }

    // The label is stored or derived; only a stored one is written.
    void knowledgeLabel_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("label");
        // A derived label is K, the document id, a dash and the chunk number counted from one:
        // document 5 with chunk 0 gives `K5-1`, document 12 with chunk 2 gives `K12-3`.
        QTest::newRow("derived, first chunk")
            << j("{'documentId':5,'name':'Notes','chunk':0,'text':'t'}") << u"K5-1"_s;
        QTest::newRow("derived, third chunk")
            << j("{'documentId':12,'name':'Notes','chunk':2,'text':'t'}") << u"K12-3"_s;
        QTest::newRow("stored") << j("{'documentId':5,'name':'Notes','chunk':0,'text':'t','label':'S1'}")
                                << u"S1"_s;
    }
    void knowledgeLabel()
    {
        QFETCH(QString, json);
        QFETCH(QString, label);
        const QList<KnowledgeSource> sources = KnowledgeSource::decode(u"["_s + json + u"]"_s);
        QCOMPARE(sources.size(), 1);
        QCOMPARE(sources[0].label(), label);
        // In the derived rows the input has no label member, so equal text proves the computed
        // label does not slip into the output.
        QCOMPARE(jsonDump(sources[0].toJson()), json);
        QCOMPARE(KnowledgeSource::encode(sources), u"["_s + json + u"]"_s);
    }

    void knowledgeNullLabelReadsAbsent()
    {
        // An explicit null is the one value other than text that the label may have, and writing
        // drops the member. The input lists its members in reverse, and they come back in the
        // usual order.
        const auto sources = KnowledgeSource::decode(
            j("[{'label':null,'text':'t','chunk':1,'name':'n','documentId':2}]"));
        QVERIFY(!sources[0].storedLabel);
        QCOMPARE(jsonDump(sources[0].toJson()), j("{'documentId':2,'name':'n','chunk':1,'text':'t'}"));
    }

    void knowledgeEmpty()
    {
        QVERIFY(!KnowledgeSource::encode({}));
        QVERIFY(KnowledgeSource::decode(std::nullopt).isEmpty());
    }

    void knowledgeDecodeRejects_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("not JSON") << u"x"_s;
        QTest::newRow("object") << j("{'documentId':1,'name':'n','chunk':0,'text':'t'}");
        QTest::newRow("document id text") << j("[{'documentId':'1','name':'n','chunk':0,'text':'t'}]");
        QTest::newRow("missing text") << j("[{'documentId':1,'name':'n','chunk':0}]");
        // The label may be missing, but when it is present a number is not converted to text.
        QTest::newRow("label number")
            << j("[{'documentId':1,'name':'n','chunk':0,'text':'t','label':3}]");
        QTest::newRow("one wrong entry")
            << j("[{'documentId':1,'name':'n','chunk':0,'text':'t'},{'documentId':1}]");
    }
    void knowledgeDecodeRejects()
    {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)KnowledgeSource::decode(text));
    }

    void knowledgeDocumentFromMap()
    {
        const KnowledgeDocument document = KnowledgeDocument::fromMap(
            {{u"id"_s, qint64(4)}, {u"name"_s, u"Guide"_s}, {u"characters"_s, qint64(1200)}});
        QCOMPARE(document.id, 4);
        QCOMPARE(document.name, u"Guide"_s);
        QCOMPARE(document.characters, 1200);
        // A missing column raises an error instead of reading as 0 characters.
        QVERIFY_THROWS_EXCEPTION(FormatError, (void)KnowledgeDocument::fromMap(
                                                  {{u"id"_s, qint64(4)}, {u"name"_s, u"Guide"_s}}));
    }
};

TALVANE_TEST_GUILESS_MAIN(AttachmentRecordsTest)
#include "attachment_records_test.moc"
