#pragma once

#include "provider/widgets/scroll_page.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace talvane {

class ProviderListState;
struct ProviderConfig;
struct ProviderPreset;

/// The page of model services: the saved providers (edited or deleted through
/// an action sheet), the prompts row, the nineteen presets in three groups,
/// QR import and a custom (JSON) provider. Its back button closes it with
/// whether anything changed (true or false).
class ProviderScreen final : public ScrollPage
{
    Q_OBJECT

public:
    explicit ProviderScreen(QWidget *parent = nullptr);

    /// Pushes the page in the navigator that holds `context` and completes
    /// with its result: true or false from the back button, none otherwise.
    static QCoro::Task<std::optional<bool>> open(QWidget *context);

    [[nodiscard]] ProviderListState *state() const { return m_state; }

private:
    void rebuild();
    QCoro::Task<> edit(std::optional<ProviderPreset> preset, std::optional<ProviderConfig> config);
    QCoro::Task<> providerActions(ProviderConfig config);
    QCoro::Task<> confirmDelete(ProviderConfig config);
    QCoro::Task<> scanImport();
    QCoro::Task<> openPrompts();

    ProviderListState *m_state;
};

} // namespace talvane
