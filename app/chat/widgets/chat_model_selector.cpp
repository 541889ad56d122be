/*
 * Builds a scrolling page once, then refills its changeable parts from a state object each time
 * that object reports a change. Taps and typing go to the state, and its `changed` signal leads
 * back to `rebuild`, which compares what is shown with what the state now holds to avoid needless
 * replacement. A choice travels from the state's `chosen` signal through `close` into the
 * navigator as a QVariant, where the coroutine `open`, suspended on the push, unpacks it. The
 * small glyphs and both backgrounds read the current colours at each paint, so they need only a
 * repaint when the colours change.
 */
#include "chat/widgets/chat_model_selector.h"

#include "chat/chat_model_selector_state.h"
#include "chat/widgets/model_catalog.h"
#include "core/storefront_policy.h"
#include "i18n/i18n.h"
#include "ui/app_navigator.h"
#include "ui/ios_app_bar.h"
#include "ui/ios_colors.h"
#include "ui/ios_label.h"
#include "ui/ios_nav_button.h"
#include "ui/ios_primary_button.h"
#include "ui/ios_row.h"
#include "ui/ios_section.h"
#include "ui/kit_painting.h"

#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace talvane {

namespace {

// Draws a left-pointing chevron as one stroke from (30, 9) over the tip at (15, 24) to (30, 39),
// symmetric about the middle of the 48-pixel square.
QIcon backIcon()
{
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Qt::black, 4);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    QPainterPath path;
    path.moveTo(30, 9);
    path.lineTo(15, 24);
    path.lineTo(30, 39);
    painter.drawPath(path);
    // Painting ends before the icon takes the pixmap, because copying a pixmap with an active
    // painter forces a deep copy.
    painter.end();
    return QIcon(pixmap);
}

/// The small glyphs of the page, painted in the kit's colours at each paint.
class Glyph final : public QWidget
{
public:
    enum class Shape { provider, check, download, refresh, spinner };

    // The colour is passed as a role, a pointer to a member function of IosColors, and not as a
    // fixed colour. Only the spinner gets a timer; it is a child of the glyph, so the animation
    // ends when the glyph is deleted.
    Glyph(Shape shape, IosColorRole color) : m_shape(shape), m_color(color)
    {
        setFixedSize(24, 24);
        // Clicks pass through to the row beneath, so tapping the glyph acts like tapping the row.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        if (m_shape == Shape::spinner) {
            auto *timer = new QTimer(this);
            // Twelve steps of 83 ms make one turn in 996 ms, about a second.
            timer->setInterval(83);
            connect(timer, &QTimer::timeout, this, [this] {
                m_phase = (m_phase + 1) % 12;
                update();
            });
            timer->start();
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const QColor color = (IosColors::current().*m_color)();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(color, 1.8);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        QPainterPath path;
        switch (m_shape) {
        case Shape::provider:
            painter.drawRoundedRect(QRectF(4, 4, 16, 7), 2, 2);
            painter.drawRoundedRect(QRectF(4, 13, 16, 7), 2, 2);
            // With a round-capped pen, a point comes out as a dot 1.8 wide, one in each of the two
            // boxes.
            painter.drawPoint(QPointF(7.5, 7.5));
            painter.drawPoint(QPointF(7.5, 16.5));
            // This shape and the spinner draw directly and return; the others only fill `path` and
            // break to the shared drawPath below.
            return;
        case Shape::check:
            path.moveTo(5, 12.5);
            path.lineTo(10, 17.5);
            path.lineTo(19, 7);
            break;
        case Shape::download:
            path.moveTo(12, 4);
            path.lineTo(12, 15);
            path.moveTo(7.5, 10.5);
            path.lineTo(12, 15);
            path.lineTo(16.5, 10.5);
            path.moveTo(5, 19.5);
            path.lineTo(19, 19.5);
            break;
        case Shape::refresh:
            // Moves to the start of the arc first; otherwise arcTo would add a line from the
            // path's origin. The arc starts at 60 degrees and sweeps 300 counterclockwise, ending
            // at 360, which leaves a gap at the upper right for the arrow head.
            path.arcMoveTo(QRectF(5, 5, 14, 14), 60);
            path.arcTo(QRectF(5, 5, 14, 14), 60, 300);
            path.moveTo(18.5, 3.5);
            path.lineTo(18.5, 8.5);
            path.lineTo(13.5, 8.5);
            break;
        case Shape::spinner:
            kitPainting::paintActivityIndicator(painter, QPointF(12, 12), 20, m_phase, color);
            return;
        }
        painter.drawPath(path);
    }

private:
    Shape m_shape;
    IosColorRole m_color;
    int m_phase = 0;
};

// Returns a field without a parent; it gets one when the layout it is added to belongs to a
// widget.
QLineEdit *textField(const QString &objectName)
{
    auto *field = new QLineEdit;
    field->setObjectName(objectName);
    field->setClearButtonEnabled(true);
    field->setMinimumHeight(40);
    field->setFont(IosTextStyle{16}.font(field->font()));
    field->setStyleSheet(QStringLiteral("QLineEdit { border: none; border-radius: 10px; padding: 0 12px;"
                                        " background: palette(base); }"));
    return field;
}

// Empties the layout, taking the first item until none is left. Deletion of the widgets is
// deferred because a rebuild can start from the tap action of a row that is itself being removed.
void clearLayout(QVBoxLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // The old widget lives on until the event loop deletes it, so it is hidden now to keep
            // it from showing together with its replacement.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands the item over to the caller, and deleting it does not delete the widget it
        // refers to.
        delete item;
    }
}

/// The scrolling column, painting the page background itself.
class PageColumn final : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), IosColors::current().background());
    }
};

} // namespace

// Creates the fixed skeleton and leaves the provider, recent and server boxes empty for the first
// `rebuild`. `m_serverRow` starts as null, which is how `rebuild` knows that it has to create the
// row.
ChatModelSelector::ChatModelSelector(std::unique_ptr<ChatModelSelectorState> state, QWidget *parent)
    : QWidget(parent), m_state(std::move(state)), m_providerBox(new QVBoxLayout),
      m_recentBox(new QVBoxLayout), m_manual(textField(QStringLiteral("manual-model"))),
      m_serverBox(new QVBoxLayout), m_serverRow(nullptr),
      m_errorLine(new IosLabel(QString(), {13, QFont::Normal, &IosColors::destructive})),
      m_search(textField(QStringLiteral("model-search"))), m_searchBox(new QWidget),
      m_catalog(new ModelCatalog)
{
    setObjectName(QStringLiteral("chat-model-selector"));
    // The navigator is looked up at the tap, since `open` constructs the page before pushing it.
    // Popping without a selection makes `open` complete with no choice.
    auto *back = new IosNavButton(backIcon(), [this] {
        if (AppNavigator *navigator = AppNavigator::of(this))
            navigator->pop();
    });
    back->setObjectName(QStringLiteral("back"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(iosAppBar(QStringLiteral("i18n.switch_model"), {}, nullptr, back));

    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The viewport stays unfilled because the column paints the page background.
    scroll->viewport()->setAutoFillBackground(false);
    auto *column = new PageColumn;
    auto *content = new QVBoxLayout(column);
    content->setContentsMargins(0, 0, 0, 24);
    content->setSpacing(0);
    content->addLayout(m_providerBox);
    content->addLayout(m_recentBox);

    // The text is set before the signals are connected, so this first value is not sent back to
    // the state.
    m_manual->setText(m_state->manualModel());
    auto *manualHeader = new IosLabel(QStringLiteral("i18n.enter_a_model_id"),
                                      {13, QFont::Medium, &IosColors::secondary});
    manualHeader->setUppercase(true);
    auto *manualBox = new QVBoxLayout;
    manualBox->setContentsMargins(16, 21, 16, 0);
    manualBox->setSpacing(8);
    auto *manualHeaderBox = new QVBoxLayout;
    // Together with the outer 16 this indents the header by 30, the same as the footer and the
    // error line below.
    manualHeaderBox->setContentsMargins(14, 0, 14, 0);
    manualHeaderBox->addWidget(manualHeader);
    manualBox->addLayout(manualHeaderBox);
    manualBox->addWidget(m_manual);
    auto *manualFooter = new IosLabel(QStringLiteral("i18n.you_can_use_a_model"),
                                      {12, QFont::Normal, &IosColors::secondary, 0, 1.35});
    manualFooter->setLines(IosLabel::Lines::wrap);
    auto *manualFooterBox = new QVBoxLayout;
    manualFooterBox->setContentsMargins(14, 0, 14, 0);
    manualFooterBox->addWidget(manualFooter);
    manualBox->addLayout(manualFooterBox);
    content->addLayout(manualBox);

    auto *use = new IosPrimaryButton(QStringLiteral("i18n.use_this_model"),
                                     [this] { m_state->useManual(); });
    use->setObjectName(QStringLiteral("use-model"));
    auto *useBox = new QVBoxLayout;
    useBox->setContentsMargins(16, 14, 16, 0);
    useBox->addWidget(use);
    content->addLayout(useBox);

    content->addLayout(m_serverBox);

    m_errorLine->setObjectName(QStringLiteral("model-error"));
    m_errorLine->setLines(IosLabel::Lines::wrap);
    auto *errorBox = new QVBoxLayout;
    errorBox->setContentsMargins(30, 8, 30, 0);
    errorBox->addWidget(m_errorLine);
    content->addLayout(errorBox);

    m_search->setPlaceholderText(T(QStringLiteral("i18n.search_model_id")));
    auto *searchLayout = new QVBoxLayout(m_searchBox);
    searchLayout->setContentsMargins(0, 0, 0, 0);
    searchLayout->setSpacing(0);
    auto *searchField = new QVBoxLayout;
    searchField->setContentsMargins(16, 16, 16, 0);
    searchField->addWidget(m_search);
    searchLayout->addLayout(searchField);
    searchLayout->addWidget(m_catalog);
    content->addWidget(m_searchBox);
    // Takes up the spare height, so a short page keeps its content at the top.
    content->addStretch(1);
    // The column is handed over after its layout has been set, as QScrollArea requires for the
    // widget to be sized and shown properly.
    scroll->setWidget(column);
    layout->addWidget(scroll, 1);

    // textEdited fires for the user's typing but not for setText, so a text put in through
    // `manualModelReplaced` does not come back to the state as an edit.
    connect(m_manual, &QLineEdit::textEdited, m_state.get(), &ChatModelSelectorState::setManualModel);
    connect(m_manual, &QLineEdit::returnPressed, this, [this] { m_state->useManual(); });
    // textChanged also fires for setText, so a search text replaced by the state reaches the
    // catalogue too. The round trip ends there, because setting an equal text emits nothing.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_state->setSearchText(text);
        m_catalog->setQuery(text);
    });
    connect(m_catalog, &ModelCatalog::modelSelected, this,
            [this](const QString &model) { m_state->choose(model); });
    connect(m_state.get(), &ChatModelSelectorState::manualModelReplaced, m_manual, &QLineEdit::setText);
    connect(m_state.get(), &ChatModelSelectorState::searchTextReplaced, m_search, &QLineEdit::setText);
    connect(m_state.get(), &ChatModelSelectorState::changed, this, &ChatModelSelector::rebuild);
    connect(m_state.get(), &ChatModelSelectorState::chosen, this, &ChatModelSelector::close);
    // The providers offered may change with the storefront.
    connect(&StorefrontPolicy::instance(), &StorefrontPolicy::changed, this, [this] {
        // Resets the remembered id so that the early return in `rebuildProviders` does not apply:
        // the offered providers may differ although the selected one and the recent models are the
        // same.
        m_shownProviderId = -1;
        rebuild();
    });
    // Fills the boxes from the state as it was handed in, without waiting for its first signal.
    rebuild();
}

// Defined here because the header only declares ChatModelSelectorState, and unique_ptr needs the
// complete type to delete it.
ChatModelSelector::~ChatModelSelector() = default;

// The state is taken by value: it moves into the page, or is destroyed with the coroutine when
// `context` has no navigator, which counts as no choice.
QCoro::Task<std::optional<ChatModelSelection>> ChatModelSelector::open(
    QWidget *context, std::unique_ptr<ChatModelSelectorState> state)
{
    AppNavigator *navigator = AppNavigator::of(context);
    if (!navigator)
        co_return std::nullopt;
    auto *page = new ChatModelSelector(std::move(state));
    QWidget *route = appPageRoute(page);
    // Suspends until the navigator delivers the page's result. The code after this uses only that
    // value, not the page or `context`, whose lifetimes may have ended.
    const QVariant chosen = co_await navigator->push(route);
    // A result that holds no selection, such as the empty one from the back button, does not
    // convert and becomes none.
    if (!chosen.canConvert<ChatModelSelection>())
        co_return std::nullopt;
    co_return chosen.value<ChatModelSelection>();
}

// Brings the whole page in line with the state, and runs again on each change. The server row is
// kept where possible, while its glyph and action are set anew each time.
void ChatModelSelector::rebuild()
{
    rebuildProviders();
    m_manual->setPlaceholderText(
        F(QStringLiteral("i18n.model_id_example"), {m_state->selectedProvider().model}));
    const QString subtitle = m_state->serverRowSubtitle();
    // A row keeps the room of a subtitle once it had one: a new row without.
    if (!m_serverRow || (subtitle.isEmpty() && m_serverSubtitled)) {
        // Reached on the first run and when a subtitle goes away. The flag is cleared below, so
        // further runs with an empty subtitle reuse the new row.
        clearLayout(m_serverBox);
        m_serverRow = new IosRow(QString());
        m_serverRow->setObjectName(QStringLiteral("server-models"));
        auto *section = new IosSection({m_serverRow});
        section->setHeader(QStringLiteral("i18n.server_models"));
        m_serverBox->addWidget(section);
        m_serverSubtitled = false;
    }
    m_serverRow->setTitle(m_state->serverRowTitleKey());
    if (!subtitle.isEmpty()) {
        m_serverRow->setSubtitle(subtitle);
        m_serverSubtitled = true;
    }
    const bool fetching = m_state->fetching();
    // A running fetch takes precedence: with a list already shown, the row has the spinner during
    // the fetch and the refresh glyph again afterwards.
    m_serverRow->setTrailing(new Glyph(fetching               ? Glyph::Shape::spinner
                                       : m_state->listShown() ? Glyph::Shape::refresh
                                                              : Glyph::Shape::download,
                                       fetching ? &IosColors::secondary : &IosColors::blue));
    // While a fetch runs, the empty action and the disabled row keep a tap from starting a second
    // one.
    m_serverRow->setTapAction(fetching ? std::function<void()>() : [this] { m_state->fetchModels(); });
    m_serverRow->setEnabled(!fetching);
    m_errorLine->setKey(m_state->errorText().value_or(QString()));
    m_errorLine->setVisible(m_state->errorText().has_value());

    const QStringList models = m_state->catalogModels();
    const bool showList = m_state->listShown() && !models.isEmpty();
    // The catalogue is refilled only when the models differ, so changes elsewhere on the page
    // leave it alone. The last list is remembered while hidden, and showing the same one again
    // needs no refill.
    if (showList && models != m_catalogModels) {
        m_catalogModels = models;
        m_catalog->setModels(models);
    }
    m_searchBox->setVisible(showList);
}

// Rebuilds both the provider and the recent rows when either the selected provider or the recent
// list has changed.
void ChatModelSelector::rebuildProviders()
{
    const qint64 selectedId = m_state->selectedProvider().id;
    const QStringList recent = m_state->recentModels();
    // Typing or fetching also leads here through `rebuild`, and the rows then stay as they are.
    // The count check lets the very first call through even if the remembered values happen to
    // match.
    if (selectedId == m_shownProviderId && recent == m_shownRecent && m_providerBox->count() > 0)
        return;
    m_shownProviderId = selectedId;
    m_shownRecent = recent;
    clearLayout(m_providerBox);
    clearLayout(m_recentBox);

    QList<QWidget *> rows;
    for (const ProviderConfig &provider : m_state->shownProviders()) {
        const bool selected = provider.id == selectedId;
        auto *row = new IosRow(provider.name);
        row->setObjectName(QStringLiteral("provider-%1").arg(provider.id));
        row->setLeading(
            new Glyph(Glyph::Shape::provider, selected ? &IosColors::blue : &IosColors::secondary));
        if (selected)
            row->setTrailing(new Glyph(Glyph::Shape::check, &IosColors::blue));
        // The id is copied because `provider` refers to a list that is gone once the loop ends,
        // while the action runs later.
        const qint64 id = provider.id;
        row->setTapAction([this, id] { m_state->selectProvider(id); });
        rows.append(row);
    }
    auto *providers = new IosSection(rows);
    providers->setHeader(QStringLiteral("i18n.model_services"));
    m_providerBox->addWidget(providers);

    // Without recent models the box stays empty, so no header appears over nothing.
    if (recent.isEmpty())
        return;
    QList<QWidget *> recentRows;
    for (const QString &model : recent) {
        auto *row = new IosRow(model);
        row->setObjectName(QStringLiteral("recent:") + model);
        // Captures its own copy of the model, which outlives the local list; choosing leads to
        // `close` through the state's `chosen` signal.
        row->setTapAction([this, model] { m_state->choose(model); });
        recentRows.append(row);
    }
    auto *section = new IosSection(recentRows);
    section->setHeader(QStringLiteral("i18n.recently_used"));
    m_recentBox->addWidget(section);
}

// Wraps the selection in the QVariant type that `open` tests for and unpacks. Outside a navigator
// it does nothing.
void ChatModelSelector::close(const ChatModelSelection &selection)
{
    if (AppNavigator *navigator = AppNavigator::of(this))
        navigator->pop(QVariant::fromValue(selection));
}

void ChatModelSelector::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), IosColors::current().background());
}

} // namespace talvane
