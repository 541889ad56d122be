#pragma once

#include "chat/chat_model_selection.h"
#include "core/cached_model_list.h"
#include "core/chat_topic.h"
#include "core/provider_config.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace talvane {

/// The state of the model chooser: which provider is selected, the models
/// recently used with it, the hand-typed model id, and the provider's model
/// list as loaded from its cache or fetched from its server, with the time of
/// that list and the error line. The chooser's page renders it and forwards
/// the user's actions; the chat and the watch settings open it.
///
/// Choosing emits `chosen` once the storefront policy allowed the provider and
/// model; a refusal leaves the error line instead. Nothing is stored here: the
/// `loadModels` the caller passes decides what becomes of a fetched list. Cache
/// reads and fetches that finish after the user selected another provider, or
/// after a newer request, change nothing.
///
/// GUI thread only. The actions never throw.
class ChatModelSelectorState final : public QObject
{
    Q_OBJECT

public:
    /// Fetches the provider's model list from its server; throws on failure.
    using LoadModels = std::function<QCoro::Task<QStringList>(ProviderConfig)>;
    /// Reads the provider's cached model list, none when there is none.
    using CachedModels = std::function<QCoro::Task<std::optional<CachedModelList>>(ProviderConfig)>;

    static constexpr qsizetype maxRecentModels = 5;

    /// `providers` must not be empty. Selects the provider `providerId` (the
    /// first when it is not in the list), fills the hand-typed id with `model`
    /// or the provider's default model, and starts reading its cached list.
    /// `topics` are the source of the recently used models.
    ChatModelSelectorState(QList<ProviderConfig> providers, QList<ChatTopic> topics,
                           std::optional<qint64> providerId, std::optional<QString> model,
                           LoadModels loadModels, CachedModels cachedModels, QObject *parent = nullptr);

    /// The providers the storefront policy lets the user choose, in list order.
    [[nodiscard]] QList<ProviderConfig> shownProviders() const;
    [[nodiscard]] const ProviderConfig &selectedProvider() const { return m_providers.at(m_selected); }
    /// The selected provider's models of the topics, in topic order, without
    /// empty ids or repeats, at most maxRecentModels.
    [[nodiscard]] QStringList recentModels() const;

    [[nodiscard]] const QString &manualModel() const { return m_manualModel; }
    /// The user edited the hand-typed id.
    void setManualModel(const QString &text);
    [[nodiscard]] const QString &searchText() const { return m_searchText; }
    /// The user edited the search text of the model list (the catalog follows
    /// it directly; no `changed`).
    void setSearchText(const QString &text);

    [[nodiscard]] const QStringList &loadedModels() const { return m_loaded; }
    [[nodiscard]] bool listShown() const { return m_listShown; }
    /// The ids the catalog offers: the shown list as the storefront allows it.
    [[nodiscard]] QStringList catalogModels() const;
    [[nodiscard]] bool fetching() const { return m_fetching; }
    [[nodiscard]] const std::optional<QDateTime> &listTime() const { return m_listTime; }
    [[nodiscard]] bool listFromCache() const { return m_fromCache; }
    /// The error line, already looked up; none when hidden.
    [[nodiscard]] const std::optional<QString> &errorText() const { return m_error; }
    /// The title key of the server-models row.
    [[nodiscard]] QString serverRowTitleKey() const;
    /// Its subtitle ("Cached …" or "Updated …" with the list time), or "".
    [[nodiscard]] QString serverRowSubtitle() const;

    /// Chooses `model` with the selected provider.
    QCoro::Task<> choose(QString model);
    /// Chooses the trimmed hand-typed id, or asks for one when it is blank.
    QCoro::Task<> useManual();
    /// Fetches the selected provider's list; ignored while a fetch runs.
    QCoro::Task<> fetchModels();
    /// Selects another provider, with its default model and no list; ignored
    /// while a fetch runs.
    void selectProvider(qint64 providerId);
    /// Shows the selected provider's cached list, when it still matches the
    /// provider's address and protocol; failures are ignored.
    QCoro::Task<> loadCache();

Q_SIGNALS:
    void changed();
    /// The state replaced the hand-typed id (another provider was selected).
    void manualModelReplaced(const QString &text);
    /// The state cleared the search text.
    void searchTextReplaced(const QString &text);
    /// The user chose; the chooser closes with this selection.
    void chosen(const ChatModelSelection &selection);

private:
    [[nodiscard]] static QString formatListTime(const QDateTime &time);

    QList<ProviderConfig> m_providers;
    QList<ChatTopic> m_topics;
    LoadModels m_loadModels;
    CachedModels m_cachedModels;
    qsizetype m_selected = 0;
    QString m_manualModel;
    QString m_searchText;
    QStringList m_loaded;
    bool m_listShown = false;
    bool m_fetching = false;
    std::optional<QDateTime> m_listTime;
    bool m_fromCache = false;
    std::optional<QString> m_error;
    int m_requests = 0;
};

} // namespace talvane
