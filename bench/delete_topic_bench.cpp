// Deleting a topic of 5,000 messages and 50 attachment files, with its settings
// rows, among other topics and agent tasks that must stay.
#include "core/attachment_store.h"
#include "core/chat_store.h"

#include "bench_support.h"
#include "memory_secret_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

// Times deleteTopic on a store filled with equal topics and checks how many messages and files are
// left. makeTopic builds one topic with its rows and files; main calls it runs + 1 times, so eight
// topics exist and seven are deleted one after another. The eighth is the control: afterwards the
// message table and the attachment directory must each hold one topic's worth, or the program
// exits with 1 and reports no figure. The reported time is the median of the seven deletions.
constexpr int messagesPerTopic = 5000;
constexpr int attachmentsPerTopic = 50;
constexpr int runs = 7;

// Zero-padded fields keep the names unique per topic and message and in the shape of a UUID: topic
// 3, message 101 gives 00000003-0000-4000-8000-000000000101.png.
QString storedName(int topic, int message)
{
    return u"%1-0000-4000-8000-%2.png"_s.arg(topic, 8, 10, QLatin1Char('0'))
        .arg(message, 12, 10, QLatin1Char('0'));
}

/// One topic of `messagesPerTopic` messages of 300 characters, every hundredth
/// with an attachment whose file exists, plus its draft, memory cursor and one
/// agent task with a note.
qint64 makeTopic(ChatStore &store, const ProviderConfig &provider, int index)
{
    const QString text(300, u'x');
    const QDir folder(AttachmentStore::instance().directory());
    Transaction transaction(store.db());
    const qint64 topicId = store.createTopicWithMessage(provider, u"m"_s, u"Topic %1"_s.arg(index));
    // Starts at 1 because createTopicWithMessage has already stored the first message; the count
    // that main checks depends on it.
    for (int i = 1; i < messagesPerTopic; ++i) {
        NewMessageDetails details;
        // 5000 / 50 is 100, so i = 1, 101, ... 4901 get a file, which makes exactly 50.
        if ((i - 1) % (messagesPerTopic / attachmentsPerTopic) == 0) {
            const ChatAttachment file{.name = u"photo.png"_s,
                                      .fileName = storedName(index, i),
                                      .mimeType = u"image/png"_s,
                                      .size = 4,
                                      .estimatedTokens = 2048};
            QFile out(folder.filePath(file.fileName));
            // The hex escape ends before the P, so this literal is four bytes long, matching the
            // size given above.
            if (!out.open(QIODevice::WriteOnly) || out.write("\x89PNG") != 4)
                qFatal("cannot write the attachment files");
            details.attachments = {file};
        }
        store.addMessage(topicId, i % 2 ? u"assistant"_s : u"user"_s, text, u"m"_s, provider, details);
    }
    const QString id = QString::number(topicId);
    const QString task = u"%1-0000-4000-8000-000000000000"_s.arg(index, 8, 10, QLatin1Char('0'));
    ChatStore::putSetting(transaction, u"chat_draft:topic:"_s + id,
                          u"{\"text\":\"draft\",\"attachments\":[]}"_s);
    ChatStore::putSetting(transaction, ChatStore::memoryCursorSetting(topicId), u"1"_s);
    ChatStore::putSetting(transaction, u"agent_task:"_s + task,
                          u"{\"id\":\"%1\",\"topicId\":%2,\"steps\":[]}"_s.arg(task, id));
    ChatStore::putSetting(transaction, u"agent_note:"_s + task + u":report.md:1"_s, u"1"_s);
    transaction.commit();
    return topicId;
}

} // namespace

int main(int argc, char *argv[])
{
    // Switches QStandardPaths to its test locations, so it has to run before such a path is looked
    // up.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    ChatStore store(dir.path(), std::make_unique<test::MemorySecretStore>());
    const AttachmentStore &attachments = AttachmentStore::instance();
    // The final check counts every file in this directory, so files left from an earlier run would
    // make it fail.
    attachments.clear();
    QDir().mkpath(attachments.directory());

    ProviderConfig provider;
    provider.name = u"P"_s;
    provider.baseUrl = u"https://h.example.com/v1"_s;
    provider.model = u"m"_s;
    store.db().run(
        "INSERT INTO providers(name, protocol, base_url, model) VALUES(?1, 'openai_chat', ?2, ?3)",
        provider.name, provider.baseUrl, provider.model);
    // Read straight after the insert, since a later insert would change the value.
    provider.id = store.db().lastInsertRowId();

    std::vector<qint64> topics;
    for (int i = 0; i <= runs; ++i)
        topics.push_back(makeTopic(store, provider, i));

    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        store.deleteTopic(topics[size_t(i)]);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    // A query without a result gives -1, which fails the check below.
    const qint64 left = store.db().queryInt("SELECT count(*) FROM messages").value_or(-1);
    const qint64 files = QDir(attachments.directory()).entryList(QDir::Files).size();
    if (left != messagesPerTopic || files != attachmentsPerTopic) {
        std::fprintf(stderr, "delete_topic: %lld messages and %lld files left, expected one topic's\n",
                     left, files);
        return 1;
    }
    attachments.clear();

    // Only the middle element needs its sorted place: index 7 / 2 = 3, the fourth smallest of
    // seven.
    std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
    bench::report("delete_topic", times[size_t(runs / 2)], "ms", 200.0);
    return 0;
}
