/*
 * Builds a large chat database with repeatable content, for benchmarks that need a realistic
 * amount of stored data. Providers and the project go in first, then topics, then messages,
 * because the later rows refer to the earlier ones by id. The ids are computed rather than read
 * back, so the database at the path has to start without rows in these tables. One seeded
 * generator supplies the texts and the varying numbers.
 */
#pragma once

#include "core/chat_schema.h"
#include "core/database.h"

#include <QRandomGenerator>
#include <QString>

#include <optional>

namespace talvane::bench {

inline QString fixtureText(QRandomGenerator &rng, int length)
{
    using namespace Qt::StringLiterals;
    static const QString words[] = {u"context "_s,   u"window "_s, u"模型 "_s,   u"回覆 "_s,
                                    u"streaming "_s, u"tokens "_s, u"知识库 "_s, u"answer\n"_s};
    QString out;
    out.reserve(length);
    // Counts UTF-16 units and appends whole words, so the text can run up to nine units past
    // `length`, the longest word having ten.
    while (out.size() < length)
        out += words[rng.bounded(8)];
    return out;
}

/// Writes at `path` a current-version chat database as a long-used
/// installation has it: two providers, a project, 5,000 topics (some pinned,
/// some in the project) and 100,000 messages of 0.1 to 3 KB.
inline void populateChatDatabase(const QString &path)
{
    using namespace Qt::StringLiterals;
    constexpr int topicCount = 5000;
    constexpr int messageCount = 100000;
    Database db = ChatSchema::open(path);
    QRandomGenerator rng(7);
    // Commits all rows together at the end instead of one by one, which would be far slower for
    // 105,000 inserts.
    Transaction transaction(db);
    db.execute("INSERT INTO providers(id, name, protocol, base_url, model) VALUES"
               "(1, 'OpenAI', 'openai_chat', 'https://api.openai.com/v1', 'gpt-4.1'),"
               "(2, 'Claude', 'anthropic_messages', 'https://api.anthropic.com/v1', 'claude')");
    db.execute("INSERT INTO projects(id, name) VALUES(1, 'Research')");
    Statement topic = db.prepare("INSERT INTO topics(title, provider_id, model, updated_at, "
                                 "project_id, pinned_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    for (int i = 0; i < topicCount; ++i) {
        // Providers alternate between ids 1 and 2. Every tenth topic, 500 in all, joins project 1,
        // and every hundredth, 50 in all, gets a non-zero pinned_at.
        topic.bindAll(fixtureText(rng, 20), qint64(1 + i % 2), u"gpt-4.1"_s,
                      qint64(1700000000000) + rng.bounded(100000000),
                      i % 10 == 0 ? std::optional<qint64>(1) : std::nullopt,
                      i % 100 == 0 ? qint64(1700000000000) + i : qint64(0));
        topic.run();
        topic.reset();
    }
    Statement message = db.prepare("INSERT INTO messages(topic_id, role, content, created_at, "
                                   "provider_id, provider_name, model_id, total_ms, input_tokens, "
                                   "output_tokens) VALUES(?1, ?2, ?3, ?4, 1, 'OpenAI', 'gpt-4.1', "
                                   "?5, ?6, ?7)");
    for (int i = 0; i < messageCount; ++i) {
        const bool user = i % 2 == 0;
        // Gives each topic 20 consecutive messages: i = 0 to 19 go to topic 1, and i = 99,999
        // gives 1 + 4999, topic 5000. This relies on the topics above having received ids 1 to
        // 5000. User texts ask for 100 to 299 units, assistant texts for 500 to 2,999.
        message.bindAll(qint64(1 + (i / 20) % topicCount), user ? u"user"_s : u"assistant"_s,
                        fixtureText(rng, user ? 100 + rng.bounded(200) : 500 + rng.bounded(2500)),
                        qint64(1700000000000) + i, qint64(rng.bounded(9000)), qint64(rng.bounded(4000)),
                        qint64(rng.bounded(2000)));
        message.run();
        message.reset();
    }
    transaction.commit();
}

} // namespace talvane::bench
