#pragma once

#include <QAbstractButton>

#include <functional>
#include <optional>

class QHBoxLayout;

namespace talvane {

class IosLabel;

/// The chat's navigation-bar title: the provider and model ("name · model")
/// or the product name. With a tap action it is a button (at least 44 by 44,
/// at most 62 % of the window wide) with the provider's badge, the title cut
/// with an ellipsis and a downward chevron; without one it is the title alone
/// and does not react.
class ChatModelTitle final : public QAbstractButton
{
    Q_OBJECT

public:
    /// Builds a provider's badge (name, preset id or "", edge length). The
    /// application sets it once; without it the title shows no badge.
    using BadgeFactory =
        std::function<QWidget *(const QString &name, const QString &presetId, int size)>;
    static void setBadgeFactory(BadgeFactory factory);

    explicit ChatModelTitle(QWidget *parent = nullptr);

    void setTitle(const QString &title, std::optional<QString> providerName,
                  std::optional<QString> presetId, std::function<void()> onTap);
    [[nodiscard]] QString title() const;
    [[nodiscard]] bool hasBadge() const { return m_badge != nullptr; }
    [[nodiscard]] bool hasChevron() const;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QHBoxLayout *m_layout;
    QWidget *m_badge = nullptr;
    IosLabel *m_label;
    QWidget *m_chevron;
    std::function<void()> m_onTap;
    QString m_badgeKey;
};

} // namespace talvane
