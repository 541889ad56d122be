#include "chat/widgets/chat_message_row.h"
#include "chat/widgets/markdown_stack.h"
#include "core/loading_duration.h"
#include "i18n/i18n.h"

#include "test_main.h"

#include <QImage>
#include <QPainter>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

using Kind = ChatMessageRow::Hit::Kind;

ChatMessage message(const QString &role, const QString &content, qint64 id = 7)
{
    ChatMessage m;
    m.id = id;
    m.role = role;
    m.content = content;
    return m;
}

ChatAttachment attachment(const QString &name)
{
    ChatAttachment a;
    a.name = name;
    a.fileName = u"0b7c.png"_s;
    a.mimeType = u"image/png"_s;
    return a;
}

/// Lays the row out and paints it once, as the list does.
int layOut(ChatMessageRow &row, int width, const ChatMessageRow::Environment &environment)
{
    const int height = row.height(width, environment);
    QImage image(width, std::min(height, 4000), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    row.paint(painter, image.rect(), environment);
    return height;
}

/// Streams `text` into a live row in pieces of `piece` characters, laying it
/// out after each, as the list does while a reply arrives.
void stream(ChatMessageRow &live, const QString &text, qsizetype piece,
            const ChatMessageRow::Environment &environment)
{
    for (qsizetype sent = 0; sent < text.size();) {
        sent = std::min(text.size(), sent + piece);
        live.setContent(text.left(sent));
        layOut(live, 900, environment);
    }
}

} // namespace

Q_DECLARE_METATYPE(ChatMessage)
Q_DECLARE_METATYPE(talvane::SpeechPlaybackState)

class ChatMessageRowTest : public QObject
{
    Q_OBJECT

    QSet<QString> m_expanded;
    ChatMessageRow::Environment m_environment;

private Q_SLOTS:
    void initTestCase()
    {
        I18n::load(AppLanguage::en);
        m_environment.expanded = &m_expanded;
        m_environment.shown = [](ChatInfoField) { return true; };
    }

    // User bubbles sit on the right with their text; replies on the left as Markdown with their
    // information line; attachments alone leave no gap; the live form has a status, no info line.
    void rowsPerKind_data()
    {
        QTest::addColumn<ChatMessage>("message");
        QTest::addColumn<bool>("live");
        QTest::addColumn<bool>("right");
        QTest::addColumn<bool>("markdown");
        QTest::addColumn<bool>("infoLine");
        QTest::addColumn<bool>("copy");
        QTest::newRow("user") << message(u"user"_s, u"Hello there"_s) << false << true << false << true
                              << true;
        QTest::newRow("reply") << message(u"assistant"_s,
                                          u"# Title\n\n| a | b |\n|---|---|\n| 1 | 2 |"_s)
                               << false << false << true << true << true;
        QTest::newRow("other role as reply")
            << message(u"system"_s, u"*note*"_s) << false << false << true << true << true;
        QTest::newRow("empty reply")
            << message(u"assistant"_s, QString()) << false << false << false << true << true;
        ChatMessage tiles = message(u"user"_s, QString());
        tiles.attachments = {attachment(u"photo.png"_s), attachment(u"notes.pdf"_s)};
        QTest::newRow("attachments only") << tiles << false << true << false << true << true;
        QTest::newRow("live") << message(u"assistant"_s, u"Stream**ing**"_s, 0) << true << false << true
                              << false << false;
    }
    void rowsPerKind()
    {
        QFETCH(ChatMessage, message);
        QFETCH(bool, live);
        QFETCH(bool, right);
        QFETCH(bool, markdown);
        QFETCH(bool, infoLine);
        QFETCH(bool, copy);
        ChatMessageRow row(message, live);
        const int width = 900;
        const int height = layOut(row, width, m_environment);
        const QRect bubble = row.bubbleRect();
        QVERIFY(bubble.height() > 0);
        QCOMPARE(bubble.right() == width - ChatMessageRow::listMargin - 1, right);
        QCOMPARE(bubble.left() == ChatMessageRow::listMargin, !right);
        QCOMPARE(row.markdown() != nullptr, markdown);
        QCOMPARE(!row.metaParts().empty(), infoLine);
        QCOMPARE(row.areaOf(Kind::copy).has_value(), copy);
        QCOMPARE(height > bubble.top() + bubble.height() + ChatMessageRow::rowGap, infoLine);
        if (!message.attachments.isEmpty()) {
            // One line of tiles, 112 high for images, and the bubble's padding: no gap for
            // absent text.
            QCOMPARE(bubble.height(), 112 + 11 + 9);
        }
    }

    // The speaker control of a reply can be pressed while nothing is read and to stop its own
    // playback, not while its speech is made nor while another reply is read; a laid-out row
    // follows the read-aloud state without a new layout.
    void speakerFollowsReadAloud_data()
    {
        QTest::addColumn<std::optional<qint64>>("reading");
        QTest::addColumn<SpeechPlaybackState>("state");
        QTest::addColumn<bool>("pressable");
        using S = SpeechPlaybackState;
        const std::optional<qint64> none;
        QTest::newRow("idle") << none << S::idle << true;
        QTest::newRow("made for this") << std::optional<qint64>(7) << S::loading << false;
        QTest::newRow("this plays") << std::optional<qint64>(7) << S::playing << true;
        QTest::newRow("made for another") << std::optional<qint64>(8) << S::loading << false;
        QTest::newRow("another plays") << std::optional<qint64>(8) << S::playing << false;
    }
    void speakerFollowsReadAloud()
    {
        QFETCH(std::optional<qint64>, reading);
        QFETCH(SpeechPlaybackState, state);
        QFETCH(bool, pressable);
        ChatMessageRow::Environment environment = m_environment;
        environment.canSpeak = true;
        ChatMessageRow followed(message(u"assistant"_s, u"Read me"_s), false);
        layOut(followed, 900, environment);
        QVERIFY(followed.areaOf(Kind::speak));
        const QRect speaker = *followed.speakerRect();

        environment.speakingMessageId = reading;
        environment.speechState = state;
        QCOMPARE(followed.updateSpeech(environment), !pressable || state != SpeechPlaybackState::idle);
        ChatMessageRow fresh(message(u"assistant"_s, u"Read me"_s), false);
        layOut(fresh, 900, environment);
        for (const ChatMessageRow *row : {&followed, &fresh}) {
            QCOMPARE(row->areaOf(Kind::speak).has_value(), pressable);
            QCOMPARE(row->metaParts().speechPressable, pressable);
            QCOMPARE(row->speakerRect(), std::optional(speaker));
        }
        QVERIFY(!ChatMessageRow(message(u"user"_s, u"Mine"_s), false).speakerRect());
    }

    // Attachment tiles are 142 wide and flow into lines 8 apart within the bubble; an image tile
    // is 112 high, a file's 82; text follows them after an 8-pixel gap.
    void attachmentTiles_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("wrapped");
        QTest::newRow("one line") << 900 << QString() << false;
        QTest::newRow("one line with text") << 900 << u"See these"_s << false;
        QTest::newRow("narrow") << 300 << QString() << true;
    }
    void attachmentTiles()
    {
        QFETCH(int, width);
        QFETCH(QString, content);
        QFETCH(bool, wrapped);
        ChatMessage withTiles = message(u"user"_s, content);
        ChatAttachment pdf = attachment(u"notes.pdf"_s);
        pdf.mimeType = u"application/pdf"_s;
        withTiles.attachments = {attachment(u"photo.png"_s), pdf};
        ChatMessageRow row(withTiles, false);
        layOut(row, width, m_environment);
        const std::optional<QRect> image = row.areaOf(Kind::attachment, 0);
        const std::optional<QRect> file = row.areaOf(Kind::attachment, 1);
        QVERIFY(image && file);
        QCOMPARE(image->size(), QSize(142, 112));
        QCOMPARE(file->size(), QSize(142, 82));
        QVERIFY(row.bubbleRect().contains(*image) && row.bubbleRect().contains(*file));
        if (wrapped) {
            QCOMPARE(file->left(), image->left());
            QCOMPARE(file->top() - image->bottom() - 1, 8);
        } else {
            QCOMPARE(file->left() - image->right() - 1, 8);
            QCOMPARE(file->top(), image->top());
        }
        const int tilesBottom = std::max(image->bottom(), file->bottom()) + 1;
        ChatMessageRow textOnly(message(u"user"_s, content), false);
        layOut(textOnly, width, m_environment);
        const int textHeight = content.isEmpty() ? 0 : textOnly.bubbleRect().height() - 11 - 9;
        QCOMPARE(row.bubbleRect().bottom() + 1 - tilesBottom,
                 (content.isEmpty() ? 0 : 8 + textHeight) + 9);
    }

    // Bubbles take 86 % of a narrow list and stop at 760 pixels in a wide one.
    void bubbleWidthCap_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("cap");
        QTest::newRow("narrow") << 700 << 602;
        QTest::newRow("at the edge") << 884 << 760;
        QTest::newRow("wide") << 1600 << 760;
    }
    void bubbleWidthCap()
    {
        QFETCH(int, width);
        QFETCH(int, cap);
        const QString words = u"lorem ipsum dolor sit amet "_s.repeated(60);
        for (const QString &role : {u"user"_s, u"assistant"_s}) {
            ChatMessageRow row(message(role, words), false);
            layOut(row, width, m_environment);
            QVERIFY2(row.bubbleRect().width() <= cap, qPrintable(role));
            QVERIFY2(row.bubbleRect().width() >= cap - 30, qPrintable(role));
        }
    }

    // Source lists start collapsed with their counts, expand by their keys, and show numbered
    // titles with only the host, and knowledge labels in brackets.
    void sourceLists()
    {
        ChatMessage reply = message(u"assistant"_s, u"Answer"_s, 42);
        for (int i = 0; i < 3; ++i)
            reply.searchSources.append(
                {u"Title %1"_s.arg(i + 1), u"https://site%1.example.com/a/b?c=d"_s.arg(i + 1), {}, {}});
        KnowledgeSource stored;
        stored.documentId = 3;
        stored.name = u"Guide"_s;
        stored.storedLabel = u"A1"_s;
        KnowledgeSource retrieved;
        retrieved.documentId = 7;
        retrieved.chunk = 0;
        retrieved.name = u"Manual"_s;
        reply.knowledgeSources = {stored, retrieved};

        ChatMessageRow row(reply, false);
        QCOMPARE(row.sourcesKey(), u"sources_42"_s);
        m_expanded.clear();
        layOut(row, 900, m_environment);
        QCOMPARE(row.sourceTexts(),
                 QStringList({u"Knowledge sources: 2"_s, u"Search sources \u00b7 3"_s}));
        QVERIFY(row.areaOf(Kind::toggleSearch));
        QVERIFY(!row.areaOf(Kind::searchSource, 0));

        m_expanded = {u"sources_42"_s, u"knowledge_42"_s};
        row.invalidate();
        layOut(row, 900, m_environment);
        QCOMPARE(row.sourceTexts(),
                 QStringList({u"Knowledge sources: 2"_s, u"[A1] Guide"_s, u"[K7-1] Manual"_s,
                              u"Search sources \u00b7 3"_s, u"1. Title 1|site1.example.com"_s,
                              u"2. Title 2|site2.example.com"_s, u"3. Title 3|site3.example.com"_s}));
        const auto entry = row.hitAt(row.areaOf(Kind::searchSource, 1)->center());
        QVERIFY(entry);
        QCOMPARE(entry->target, u"https://site2.example.com/a/b?c=d"_s);

        ChatMessageRow live(message(u"assistant"_s, u"x"_s, 0), true);
        QCOMPARE(live.sourcesKey(), u"sources_live"_s);
        m_expanded.clear();
    }

    // A long title takes at most two lines.
    void longSourceTitle()
    {
        ChatMessage reply = message(u"assistant"_s, u"Answer"_s, 5);
        reply.searchSources.append({u"word "_s.repeated(400), u"https://example.com/x"_s, {}, {}});
        m_expanded = {u"sources_5"_s};
        ChatMessageRow row(reply, false);
        layOut(row, 600, m_environment);
        const QStringList texts = row.sourceTexts();
        QCOMPARE(texts.size(), 2);
        QVERIFY(texts[1].endsWith(u"\u2026|example.com"_s));
        QVERIFY(row.areaOf(Kind::searchSource, 0)->height() < 70);
        m_expanded.clear();
    }

    // A link in a reply is found under the pointer and handed on as its address.
    void linkHit()
    {
        ChatMessageRow row(message(u"assistant"_s, u"[go](https://example.com/page)"_s), false);
        layOut(row, 900, m_environment);
        const QRect bubble = row.bubbleRect();
        const auto hit = row.hitAt(QPoint(bubble.left() + 5 + 14 + 4, bubble.top() + 11 + 6));
        QVERIFY(hit);
        QCOMPARE(int(hit->kind), int(Kind::link));
        QCOMPARE(hit->target, u"https://example.com/page"_s);
    }

    // The live status has room for a long reply's time from its first second: the bubble keeps
    // its width as the time ticks, so the time is never cut.
    void liveStatusKeepsItsRoom()
    {
        ChatMessageRow row(message(u"assistant"_s, u"Hi"_s, 0), true);
        QList<int> widths;
        for (const qint64 elapsed : {qint64(0), qint64(4949), qint64(1'234'567)}) {
            row.setLiveStatus({.elapsedMs = elapsed});
            row.invalidate();
            layOut(row, 900, m_environment);
            widths.append(row.bubbleRect().width());
        }
        QCOMPARE(widths, QList<int>(3, widths.first()));
        // What it waits for, " · " and the time.
        QCOMPARE(row.statusText(), T(u"i18n.loading"_s) + u" · "_s + formatLoadingDuration(1'234'567));
        row.setLiveStatus({.searching = true, .elapsedMs = 1500});
        QCOMPARE(row.statusText(),
                 T(u"i18n.searching_the_web"_s) + u" · "_s + formatLoadingDuration(1500));
    }

    // Hostile replies in a row are parsed, laid out and painted without hanging or crashing.
    void hostileMarkdown_data()
    {
        QTest::addColumn<QByteArray>("utf8");
        QTest::newRow("deep quotes") << QByteArray(10000, '>') + " deep";
        QByteArray lists;
        for (int i = 0; i < 10000; ++i)
            lists += QByteArray(i * 2 % 4000, ' ') + "- item\n";
        QTest::newRow("deep lists") << lists;
        QByteArray table = "| a | b |\n|---|---|\n";
        for (int i = 0; i < 10000; ++i)
            table += "| " + QByteArray::number(i) + " | x |\n";
        QTest::newRow("10,000-row table") << table;
        QTest::newRow("1 MB code block") << "```\n" + QByteArray("x = 1;\n").repeated(150000) + "```\n";
        QTest::newRow("1 MB line") << QByteArray(1 << 20, 'w');
        QTest::newRow("invalid UTF-8") << QByteArray("\xff\xfe ok \xc3\x28 \xed\xa0\x80 end");
        QTest::newRow("1 MB of list markers") << QByteArray("-  >").repeated(1 << 18) + "x";
        QTest::newRow("1 MB of brackets") << QByteArray(1 << 20, '[') + ":";
        QTest::newRow("1 MB of escapes in a label") << "[" + QByteArray("\\]").repeated(1 << 19) + ":";
    }
    void hostileMarkdown()
    {
        QFETCH(QByteArray, utf8);
        ChatMessageRow row(message(u"assistant"_s, QString::fromUtf8(utf8)), false);
        QVERIFY(layOut(row, 900, m_environment) > 0);
    }

    // A streamed reply is split into documents of settled blocks, and shows the same text as
    // the reply shown at once, whatever its line breaks.
    void streamingStacksDocuments_data()
    {
        QTest::addColumn<QString>("lineBreak");
        QTest::newRow("line feeds") << u"\n"_s;
        QTest::newRow("carriage returns and line feeds") << u"\r\n"_s;
        QTest::newRow("carriage returns") << u"\r"_s;
    }
    void streamingStacksDocuments()
    {
        QFETCH(QString, lineBreak);
        QString text;
        for (int i = 0; i < 160; ++i)
            text += u"Paragraph %1 with **bold** text.\n\n- a\n- b\n\n"_s.arg(i);
        text.replace(u"\n"_s, lineBreak);
        ChatMessageRow live(message(u"assistant"_s, QString(), 0), true);
        stream(live, text, 37, m_environment);
        ChatMessageRow whole(message(u"assistant"_s, text), false);
        layOut(whole, 900, m_environment);
        const MarkdownStack *stack = live.markdown();
        QVERIFY(stack->documentCount() >= 5);
        QCOMPARE(whole.markdown()->documentCount(), 1);
        // Each document begins with its own empty first block.
        QStringList parts;
        for (int i = 0; i < stack->documentCount(); ++i)
            parts << stack->document(i).toPlainText().mid(1);
        QCOMPARE(parts.join(u'\n'), whole.markdown()->document(0).toPlainText().mid(1));
        // Chosen with the mouse, the streamed reply reads as the stored one, across its documents.
        const QString chosen = live.textBetween(0, 1 << 24);
        QVERIFY(chosen.startsWith(u"Paragraph 0 with bold text."_s));
        QVERIFY(chosen.endsWith(u"Paragraph 159 with bold text.\na\nb"_s));
        QCOMPARE(chosen, whole.textBetween(0, 1 << 24));
    }

    // A link reference serves the whole reply, wherever it is defined: the
    // streamed reply reads as the stored one.
    void streamedReferencesResolve_data()
    {
        QTest::addColumn<int>("paragraphs");
        QTest::addColumn<int>("usedIn");
        QTest::addColumn<int>("definedIn");
        QTest::addColumn<QString>("definition");
        QTest::newRow("defined after its use") << 12 << 2 << 11 << u"[d]: https://example.com/d"_s;
        QTest::newRow("defined far before its use")
            << 160 << 150 << 1 << u"[d]: https://example.com/d"_s;
        QTest::newRow("defined far after its use")
            << 160 << 3 << 158 << u"  [D]: <https://example.com/d> \"Title\""_s;
        QTest::newRow("defined in a list item") << 160 << 120 << 40 << u"- [d]: https://example.com/d"_s;
        QTest::newRow("defined in a quote") << 160 << 2 << 100 << u"> [d]: https://example.com/d"_s;
    }
    void streamedReferencesResolve()
    {
        QFETCH(int, paragraphs);
        QFETCH(int, usedIn);
        QFETCH(int, definedIn);
        QFETCH(QString, definition);
        QString text;
        for (int i = 0; i < paragraphs; ++i) {
            text += i == usedIn ? u"See [the docs][d] for %1.\n\n"_s.arg(i)
                                : u"Paragraph %1 with **bold** text.\n\n"_s.arg(i);
            if (i == definedIn)
                text += definition + u"\n\n"_s;
        }
        ChatMessageRow live(message(u"assistant"_s, QString(), 0), true);
        stream(live, text, 23, m_environment);
        ChatMessageRow whole(message(u"assistant"_s, text), false);
        layOut(whole, 900, m_environment);
        const MarkdownStack *stack = live.markdown();
        QCOMPARE(stack->documentCount(), 1);
        const QString shown = stack->document(0).toPlainText();
        QVERIFY(shown.contains(u"See the docs for"_s));
        QCOMPARE(shown, whole.markdown()->document(0).toPlainText());
    }

    // Right-to-left lines stand inside their bubble, aligned to its right edge, as left-to-right
    // ones do to its left; a rule in a short reply spans the bubble, not the widest bubble.
    void textStaysInTheBubble_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("text");
        QTest::newRow("question in Hebrew") << u"user"_s << u"שלום עולם"_s;
        QTest::newRow("question, two directions") << u"user"_s << u"مرحبا بالعالم\nenglish line"_s;
        QTest::newRow("reply in Hebrew") << u"assistant"_s << u"שלום עולם, זו תשובה קצרה."_s;
        QTest::newRow("reply with a list") << u"assistant"_s << u"Two:\n\n- مرحبا\n- שלום"_s;
        QTest::newRow("reply with rules") << u"assistant"_s << u"---\n\nshort\n\n---"_s;
    }
    void textStaysInTheBubble()
    {
        QFETCH(QString, role);
        QFETCH(QString, text);
        ChatMessageRow row(message(role, text), false);
        const int height = layOut(row, 900, m_environment);
        QImage image(900, height, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        row.paint(painter, image.rect(), m_environment);
        painter.end();
        const QRect bubble = row.bubbleRect();
        const QRect lines = row.textRect();
        int inside = 0;
        int outside = 0;
        for (int y = lines.top(); y <= lines.bottom(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const int gray = qGray(image.pixel(x, y));
                if (bubble.contains(x, y))
                    inside += gray < 120;
                else
                    outside += gray < 250;
            }
        }
        QVERIFY2(inside > 20, qPrintable(u"%1 dark pixels inside"_s.arg(inside)));
        QCOMPARE(outside, 0);
    }

    // Chosen text keeps its list numbers readable: they are drawn in the text's colour over the
    // shade, as the words are.
    void chosenListKeepsItsNumbers()
    {
        ChatMessageRow row(message(u"assistant"_s, u"1. first item\n2. second item"_s), false);
        layOut(row, 900, m_environment);
        const QRect text = row.textRect();
        // The numbers stand left of the words; the words start where the position at the first
        // line's height first changes.
        const int lineY = text.top() + text.height() / 4;
        const std::optional<int> lineStart = row.textPositionAt(QPoint(text.left(), lineY));
        QVERIFY(lineStart);
        int wordsLeft = text.left();
        while (wordsLeft < text.right() && row.textPositionAt(QPoint(wordsLeft, lineY)) == lineStart)
            ++wordsLeft;
        QVERIFY(wordsLeft < text.left() + 60);
        const auto darkPixels = [&](bool chosen) {
            ChatMessageRow::Environment environment = m_environment;
            if (chosen)
                environment.selection = ChatMessageRow::TextSpan{7, 0, 1 << 20};
            QImage image(900, text.bottom() + 20, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QPainter painter(&image);
            row.paint(painter, image.rect(), environment);
            painter.end();
            int dark = 0;
            for (int y = text.top(); y <= text.bottom(); ++y) {
                // Clear of the first letter, which the position changes inside of.
                for (int x = std::max(0, text.left() - 40); x < wordsLeft - 8; ++x)
                    dark += qGray(image.pixel(x, y)) < 110;
            }
            return dark;
        };
        const int plain = darkPixels(false);
        QVERIFY(plain > 20);
        QVERIFY2(darkPixels(true) > plain / 2, qPrintable(u"%1 dark pixels unchosen"_s.arg(plain)));
    }
};

TALVANE_TEST_MAIN(ChatMessageRowTest)
#include "chat_message_row_test.moc"
