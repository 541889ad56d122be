#pragma once

#include "core/model_prompt.h"
#include "core/provider_config.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace talvane {

/// A prompt text as one line for a list: runs of white space (line breaks
/// too) become one blank, the ends are trimmed, and a text longer than 36
/// UTF-16 units is cut to 36 (35 rather than split a surrogate pair) and
/// followed by "…".
[[nodiscard]] QString promptPreview(const QString &prompt);

/// The state of the prompt editor: the global prompt (no providers given) or
/// a model's prompt, new or existing. GUI thread only.
class PromptEditorState final : public QObject
{
    Q_OBJECT

public:
    PromptEditorState(std::optional<QString> globalPrompt,
                      std::optional<QList<ProviderConfig>> providers,
                      std::optional<ModelPrompt> modelPrompt, QObject *parent = nullptr);

    [[nodiscard]] bool isGlobal() const { return !m_providers; }
    [[nodiscard]] bool isExisting() const { return m_original.has_value(); }
    [[nodiscard]] const QList<ProviderConfig> &providers() const;
    [[nodiscard]] std::optional<qint64> providerId() const { return m_providerId; }
    /// The chosen provider's name, none without one.
    [[nodiscard]] std::optional<QString> providerName() const;
    [[nodiscard]] const QString &model() const { return m_model; }
    [[nodiscard]] const QString &prompt() const { return m_prompt; }
    [[nodiscard]] bool saving() const { return m_saving; }

    void setModel(const QString &model) { m_model = model; }
    void setPrompt(const QString &prompt) { m_prompt = prompt; }
    /// Chooses a provider (new model prompts only) and puts its default model
    /// into the model field.
    void chooseProvider(qint64 providerId);

    /// Saves the prompt: the global one trimmed (empty switches it off), or
    /// the model's, which needs a provider, a model id and a prompt (else
    /// FormatError "i18n.choose_a_service_then_enter"); a saved prompt whose
    /// pair changed replaces the old pair's row. True when it saved, false
    /// while a save runs. Store failures propagate; the texts stay.
    bool save();
    /// Deletes the existing model prompt.
    void deletePrompt();

Q_SIGNALS:
    void changed();

private:
    std::optional<QList<ProviderConfig>> m_providers;
    std::optional<ModelPrompt> m_original;
    std::optional<qint64> m_providerId;
    QString m_model;
    QString m_prompt;
    bool m_saving = false;
};

} // namespace talvane
