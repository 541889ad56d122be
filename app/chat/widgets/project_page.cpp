/*
 * Builds the frame shared by the project screens: an outer layout without margins that holds the
 * app bar above a scrolling column, over a painted background. Subclasses fill the column through
 * m_content and can empty it to build it anew. The static helpers make buttons for the bar and
 * rows, while opening and closing a page is passed on to the route functions.
 */
#include "chat/widgets/project_page.h"

#include "chat/widgets/topic_icons.h"
#include "i18n/i18n.h"
#include "ui/app_navigator.h"
#include "ui/ios_app_bar.h"
#include "ui/ios_colors.h"
#include "ui/ios_label.h"
#include "ui/ios_nav_button.h"
#include "ui/page_scroll_column.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QPainter>
#include <QScrollArea>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

class TextButton final : public QAbstractButton
{
public:
    // The key is kept beside the translated text so that changeEvent can translate it again when
    // the language changes.
    TextButton(const QString &key, bool destructive) : m_key(key), m_destructive(destructive)
    {
        setText(T(key));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(IosTextStyle{16}.font(font()));
        // The text is centred, so the extra 28 leaves 14 on each side: a text 60 wide gives 88 by
        // 44.
        return QSize(metrics.horizontalAdvance(text()) + 28, 44);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const IosColors colors = IosColors::current();
        QPainter painter(this);
        painter.setFont(IosTextStyle{16}.font(font()));
        QColor color = m_destructive ? colors.destructive() : colors.blue();
        // Disabled is tested first, so it replaces even the destructive colour and excludes the
        // pressed fade.
        if (!isEnabled())
            color = colors.secondary();
        else if (isDown())
            color.setAlphaF(0.5f);
        painter.setPen(color);
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    }
    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::LanguageChange)
            setText(T(m_key));
        QAbstractButton::changeEvent(event);
    }

private:
    QString m_key;
    bool m_destructive;
};

} // namespace

ProjectPage::ProjectPage(QWidget *parent) : QWidget(parent), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_content = new QVBoxLayout;
    m_layout->addWidget(pageScrollColumn(m_content), 1);
}

void ProjectPage::closePage(const QVariant &result)
{
    closePageRoute(this, result);
}

QCoro::Task<QVariant> ProjectPage::pushPage(QWidget *context, QWidget *page)
{
    return pushPageRoute(context, page);
}

QWidget *ProjectPage::backButton(std::function<void()> action)
{
    auto *button = new IosNavButton(topicIcon(TopicIcon::back), std::move(action));
    button->setObjectName(u"back"_s);
    button->setAccessibleName(T(u"i18n.back"_s));
    return button;
}

QWidget *ProjectPage::textButton(const QString &key, std::function<void()> action, bool destructive)
{
    auto *button = new TextButton(key, destructive);
    QObject::connect(button, &QAbstractButton::clicked, button, std::move(action));
    return button;
}

void ProjectPage::setAppBar(IosAppBar *bar)
{
    // Index 0 puts the bar above the scroll column, which the constructor has already added.
    m_layout->insertWidget(0, bar);
}

void ProjectPage::clearContent()
{
    while (QLayoutItem *item = m_content->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Deletion waits for the event loop, so the widget is hidden now or it would stay
            // visible over the new content. The delay also lets a row start a rebuild from its own
            // click handler.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

void ProjectPage::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), IosColors::current().background());
}

} // namespace talvane
