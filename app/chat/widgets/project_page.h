#pragma once

#include <QMargins>
#include <QVariant>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>

class QVBoxLayout;

namespace talvane {

class IosAppBar;

/// The frame of the project pages: the app bar on top and the sections in a
/// vertical scrolling column on the page background.
class ProjectPage : public QWidget
{
    Q_OBJECT

public:
    explicit ProjectPage(QWidget *parent = nullptr);

    /// Closes the page with `result` in the navigator that holds it.
    void closePage(const QVariant &result = {});
    /// Pushes `page` as a page route in the navigator that holds `context` and
    /// completes with what it closes with (none without a navigator).
    static QCoro::Task<QVariant> pushPage(QWidget *context, QWidget *page);

    /// A back button for the bar that runs `action`.
    [[nodiscard]] static QWidget *backButton(std::function<void()> action);
    /// A text button in the accent colour for the bar or a row.
    [[nodiscard]] static QWidget *textButton(const QString &key, std::function<void()> action,
                                             bool destructive = false);

protected:
    /// Sets the bar; the page takes ownership.
    void setAppBar(IosAppBar *bar);
    /// The column the sections go into; a stretch follows them.
    [[nodiscard]] QVBoxLayout *content() const { return m_content; }
    /// Removes and deletes every widget of the column.
    void clearContent();
    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *m_layout;
    QVBoxLayout *m_content;
};

} // namespace talvane
