#pragma once

#include "ui/modal_overlay.h"

#include <QIcon>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class QScrollArea;

namespace talvane {

/// One entry of the desktop pop-up menu. The label is shown unchanged
/// (callers pass texts already looked up); a destructive entry draws its icon
/// and label in the destructive colour.
template<typename T>
struct DesktopPopupEntry
{
    T value;
    QString label;
    QIcon icon = {};
    bool destructive = false;
};

/// The small menu that `showDesktopPopupMenu` opens beside its anchor, over a
/// fully transparent barrier. Entries are 40 high; the panel scrolls when
/// they need more room than the window gives. Up and Down (and Tab) move
/// between entries, Return or Space chooses, Escape or a press beside the
/// panel closes without a choice. It closes with the chosen entry's index.
class DesktopPopupMenu final : public ModalOverlay
{
    Q_OBJECT

public:
    struct Entry
    {
        QString label;
        QIcon icon;
        bool destructive = false;
    };

    static constexpr int maxWidth = 224;
    static constexpr int entryHeight = 40;
    static constexpr int margin = 8;
    static constexpr int gap = 6;

    DesktopPopupMenu(QWidget *anchor, const QList<Entry> &entries);

    /// The panel's rectangle in an area of `available` size, for an anchor at
    /// `anchor` (in the same coordinates) and `entryCount` entries: right edge
    /// on the anchor's right edge where it fits, below the anchor, or above it
    /// when below would leave the area; always kept 8 inside the area.
    [[nodiscard]] static QRect geometry(QSize available, const QRect &anchor, int entryCount);

    [[nodiscard]] QWidget *panel() const { return m_panel; }

protected:
    void layoutContent() override;
    [[nodiscard]] QRect contentRect() const override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QRect m_anchor;
    QWidget *m_panel;
    QScrollArea *m_scroll;
    QList<QWidget *> m_items;
};

/// Opens the menu for the control `anchor` and completes with the index of
/// the chosen entry, or none when it was dismissed.
QCoro::Task<std::optional<int>> showDesktopPopupMenuIndex(QWidget *anchor,
                                                          QList<DesktopPopupMenu::Entry> entries);

/// Opens the menu for the control `anchor` and completes with the chosen
/// entry's value, or none when it was dismissed.
template<typename T>
QCoro::Task<std::optional<T>> showDesktopPopupMenu(QWidget *anchor, QList<DesktopPopupEntry<T>> entries)
{
    QList<DesktopPopupMenu::Entry> shown;
    shown.reserve(entries.size());
    for (const DesktopPopupEntry<T> &entry : entries)
        shown.append({entry.label, entry.icon, entry.destructive});
    const std::optional<int> index = co_await showDesktopPopupMenuIndex(anchor, std::move(shown));
    if (!index)
        co_return std::nullopt;
    co_return entries.at(*index).value;
}

} // namespace talvane
