#pragma once

#include <QVariant>
#include <QWidget>

#include <QCoro/QCoroTask>

class QScrollArea;
class QVBoxLayout;

namespace talvane {

class IosAppBar;

/// The frame of the agent pages: an app bar with a back button that closes
/// the page without a result, and below it a vertical scrolling column on the
/// page background. Pages fill the column and refill it when they rebuild.
class AgentPage : public QWidget
{
    Q_OBJECT

public:
    /// `titleKey` is an interface-text key.
    explicit AgentPage(const QString &titleKey, QWidget *parent = nullptr);

    /// Closes the page with `result` in the navigator that holds it.
    void closePage(const QVariant &result = {});
    /// Pushes `page` as a page route in the navigator that holds `context` and
    /// completes with what it closes with (none, and `page` deleted, when no
    /// navigator holds `context`).
    static QCoro::Task<QVariant> pushPage(QWidget *context, QWidget *page);

    [[nodiscard]] IosAppBar *appBar() const { return m_bar; }
    /// The back button: closes the page without a result, unless the page
    /// holds it back (see setBackEnabled).
    [[nodiscard]] QWidget *backButton() const { return m_back; }

protected:
    /// The column the page's content goes into; a stretch follows it.
    [[nodiscard]] QVBoxLayout *content() const { return m_content; }
    /// Removes and deletes every widget of the column, keeping the scroll position.
    void clearContent();
    void setBackEnabled(bool enabled);
    void paintEvent(QPaintEvent *event) override;

private:
    IosAppBar *m_bar;
    QWidget *m_back;
    QScrollArea *m_scroll;
    QVBoxLayout *m_content;
};

} // namespace talvane
