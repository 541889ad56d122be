/*
 * Centres one content widget in a modal layer and carries its closing value back to a waiting
 * coroutine. The show function opens the layer and suspends on its completion; the close function,
 * called with a widget inside the content, finds the layer again and closes it with the value.
 */
#include "ui/app_modal_popup.h"

#include "i18n/i18n.h"

#include <QStyle>

namespace talvane {

AppModalPopup::AppModalPopup(QWidget *context, QWidget *content)
    : ModalOverlay(context, QColor::fromRgba(barrierColor)), m_content(content)
{
    setAccessibleName(T(QStringLiteral("i18n.dismiss")));
    m_content->setParent(this);
    m_content->show();
}

QRect AppModalPopup::placement(QSize available, QSize wanted)
{
    const int width = std::max(0, std::min({wanted.width(), maxWidth, available.width()}));
    // In a 500 by 400 view, a wish of 600 by 380 becomes 500 by 352 (400 minus 48), placed at top
    // 24.
    const int height = std::max(0, std::min(wanted.height(), available.height() - verticalInset));
    return QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, QSize(width, height),
                               QRect(QPoint(), available));
}

void AppModalPopup::layoutContent()
{
    const QSize hint = m_content->sizeHint().expandedTo(m_content->minimumSizeHint());
    // The width is settled first, because content with wrapping text gets its height from it.
    const int width = std::min({hint.width(), maxWidth, this->width()});
    const int height = m_content->hasHeightForWidth() ? m_content->heightForWidth(width) : hint.height();
    m_content->setGeometry(placement(size(), QSize(width, height)));
}

QRect AppModalPopup::contentRect() const
{
    return m_content->geometry();
}

QCoro::Task<QVariant> showAppModalPopup(QWidget *context, QWidget *content)
{
    auto *popup = new AppModalPopup(context, content);
    const Completion<QVariant> closed = popup->closed();
    popup->open();
    co_return co_await closed;
}

void closeAppModalPopup(QWidget *inside, const QVariant &value)
{
    // The cast leaves overlays of other kinds open.
    if (auto *popup = qobject_cast<AppModalPopup *>(ModalOverlay::of(inside)))
        popup->close(value);
}

} // namespace talvane
