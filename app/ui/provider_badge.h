#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QPainter;

namespace talvane {

/// The square icon of a provider, `size` by `size`, corners of 0.24 × size and
/// a hairline border in the separator colour. With a preset id that names a
/// preset it shows the preset's SVG icon inset by 0.14 × size, on white
/// (0xFF1C1C1E in dark mode; moonshot on 0xFF161B2B in both); otherwise the
/// first character (a whole grapheme cluster) of `name` in upper case, "?" for
/// an empty name, bold at 0.55 × size, on the accent colour. Colours are taken
/// at each paint. No actions.
class ProviderBadge final : public QWidget
{
    Q_OBJECT

public:
    ProviderBadge(QString name, std::optional<QString> presetId, qreal size = 30,
                  QWidget *parent = nullptr);

    /// The preset shown, none when the initial is shown.
    [[nodiscard]] const std::optional<QString> &shownPresetId() const { return m_presetId; }
    /// The initial shown when there is no preset.
    [[nodiscard]] QString initial() const;
    [[nodiscard]] QColor backgroundColor() const;
    [[nodiscard]] static QColor backgroundColor(const std::optional<QString> &shownPresetId);

    /// The first grapheme cluster of `name` upper-cased, "?" when empty.
    [[nodiscard]] static QString initialOf(const QString &name);

    /// Paints the badge of `name` and `presetId` as a `size` square with its
    /// top left at `topLeft`, for views that paint their rows themselves. An
    /// unknown preset id shows the initial.
    static void paint(QPainter &painter, QPointF topLeft, qreal size, const QString &name,
                      const std::optional<QString> &presetId);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_name;
    std::optional<QString> m_presetId;
    qreal m_size;
};

} // namespace talvane
