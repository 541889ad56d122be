/*
 * Builds the topic list pane: header, search field, error line, filter header, a stack of list,
 * spinner and empty page, and a settings button. Chat changes flow through syncFromChat() into
 * TopicListState, whose changed signal runs rebuild(); topic changes made in the state send the
 * chat back to load(). Clicks and Return go to activate(), while the three dots, a right click and
 * the menu key go to showActions(). Menus and dialogs are coroutines, so the pane may be destroyed
 * while they wait, and they check a QPointer before touching it again.
 */
#include "chat/widgets/topic_list.h"

#include "chat/chat_home_state.h"
#include "chat/history_excerpt_fit.h"
#include "chat/topic_list_model.h"
#include "chat/topic_list_state.h"
#include "chat/widgets/projects_screen.h"
#include "chat/widgets/topic_icons.h"
#include "i18n/i18n.h"
#include "ui/app_alert.h"
#include "ui/app_modal_popup.h"
#include "ui/app_notice.h"
#include "ui/desktop_popup_menu.h"
#include "ui/ios_colors.h"
#include "ui/ios_label.h"
#include "ui/ios_nav_button.h"
#include "ui/kit_painting.h"

#include <QAbstractButton>
#include <QAction>
#include <QBoxLayout>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>

#include <memory>
#include <utility>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

// The delegate derives both painting and hit testing from these sizes, in logical pixels. The text
// offsets in paint() are fixed numbers that fit a 60 high row, so they have to change along with
// rowHeight.
constexpr int rowHeight = 60;
constexpr int sideMargin = 12;
constexpr int iconBox = 30;
constexpr int moreBox = 32;

/// A one-device-pixel line in the separator colour.
class Hairline final : public QWidget
{
public:
    explicit Hairline(QWidget *parent = nullptr) : QWidget(parent) { setFixedHeight(1); }

protected:
    // The widget is 1 logical pixel high and the line is placed at its middle, 0.5; the device
    // pixel ratio is passed so that the line can be thinner than the widget on a dense screen.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        kitPainting::drawHorizontalHairline(painter, 0, width(), 0.5, IosColors::current().separator(),
                                            devicePixelRatioF());
    }
};

/// The filter header: the filter's name and a downward chevron, a heading for
/// assistive technology.
class FilterHeader final : public QAbstractButton
{
public:
    explicit FilterHeader(QWidget *parent = nullptr) : QAbstractButton(parent)
    {
        setObjectName(u"filter-header"_s);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setFixedHeight(40);
    }

protected:
    // Paints everything itself, since QAbstractButton draws nothing. The chevron follows the text
    // instead of sitting at the right edge, so the shown text has to be measured after eliding.
    void paintEvent(QPaintEvent *) override
    {
        const IosColors colors = IosColors::current();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const IosTextStyle style{13, QFont::DemiBold, &IosColors::secondary};
        painter.setFont(style.font(font()));
        const QFontMetrics metrics(painter.font());
        const int chevron = 14;
        // Keeps room for both margins, the chevron and its gap: a header 300 wide leaves 300 - 32
        // - 14 - 4 = 250 for the text. A name that fills it puts the chevron at 270 to 284, 16
        // short of the edge.
        const QString shown = metrics.elidedText(text(), Qt::ElideRight, width() - 2 * 16 - chevron - 4);
        const int textWidth = metrics.horizontalAdvance(shown);
        painter.setPen(isDown() ? colors.label() : colors.secondary());
        painter.drawText(QRect(16, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::TextSingleLine,
                         shown);
        const QPixmap icon = kitPainting::tintedIcon(topicIcon(TopicIcon::chevronDown),
                                                     QSize(chevron, chevron), devicePixelRatioF(),
                                                     colors.secondary());
        painter.drawPixmap(16 + textWidth + 4, (height() - chevron) / 2, icon);
        if (kitPainting::showsFocusRing(this)) {
            painter.setPen(QPen(colors.blue(), 2));
            painter.drawRoundedRect(QRectF(rect()).adjusted(4, 4, -4, -4), 6, 6);
        }
    }
};

/// A flat row button of the bottom bar: an icon and a text in the label colour.
class BarButton final : public QAbstractButton
{
public:
    BarButton(TopicIcon icon, const QString &key, QWidget *parent = nullptr)
        : QAbstractButton(parent), m_icon(icon), m_key(key)
    {
        setFixedHeight(48);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // The key is kept next to the translated text so that changeEvent() can translate it again
        // when the language changes.
        setText(T(key));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const IosColors colors = IosColors::current();
        QPainter painter(this);
        // The hover fill depends on underMouse(), which is why entering and leaving the button
        // must each ask for a repaint.
        if (isDown() || underMouse())
            painter.fillRect(rect(), IosColors::composite(colors.quaternaryFill(), colors.surface()));
        const QPixmap pixmap = kitPainting::tintedIcon(topicIcon(m_icon), QSize(20, 20),
                                                       devicePixelRatioF(), colors.label());
        painter.drawPixmap(16, (height() - 20) / 2, pixmap);
        painter.setFont(IosTextStyle{15}.font(font()));
        painter.setPen(colors.label());
        painter.drawText(rect().adjusted(48, 0, -8, 0), Qt::AlignVCenter | Qt::TextSingleLine, text());
        if (kitPainting::showsFocusRing(this)) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(colors.blue(), 2));
            painter.drawRoundedRect(QRectF(rect()).adjusted(4, 4, -4, -4), 6, 6);
        }
    }
    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::LanguageChange)
            setText(T(m_key));
        QAbstractButton::changeEvent(event);
    }
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }

private:
    TopicIcon m_icon;
    QString m_key;
};

/// The spinner shown while a search runs.
class Spinner final : public QWidget
{
public:
    explicit Spinner(QWidget *parent = nullptr) : QWidget(parent)
    {
        // Twelve phases of 80 ms make one turn in 960 ms.
        m_timer.setInterval(80);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_phase = (m_phase + 1) % 12;
            update();
        });
    }

protected:
    // The timer runs only while the spinner is visible. The stack hides the pages that are not
    // current, so switching pages starts and stops it without a call from rebuild().
    void showEvent(QShowEvent *) override { m_timer.start(); }
    void hideEvent(QHideEvent *) override { m_timer.stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        kitPainting::paintActivityIndicator(painter, QPointF(width() / 2.0, 36), 20, m_phase,
                                            IosColors::current().secondary());
    }

private:
    QTimer m_timer;
    int m_phase = 0;
};

/// Paints the topic, hit and footer rows; a press on a topic row's three dots
/// asks for its menu instead of choosing the row.
class TopicRowDelegate final : public QStyledItemDelegate
{
public:
    std::function<void(int row, QRect dots)> onMore;
    /// Set when a press on the three dots was taken, so that the view's
    /// click signal that follows does not open the topic as well.
    bool dotsPressed = false;

    using QStyledItemDelegate::QStyledItemDelegate;

    // The square that holds the dots, shared by painting, hit testing and the keyboard menu so
    // that they agree. For a row 300 wide and 60 high at the origin it starts at x 299 - 12 - 32 +
    // 4 = 259 and y 29 - 16 + 1 = 14. The 1 makes up for QRect::center() rounding down, leaving 14
    // pixels above and below.
    static QRect moreRect(const QRect &row)
    {
        return QRect(row.right() - sideMargin - moreBox + 4, row.center().y() - moreBox / 2 + 1, moreBox,
                     moreBox);
    }

    // Topic and hit rows have a fixed height; a footer is as high as its wrapped text. The wrap
    // width must match the 16 pixel side insets that paint() uses, or the measured and the drawn
    // line breaks differ.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (kind(index) != TopicListModel::Kind::footer)
            return QSize(option.rect.width(), rowHeight);
        const QFont font = IosTextStyle{13}.font(option.font);
        const int width = std::max(100, option.rect.width() - 2 * 16);
        // The height of 10000 only gives the wrapped text room to grow. Of the 20 added below,
        // paint() uses 8 above and 8 below the text, so 4 are spare.
        const QRect bounds = QFontMetrics(font).boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap,
                                                             index.data().toString());
        return QSize(option.rect.width(), bounds.height() + 20);
    }

    // Draws in layers from the back: card, focus ring, icon, badge, texts, trailing icon. The
    // painter is shared between rows, so each way out has to restore what was saved.
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        const IosColors colors = IosColors::current();
        const QRect rect = option.rect;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (kind(index) == TopicListModel::Kind::footer) {
            painter->setFont(IosTextStyle{13}.font(option.font));
            painter->setPen(colors.secondary());
            painter->drawText(rect.adjusted(16, 8, -16, -8), Qt::TextWordWrap, index.data().toString());
            painter->restore();
            return;
        }
        const bool current = index.data(TopicListModel::CurrentRole).toBool();
        const QRectF card = QRectF(rect).adjusted(6, 2, -6, -2);
        // The current topic's fill wins over the hover fill, so pointing at the open topic does
        // not change its card. The accent is laid on more strongly in dark mode, 0.22 against
        // 0.12.
        if (current) {
            QColor fill = colors.blue();
            fill.setAlphaF(colors.dark() ? 0.22f : 0.12f);
            painter->setPen(Qt::NoPen);
            painter->setBrush(fill);
            painter->drawRoundedRect(card, 10, 10);
        } else if (option.state & QStyle::State_MouseOver) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(colors.quaternaryFill());
            painter->drawRoundedRect(card, 10, 10);
        }
        // The row the arrow keys are on, which Return opens.
        if ((option.state & QStyle::State_HasFocus) && option.widget
            && kitPainting::showsFocusRing(option.widget)) {
            // Drawn 1 pixel inside the card, so that a pen 2 wide, which spreads 1 to either side
            // of its path, stays within the card's edge. The radius shrinks from 10 to 9 to match.
            painter->setPen(QPen(colors.blue(), 2));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(card.adjusted(1, 1, -1, -1), 9, 9);
        }
        const qreal ratio = painter->device()->devicePixelRatioF();
        // In a 60 high row at the origin the box covers x 16 to 45 and y 15 to 44, and the 3 pixel
        // inset below leaves exactly the 24 by 24 of the pixmap.
        const QRect iconRect(rect.left() + sideMargin + 4, rect.center().y() - iconBox / 2 + 1, iconBox,
                             iconBox);
        const bool watch = index.data(TopicListModel::WatchRole).toBool();
        const QColor iconColor = current ? colors.blue() : colors.secondary();
        painter->drawPixmap(
            iconRect.adjusted(3, 3, -3, -3),
            kitPainting::tintedIcon(topicIcon(watch ? TopicIcon::watch : TopicIcon::chat), QSize(24, 24),
                                    ratio, iconColor));
        if (index.data(TopicListModel::SearchedRole).toBool()) {
            // The badge overhangs the lower right corner of the icon box a little. Its outline in
            // the surface colour separates it from the icon beneath, and the inset of 2.5 turns 14
            // into the 9 of the globe pixmap.
            const QRectF badge(iconRect.right() - 12, iconRect.bottom() - 12, 14, 14);
            painter->setPen(QPen(colors.surface(), 1.5));
            painter->setBrush(colors.blue());
            painter->drawEllipse(badge);
            painter->drawPixmap(badge.adjusted(2.5, 2.5, -2.5, -2.5).toRect(),
                                kitPainting::tintedIcon(topicIcon(TopicIcon::globe), QSize(9, 9), ratio,
                                                        colors.onAccent()));
        }
        const bool hit = kind(index) == TopicListModel::Kind::hit;
        const int textLeft = iconRect.right() + 12;
        // A topic's text stops 4 before the dots, a hit's before its smaller chevron. In a row 300
        // wide the text starts at 45 + 12 = 57 and ends at 255 for a topic and 265 for a hit, so
        // it is 198 or 208 wide. The minimum of 10 keeps a very narrow list from producing a
        // negative width.
        const int textRight = hit ? rect.right() - sideMargin - 22 : moreRect(rect).left() - 4;
        const int textWidth = std::max(10, textRight - textLeft);
        const QFont titleFont = IosTextStyle{15, QFont::Medium}.font(option.font);
        const QFont subtitleFont = IosTextStyle{12.5}.font(option.font);
        painter->setFont(titleFont);
        painter->setPen(colors.label());
        const QString title = index.data().toString();
        painter->drawText(QRect(textLeft, rect.top() + 10, textWidth, 21),
                          Qt::AlignVCenter | Qt::TextSingleLine,
                          QFontMetrics(titleFont).elidedText(title, Qt::ElideRight, textWidth));
        painter->setFont(subtitleFont);
        painter->setPen(colors.secondary());
        const QFontMetricsF subtitleMetrics(subtitleFont);
        QString subtitle = index.data(TopicListModel::SubtitleRole).toString();
        // A hit's excerpt is fitted around the query with the same metrics that draw it. The
        // result still goes through elidedText() below, which bounds it to the row whatever comes
        // back.
        if (hit)
            subtitle = fitHistoryExcerpt(subtitle, index.data(TopicListModel::QueryRole).toString(),
                                         textWidth, [&subtitleMetrics](QStringView text) {
                                             return subtitleMetrics.horizontalAdvance(text.toString());
                                         });
        painter->drawText(QRect(textLeft, rect.top() + 31, textWidth, 18),
                          Qt::AlignVCenter | Qt::TextSingleLine,
                          subtitleMetrics.elidedText(subtitle, Qt::ElideRight, textWidth));
        const QSize trailing = hit ? QSize(14, 14) : QSize(20, 20);
        const QRect trailingRect = hit ? QRect(rect.right() - sideMargin - 16, rect.center().y() - 7, 14,
                                               14)
                                       : moreRect(rect).adjusted(6, 6, -6, -6);
        QIcon icon = topicIcon(hit ? TopicIcon::chevronDown : TopicIcon::more);
        QPixmap pixmap = kitPainting::tintedIcon(icon, trailing, ratio, colors.secondary());
        // Turning the downward chevron by -90 degrees makes it point right, so no separate icon is
        // needed.
        if (hit)
            pixmap = pixmap.transformed(QTransform().rotate(-90));
        painter->drawPixmap(trailingRect, pixmap);
        painter->restore();
    }

    // The view offers mouse events to the delegate before it emits clicked, and it emits clicked
    // even when the delegate has taken the release. Returning true is therefore not enough to keep
    // the row from opening, and dotsPressed carries the news to the clicked handler.
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override
    {
        if (kind(index) == TopicListModel::Kind::topic
            && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease
                || event->type() == QEvent::MouseButtonDblClick)) {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            const QRect dots = moreRect(option.rect);
            if (dots.contains(mouse->position().toPoint())) {
                dotsPressed = true;
                // The menu opens on the release of the left button. A press or a double click on
                // the dots is taken as well, but does nothing more than set the flag.
                if (event->type() == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton
                    && onMore)
                    onMore(index.row(), dots);
                return true;
            }
        }
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }

private:
    static TopicListModel::Kind kind(const QModelIndex &index)
    {
        return TopicListModel::Kind(index.data(TopicListModel::KindRole).toInt());
    }
};

/// The title field of the rename alert.
QLineEdit *renameField(const QString &title)
{
    auto *field = new QLineEdit(title);
    field->setObjectName(u"rename-field"_s);
    // A longer title is cut to 60 characters here, which also drops a selection, so selectAll()
    // has to come later.
    field->setMaxLength(60);
    field->setPlaceholderText(T(u"i18n.chat_title"_s));
    field->selectAll();
    return field;
}

} // namespace

// Builds the widgets once; later changes go through restyle(), setPersistent() and rebuild(). The
// chat is held by reference and must outlive the list. The model is built from *m_state, so
// m_state has to be declared before m_model, as members are initialised in the order of their
// declaration.
TopicList::TopicList(ChatHomeState &chat, QWidget *parent)
    : QWidget(parent), m_chat(chat), m_state(new TopicListState(chat.store(), this)),
      m_model(new TopicListModel(*m_state, this))
{
    setObjectName(u"topic-list"_s);
    setAttribute(Qt::WA_StyledBackground, false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QWidget;
    header->setFixedHeight(52);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(0);
    auto *close = new IosNavButton(topicIcon(TopicIcon::close), [this] { Q_EMIT closeRequested(); });
    close->setObjectName(u"close"_s);
    m_close = close;
    // Takes the place of the close button when that is hidden. With the same width on the left in
    // both cases, the title does not shift.
    m_closeSpacer = new QWidget;
    m_closeSpacer->setFixedWidth(close->sizeHint().width());
    m_title = new IosLabel(u"Talvane"_s, {17, QFont::DemiBold});
    m_title->setAlignment(Qt::AlignCenter);
    auto *newChat = new IosNavButton(topicIcon(TopicIcon::compose), [this] {
        // A new chat starts in the project the list is filtered to, or in none when the selection
        // names no project. The project is read once, so the chat and the signal get the same
        // value.
        const std::optional<qint64> projectId = m_state->selection().projectId;
        m_chat.newTopic(projectId, true);
        Q_EMIT newChatChosen(projectId);
    });
    newChat->setObjectName(u"new-chat"_s);
    newChat->setToolTip(T(u"i18n.new_chat"_s));
    headerLayout->addWidget(m_close);
    headerLayout->addWidget(m_closeSpacer);
    headerLayout->addWidget(m_title, 1);
    headerLayout->addWidget(newChat);
    layout->addWidget(header);
    layout->addWidget(new Hairline);

    m_search = new QLineEdit;
    m_search->setObjectName(u"history-search"_s);
    m_search->setPlaceholderText(T(u"i18n.search_history"_s));
    m_search->setClearButtonEnabled(true);
    m_searchIcon = m_search->addAction(topicIcon(TopicIcon::search), QLineEdit::LeadingPosition);
    m_search->setFixedHeight(36);
    auto *searchBox = new QWidget;
    auto *searchLayout = new QVBoxLayout(searchBox);
    searchLayout->setContentsMargins(12, 10, 12, 4);
    searchLayout->addWidget(m_search);
    layout->addWidget(searchBox);
    connect(m_search, &QLineEdit::textChanged, m_state, &TopicListState::setSearchText);

    m_error = new IosLabel(QString(), {13, QFont::Normal, &IosColors::destructive});
    m_error->setObjectName(u"error-line"_s);
    m_error->setLines(IosLabel::Lines::wrap);
    m_error->setContentsMargins(16, 4, 16, 4);
    m_error->hide();
    layout->addWidget(m_error);

    auto *filter = new FilterHeader;
    connect(filter, &QAbstractButton::clicked, this, [this] { chooseFilter(); });
    m_filterHeader = filter;
    layout->addWidget(m_filterHeader);

    // The order in which pages are added is their index, which rebuild() relies on: 0 is the list,
    // 1 the spinner, 2 the empty page.
    m_content = new QStackedWidget;
    m_view = new QListView;
    m_view->setObjectName(u"topics"_s);
    m_view->setModel(m_model);
    auto *delegate = new TopicRowDelegate(m_view);
    delegate->onMore = [this](int row, QRect dots) { showActions(row, dots); };
    m_view->setItemDelegate(delegate);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setUniformItemSizes(true);
    m_view->setMouseTracking(true);
    // The highlighted row is the chat's open topic, which the model reports through CurrentRole,
    // so the view's own selection is turned off. The current index still moves with the arrow
    // keys.
    m_view->setSelectionMode(QAbstractItemView::NoSelection);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->viewport()->setAutoFillBackground(false);
    m_view->setAutoFillBackground(false);
    // Both are watched because key presses arrive at the view, while mouse context menus arrive at
    // its viewport.
    m_view->installEventFilter(this);
    m_view->viewport()->installEventFilter(this);
    // The flag is read and cleared in one step, so a click that began on the dots is dropped and
    // does not open the topic behind the menu.
    connect(m_view, &QListView::clicked, this, [this, delegate](const QModelIndex &index) {
        if (!std::exchange(delegate->dotsPressed, false))
            activate(index.row());
    });
    // Return emits activated with no mouse button down. A double click can emit it too, but with
    // the button still held, and is filtered out because clicked has already opened the row.
    connect(m_view, &QListView::activated, this, [this](const QModelIndex &index) {
        if (QGuiApplication::mouseButtons() == Qt::NoButton)
            activate(index.row());
    });
    // Rows are painted and are not widgets, so this hidden child of the viewport gives the menu
    // something to be placed against. Its geometry is in viewport coordinates, the same ones that
    // row rectangles and context menu positions use.
    m_menuAnchor = new QWidget(m_view->viewport());
    m_menuAnchor->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_menuAnchor->hide();
    m_content->addWidget(m_view);
    m_content->addWidget(new Spinner);
    auto *empty = new QWidget;
    empty->setObjectName(u"empty-view"_s);
    auto *emptyLayout = new QVBoxLayout(empty);
    emptyLayout->addStretch(2);
    m_emptyIcon = new QLabel;
    m_emptyIcon->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(m_emptyIcon);
    m_emptyText = new IosLabel(QString(), {15, QFont::Normal, &IosColors::secondary});
    m_emptyText->setObjectName(u"empty-text"_s);
    m_emptyText->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(m_emptyText);
    emptyLayout->addStretch(3);
    m_content->addWidget(empty);
    layout->addWidget(m_content, 1);

    layout->addWidget(new Hairline);
    auto *settings = new BarButton(TopicIcon::gear, u"i18n.settings"_s);
    settings->setObjectName(u"settings"_s);
    connect(settings, &QAbstractButton::clicked, this, &TopicList::settingsRequested);
    // Passes the request on to the chat state, so it is enough to listen to either of the two.
    connect(this, &TopicList::settingsRequested, &m_chat, &ChatHomeState::settingsRequested);
    layout->addWidget(settings);

    connect(m_state, &TopicListState::changed, this, &TopicList::rebuild);
    // A full load: a deleted open topic takes its messages and draft along.
    connect(m_state, &TopicListState::topicsChanged, &m_chat, [this] { m_chat.load(); });
    connect(m_state, &TopicListState::notice, this,
            [this](const QString &key) { showAppNotice(this, key); });
    connect(&m_chat, &ChatHomeState::changed, this, &TopicList::syncFromChat);
    // These calls reach into the widgets made above, so they come last. syncFromChat() goes before
    // rebuild() so that the first page shown already reflects the chat.
    setPersistent(true);
    restyle();
    syncFromChat();
    rebuild();
}

TopicList::~TopicList() = default;

void TopicList::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), IosColors::current().surface());
}

// Colours baked into the style sheet and the tinted search icon do not follow the palette by
// themselves, so a palette change has to run restyle() again.
void TopicList::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        restyle();
    QWidget::changeEvent(event);
}

void TopicList::restyle()
{
    const IosColors colors = IosColors::current();
    m_search->setStyleSheet(
        u"QLineEdit { background: %1; color: %2; border: none; border-radius: 10px; "
        "padding: 0 6px; font-size: 15px; }"_s.arg(colors.background().name(), colors.label().name()));
    m_searchIcon->setIcon(kitPainting::tintedIcon(topicIcon(TopicIcon::search), QSize(16, 16),
                                                  devicePixelRatioF(), colors.secondary()));
    // Starts from the view's own palette and replaces only the base colour. Setting it on the view
    // sends the change event there and not to this widget, so changeEvent() is not entered again.
    QPalette palette = m_view->palette();
    palette.setColor(QPalette::Base, colors.surface());
    m_view->setPalette(palette);
}

// A persistent list shows the app's name and cannot be closed; otherwise it has a close button and
// the plain title. Exactly one of button and spacer is shown, whichever way this is called.
void TopicList::setPersistent(bool persistent)
{
    m_title->setKey(persistent ? u"Talvane"_s : u"i18n.chats"_s);
    m_close->setVisible(!persistent);
    m_closeSpacer->setVisible(persistent);
}

// Replaces the built-in projects screen in choose(); an empty function brings that screen back.
void TopicList::setProjectChooser(ProjectChooser chooser)
{
    m_chooser = std::move(chooser);
}

// Sets the filter from outside and does not emit selectionChosen, which chooseFilter() keeps for a
// choice made by the user.
void TopicList::setSelection(const ProjectSelection &selection)
{
    m_state->setSelection(selection);
}

// Returning true ends an event here once a row's menu was asked for; anything else goes on to the
// view. Both ways lead to showActions(), which itself turns away rows that are not topics.
bool TopicList::eventFilter(QObject *watched, QEvent *event)
{
    // The row's actions also open from the menu key, Shift+F10 and a right click.
    if (watched == m_view->viewport() && event->type() == QEvent::ContextMenu) {
        const QPoint at = static_cast<QContextMenuEvent *>(event)->pos();
        if (const QModelIndex row = m_view->indexAt(at); row.isValid()) {
            // A single pixel at the pointer serves as the anchor, so the menu opens where the
            // click was and not at the dots.
            showActions(row.row(), QRect(at, QSize(1, 1)));
            return true;
        }
    }
    if (watched == m_view && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool menuKey = key->key() == Qt::Key_Menu
                             || (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier);
        if (const QModelIndex row = m_view->currentIndex(); menuKey && row.isValid()) {
            // The keyboard has no pointer position, so the menu is anchored to the dots of the
            // current row.
            showActions(row.row(), TopicRowDelegate::moreRect(m_view->visualRect(row)));
            return true;
        }
        switch (key->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
            // Qt sets this attribute itself when focus moves by Tab, but not for movement inside a
            // view. The key is not consumed, so the view still moves its current row.
            m_view->window()->setAttribute(Qt::WA_KeyboardFocusChange);
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Copies what the list needs from the chat into its own state: the open topic, the one being
// answered, and a revision computed from topics, providers and projects. The revision is held back
// while initialLoad() is true.
void TopicList::syncFromChat()
{
    m_state->setCurrentTopicId(m_chat.topic() ? std::optional(m_chat.topic()->id) : std::nullopt);
    m_state->setBusyTopicId(m_chat.replyingTopicId());
    if (!m_chat.initialLoad())
        m_state->setRevision(
            TopicListState::topicRevision(m_chat.topics(), m_chat.providers(), m_chat.projects()));
}

// Brings the widgets in line with the state and may be run at any time, as it works everything out
// anew and keeps nothing from the last run.
void TopicList::rebuild()
{
    const std::optional<QString> &error = m_state->errorText();
    m_error->setKey(error.value_or(QString()));
    m_error->setVisible(error.has_value());
    // The cast holds because the constructor stores a FilterHeader here, a type known only inside
    // this source file.
    static_cast<QAbstractButton *>(m_filterHeader)->setText(m_state->filterName());
    m_filterHeader->setAccessibleName(m_state->filterName());
    const bool search = m_state->showsSearch();
    // With uniform sizes the view measures one row and applies its height to all. Search turns
    // that off so that a footer can take the height of its wrapped text.
    m_view->setUniformItemSizes(!search);
    // A running search comes first: it shows the spinner even if the model still has rows. Only
    // after that does an empty model lead to the empty page, whose text and icon depend on whether
    // a search was made.
    int page = 0;
    if (search && m_state->searching())
        page = 1;
    else if (m_model->rowCount() == 0)
        page = 2;
    if (page == 2) {
        const IosColors colors = IosColors::current();
        m_emptyText->setKey(search ? u"i18n.no_search_results"_s : u"i18n.no_chats_yet"_s);
        m_emptyIcon->setPixmap(
            kitPainting::tintedIcon(topicIcon(search ? TopicIcon::search : TopicIcon::chats),
                                    QSize(44, 44), devicePixelRatioF(), colors.secondary()));
    }
    m_content->setCurrentIndex(page);
    m_view->viewport()->update();
}

// Opens what the row stands for. The chat is switched before the signal goes out, so listeners
// find the topic already selected; a hit also names the message to go to, and a footer does
// nothing.
void TopicList::activate(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    switch (m_model->kind(row)) {
    case TopicListModel::Kind::topic: {
        // Taken before selectTopic(), so the signal names the right topic even if the rows change
        // in between.
        const qint64 id = m_model->topic(row).id;
        m_chat.selectTopic(id);
        Q_EMIT topicChosen(id);
        break;
    }
    case TopicListModel::Kind::hit: {
        const HistoryMatch hit = m_model->hit(row);
        m_chat.selectTopic(hit.topic.id, hit.messageId);
        Q_EMIT searchMatchChosen(hit.topic.id, hit.messageId);
        break;
    }
    case TopicListModel::Kind::footer:
        break;
    }
}

// Asks for a project through the injected chooser if there is one, else through the projects
// screen. The filter passes false for hideAll, a move passes true. An empty result means that
// nothing was chosen.
QCoro::Task<std::optional<ProjectSelection>> TopicList::choose(bool hideAll)
{
    if (m_chooser)
        co_return co_await m_chooser(hideAll);
    co_return co_await ProjectsScreen::choose(this, m_chat.store(), hideAll, true);
}

QCoro::Task<> TopicList::chooseFilter()
{
    // The list may be deleted while the chooser is open. The pointer turns null then, and the
    // coroutine must leave without touching a member.
    QPointer guard(this);
    const std::optional<ProjectSelection> selection = co_await choose(false);
    if (!guard)
        co_return;
    if (selection) {
        m_state->setSelection(*selection);
        Q_EMIT selectionChosen(*selection);
    }
    // Runs even when nothing was chosen, so the list and the chat's topics are read again whenever
    // the chooser closes.
    m_state->load();
    m_chat.refreshTopics();
}

// Shows the menu of a topic row and carries out the choice. Parameters are taken by value because
// the coroutine outlives the call that started it.
QCoro::Task<> TopicList::showActions(int row, QRect anchor)
{
    if (row < 0 || row >= m_model->rowCount() || m_model->kind(row) != TopicListModel::Kind::topic)
        co_return;
    // A copy, since the row number may mean another topic, or none, by the time the menu closes.
    const ChatTopic topic = m_model->topic(row);
    QList<DesktopPopupEntry<QString>> entries;
    for (const TopicAction &action : m_state->actions(topic)) {
        // The action values pick the icon here and the step further down, so they have to match
        // those from TopicListState::actions(). A value missing from this chain gets the pin icon,
        // and one missing from the chain below does nothing when chosen.
        TopicIcon icon = TopicIcon::pin;
        if (action.value == u"move"_s)
            icon = TopicIcon::folder;
        else if (action.value == u"rename"_s)
            icon = TopicIcon::pencil;
        else if (action.value == u"delete"_s)
            icon = TopicIcon::trash;
        entries.append({action.value, T(action.labelKey), topicIcon(icon), action.destructive});
    }
    m_menuAnchor->setGeometry(anchor);
    QPointer guard(this);
    const std::optional<QString> choice = co_await showDesktopPopupMenu(m_menuAnchor, entries);
    if (!guard || !choice)
        co_return;
    if (*choice == u"pin"_s)
        m_state->pin(topic);
    else if (*choice == u"move"_s)
        co_await move(topic);
    else if (*choice == u"rename"_s)
        co_await rename(topic);
    else if (*choice == u"delete"_s)
        co_await remove(topic);
}

// A topic that is being answered is not moved, and this is checked before the chooser opens, so
// the user is not asked in vain. The topic is held by value to last through the wait.
QCoro::Task<> TopicList::move(ChatTopic topic)
{
    if (m_state->busyTopicId() == topic.id)
        co_return;
    QPointer guard(this);
    const std::optional<ProjectSelection> target = co_await choose(true);
    if (!guard || !target)
        co_return;
    m_state->move(topic, *target);
}

// Puts a text field into a standard alert and renames when it returns true. Cancel carries an
// empty QVariant, which toBool() reads as false.
QCoro::Task<> TopicList::rename(ChatTopic topic)
{
    const QList<AlertAction> actions{AlertAction{u"i18n.cancel"_s, QVariant(), false},
                                     AlertAction{u"i18n.save"_s, QVariant(true), false}};
    auto *alert = new IosAlert(u"i18n.rename_chat"_s, QString(), actions);
    QLineEdit *field = renameField(topic.title);
    // The text lives outside the field so that it can be read after the alert and its field are
    // gone. It starts as the full title: one of 75 characters shows only its first 60, yet saving
    // without an edit passes on all 75.
    auto typed = std::make_shared<QString>(topic.title);
    connect(field, &QLineEdit::textChanged, alert, [typed](const QString &text) { *typed = text; });
    // Save is the last of the actions above, so it is taken as the last button; Return in the
    // field clicks it. Reordering the actions would make Return press another one.
    QWidget *save = alert->buttons().constLast();
    connect(field, &QLineEdit::returnPressed, save,
            [save] { static_cast<QAbstractButton *>(save)->click(); });
    auto *fieldBox = new QWidget;
    auto *fieldLayout = new QVBoxLayout(fieldBox);
    fieldLayout->setContentsMargins(16, 0, 16, 16);
    fieldLayout->addWidget(field);
    static_cast<QVBoxLayout *>(alert->layout())->insertWidget(1, fieldBox);
    // Waits for the next turn of the event loop, when the popup below has been opened. With the
    // field as its context, the call is dropped if the field is deleted first.
    QTimer::singleShot(0, field, [field] { field->setFocus(Qt::OtherFocusReason); });
    QPointer guard(this);
    const QVariant result = co_await showAppModalPopup(this, alert);
    if (!guard || !result.toBool())
        co_return;
    m_state->rename(topic, *typed);
}

// Deletes a topic after asking. If the state does not allow it, the user is told to stop the
// response first and nothing else happens.
QCoro::Task<> TopicList::remove(ChatTopic topic)
{
    QPointer guard(this);
    if (!m_state->canDelete(topic.id)) {
        const QString title = u"i18n.stop_the_response_first"_s;
        const QString message = u"i18n.stop_before_delete_chat"_s;
        QList<AlertAction> ok{okAlertAction()};
        co_await showAppAlert(this, title, message, ok);
        co_return;
    }
    const QString title = u"i18n.delete_this_chat"_s;
    const QString message = u"i18n.its_local_messages_will"_s;
    // Only Delete carries true, so any other result leaves the topic alone. The list is a local
    // and therefore lives in the coroutine frame for as long as the alert is open.
    QList<AlertAction> actions{AlertAction{u"i18n.cancel"_s, QVariant(false), false},
                               AlertAction{u"i18n.delete"_s, QVariant(true), true}};
    const QVariant confirmed = co_await showAppAlert(this, title, message, actions);
    if (!guard || !confirmed.toBool())
        co_return;
    m_state->remove(topic);
}

} // namespace talvane
