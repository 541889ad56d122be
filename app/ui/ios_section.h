#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace talvane {

class IosLabel;

/// A grouped-list section: an optional header (an interface-text key shown in
/// capitals, or a header widget instead), a rounded card holding the rows one
/// below the other with a hairline between two rows, and an optional footer.
/// Outer spacing 16 on both sides and 21 above.
class IosSection final : public QWidget
{
    Q_OBJECT

public:
    explicit IosSection(const QList<QWidget *> &rows, QWidget *parent = nullptr);

    void setHeader(const QString &key);
    /// Shown instead of the header text; the section takes ownership.
    void setHeaderWidget(QWidget *header);
    void setFooter(const QString &key);

    /// The rows' hairlines, as y positions in the card: one between each two
    /// visible rows, none above the first or below the last.
    [[nodiscard]] QList<qreal> hairlineOffsets() const;
    [[nodiscard]] QWidget *card() const { return m_card; }

private:
    QVBoxLayout *m_layout;
    QWidget *m_card;
    QPointer<IosLabel> m_header;
    QPointer<QWidget> m_headerWidget;
    QPointer<IosLabel> m_footer;
};

} // namespace talvane
