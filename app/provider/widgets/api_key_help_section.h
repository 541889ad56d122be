#pragma once

#include <QString>
#include <QWidget>

#include <optional>

namespace talvane {

class IosSection;

/// The API-key help section, headed "i18n.get_api_key": a row to the service's
/// key page "i18n.get_an_api_key" (only with `keyUrl`) and always a row to our
/// key guide at its `anchor` ("text", "voice"), "i18n.api_key_guide". Both rows
/// are inert while not `enabled`.
class ApiKeyHelpSection final : public QWidget
{
    Q_OBJECT

public:
    ApiKeyHelpSection(QString anchor, std::optional<QString> keyUrl, bool enabled,
                      QWidget *parent = nullptr);

    /// Rebuilds the rows for a new key page or enabled state.
    void setContent(std::optional<QString> keyUrl, bool enabled);

    [[nodiscard]] const std::optional<QString> &keyUrl() const { return m_keyUrl; }
    [[nodiscard]] bool isHelpEnabled() const { return m_enabled; }

private:
    void rebuild();

    QString m_anchor;
    std::optional<QString> m_keyUrl;
    bool m_enabled;
    IosSection *m_section = nullptr;
};

} // namespace talvane
