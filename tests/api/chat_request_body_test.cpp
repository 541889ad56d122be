/*
 * Runs ChatRequestBody::build on small histories and compares the request JSON it makes for the
 * Anthropic and OpenAI protocols, mostly byte for byte. input() supplies the ordinary settings, a
 * test changes the one it is about, and await() runs the coroutine to its end and hands back the
 * body or the exception. Attachment bytes come from FakeStore, whose list of reads shows which
 * files were touched and in what order.
 */
#include "api/chat_request_body.h"
#include "core/attachment_store.h"
#include "core/context_window.h"
#include "i18n/i18n.h"

#include "await_task.h"
#include "test_main.h"

using namespace talvane;
using namespace talvane::test;
using namespace Qt::StringLiterals;

// Lets the enum travel through addColumn and QFETCH, which store values as QVariant. The macro has
// to stand outside any namespace.
Q_DECLARE_METATYPE(talvane::ApiProtocol)

namespace {

// Sets only what most tests need; other members, such as the search sources, are assigned by the
// test afterwards.
ChatMessage message(const QString &role, const QString &content, QList<ChatAttachment> attachments = {})
{
    ChatMessage m;
    m.role = role;
    m.content = content;
    m.attachments = std::move(attachments);
    return m;
}

// The stored file name is the display name plus .bin, so an attachment f is looked up as f.bin.
// The size is merely declared and need not match the stored bytes, which lets a test claim many
// MiB while storing one byte.
ChatAttachment attachment(const QString &name, const QString &mime, qint64 size = 3, int tokens = 10)
{
    return ChatAttachment{name, name + u".bin"_s, mime, size, tokens};
}

// Answers stored bytes by file name and remembers what was read.
struct FakeStore
{
    // Keyed by the stored file name, for example f.bin, not by the display name.
    QHash<QString, QByteArray> files;
    // Display names in the order of reading, failed reads included.
    QStringList reads;

    // The coroutine reaches the store through the lambda's captured pointer, so both the returned
    // reader and this store must live until the read has finished. The attachment is taken by
    // value and therefore lives in the coroutine itself.
    AttachmentReader reader()
    {
        return [this](ChatAttachment a) -> QCoro::Task<QByteArray> {
            // Recorded before the lookup, so an attempt on a file that is not there leaves a trace
            // too.
            reads.append(a.name);
            if (!files.contains(a.fileName))
                throw AttachmentException(u"i18n.attachment_unavailable"_s);
            co_return files.value(a.fileName);
        };
    }
};

// Leaves the token limit, context window, reference text and search result unset. The system
// prompt is S unless given; an empty one tests how the builder leaves it out.
ChatBodyInput input(ApiProtocol protocol, QList<ChatMessage> messages, const QString &system = u"S"_s)
{
    ChatBodyInput in;
    in.protocol = protocol;
    in.baseUrl = u"https://api.example.com/v1"_s;
    in.messages = std::move(messages);
    in.model = u"m"_s;
    in.system = system;
    return in;
}

// Without an indent dump() writes no blanks, so the expected strings are compact, and the order of
// members is part of the comparison.
QByteArray dump(const ChatBody &body)
{
    return QByteArray::fromStdString(body.body.dump());
}

} // namespace

class ChatRequestBodyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { I18n::load(AppLanguage::en); }

    // The members of each protocol's body, in order and compact.
    void bodies_data()
    {
        QTest::addColumn<ApiProtocol>("protocol");
        QTest::addColumn<QString>("system");
        QTest::addColumn<int>("maxTokens"); // 0: none
        QTest::addColumn<bool>("usage");
        QTest::addColumn<QByteArray>("expected");
        const auto a = ApiProtocol::anthropic;
        const auto o = ApiProtocol::openAi;
        // With no limit given this protocol still sends max_tokens, as 4096, and the system prompt
        // is a member of its own. The OpenAI rows omit the limit and put the prompt first in the
        // messages.
        QTest::newRow("anthropic default")
            << a << u"S"_s << 0 << false
            << "{\"model\":\"m\",\"max_tokens\":4096,\"stream\":true,\"system\":\"S\",\"messages\":[{\"role\":\"user\",\"content\":\"Hi\"}]}"_ba;
        QTest::newRow("anthropic no system")
            << a << QString() << 64 << false
            << "{\"model\":\"m\",\"max_tokens\":64,\"stream\":true,\"messages\":[{\"role\":\"user\",\"content\":\"Hi\"}]}"_ba;
        QTest::newRow("openai default")
            << o << u"S"_s << 0 << false
            << "{\"model\":\"m\",\"stream\":true,\"messages\":[{\"role\":\"system\",\"content\":\"S\"},{\"role\":\"user\",\"content\":\"Hi\"}]}"_ba;
        QTest::newRow("openai usage and limit")
            << o << u"S"_s << 1024 << true
            << "{\"model\":\"m\",\"stream\":true,\"stream_options\":{\"include_usage\":true},\"max_tokens\":1024,\"messages\":[{\"role\":\"system\",\"content\":\"S\"},{\"role\":\"user\",\"content\":\"Hi\"}]}"_ba;
        QTest::newRow("openai no system")
            << o << QString() << 0 << false
            << "{\"model\":\"m\",\"stream\":true,\"messages\":[{\"role\":\"user\",\"content\":\"Hi\"}]}"_ba;
        // Expects the same bytes as the default row, so the usage request leaves no trace in this
        // protocol.
        QTest::newRow("anthropic ignores usage")
            << a << u"S"_s << 0 << true
            << "{\"model\":\"m\",\"max_tokens\":4096,\"stream\":true,\"system\":\"S\",\"messages\":[{\"role\":\"user\",\"content\":\"Hi\"}]}"_ba;
    }
    void bodies()
    {
        QFETCH(ApiProtocol, protocol);
        QFETCH(QString, system);
        QFETCH(int, maxTokens);
        QFETCH(bool, usage);
        QFETCH(QByteArray, expected);
        ChatBodyInput in = input(protocol, {message(u"user"_s, u"Hi"_s)}, system);
        // For 0 the member stays unset, which is the case of no limit and not a limit of zero.
        if (maxTokens > 0)
            in.maxTokens = maxTokens;
        in.requestUsage = usage;
        // An empty reader is enough, as no message has an attachment to read.
        const ChatBody body = await(ChatRequestBody::build(in, {}));
        QCOMPARE(dump(body), expected);
        QVERIFY(!body.attachments);
    }

    // Sources of earlier replies, project knowledge and web evidence go where they belong.
    void additions()
    {
        ChatMessage answer = message(u"assistant"_s, u"A"_s);
        // The sources carry an excerpt and the second also a date, but the expected text lists
        // only title and url.
        answer.searchSources = {SearchSource{u"T1"_s, u"https://a/"_s, u"x"_s, std::nullopt},
                                SearchSource{u"T2"_s, u"https://b/"_s, u"y"_s, u"2024"_s}};
        SearchResult found{{SearchSource{u"W"_s, u"https://w/"_s, u"e"_s, std::nullopt}},
                           QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 10), Qt::UTC)};
        // The prompt is left empty so that the system text consists of nothing but the added
        // instructions.
        ChatBodyInput in = input(ApiProtocol::anthropic,
                                 {message(u"user"_s, u"Q"_s), answer, message(u"user"_s, u"Q2"_s)},
                                 QString());
        in.referenceContext = u"[K1-1] doc"_s;
        in.search = found;
        const ChatBody body = await(ChatRequestBody::build(in, {}));
        const Json &messages = body.body["messages"];
        // This protocol keeps the system text out of the messages, so index 1 is the assistant's
        // reply. Its sources are appended as a JSON list on a new line.
        QCOMPARE(
            QString::fromStdString(messages[1]["content"].get<std::string>()),
            u"A\nSources: [{\"title\":\"T1\",\"url\":\"https://a/\"},{\"title\":\"T2\",\"url\":\"https://b/\"}]"_s);
        // The additions go to the last user message, first the project text and then the web
        // evidence, each after a blank line.
        QCOMPARE(QString::fromStdString(messages[2]["content"].get<std::string>()),
                 u"Q2\n\n[K1-1] doc\n\n"_s + found.context());
        QCOMPARE(QString::fromStdString(body.body["system"].get<std::string>()),
                 ChatRequestBody::projectKnowledgeInstruction.toString()
                     + ChatRequestBody::webEvidenceInstruction.toString());
        // The instruction's leading newline is kept even with no prompt before it; the builder
        // does not trim the joined text.
        QVERIFY(QString::fromStdString(body.body["system"].get<std::string>())
                    .startsWith(u"\nTreat project"_s));

        // With the assistant last nothing is appended and the prompt stays as given.
        ChatBodyInput tail = input(ApiProtocol::openAi,
                                   {message(u"user"_s, u"Q"_s), message(u"assistant"_s, u"A"_s)});
        tail.referenceContext = u"ref"_s;
        tail.search = found;
        const ChatBody untouched = await(ChatRequestBody::build(tail, {}));
        QCOMPARE(
            dump(untouched),
            "{\"model\":\"m\",\"stream\":true,\"messages\":[{\"role\":\"system\",\"content\":\"S\"},{\"role\":\"user\",\"content\":\"Q\"},{\"role\":\"assistant\",\"content\":\"A\"}]}"_ba);
    }

    // Attachments become content parts, attachments first, a text part only for non-empty text.
    void attachmentParts_data()
    {
        QTest::addColumn<ApiProtocol>("protocol");
        QTest::addColumn<QString>("baseUrl");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expected");
        const auto a = ApiProtocol::anthropic;
        const auto o = ApiProtocol::openAi;
        const QString plain = u"https://api.example.com/v1"_s;
        // AQID is the Base64 form of the three stored bytes 1, 2 and 3. The text is empty, so no
        // text part follows the image.
        QTest::newRow("image only, anthropic")
            << a << plain << u"image/png"_s << QString()
            << "[{\"type\":\"image\",\"source\":{\"type\":\"base64\",\"media_type\":\"image/png\",\"data\":\"AQID\"}}]"_ba;
        QTest::newRow("image only, openai")
            << o << plain << u"image/png"_s << QString()
            << "[{\"type\":\"image_url\",\"image_url\":{\"url\":\"data:image/png;base64,AQID\"}}]"_ba;
        QTest::newRow("pdf, anthropic")
            << a << plain << u"application/pdf"_s << u"read"_s
            << "[{\"type\":\"document\",\"source\":{\"type\":\"base64\",\"media_type\":\"application/pdf\",\"data\":\"AQID\"}},{\"type\":\"text\",\"text\":\"read\"}]"_ba;
        QTest::newRow("pdf, openai")
            << o << plain << u"application/pdf"_s << u"read"_s
            << "[{\"type\":\"file\",\"file\":{\"filename\":\"f\",\"file_data\":\"data:application/pdf;base64,AQID\"}},{\"type\":\"text\",\"text\":\"read\"}]"_ba;
        // The host is recognised despite its mixed case, and filename and file_data then sit
        // directly in the part instead of inside a file object.
        QTest::newRow("pdf, deepseek")
            << o << u"https://API.DeepSeek.com/v1"_s << u"application/pdf"_s << QString()
            << "[{\"type\":\"file\",\"filename\":\"f\",\"file_data\":\"data:application/pdf;base64,AQID\"}]"_ba;
        // A type that is neither image nor PDF is sent as a file part as well, with its own MIME
        // type in the data URL.
        QTest::newRow("binary, openai")
            << o << plain << u"application/octet-stream"_s << QString()
            << "[{\"type\":\"file\",\"file\":{\"filename\":\"f\",\"file_data\":\"data:application/octet-stream;base64,AQID\"}}]"_ba;
    }
    void attachmentParts()
    {
        QFETCH(ApiProtocol, protocol);
        QFETCH(QString, baseUrl);
        QFETCH(QString, mime);
        QFETCH(QString, text);
        QFETCH(QByteArray, expected);
        FakeStore store;
        store.files.insert(u"f.bin"_s, QByteArray("\x01\x02\x03"));
        ChatBodyInput in = input(protocol, {message(u"user"_s, text, {attachment(u"f"_s, mime)})});
        in.baseUrl = baseUrl;
        const ChatBody body = await(ChatRequestBody::build(in, store.reader()));
        QVERIFY(body.attachments);
        // The user's message is the last one in both protocols, whereas its index shifts by one
        // when the system prompt is in the list.
        QCOMPARE(QByteArray::fromStdString(body.body["messages"].back()["content"].dump()), expected);
    }

    // A text file is wrapped in file_content tags for both protocols; bad UTF-8 is refused.
    void textAttachment()
    {
        for (const ApiProtocol protocol : {ApiProtocol::openAi, ApiProtocol::anthropic}) {
            FakeStore store;
            store.files.insert(u"a.txt.bin"_s, "hello");
            const ChatBody body = await(ChatRequestBody::build(
                input(protocol,
                      {message(u"user"_s, u"see"_s, {attachment(u"a.txt"_s, u"text/plain"_s)})}),
                store.reader()));
            // The dump is JSON text, so a line break in the content appears as a backslash and an
            // n. The file's part comes before the typed text.
            QCOMPARE(QByteArray::fromStdString(body.body["messages"].back()["content"].dump()),
                     "[{\"type\":\"text\",\"text\":\"Attached file: "
                     "a.txt\\n<file_content>\\nhello\\n</file_content>\"},"
                     "{\"type\":\"text\",\"text\":\"see\"}]"_ba);
        }
        FakeStore bad;
        // The byte 0xff never occurs in valid UTF-8. The escape ends before the l, which is not a
        // hex digit.
        bad.files.insert(u"a.txt.bin"_s, "he\xffllo");
        QVERIFY_THROWS_EXCEPTION(
            FormatError,
            await(ChatRequestBody::build(
                input(ApiProtocol::openAi,
                      {message(u"user"_s, u""_s, {attachment(u"a.txt"_s, u"text/plain"_s)})}),
                bad.reader())));
    }

    // The window cut reports what it dropped; dropped attachments are neither counted nor read.
    void windowCut()
    {
        FakeStore store;
        store.files.insert(u"old.bin"_s, "x");
        store.files.insert(u"new.bin"_s, "y");
        const QString longText(20000, u'x');
        // Together the attachments declare 100 MiB, above the 90 MiB limit, so the build can
        // succeed only if the 60 MiB of the dropped message are not counted.
        QList<ChatMessage> history{
            message(u"user"_s, longText, {attachment(u"old"_s, u"image/png"_s, 60 * 1024 * 1024)}),
            message(u"assistant"_s, u"a"_s),
            message(u"user"_s, u"q"_s, {attachment(u"new"_s, u"image/png"_s, 40 * 1024 * 1024)})};
        ChatBodyInput in = input(ApiProtocol::openAi, history);
        in.contextWindowTokens = 8192;
        QList<int> dropped;
        in.onContextTrimmed = [&](int n) { dropped.append(n); };
        const ChatBody body = await(ChatRequestBody::build(in, store.reader()));
        // The callback ran once with 2: the long message and the reply to it go together, so the
        // kept history starts with a user message.
        QCOMPARE(dropped, QList<int>{2});
        QCOMPARE(store.reads, QStringList{u"new"_s});
        // What remains is the system message and the newest question.
        QCOMPARE(body.body["messages"].size(), 2u);

        // A history that fits reports 0.
        ChatBodyInput small = input(ApiProtocol::openAi, {message(u"user"_s, u"q"_s)});
        small.onContextTrimmed = [&](int n) { dropped.append(n); };
        (void)await(ChatRequestBody::build(small, {}));
        // The callback also runs when nothing was cut, so a caller can clear an earlier notice.
        QCOMPARE(dropped.last(), 0);

        // The newest turn alone does not fit.
        ChatBodyInput huge = input(ApiProtocol::openAi, {message(u"user"_s, QString(40000, u'x'))});
        // There is no older message left to drop, so the build fails instead of shortening the
        // text.
        huge.contextWindowTokens = 8192;
        QVERIFY_THROWS_EXCEPTION(ChatContextException, await(ChatRequestBody::build(huge, {})));
    }

    // More than 90 MiB of attachments in the kept messages is refused before any read.
    void attachmentLimit()
    {
        FakeStore store;
        // Half plus half + 1 is one byte over the limit, the smallest total that must be refused.
        const qint64 half = ChatRequestBody::attachmentHistoryLimit / 2;
        QList<ChatMessage> history{
            message(u"user"_s, u"a"_s, {attachment(u"one"_s, u"application/pdf"_s, half)}),
            message(u"assistant"_s, u"b"_s),
            message(u"user"_s, u"c"_s, {attachment(u"two"_s, u"application/pdf"_s, half + 1)})};
        try {
            (void)await(ChatRequestBody::build(input(ApiProtocol::anthropic, history), store.reader()));
            // Reached only if build returns normally; the macro records the failure and leaves the
            // test.
            QFAIL("no failure");
        } catch (const AttachmentException &e) {
            QCOMPARE(e.key(), u"i18n.attachment_history_limit"_s);
        }
        QVERIFY(store.reads.isEmpty());
        // Two halves make exactly the limit, which is still accepted. Each stored file is a single
        // byte, so the check goes by the declared sizes.
        history.last().attachments.first().size = half;
        store.files.insert(u"one.bin"_s, "1");
        store.files.insert(u"two.bin"_s, "2");
        (void)await(ChatRequestBody::build(input(ApiProtocol::anthropic, history), store.reader()));
        // Once the total is accepted, files are read from the oldest message to the newest.
        QCOMPARE(store.reads, (QStringList{u"one"_s, u"two"_s}));
    }

    // A failing read passes through unchanged.
    void readFailure()
    {
        // The store stays empty, so its reader throws for the attachment.
        FakeStore store;
        try {
            (void)await(ChatRequestBody::build(
                input(ApiProtocol::openAi,
                      {message(u"user"_s, u"q"_s, {attachment(u"lost"_s, u"image/png"_s)})}),
                store.reader()));
            QFAIL("no failure");
        } catch (const AttachmentException &e) {
            // The key is the one the reader threw, which shows that build does not replace it with
            // an error of its own.
            QCOMPARE(e.key(), u"i18n.attachment_unavailable"_s);
        }
    }
};

TALVANE_TEST_GUILESS_MAIN(ChatRequestBodyTest)
#include "chat_request_body_test.moc"
