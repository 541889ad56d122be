/*
 * Shows a model list as one painted card between a header and a footer, and turns clicks and keys
 * into row actions. The outer widget owns the list state; the inner rows widget reads it through a
 * const reference and adds only offsets, the pressed row and the keyboard row. Input comes back to
 * the outer widget as a row index through a callback, which toggles a group or emits the chosen
 * model. A change of the state must be followed by `refresh`, because painting and hit testing
 * index its rows with offsets that `relayout` computed earlier.
 */
#include "chat/widgets/model_catalog.h"

#include "i18n/i18n.h"
#include "ui/ios_colors.h"
#include "ui/ios_label.h"
#include "ui/kit_painting.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace talvane {

namespace {

constexpr int modelRowHeight = 44;
constexpr int groupRowHeight = 58;
constexpr int noteRowHeight = 36;
constexpr int emptyRowHeight = 52;
constexpr int sideInset = 14;
constexpr int iconBox = 30;
constexpr int iconGap = 10;

// The height depends on the kind alone and never on the text, so `relayout` can place the rows
// without measuring fonts; a long text is elided or has to wrap inside its row. The return after
// the switch gives a value outside the listed kinds the height of a model row.
int heightOf(ModelCatalogState::Row::Kind kind)
{
    switch (kind) {
    case ModelCatalogState::Row::Kind::model:
        return modelRowHeight;
    case ModelCatalogState::Row::Kind::group:
        return groupRowHeight;
    case ModelCatalogState::Row::Kind::groupNote:
        return noteRowHeight;
    case ModelCatalogState::Row::Kind::empty:
        return emptyRowHeight;
    }
    return modelRowHeight;
}

void drawFolder(QPainter &painter, const QRectF &box, const QColor &color)
{
    // In the 30-pixel icon box the body is 22 wide and 15 high. The tab's flat top ends at 38% of
    // the width (8.36 pixels) and slopes 3 pixels down to the folder's upper edge at 48% (10.56).
    const QRectF body = box.adjusted(4, 8, -4, -7);
    QPainterPath path;
    path.moveTo(body.left(), body.top() + 2);
    path.lineTo(body.left() + body.width() * 0.38, body.top() + 2);
    path.lineTo(body.left() + body.width() * 0.48, body.top() + 5);
    path.lineTo(body.right(), body.top() + 5);
    path.lineTo(body.right(), body.bottom());
    path.lineTo(body.left(), body.bottom());
    path.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(body.adjusted(0, 5, 0, 0), 2.5, 2.5);
    painter.setBrush(color.lighter(115));
    painter.drawPath(path);
}

// Strokes a "v" when `down` is set and a ">" otherwise. Both are centred on `centre`, 10 pixels
// along the open side and 5 pixels deep, so switching between them does not move the mark.
void drawChevron(QPainter &painter, const QPointF &centre, bool down, const QColor &color)
{
    QPen pen(color, 2);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    QPainterPath path;
    if (down) {
        path.moveTo(centre + QPointF(-5, -2.5));
        path.lineTo(centre + QPointF(0, 2.5));
        path.lineTo(centre + QPointF(5, -2.5));
    } else {
        path.moveTo(centre + QPointF(-2.5, -5));
        path.lineTo(centre + QPointF(2.5, 0));
        path.lineTo(centre + QPointF(-2.5, 5));
    }
    painter.drawPath(path);
}

} // namespace

/// The painted rows of the catalog, inside the section's card.
class ModelCatalogRows final : public QWidget
{
public:
    // Keeps a reference to `state` and not a copy, so the owner must keep it alive while the rows
    // are in use. No offsets exist until the first `relayout`.
    ModelCatalogRows(const ModelCatalogState &state, std::function<void(qsizetype)> onClick)
        : m_state(state), m_onClick(std::move(onClick))
    {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    void relayout()
    {
        const QList<ModelCatalogState::Row> &rows = m_state.rows();
        // There is one offset more than there are rows: the last is the total height, so row i
        // ends where entry i + 1 begins. A group followed by two models gives 0, 58, 102, 146.
        m_tops.resize(rows.size() + 1);
        int y = 0;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            m_tops[i] = y;
            y += heightOf(rows.at(i).kind);
        }
        m_tops[rows.size()] = y;
        // A shorter list can leave the keyboard row past the end. It then moves to the last row,
        // or to -1 when the list is empty.
        if (m_current >= rows.size())
            m_current = rows.size() - 1;
        setFixedHeight(y);
        update();
    }

    // `row` must be a valid index into the rows of the last `relayout`, because its bottom edge is
    // read from the entry after it.
    [[nodiscard]] QRect rowRect(qsizetype row) const
    {
        return QRect(0, m_tops.at(row), width(), m_tops.at(row + 1) - m_tops.at(row));
    }

    [[nodiscard]] qsizetype rowAt(int y) const
    {
        // Fewer than two offsets mean that there is no row. The last offset is the first pixel
        // below the card, so it already counts as outside.
        if (m_tops.size() < 2 || y < 0 || y >= m_tops.last())
            return -1;
        // Finds the first offset greater than `y`; the row before it contains `y`. With offsets 0,
        // 58, 102, 146 a `y` of 58 stops at 102, index 2, and gives row 1, so a boundary belongs
        // to the row below it.
        const auto it = std::upper_bound(m_tops.cbegin(), m_tops.cend(), y);
        return qsizetype(it - m_tops.cbegin()) - 1;
    }

    [[nodiscard]] QSize sizeHint() const override { return {320, m_tops.isEmpty() ? 0 : m_tops.last()}; }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        const IosColors colors = IosColors::current();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QFont titleFont = IosTextStyle{16, QFont::Normal}.font(font());
        const QFont subtitleFont = IosTextStyle{13, QFont::Normal}.font(font());
        painter.setPen(Qt::NoPen);
        painter.setBrush(colors.surface());
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
        const QList<ModelCatalogState::Row> &rows = m_state.rows();
        // Starts at the row under the top of the exposed area and stops at the first row that
        // begins below its bottom, so a repaint costs what is visible and not the length of the
        // list. A -1 from `rowAt` becomes row 0.
        const qsizetype first = std::max<qsizetype>(0, rowAt(event->rect().top()));
        for (qsizetype i = first; i < rows.size() && m_tops.at(i) <= event->rect().bottom(); ++i) {
            const ModelCatalogState::Row &row = rows.at(i);
            const QRect box = rowRect(i);
            // The kind is tested because `mousePressEvent` stores whichever row is hit, including
            // a note, and a row that does nothing should not light up.
            if (m_pressed == i
                && (row.kind == ModelCatalogState::Row::Kind::model
                    || row.kind == ModelCatalogState::Row::Kind::group)) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(colors.tertiaryFill());
                painter.drawRoundedRect(QRectF(box), 12, 12);
            }
            const QRect text = box.adjusted(sideInset, 0, -sideInset, 0);
            int hairlineStart = sideInset;
            switch (row.kind) {
            case ModelCatalogState::Row::Kind::model:
                painter.setFont(titleFont);
                painter.setPen(colors.label());
                // The id is painted untranslated, and elided in the middle so that both its
                // beginning and its end stay readable.
                painter.drawText(
                    text, Qt::AlignLeft | Qt::AlignVCenter,
                    painter.fontMetrics().elidedText(row.text, Qt::ElideMiddle, text.width()));
                break;
            case ModelCatalogState::Row::Kind::group: {
                const QRectF icon(text.left(), box.center().y() - iconBox / 2.0 + 0.5, iconBox, iconBox);
                drawFolder(painter, icon, colors.blue());
                // The separator starts below the label and not below the icon: 14 + 30 + 10 = 54,
                // which is also the left edge of `label`.
                hairlineStart = sideInset + iconBox + iconGap;
                // The 24 pixels kept free on the right hold the chevron, whose centre lies 6
                // pixels inside the text area and which reaches at most 5 to either side.
                const QRect label = text.adjusted(iconBox + iconGap, 0, -24, 0);
                painter.setFont(titleFont);
                painter.setPen(colors.label());
                const int titleHeight = QFontMetrics(titleFont).height();
                const int subtitleHeight = QFontMetrics(subtitleFont).height();
                // Centres both lines and the 3-pixel gap between them as one block. With line
                // heights of 19 and 16, 58 - 38 leaves 20, so the title starts 10 pixels below the
                // row's top.
                const int top = box.top() + (box.height() - titleHeight - subtitleHeight - 3) / 2;
                painter.drawText(
                    QRect(label.left(), top, label.width(), titleHeight),
                    Qt::AlignLeft | Qt::AlignVCenter,
                    painter.fontMetrics().elidedText(T(row.text), Qt::ElideRight, label.width()));
                painter.setFont(subtitleFont);
                painter.setPen(colors.secondary());
                painter.drawText(
                    QRect(label.left(), top + titleHeight + 3, label.width(), subtitleHeight),
                    Qt::AlignLeft | Qt::AlignVCenter,
                    F(QStringLiteral("i18n.model_group_count"), {row.count}));
                drawChevron(painter, QPointF(text.right() - 6, box.center().y() + 0.5), row.expanded,
                            colors.secondary());
                break;
            }
            case ModelCatalogState::Row::Kind::groupNote:
                painter.setFont(subtitleFont);
                painter.setPen(colors.secondary());
                painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                                 T(QStringLiteral("i18n.group_showing_first_100")));
                break;
            case ModelCatalogState::Row::Kind::empty:
                painter.setFont(IosTextStyle{15, QFont::Normal}.font(font()));
                painter.setPen(colors.secondary());
                painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                                 T(QStringLiteral("i18n.no_matching_models")));
                break;
            }
            // The ring is inset by one pixel because a 2-pixel pen is centred on its outline; this
            // keeps the whole stroke inside the row.
            if (i == m_current && kitPainting::showsFocusRing(this)) {
                painter.setPen(QPen(colors.blue(), 2));
                painter.setBrush(Qt::NoBrush);
                painter.drawRoundedRect(QRectF(box).adjusted(1, 1, -1, -1), 10, 10);
            }
            // `QRect::bottom()` is the last pixel inside the row, so one more is the top of the
            // next row. The last row gets no line, as the card ends there.
            if (i + 1 < rows.size())
                kitPainting::drawHorizontalHairline(painter, hairlineStart, width(), box.bottom() + 1,
                                                    colors.separator(), devicePixelRatioF());
        }
    }

    /// Up and Down move between the rows that react, Return or Space
    /// activates the current one.
    void keyPressEvent(QKeyEvent *event) override
    {
        const QList<ModelCatalogState::Row> &rows = m_state.rows();
        const auto reacts = [&](qsizetype i) {
            return rows.at(i).kind == ModelCatalogState::Row::Kind::model
                   || rows.at(i).kind == ModelCatalogState::Row::Kind::group;
        };
        // With no current row (-1), Down begins its search at row 0, while Up finds nothing.
        const int step = event->key() == Qt::Key_Down ? 1 : event->key() == Qt::Key_Up ? -1 : 0;
        if (step != 0) {
            qsizetype next = m_current + step;
            // Passes over rows that do not react. The bounds come first because `reacts` reads the
            // list at the index it is given.
            while (next >= 0 && next < rows.size() && !reacts(next))
                next += step;
            // With no reacting row left in that direction the current one stays. The key is
            // consumed all the same and is not handed to the base class.
            if (next >= 0 && next < rows.size()) {
                m_current = next;
                update();
                revealCurrent();
            }
            return;
        }
        // `reacts` is tested again because a mouse press or the first focus can make any kind of
        // row current.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter
             || event->key() == Qt::Key_Space)
            && m_current >= 0 && m_current < rows.size() && reacts(m_current)) {
            m_onClick(m_current);
            return;
        }
        QWidget::keyPressEvent(event);
    }

    /// Scrolls the page that holds the catalog until the current row shows.
    void revealCurrent()
    {
        for (QWidget *ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
            auto *scroll = qobject_cast<QScrollArea *>(ancestor);
            if (!scroll || !scroll->widget() || !scroll->widget()->isAncestorOf(this))
                continue;
            // The row is mapped into the coordinates of the scrolled content, which
            // `ensureVisible` expects. The vertical margin is a full row height around the centre,
            // so a 44-pixel row shows with 22 pixels to spare on both sides.
            const QRect row = rowRect(m_current);
            const QPoint centre = mapTo(scroll->widget(), row.center());
            scroll->ensureVisible(centre.x(), centre.y(), 0, row.height());
            return;
        }
    }

    void focusInEvent(QFocusEvent *event) override
    {
        // The first focus picks row 0 so that the keyboard has a place to start; later ones keep
        // the row used last.
        if (m_current < 0 && !m_state.rows().isEmpty())
            m_current = 0;
        update();
        QWidget::focusInEvent(event);
    }

    void focusOutEvent(QFocusEvent *event) override
    {
        update();
        QWidget::focusOutEvent(event);
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        // Remembers the row for the release and moves the keyboard there too, so that arrow keys
        // continue from the last click.
        m_pressed = rowAt(event->position().toPoint().y());
        if (m_pressed >= 0)
            m_current = m_pressed;
        if (m_pressed >= 0)
            update(rowRect(m_pressed));
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The pressed row is cleared before the callback runs, since the callback can rebuild the
        // rows, after which the old index could name another row.
        const qsizetype pressed = std::exchange(m_pressed, -1);
        if (pressed < 0)
            return;
        update(rowRect(pressed));
        // A click counts only when the left button is released over the row it was pressed on;
        // dragging to another row cancels it.
        if (event->button() == Qt::LeftButton && rowAt(event->position().toPoint().y()) == pressed)
            m_onClick(pressed);
    }

private:
    const ModelCatalogState &m_state;
    std::function<void(qsizetype)> m_onClick;
    QList<int> m_tops;
    qsizetype m_pressed = -1;
    /// The row that the keyboard acts on.
    qsizetype m_current = -1;
};

// `m_state` is declared before `m_rows`, so it already exists when the rows take their reference.
// The three child widgets start without a parent and get this one through the layouts. The final
// `refresh` supplies the first texts and offsets.
ModelCatalog::ModelCatalog(QWidget *parent)
    : QWidget(parent), m_rows(new ModelCatalogRows(m_state, [this](qsizetype row) { activate(row); })),
      m_header(new IosLabel(QString(), {13, QFont::Medium, &IosColors::secondary})),
      m_footer(new IosLabel(QString(), {12, QFont::Normal, &IosColors::secondary, 0, 1.35}))
{
    setObjectName(QStringLiteral("model-catalog"));
    m_header->setUppercase(true);
    m_header->setObjectName(QStringLiteral("catalog-header"));
    m_footer->setLines(IosLabel::Lines::wrap);
    m_footer->setObjectName(QStringLiteral("catalog-footer"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 21, 16, 0);
    layout->setSpacing(0);
    auto *header = new QVBoxLayout;
    header->setContentsMargins(14, 0, 0, 8);
    header->addWidget(m_header);
    layout->addLayout(header);
    layout->addWidget(m_rows);
    auto *footer = new QVBoxLayout;
    footer->setContentsMargins(14, 8, 14, 0);
    footer->addWidget(m_footer);
    layout->addLayout(footer);
    refresh();
}

void ModelCatalog::setModels(QStringList models)
{
    m_state.setModels(std::move(models));
    refresh();
}

void ModelCatalog::setQuery(const QString &query)
{
    m_state.setQuery(query);
    refresh();
}

QWidget *ModelCatalog::rowArea() const
{
    return m_rows;
}

QRect ModelCatalog::rowRect(qsizetype row) const
{
    return m_rows->rowRect(row);
}

// Brings header, footer and rows into step with the state. The footer is hidden when the state has
// no text for it, so that it takes no space below the card.
void ModelCatalog::refresh()
{
    m_header->setKey(F(QStringLiteral("i18n.model_picker_title"), {m_state.matchCount()}));
    const QString footer = m_state.footerKey();
    m_footer->setKey(footer);
    m_footer->setVisible(!footer.isEmpty());
    m_rows->relayout();
}

// `row` must index the current rows. A toggled group needs a `refresh`, since the rows below its
// header change; choosing a model leaves the list as it is. Notes and the empty row arrive here
// from mouse clicks and are ignored.
void ModelCatalog::activate(qsizetype row)
{
    const ModelCatalogState::Row &chosen = m_state.rows().at(row);
    if (chosen.kind == ModelCatalogState::Row::Kind::group) {
        m_state.toggleGroup(chosen.text);
        refresh();
    } else if (chosen.kind == ModelCatalogState::Row::Kind::model) {
        Q_EMIT modelSelected(chosen.text);
    }
}

} // namespace talvane
