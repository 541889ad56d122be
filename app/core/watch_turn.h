#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace talvane {

/// One question-and-answer exchange synchronised from the watch, validated.
/// A conversation's turns carry consecutive sequence numbers from 0; the store
/// accepts only the one it expects next, so turns land once and in order.
struct WatchTurn
{
    QString id;             ///< lower-case UUID text
    QString conversationId; ///< lower-case UUID text
    qint64 sequence = 0;    ///< at least 0
    QString transcript;     ///< the user's words, stored as given
    QString answer;
    QString model;
    QString providerName;
    std::optional<qint64> providerId;
    std::optional<QString> providerPresetId;
    qint64 createdAt = 0; ///< milliseconds since the epoch
    QString source;
    bool searchUsed = false;

    /// Reads and validates a turn as the watch worker hands it over. A missing
    /// or non-integer "createdAt" takes `now`; a "providerId" that is not an
    /// integer or a "providerPresetId" that is not text is left out. Throws
    /// FormatError with the text of "i18n.invalid_watch_conversation_data" for
    /// any other violation.
    [[nodiscard]] static WatchTurn fromMap(const QVariantMap &map, qint64 now);

    /// Whether the turn is next for a conversation that expects `expected` and
    /// has or has not a topic yet. A watch that stored its first turns before
    /// it could synchronise ("apple-watch") may start a new conversation late.
    [[nodiscard]] bool isNextFor(qint64 expected, bool conversationHasTopic) const;
};

/// The turns in the order they are to be stored, one after another: by
/// sequence number, turns with equal numbers in the order they came.
[[nodiscard]] QList<WatchTurn> watchTurnsInOrder(QList<WatchTurn> turns);

} // namespace talvane
