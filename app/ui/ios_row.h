#pragma once

#include <QAbstractButton>
#include <QPointer>

#include <functional>

class QHBoxLayout;
class QSpacerItem;
class QVBoxLayout;

namespace talvane {

class IosLabel;

/// A row of a grouped list, at least 58 high: an optional leading widget in a
/// 30 by 30 box, the title (an interface-text key, one line) with an optional
/// subtitle below it, an optional trailing widget and an optional chevron.
/// With a tap action the whole row reacts to a click anywhere on it and to
/// Space or Return while it has the keyboard focus; without one it is inert.
class IosRow final : public QAbstractButton
{
    Q_OBJECT

public:
    explicit IosRow(const QString &titleKey, QWidget *parent = nullptr);

    void setTitle(const QString &key);
    void setSubtitle(const QString &key);
    /// The row takes ownership of the widgets.
    void setLeading(QWidget *leading);
    void setTrailing(QWidget *trailing);
    void setChevron(bool shown);
    /// An empty action makes the row inert.
    void setTapAction(std::function<void()> action);

    [[nodiscard]] IosLabel *titleLabel() const { return m_title; }
    [[nodiscard]] bool hasChevron() const;

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QHBoxLayout *m_layout;
    QWidget *m_leadingBox;
    QSpacerItem *m_leadingGap;
    QVBoxLayout *m_texts;
    QSpacerItem *m_chevronGap;
    IosLabel *m_title;
    QPointer<IosLabel> m_subtitle;
    QPointer<QWidget> m_trailing;
    QWidget *m_chevron;
    std::function<void()> m_action;
};

} // namespace talvane
