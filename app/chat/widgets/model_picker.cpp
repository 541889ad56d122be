/*
 * Builds a page for choosing a model and runs it as a coroutine that ends when the page is popped.
 * `open` pushes the page and waits; a choice in the catalog pops it with the id, which becomes the
 * coroutine's result. The search field drives the catalog directly, while `refresh` fetches a new
 * list and passes it on. The notes under the search field follow `m_updatedAt` and `m_error`, so
 * `rebuild` has to run after either changes.
 */
#include "chat/widgets/model_picker.h"

#include "chat/widgets/model_catalog.h"
#include "i18n/i18n.h"
#include "ui/app_navigator.h"
#include "ui/ios_app_bar.h"
#include "ui/ios_colors.h"
#include "ui/ios_label.h"
#include "ui/ios_nav_button.h"
#include "ui/kit_painting.h"

#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

/// A small line icon drawn in black; the navigation button recolours it.
QIcon lineIcon(bool back)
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
    if (back) {
        path.moveTo(30, 9);
        path.lineTo(15, 24);
        path.lineTo(30, 39);
    } else {
        // The arc runs 300 degrees counter-clockwise from 30 degrees, leaving a 60-degree gap on
        // the right. The corner at (39, 17) forms the arrowhead next to the arc's start, near (37,
        // 16.5).
        path.arcMoveTo(QRectF(9, 9, 30, 30), 30);
        path.arcTo(QRectF(9, 9, 30, 30), 30, 300);
        path.moveTo(39, 8);
        path.lineTo(39, 17);
        path.lineTo(30, 17);
    }
    painter.drawPath(path);
    painter.end();
    return QIcon(pixmap);
}

/// One frame of the activity indicator, drawn in black like the line icons.
QIcon spinnerIcon(int phase)
{
    // Uses the same 48-pixel canvas as `lineIcon`, so the button's icon keeps its size when the
    // two are exchanged.
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    kitPainting::paintActivityIndicator(painter, QPointF(24, 24), 40, phase, Qt::black);
    painter.end();
    return QIcon(pixmap);
}

/// The scrolling column, painting the page background itself (the scroll
/// area's viewport does not).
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

ModelPicker::ModelPicker(QStringList models, Refresh onRefresh, std::optional<QDateTime> updatedAt,
                         QWidget *parent)
    : QWidget(parent), m_models(std::move(models)), m_onRefresh(std::move(onRefresh)),
      m_updatedAt(updatedAt), m_search(new QLineEdit),
      m_refreshButton(new IosNavButton(lineIcon(false))), m_spinner(new QTimer(this)),
      m_updated(new IosLabel(QString(), {13, QFont::Normal, &IosColors::secondary})),
      m_errorLine(new IosLabel(QString(), {13, QFont::Normal, &IosColors::destructive})),
      m_catalog(new ModelCatalog)
{
    setObjectName(u"model-picker"_s);
    // The navigator is looked up at the click and not here, because the page is not yet inside one
    // while it is being constructed. Popping without a value makes `open` return no choice.
    auto *back = new IosNavButton(lineIcon(true), [this] {
        if (AppNavigator *navigator = AppNavigator::of(this))
            navigator->pop();
    });
    back->setObjectName(u"back"_s);
    m_refreshButton->setObjectName(u"refresh"_s);
    m_refreshButton->setToolTip(T(u"i18n.refresh"_s));
    m_refreshButton->setAction([this] { refresh(); });
    m_spinner->setInterval(83);
    // Steps through phases 0 to 11 and back to 0; at 83 ms each, a full cycle takes 996 ms. The
    // timer stands still until `refresh` starts it.
    connect(m_spinner, &QTimer::timeout, this, [this] {
        m_spinnerPhase = (m_spinnerPhase + 1) % 12;
        m_refreshButton->setIcon(spinnerIcon(m_spinnerPhase));
    });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(iosAppBar(u"i18n.choose_model"_s, {m_refreshButton}, nullptr, back));

    auto *head = new QVBoxLayout;
    head->setContentsMargins(16, 12, 16, 0);
    head->setSpacing(6);
    m_search->setObjectName(u"search"_s);
    m_search->setPlaceholderText(T(u"i18n.search_model_id"_s));
    m_search->setClearButtonEnabled(true);
    m_search->setMinimumHeight(36);
    m_search->setStyleSheet(u"QLineEdit { border: none; border-radius: 10px; padding: 0 10px;"
                            " background: palette(base); }"_s);
    head->addWidget(m_search);
    m_updated->setObjectName(u"updated"_s);
    m_errorLine->setObjectName(u"refresh-error"_s);
    m_errorLine->setLines(IosLabel::Lines::wrap);
    auto *notes = new QVBoxLayout;
    notes->setContentsMargins(14, 0, 14, 0);
    notes->setSpacing(4);
    notes->addWidget(m_updated);
    notes->addWidget(m_errorLine);
    head->addLayout(notes);
    layout->addLayout(head);

    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto *column = new PageColumn;
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 24);
    columnLayout->addWidget(m_catalog);
    // The column is stretched to fill the viewport, so this takes up the spare height and keeps a
    // short catalog at the top.
    columnLayout->addStretch(1);
    scroll->setWidget(column);
    layout->addWidget(scroll, 1);

    connect(m_search, &QLineEdit::textChanged, m_catalog, &ModelCatalog::setQuery);
    connect(m_catalog, &ModelCatalog::modelSelected, this, &ModelPicker::choose);
    m_catalog->setModels(m_models);
    rebuild();
}

QCoro::Task<std::optional<QString>> ModelPicker::open(QWidget *context, QStringList models,
                                                      Refresh onRefresh,
                                                      std::optional<QDateTime> updatedAt)
{
    auto *picker = new ModelPicker(std::move(models), std::move(onRefresh), updatedAt);
    AppNavigator *navigator = AppNavigator::of(context);
    // The page has no parent yet, so without a navigator to take it, it must be deleted here.
    if (!navigator) {
        delete picker;
        co_return std::nullopt;
    }
    const QVariant chosen = co_await navigator->push(appPageRoute(picker));
    // The type is checked before converting because `toString` turns an invalid variant into an
    // empty string, which the caller would take for a chosen id.
    if (chosen.typeId() != QMetaType::QString)
        co_return std::nullopt;
    co_return chosen.toString();
}

QCoro::Task<> ModelPicker::refresh()
{
    // Keeps a second call from starting another fetch while one is waiting; callers can read the
    // same flag through `refreshing`.
    if (m_refreshing)
        co_return;
    // The page can be closed and deleted during the wait, so the guard is tested before any member
    // is touched again. `failure` and `fresh` are locals of the coroutine and survive that.
    QPointer guard(this);
    m_refreshing = true;
    m_error.clear();
    m_refreshButton->setAction({});
    m_refreshButton->setIcon(spinnerIcon(m_spinnerPhase));
    m_spinner->start();
    // Hides the previous error before the wait begins, so that an old failure is not shown beside
    // the running indicator.
    rebuild();
    QString failure;
    QStringList fresh;
    try {
        fresh = co_await m_onRefresh();
        if (fresh.isEmpty())
            failure = T(u"i18n.the_service_returned_no_usable"_s);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!guard)
        co_return;
    // The list and its time change together, and only on success. Otherwise both stay as they
    // were, so the time shown still belongs to the list shown.
    if (failure.isEmpty()) {
        m_models = fresh;
        m_updatedAt = QDateTime::currentDateTime();
        m_catalog->setModels(m_models);
    } else {
        m_error = failure;
    }
    m_refreshing = false;
    m_spinner->stop();
    m_refreshButton->setIcon(lineIcon(false));
    m_refreshButton->setAction([this] { refresh(); });
    rebuild();
}

void ModelPicker::rebuild()
{
    // Without a known time the label is hidden and its text left alone, since an empty optional
    // must not be dereferenced.
    m_updated->setVisible(m_updatedAt.has_value());
    if (m_updatedAt)
        m_updated->setKey(
            F(u"i18n.model_cache_updated"_s, {m_updatedAt->toString(u"yyyy-MM-dd HH:mm"_s)}));
    m_errorLine->setVisible(!m_error.isEmpty());
    m_errorLine->setKey(T(u"i18n.refresh_failed_the_current_list"_s) + u" "_s + T(m_error));
}

// The id travels through the navigator as the page's result and is what `open` receives from its
// `push`.
void ModelPicker::choose(const QString &model)
{
    if (AppNavigator *navigator = AppNavigator::of(this))
        navigator->pop(model);
}

// Fills the areas outside the scrolled column, such as the one behind the search field and notes,
// with the colour that `PageColumn` uses, so that no seam shows.
void ModelPicker::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), IosColors::current().background());
}

} // namespace talvane
