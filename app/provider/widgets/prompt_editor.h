#pragma once

#include "core/model_prompt.h"
#include "core/provider_config.h"
#include "provider/widgets/scroll_page.h"

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class QLineEdit;
class QPlainTextEdit;

namespace talvane {

class IosPrimaryButton;
class IosRow;
class PromptEditorState;

/// The editor of the global prompt (without `providers`) or of one model's
/// prompt (new without `modelPrompt`). Closes with true after a save or a
/// deletion; the back button closes it without a value.
class PromptEditor final : public ScrollPage
{
    Q_OBJECT

public:
    PromptEditor(std::optional<QString> globalPrompt, std::optional<QList<ProviderConfig>> providers,
                 std::optional<ModelPrompt> modelPrompt, QWidget *parent = nullptr);

    [[nodiscard]] PromptEditorState *state() const { return m_state; }

private:
    void refresh();
    QCoro::Task<> chooseProvider();
    QCoro::Task<> save();
    QCoro::Task<> confirmDelete();

    PromptEditorState *m_state;
    IosRow *m_providerRow = nullptr;
    QLineEdit *m_model = nullptr;
    QPlainTextEdit *m_prompt;
    IosPrimaryButton *m_saveButton;
};

} // namespace talvane
