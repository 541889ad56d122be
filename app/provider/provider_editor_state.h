#pragma once

#include "core/cached_model_list.h"
#include "core/provider_config.h"
#include "core/provider_import.h"
#include "core/provider_preset.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

namespace talvane {

/// A model list fetched in the editor, with what it was fetched for.
struct FetchedModelList
{
    QString baseUrl;
    /// The key typed when it was fetched; "" when the saved key was used.
    QString typedKey;
    ApiProtocol protocol = ApiProtocol::openAi;
    QStringList models;
};

/// How the model list of one "view model list" run is got: the configuration
/// as read from the editor, the key sent, and whether this run reads and
/// writes the provider's model cache.
struct ModelListPlan
{
    ProviderConfig config;
    QString requestKey;
    QString typedKey;
    bool cacheAllowed = false;
};

/// The list to offer in the model picker, with the time it was fetched.
struct ModelListOffer
{
    ModelListPlan plan;
    QStringList models;
    QDateTime updatedAt;
};

/// The state of the provider editor: the five texts (name, base address,
/// default model, API key and the JSON text), the protocol and preset id, the
/// view shown (form or JSON) kept in step with each other, the busy flag and
/// the model list fetched here. Without `config` it adds a provider
/// (prefilled from `preset` when given); with it, it edits that provider.
///
/// The JSON view's text is one object with the text members "name",
/// "protocol" (wire id), "baseUrl", "model", "apiKey" and, when known,
/// "presetId", in this order, indented by two spaces. A saved key never
/// appears in it.
///
/// A saved key is only ever sent to the host it was saved for: once the base
/// address of an edited provider points at another scheme, host or port, the
/// key must be typed again, both to list models and to save.
///
/// Failures meant for the user are thrown as FormatError (messages already
/// localised) or passed on from the store and the model client; the state is
/// unchanged by a failed call except where a method says so. GUI thread only.
class ProviderEditorState final : public QObject
{
    Q_OBJECT

public:
    ProviderEditorState(std::optional<ProviderPreset> preset, std::optional<ProviderConfig> config,
                        QObject *parent = nullptr);

    [[nodiscard]] bool editing() const { return m_edited.has_value(); }
    [[nodiscard]] const std::optional<ProviderConfig> &edited() const { return m_edited; }

    [[nodiscard]] const QString &name() const { return m_name; }
    [[nodiscard]] const QString &baseUrl() const { return m_baseUrl; }
    [[nodiscard]] const QString &model() const { return m_model; }
    [[nodiscard]] const QString &key() const { return m_key; }
    [[nodiscard]] const QString &json() const { return m_json; }
    /// The user's typing; these never emit `textsChanged`.
    void setName(const QString &text) { m_name = text; }
    void setBaseUrl(const QString &text);
    void setModel(const QString &text) { m_model = text; }
    void setKey(const QString &text) { m_key = text; }
    void setJson(const QString &text);

    [[nodiscard]] ApiProtocol protocol() const { return m_protocol; }
    /// Replaces the protocol only; address and model stay.
    void setProtocol(ApiProtocol protocol);
    [[nodiscard]] const std::optional<QString> &presetId() const { return m_presetId; }
    [[nodiscard]] bool jsonMode() const { return m_jsonMode; }
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] const std::optional<FetchedModelList> &lastFetched() const { return m_lastFetched; }

    /// The form read as a configuration and trimmed key. Throws FormatError
    /// for an empty name or model and for the base address.
    [[nodiscard]] ProviderImport formValue() const;
    /// The JSON text read as a configuration and key; its preset id is the
    /// JSON's valid "presetId", else the editor's. Throws FormatError.
    [[nodiscard]] ProviderImport jsonValue() const;
    /// The shown view read: `jsonValue` in the JSON view, else `formValue`.
    [[nodiscard]] ProviderImport currentValue() const;
    /// The JSON object of the form as it stands, unvalidated.
    [[nodiscard]] QString formJson() const;

    /// Shows the JSON view (writing the form into it) or the form view (read
    /// from the JSON: the normalised address, the JSON's key, protocol and
    /// preset id). A failure throws and leaves the view and texts as they were.
    void switchMode(bool toJson);

    /// Puts a scanned key into the key field, or into the JSON's "apiKey"
    /// member (kept in place, else added last). Throws FormatError
    /// "i18n.fix_the_configuration_json_before" when the JSON is no object.
    void applyScannedKey(const QString &key);
    /// Puts a chosen model id into the model field or the JSON's "model"
    /// member. Throws FormatError when the JSON is no object any more.
    void applyChosenModel(const QString &model);

    /// The base address the key-help links are found from: the address field,
    /// or the JSON's "baseUrl" text ("" when there is none).
    [[nodiscard]] QString keyHelpAddress() const;

    /// Starts a "view model list" run: reads the shown view, finds the key
    /// (the typed one, else in edit mode the saved one while the address is on
    /// the saved host), sets busy, and reads the model cache where the rules
    /// allow or fetches a fresh list. Completes with the list to offer and
    /// clears busy; on failure clears busy and throws (FormatError
    /// "i18n.enter_an_api_key_first" without a key, ApiException, ...).
    [[nodiscard]] QCoro::Task<ModelListOffer> openModelList();
    /// Fetches the plan's provider's list from the network, remembers it as
    /// `lastFetched` and, when the plan allows, stores it as the model cache.
    /// An empty list throws ApiException "i18n.the_service_returned_no_usable".
    [[nodiscard]] QCoro::Task<QStringList> fetchFresh(ModelListPlan plan);

    /// Saves the shown view through the store with the typed key (an edit with
    /// a blank key keeps the saved key), hands a fetched model list over to
    /// the new configuration's cache, and completes with the provider's id;
    /// busy then stays set. Completes with none, doing nothing, while busy.
    /// On failure clears busy and throws; in add mode a provider whose key
    /// could not be stored is not left behind, and the editor stays in add mode.
    [[nodiscard]] QCoro::Task<std::optional<qint64>> save();

Q_SIGNALS:
    /// The state rewrote texts itself (a view switch, a scanned key, a model).
    void textsChanged();
    void jsonModeChanged(bool jsonMode);
    void protocolChanged(ApiProtocol protocol);
    void busyChanged(bool busy);
    /// The address behind the key-help links may have changed.
    void keyHelpAddressChanged();

private:
    void setBusy(bool busy);
    /// A saved key may go to `config`'s address: edit mode and the same scheme,
    /// host and port as the saved provider.
    [[nodiscard]] bool savedKeyMayGoTo(const ProviderConfig &config) const;

    std::optional<ProviderConfig> m_edited;
    QString m_name;
    QString m_baseUrl;
    QString m_model;
    QString m_key;
    QString m_json;
    ApiProtocol m_protocol = ApiProtocol::openAi;
    std::optional<QString> m_presetId;
    bool m_jsonMode = false;
    bool m_busy = false;
    std::optional<FetchedModelList> m_lastFetched;
};

} // namespace talvane
