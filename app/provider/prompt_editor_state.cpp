/*
 * Holds what the prompt editor shows and writes it to the chat store. Whether a provider list was
 * given decides the mode: without one the global prompt is edited, with one a model's prompt,
 * keyed by provider and model. The original prompt is kept unchanged beside the edited fields, so
 * that save can tell whether the key moved and deletePrompt knows which row to remove.
 */
#include "provider/prompt_editor_state.h"

#include "core/chat_store.h"
#include "core/errors.h"
#include "i18n/i18n.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace talvane {

QString promptPreview(const QString &prompt)
{
    static const QRegularExpression space(u"\\s+"_s);
    QString line = QString(prompt).replace(space, u" "_s).trimmed();
    constexpr qsizetype limit = 36;
    if (line.size() <= limit)
        return line;
    qsizetype cut = limit;
    // If units 36 and 37 form a surrogate pair, the cut moves to 35 and the whole pair is left
    // out.
    if (line.at(cut - 1).isHighSurrogate())
        --cut;
    return line.left(cut) + u"…"_s;
}

PromptEditorState::PromptEditorState(std::optional<QString> globalPrompt,
                                     std::optional<QList<ProviderConfig>> providers,
                                     std::optional<ModelPrompt> modelPrompt, QObject *parent)
    : QObject(parent), m_providers(std::move(providers)), m_original(std::move(modelPrompt))
{
    // An existing prompt brings its own pair; a new one starts on the first provider and its
    // model. With an empty provider list nothing is chosen, and save throws until something is.
    if (m_original) {
        m_providerId = m_original->providerId;
        m_model = m_original->model;
    } else if (m_providers && !m_providers->isEmpty()) {
        m_providerId = m_providers->first().id;
        m_model = m_providers->first().model;
    }
    if (globalPrompt)
        m_prompt = *globalPrompt;
    else if (m_original)
        m_prompt = m_original->prompt;
}

const QList<ProviderConfig> &PromptEditorState::providers() const
{
    // Gives the returned reference something lasting to point at when there are no providers.
    static const QList<ProviderConfig> none;
    return m_providers ? *m_providers : none;
}

std::optional<QString> PromptEditorState::providerName() const
{
    for (const ProviderConfig &provider : providers()) {
        if (m_providerId && provider.id == *m_providerId)
            return provider.name;
    }
    return std::nullopt;
}

void PromptEditorState::chooseProvider(qint64 providerId)
{
    // An id that is not in the list changes nothing and emits nothing. A match overwrites the
    // model, even one typed by hand.
    for (const ProviderConfig &provider : providers()) {
        if (provider.id == providerId) {
            m_providerId = providerId;
            m_model = provider.model;
            Q_EMIT changed();
            return;
        }
    }
}

bool PromptEditorState::save()
{
    if (m_saving)
        return false;
    const QString prompt = m_prompt.trimmed();
    // Checked before the saving flag is set, so a refused save can be corrected and tried again.
    // The global prompt may be empty.
    if (!isGlobal() && (!m_providerId || m_model.trimmed().isEmpty() || prompt.isEmpty()))
        throw FormatError(T(u"i18n.choose_a_service_then_enter"_s));
    // Cleared on failure only; after a success it stays set, and a further save on this object
    // returns false.
    m_saving = true;
    Q_EMIT changed();
    try {
        ChatStore &store = ChatStore::instance();
        if (isGlobal()) {
            store.saveGlobalPrompt(prompt);
        } else {
            const QString model = m_model.trimmed();
            store.saveModelPrompt(*m_providerId, model, prompt);
            // The old row goes after the new one is written, so a failed write leaves the old
            // prompt in place. With an unchanged pair a delete would remove the row just saved.
            if (m_original && (m_original->providerId != *m_providerId || m_original->model != model))
                store.deleteModelPrompt(m_original->providerId, m_original->model);
        }
    } catch (...) {
        m_saving = false;
        Q_EMIT changed();
        throw;
    }
    return true;
}

void PromptEditorState::deletePrompt()
{
    // Uses the original pair, not the edited fields, which may name another row by now. Without an
    // original nothing happens.
    if (m_original)
        ChatStore::instance().deleteModelPrompt(m_original->providerId, m_original->model);
}

} // namespace talvane
