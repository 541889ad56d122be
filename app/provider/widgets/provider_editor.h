#pragma once

#include "core/provider_config.h"
#include "core/provider_preset.h"
#include "provider/widgets/scroll_page.h"

#include <QCoro/QCoroTask>

#include <optional>

class QPlainTextEdit;

namespace talvane {

class ApiKeyHelpSection;
class EditorField;
class IosPrimaryButton;
class IosRow;
class ProviderEditorState;
class SegmentedSwitch;

/// The page that adds a model provider (from a preset, or empty) or edits a
/// saved one: the form and the JSON view kept in step, the protocol sheet,
/// key scanning, the key-help links, the model list and saving. It closes with
/// true after a save; its back button closes it without a value.
class ProviderEditor final : public ScrollPage
{
    Q_OBJECT

public:
    /// Adds a provider (from `preset` when given) without `config`; edits
    /// `config` with it. No caller passes both.
    ProviderEditor(std::optional<ProviderPreset> preset, std::optional<ProviderConfig> config,
                   QWidget *parent = nullptr);

    /// Pushes the editor in the navigator that holds `context`; completes with
    /// true after a save, none otherwise.
    static QCoro::Task<std::optional<bool>> open(QWidget *context, std::optional<ProviderPreset> preset,
                                                 std::optional<ProviderConfig> config);

    [[nodiscard]] ProviderEditorState *state() const { return m_state; }

private:
    void buildForm();
    void buildJson();
    void refreshTexts();
    void refreshMode();
    void refreshBusy();
    void refreshKeyHelp();
    void switchMode(int index);
    QCoro::Task<> chooseProtocol();
    QCoro::Task<> scanApiKey();
    QCoro::Task<> fetchModels();
    QCoro::Task<> save();
    QCoro::Task<> showError(QString message);

    ProviderEditorState *m_state;
    SegmentedSwitch *m_switch;
    QWidget *m_form;
    QWidget *m_jsonView;
    EditorField *m_name;
    IosRow *m_protocolRow;
    EditorField *m_baseUrl;
    EditorField *m_model;
    EditorField *m_key;
    QPlainTextEdit *m_json;
    ApiKeyHelpSection *m_keyHelp;
    IosRow *m_modelsRow;
    IosPrimaryButton *m_saveButton;
    bool m_obscureKey = true;
};

} // namespace talvane
