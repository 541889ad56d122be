/*
 * Builds a centred column inside a scroll area once. Afterwards setInputs() changes just the
 * button's label and action, which the owner supplies together.
 */
#include "chat/widgets/chat_welcome.h"

#include "ui/ios_label.h"
#include "ui/ios_primary_button.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace talvane {

namespace {

/// The application icon, 76 by 76 with rounded corners.
class WelcomeIcon final : public QWidget
{
public:
    // The SVG is loaded once here, and paintEvent() renders from it at each repaint.
    WelcomeIcon() : m_renderer(QStringLiteral(":/assets/branding/talvane_icon.svg"))
    {
        setFixedSize(76, 76);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(rect(), 17, 17);
        // The clip must be set before rendering, or the corners stay square.
        painter.setClipPath(clip);
        m_renderer.render(&painter, rect());
    }

private:
    QSvgRenderer m_renderer;
};

} // namespace

ChatWelcome::ChatWelcome(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("chat-welcome"));
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    // This stretch and the one at the end share spare height equally, which centres the column. In
    // a low window both shrink to nothing and the area scrolls.
    column->addStretch(1);
    column->addWidget(new WelcomeIcon, 0, Qt::AlignHCenter);
    auto *name = new IosLabel(QStringLiteral("Talvane"), {28, QFont::Bold});
    name->setAlignment(Qt::AlignCenter);
    column->addWidget(name, 0, Qt::AlignHCenter);
    auto *tagline = new IosLabel(QStringLiteral("i18n.keep_every_model_conversation"),
                                 {15, QFont::Normal, &IosColors::secondary});
    tagline->setLines(IosLabel::Lines::wrap);
    tagline->setAlignment(Qt::AlignCenter);
    // Added without an alignment, unlike its neighbours, so it gets the column's full width to
    // wrap in.
    column->addWidget(tagline);
    column->addSpacing(12);
    m_button = new IosPrimaryButton(QStringLiteral("i18n.start_a_new_chat"));
    // The width stays the same when setInputs() swaps the label.
    m_button->setFixedWidth(225);
    column->addWidget(m_button, 0, Qt::AlignHCenter);
    column->addStretch(1);

    auto *scroll = new QScrollArea;
    scroll->setWidget(content);
    // Lets the content grow to the viewport; at its own size hint the stretches would have nothing
    // to share.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Keeps the scroll area and its content from covering the background the page paints.
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
}

void ChatWelcome::setInputs(bool hasProviders, std::function<void()> onAction)
{
    m_button->setLabel(hasProviders ? QStringLiteral("i18n.start_a_new_chat")
                                    : QStringLiteral("i18n.add_a_model_service"));
    m_button->setAction(std::move(onAction));
}

} // namespace talvane
