#pragma once

#include "chat/chat_model_selection.h"

#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class QLineEdit;
class QVBoxLayout;

namespace talvane {

class ChatModelSelectorState;
class IosLabel;
class IosRow;
class IosSection;
class ModelCatalog;

/// The page on which the user picks the provider and model of a chat: the
/// providers, the models recently used with the selected one, a hand-typed
/// model id, and the provider's model list (cached or fetched) as a
/// ModelCatalog. It renders a ChatModelSelectorState, which it owns, and
/// forwards the user's actions to it; it closes with the state's choice, or
/// without one from the back button. GUI thread only.
class ChatModelSelector final : public QWidget
{
    Q_OBJECT

public:
    explicit ChatModelSelector(std::unique_ptr<ChatModelSelectorState> state, QWidget *parent = nullptr);
    ~ChatModelSelector() override;

    /// Pushes the page in the navigator that holds `context` and completes
    /// with the choice, or none.
    static QCoro::Task<std::optional<ChatModelSelection>> open(
        QWidget *context, std::unique_ptr<ChatModelSelectorState> state);

    [[nodiscard]] ChatModelSelectorState &state() const { return *m_state; }
    [[nodiscard]] ModelCatalog *catalog() const { return m_catalog; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();
    void rebuildProviders();
    void close(const ChatModelSelection &selection);

    std::unique_ptr<ChatModelSelectorState> m_state;
    QVBoxLayout *m_providerBox;
    QVBoxLayout *m_recentBox;
    QLineEdit *m_manual;
    QVBoxLayout *m_serverBox;
    IosRow *m_serverRow;
    bool m_serverSubtitled = false;
    IosLabel *m_errorLine;
    QLineEdit *m_search;
    QWidget *m_searchBox;
    ModelCatalog *m_catalog;
    QStringList m_catalogModels;
    qint64 m_shownProviderId = -1;
    QStringList m_shownRecent;
};

} // namespace talvane
