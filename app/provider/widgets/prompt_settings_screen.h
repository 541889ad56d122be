#pragma once

#include "core/model_prompt.h"
#include "core/provider_config.h"
#include "provider/widgets/scroll_page.h"

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace talvane {

/// The prompts page: the global prompt and the per-model prompts with their
/// previews, each opening the prompt editor, and a row to add a model prompt
/// (inactive while no provider is saved). Reloads after every editor closes.
/// Closes without a result.
class PromptSettingsScreen final : public ScrollPage
{
    Q_OBJECT

public:
    explicit PromptSettingsScreen(QWidget *parent = nullptr);

    /// Reads the three lists again and rebuilds; a failed read keeps what is shown.
    void load();

private:
    void rebuild();
    QCoro::Task<> edit(bool global, std::optional<ModelPrompt> modelPrompt);

    QString m_globalPrompt;
    QList<ProviderConfig> m_providers;
    QList<ModelPrompt> m_modelPrompts;
};

} // namespace talvane
