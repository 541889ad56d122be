/*
 * Paints a rounded card that holds a failure text above a row of remedy buttons. setError is the
 * entry point: it translates and sets the text, asks ChatErrorButton for the button list, rebuilds
 * the buttons if that list changed, and then restyles. The lists m_shown and m_buttons run in
 * parallel, so an index found in one is used in the other. The text and the button row both
 * compute their height from the width given, which lets the column grow when either wraps.
 */
#include "chat/widgets/chat_error_card.h"

#include "i18n/i18n.h"
#include "ui/ios_colors.h"

#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace talvane {

namespace {

/// Lays its items out left to right, wrapping to a new line when the width
/// runs out, `spacing` apart.
class FlowLayout final : public QLayout
{
public:
    explicit FlowLayout(QWidget *parent, int spacing) : QLayout(parent) { setSpacing(spacing); }
    // The layout owns its items. takeAt returns null once the list is empty, which ends the loop;
    // the buttons themselves belong to the row widget and are not deleted here.
    ~FlowLayout() override
    {
        while (QLayoutItem *item = takeAt(0))
            delete item;
    }

    void addItem(QLayoutItem *item) override { m_items.append(item); }
    [[nodiscard]] int count() const override { return int(m_items.size()); }
    [[nodiscard]] QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override
    {
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    [[nodiscard]] Qt::Orientations expandingDirections() const override { return {}; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override
    {
        return place(QRect(0, 0, width, 0), false);
    }
    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        place(rect, true);
    }
    [[nodiscard]] QSize sizeHint() const override { return minimumSize(); }
    [[nodiscard]] QSize minimumSize() const override
    {
        QSize size;
        for (QLayoutItem *item : m_items)
            size = size.expandedTo(item->minimumSize());
        return size;
    }

private:
    // Walks the items the same way for measuring and for placing, so the height reported by
    // heightForWidth matches what setGeometry lays out. With width 100, spacing 8 and items 60, 30
    // and 40 wide and 20 high, the first two end at 98 and the third would reach 146, so it moves
    // to y 28 and the height is 48.
    int place(const QRect &rect, bool apply) const
    {
        int x = rect.x();
        int y = rect.y();
        int lineHeight = 0;
        for (QLayoutItem *item : m_items) {
            const QSize hint = item->sizeHint();
            // The first item of a line stays there even if it is wider than the rectangle;
            // wrapping it would only add an empty gap above. QRect::right() is the last column
            // inside, hence the added 1.
            if (x > rect.x() && x + hint.width() > rect.right() + 1) {
                x = rect.x();
                y += lineHeight + spacing();
                lineHeight = 0;
            }
            if (apply)
                item->setGeometry(QRect(QPoint(x, y), hint));
            x += hint.width() + spacing();
            lineHeight = std::max(lineHeight, hint.height());
        }
        return y + lineHeight - rect.y();
    }

    QList<QLayoutItem *> m_items;
};

/// The failure text: selectable, and wrapped also inside words, so that a long
/// address or token in a service's message stays whole on the card. As tall
/// as its lines at any width.
class ErrorText final : public QPlainTextEdit
{
public:
    ErrorText()
    {
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setFocusPolicy(Qt::NoFocus);
        setFrameShape(QFrame::NoFrame);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        // heightForWidth adds up line heights only, so a document margin would make the text
        // taller than reported.
        document()->setDocumentMargin(0);
        viewport()->setAutoFillBackground(false);
        viewport()->setCursor(Qt::IBeamCursor);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    void setText(const QString &text)
    {
        setPlainText(text);
        updateGeometry();
    }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override
    {
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        qreal height = 0;
        // Measures with a separate QTextLayout per paragraph, so a height can be asked for at a
        // width the editor does not have. Wrap mode and font must stay the same as the editor's; a
        // blank paragraph still gives one line.
        for (const QString &paragraph : toPlainText().split(u'\n')) {
            QTextLayout layout(paragraph, font());
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(width);
                height += line.height();
            }
            layout.endLayout();
        }
        // The editor counts a line as shown only with a pixel to spare below it.
        return int(std::ceil(height)) + 1;
    }
    [[nodiscard]] QSize sizeHint() const override
    {
        const int width = this->width() > 0 ? this->width() : 300;
        return {width, heightForWidth(width)};
    }
    [[nodiscard]] QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QPlainTextEdit::resizeEvent(event);
        // Scrolled text would hide its first line when the width changes.
        verticalScrollBar()->setValue(0);
    }
};

} // namespace

ChatErrorCard::ChatErrorCard(QWidget *parent) : QWidget(parent)
{
    m_text = new ErrorText;
    m_row = new QWidget;
    new FlowLayout(m_row, 8);
    auto *layout = new QVBoxLayout(this);
    // The outer margin that paintEvent leaves unpainted plus the padding inside the card: 16 + 12
    // = 28 at the sides and 8 + 8 = 16 at the bottom.
    layout->setContentsMargins(sideMargin + 12, 10, sideMargin + 12, bottomMargin + 8);
    layout->setSpacing(6);
    layout->addWidget(m_text);
    layout->addWidget(m_row);
    restyle();
}

void ChatErrorCard::setError(const QString &message, ChatErrorAction action, bool lastIsUser)
{
    static_cast<ErrorText *>(m_text)->setText(T(message));
    const QList<ChatErrorButton> buttons = ChatErrorButton::forAction(action, lastIsUser);
    // An unchanged list keeps the existing buttons. Deleting a button also drops its item from the
    // row's layout, so no separate removal is needed.
    if (buttons != m_shown) {
        qDeleteAll(m_buttons);
        m_buttons.clear();
        m_shown = buttons;
        for (const ChatErrorButton &entry : buttons) {
            auto *button = new QPushButton(T(entry.key), m_row);
            button->setFlat(true);
            button->setCursor(Qt::PointingHandCursor);
            button->setObjectName(entry.key);
            // Copied for the lambda, since entry refers into a list that ends with this call.
            const ChatErrorButton::Target target = entry.target;
            connect(button, &QPushButton::clicked, this, [this, target] { emit activated(target); });
            m_row->layout()->addWidget(button);
            m_buttons.append(button);
        }
    }
    // Runs after a rebuild, because new buttons have no style until it goes over m_buttons.
    restyle();
    // Hidden when empty, so that the column adds no spacing for it.
    m_row->setVisible(!m_buttons.isEmpty());
}

QString ChatErrorCard::text() const
{
    return m_text->toPlainText();
}

QPushButton *ChatErrorCard::button(ChatErrorButton::Target target) const
{
    for (qsizetype i = 0; i < m_shown.size(); ++i) {
        if (m_shown[i].target == target)
            return m_buttons[i];
    }
    return nullptr;
}

void ChatErrorCard::restyle()
{
    const IosColors colors = IosColors::current();
    QFont font = this->font();
    font.setPixelSize(13);
    m_text->setFont(font);
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::Text, colors.destructive());
    palette.setColor(QPalette::Base, Qt::transparent);
    m_text->setPalette(palette);
    const QString style = QStringLiteral("QPushButton { color: %1; border: none; padding: 2px 0px;"
                                         " font-size: 13px; font-weight: 600; }")
                              .arg(colors.blue().name());
    for (QPushButton *button : std::as_const(m_buttons))
        button->setStyleSheet(style);
}

void ChatErrorCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(sideMargin, 0, -sideMargin, -bottomMargin);
    QPainterPath path;
    path.addRoundedRect(card, 10, 10);
    painter.fillPath(path, IosColors::current().errorSurface());
}

} // namespace talvane
