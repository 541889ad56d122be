#pragma once

#include <QCoro/QCoroTask>
#include <QMargins>
#include <QVariant>
#include <QWidget>

#include <functional>

class QScrollArea;
class QVBoxLayout;

namespace talvane {

class IosAppBar;

/// The frame of the provider and prompt pages: the app bar on top, the
/// sections in a vertical scrolling column on the page background, and an
/// optional widget pinned below the scrolling part.
class ScrollPage : public QWidget
{
    Q_OBJECT

public:
    explicit ScrollPage(QWidget *parent = nullptr);

    /// Closes the page with `result` in the navigator that holds it.
    void closePage(const QVariant &result = {});

    /// Pushes `page` as a page route in the navigator that holds `context` and
    /// completes with what it closes with (none without a navigator).
    static QCoro::Task<QVariant> pushPage(QWidget *context, QWidget *page);

protected:
    /// Sets the bar; the page takes ownership.
    void setAppBar(IosAppBar *bar);
    /// The column the sections go into; a stretch follows them.
    [[nodiscard]] QVBoxLayout *content() const { return m_content; }
    /// Lets the column's widgets share the page's whole height (their stretch
    /// factors decide) instead of standing at the top.
    void fillHeight();
    /// Removes and deletes every widget of the column.
    void clearContent();
    /// Pins `bottom` below the scrolling column; the page takes ownership.
    void setBottom(QWidget *bottom);
    /// `inner` inside a box with these margins, for labels placed in the column.
    [[nodiscard]] static QWidget *padded(QWidget *inner, QMargins margins);
    /// A back button for the bar that runs `action`.
    [[nodiscard]] static QWidget *backButton(std::function<void()> action);

    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *m_layout;
    QScrollArea *m_scroll;
    QVBoxLayout *m_column;
    QVBoxLayout *m_content;
    QWidget *m_bar = nullptr;
    QWidget *m_bottom = nullptr;
};

} // namespace talvane
