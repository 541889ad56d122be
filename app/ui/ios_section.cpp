/*
 * Stacks a section in one vertical layout: an optional header at index 0, then the card, then an
 * optional footer. The card works out its hairlines from its rows' current geometry at every
 * paint, so hidden or resized rows need no bookkeeping. Header text and header widget compete for
 * the top place, and the widget wins whichever is set first.
 */
#include "ui/ios_section.h"

#include "ui/ios_colors.h"
#include "ui/ios_label.h"
#include "ui/kit_painting.h"

#include <QPainter>
#include <QVBoxLayout>

namespace talvane {

namespace {

constexpr int hairlineInset = 54;

// The rounded card; it paints its surface and the hairlines between rows.
class SectionCard final : public QWidget
{
public:
    explicit SectionCard(QWidget *parent) : QWidget(parent) {}

    // Walks the children in the order they were added, which has to match their order on screen. A
    // row at top 0 and 58 high has bottom() 57, so with the next row at 58 the line lies at (57 +
    // 1 + 58) / 2 = 58.
    QList<qreal> hairlines() const
    {
        QList<qreal> offsets;
        const QWidget *previous = nullptr;
        for (const QObject *child : children()) {
            const auto *row = qobject_cast<const QWidget *>(child);
            // The card's layout is also a child and fails the cast; skipping a hidden row lets its
            // visible neighbours share one line.
            if (!row || row->isHidden())
                continue;
            if (previous)
                offsets.append((previous->geometry().bottom() + 1 + row->geometry().top()) / 2.0);
            previous = row;
        }
        return offsets;
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const IosColors colors = IosColors::current();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colors.surface());
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
        for (const qreal y : hairlines())
            kitPainting::drawHorizontalHairline(painter, hairlineInset, width(), y, colors.separator(),
                                                devicePixelRatioF());
    }
};

} // namespace

IosSection::IosSection(const QList<QWidget *> &rows, QWidget *parent)
    : QWidget(parent), m_layout(new QVBoxLayout(this)), m_card(new SectionCard(this))
{
    m_layout->setContentsMargins(16, 21, 16, 0);
    m_layout->setSpacing(0);
    auto *cardLayout = new QVBoxLayout(m_card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setSpacing(0);
    // Adding a row makes it a child of the card, which then owns it and finds it in hairlines().
    for (QWidget *row : rows)
        cardLayout->addWidget(row);
    m_layout->addWidget(m_card);
}

void IosSection::setHeader(const QString &key)
{
    if (!m_header) {
        m_header = new IosLabel(key, {13, QFont::Medium, &IosColors::secondary}, this);
        m_header->setUppercase(true);
        auto *box = new QWidget(this);
        auto *boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(14, 0, 0, 8);
        boxLayout->addWidget(m_header);
        m_layout->insertWidget(0, box);
        box->setVisible(!m_headerWidget);
    }
    m_header->setKey(key);
}

void IosSection::setHeaderWidget(QWidget *header)
{
    delete m_headerWidget;
    m_headerWidget = header;
    m_layout->insertWidget(0, header);
    // The whole box is hidden, not just the label, because its margins would still take up space.
    if (m_header)
        m_header->parentWidget()->hide();
}

void IosSection::setFooter(const QString &key)
{
    if (!m_footer) {
        m_footer = new IosLabel(key, {12, QFont::Normal, &IosColors::secondary, 0, 1.35}, this);
        m_footer->setLines(IosLabel::Lines::wrap);
        auto *box = new QWidget(this);
        auto *boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(14, 8, 14, 0);
        boxLayout->addWidget(m_footer);
        m_layout->addWidget(box);
    }
    m_footer->setKey(key);
}

QList<qreal> IosSection::hairlineOffsets() const
{
    // The cast holds because the constructor creates m_card as a SectionCard and nothing reassigns
    // it.
    return static_cast<const SectionCard *>(m_card)->hairlines();
}

} // namespace talvane
