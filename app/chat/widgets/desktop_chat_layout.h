#pragma once

#include <QPointer>
#include <QWidget>

namespace talvane {

/// The frame of the chat window: the topic list as a fixed 280-wide sidebar
/// with a hairline beside the content once the frame is at least 900 wide,
/// else the topic list in a drawer that slides over the content from the
/// left (0.86 of the smaller of the frame width and 420), above a scrim that
/// closes it. The content (the chat's inner navigator) takes the rest and is
/// named "desktop-chat-content".
///
/// The sidebar's content is one widget, set with `setSidebarContent`; the
/// frame moves it between the sidebar and the drawer as the width changes.
class DesktopChatLayout final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int wideWidth = 900;
    static constexpr int sidebarWidth = 280;
    static constexpr int drawerMaxWidth = 420;

    /// Takes ownership of `content`.
    explicit DesktopChatLayout(QWidget *content, QWidget *parent = nullptr);

    /// Sets the topic list (owned); replaces and deletes an earlier one.
    void setSidebarContent(QWidget *sidebar);
    [[nodiscard]] QWidget *sidebarContent() const { return m_sidebarContent; }

    [[nodiscard]] bool wide() const { return m_wide; }
    /// The drawer's width for a frame `width` wide.
    [[nodiscard]] static int drawerWidth(int width);

    /// Opens the drawer (narrow frame only; nothing otherwise).
    void openDrawer();
    void closeDrawer();
    [[nodiscard]] bool drawerOpen() const;

    [[nodiscard]] QWidget *sidebar() const { return m_sidebar; }
    [[nodiscard]] QWidget *content() const { return m_content; }
    [[nodiscard]] QWidget *drawerPanel() const { return m_drawerPanel; }

Q_SIGNALS:
    void wideChanged(bool wide);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyWidth();
    void placeSidebarContent();
    void placeDrawer();

    QWidget *m_sidebar;
    QWidget *m_hairline;
    QWidget *m_content;
    QWidget *m_drawer;
    QWidget *m_drawerPanel;
    QPointer<QWidget> m_sidebarContent;
    bool m_wide = false;
};

} // namespace talvane
