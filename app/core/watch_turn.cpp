/*
 * Turns an untyped map from the watch into a checked turn, decides whether that turn may be stored
 * next, and sorts batches by sequence number. Fields a turn cannot do without go through helpers
 * that throw one shared error, while optional ones are dropped or defaulted when their type is
 * wrong. Nothing is returned until every check has passed.
 */
#include "core/watch_turn.h"

#include "core/errors.h"
#include "core/variant_integer.h"
#include "i18n/i18n.h"

#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

[[noreturn]] void invalid()
{
    throw FormatError(T(u"i18n.invalid_watch_conversation_data"_s));
}

QString requiredText(const QVariantMap &map, const QString &key, qsizetype minLength,
                     qsizetype maxLength)
{
    // A missing key gives an invalid QVariant, so it fails the type test just like a value of
    // another type. The length bounds below are inclusive and count UTF-16 units.
    const QVariant value = map.value(key);
    if (value.typeId() != QMetaType::QString)
        invalid();
    QString text = value.toString();
    if (text.size() < minLength || text.size() > maxLength)
        invalid();
    return text;
}

QString uuidText(const QVariantMap &map, const QString &key)
{
    static const QRegularExpression pattern(u"^[a-f0-9-]{36}$"_s);
    QString text = requiredText(map, key, 36, 36);
    if (!pattern.match(text).hasMatch())
        invalid();
    return text;
}

} // namespace

WatchTurn WatchTurn::fromMap(const QVariantMap &map, qint64 now)
{
    WatchTurn turn;
    turn.id = uuidText(map, u"id"_s);
    turn.conversationId = uuidText(map, u"conversationId"_s);
    // Text or a fractional number yields no value here and is rejected together with negative
    // numbers.
    const auto sequence = variantInteger(map.value(u"sequence"_s));
    if (!sequence || *sequence < 0)
        invalid();
    turn.sequence = *sequence;
    turn.transcript = requiredText(map, u"transcript"_s, 1, 10000);
    // The minimum length of 1 still admits a single blank, hence this second test. The trimmed
    // copy is only tested; the turn keeps the text untrimmed.
    if (turn.transcript.trimmed().isEmpty())
        invalid();
    turn.answer = requiredText(map, u"answer"_s, 1, 100000);
    turn.model = requiredText(map, u"model"_s, 1, 500);
    turn.providerName = requiredText(map, u"providerName"_s, 0, 200);
    turn.providerId = variantInteger(map.value(u"providerId"_s));
    const QVariant presetId = map.value(u"providerPresetId"_s);
    if (presetId.typeId() == QMetaType::QString)
        turn.providerPresetId = presetId.toString();
    turn.createdAt = variantInteger(map.value(u"createdAt"_s)).value_or(now);
    const QVariant source = map.value(u"source"_s);
    if (source.typeId() == QMetaType::QString)
        turn.source = source.toString();
    const QVariant searchUsed = map.value(u"searchUsed"_s);
    // The type is tested first because `toBool` would also convert numbers and text, such as 1, to
    // true.
    turn.searchUsed = searchUsed.typeId() == QMetaType::Bool && searchUsed.toBool();
    return turn;
}

bool WatchTurn::isNextFor(qint64 expected, bool conversationHasTopic) const
{
    if (sequence == expected)
        return true;
    // With 0 expected and no topic yet, an "apple-watch" turn numbered 3 is accepted; once the
    // conversation has a topic, the same turn must match the expected number.
    return source == u"apple-watch"_s && sequence >= 1 && expected == 0 && !conversationHasTopic;
}

QList<WatchTurn> watchTurnsInOrder(QList<WatchTurn> turns)
{
    // A stable sort keeps arrival order among equals: 2a, 1, 2b becomes 1, 2a, 2b.
    std::stable_sort(turns.begin(), turns.end(),
                     [](const WatchTurn &a, const WatchTurn &b) { return a.sequence < b.sequence; });
    return turns;
}

} // namespace talvane
