#pragma once

#include <QAbstractButton>

#include <functional>

namespace talvane {

/// The small button at the end of a result file's row: a folder icon in the
/// accent colour (20 across) with the tooltip "i18n.agent_open_folder".
/// A click runs the action; the row's owner decides what it does (showing the
/// file in the file manager, see openAgentArtifact).
class AgentFileActionButton final : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int iconExtent = 20;

    explicit AgentFileActionButton(std::function<void()> onPressed, QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override { return {36, 36}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
};

} // namespace talvane
