#pragma once

#include <QList>
#include <QWidget>

namespace talvane {

/// The row of small hints under the composer that mirror the chat's
/// switches: web search, automatic read-aloud, agent mode and memory, in that
/// order, each shown only while its switch is on. Chips wrap into rows 12
/// apart; with no hint the row takes no space.
class ChatFeatureHints final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int spacing = 12;

    explicit ChatFeatureHints(QWidget *parent = nullptr);

    void setInputs(bool webSearch, bool readAloud, bool agent, bool memory);
    /// The keys of the hints shown, in order.
    [[nodiscard]] QStringList shownKeys() const;

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    /// Places the chips within `width`; returns the height used.
    int place(int width, bool apply) const;

    QList<QWidget *> m_chips;
};

} // namespace talvane
