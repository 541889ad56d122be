#pragma once

#include "core/chat_draft.h"

#include <QString>
#include <QStringView>

#include <QCoro/QCoroTask>

#include <optional>

namespace talvane {

class ChatStore;

/// The composer's unsent text and attachments of each chat, one settings row
/// per draft key (see chatDraftKey), written one after another in call order.
///
/// Every write is guarded by the draft epoch: a UUID stored under
/// "chat_draft_epoch" that clearing all data removes. A write carries the
/// epoch this store knew when `save` was called and lands only while the
/// stored epoch is still that one, so a screen holding state from before a
/// clearing never writes it back. Until the first `refreshEpoch` the store
/// knows no epoch and every write is skipped.
///
/// GUI thread only. The ChatStore must outlive this object.
class ChatDraftStore final
{
public:
    static constexpr const char *epochKey = "chat_draft_epoch";

    explicit ChatDraftStore(ChatStore &store);
    ChatDraftStore(const ChatDraftStore &) = delete;
    ChatDraftStore &operator=(const ChatDraftStore &) = delete;

    /// Stores `draft` under `key` (an empty draft removes the row) and, in the
    /// same transaction, removes the row of `moveFrom` when it is given and
    /// differs from `key`. A malformed key throws FormatError ("Draft key") and
    /// too many or too large attachments AttachmentException, before anything
    /// is queued. The write is skipped, completing normally, when the epoch
    /// changed since the last refresh or the draft's topic or project is gone.
    /// A database failure fails this write only.
    [[nodiscard]] QCoro::Task<> save(QString key, ChatDraft draft, std::optional<QString> moveFrom = {});

    /// The draft stored under `key` after every write queued before; the empty
    /// draft when there is none. Throws FormatError for a malformed key or an
    /// unreadable stored draft, DatabaseError for SQLite failures.
    [[nodiscard]] QCoro::Task<ChatDraft> read(QString key);

    /// Reads the stored epoch, creating one when there is none; true when it
    /// differs from the epoch this store knew (the drafts were cleared behind
    /// its back). Throws DatabaseError.
    [[nodiscard]] QCoro::Task<bool> refreshEpoch();

    /// Writes queued or running that have not finished.
    [[nodiscard]] int pendingWrites() const noexcept { return m_pending; }

    /// Whether `key` is a well-formed draft key: "chat_draft:topic:<id ≥ 1>"
    /// without leading zeros, or "chat_draft:new:<project id or 0>".
    [[nodiscard]] static bool isDraftKey(QStringView key);

private:
    /// One write, in its own transaction (see save).
    void write(const QString &key, const QString &encoded, bool empty,
               const std::optional<QString> &epoch, const std::optional<QString> &moveFrom);

    ChatStore &m_store;
    std::optional<QString> m_epoch;
    int m_pending = 0;
};

} // namespace talvane
