/*
 * Builds the message bar under a chat and keeps it in step with one Inputs value and the text in
 * its field. Data comes in through setInputs(), which stores the value and lets refresh() derive
 * visibility, enabling, focus and sizes from it; edits to the text take a shorter path that refits
 * the field and picks the right-hand button again. User actions go out as signals, and bind()
 * joins both directions to a ChatHomeState. The private widget classes read their colours while
 * painting, so a theme change needs little more than a repaint.
 */
#include "chat/widgets/chat_composer.h"

#include "agent/agent_runner.h"
#include "agent/agent_task.h"
#include "chat/chat_attachment_actions.h"
#include "chat/chat_home_state.h"
#include "chat/widgets/chat_attachments.h"
#include "chat/widgets/composer_icons.h"
#include "core/app_preferences.h"
#include "i18n/i18n.h"
#include "ui/app_notice.h"
#include "ui/ios_colors.h"
#include "ui/ios_label.h"
#include "ui/kit_painting.h"
#include "ui/plain_text_field.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <functional>

namespace talvane {

namespace {

// Equal to ChatComposer::padHeight, so the buttons and the hold-to-talk pad stand at the same
// height when they share the row.
constexpr int rowButtonExtent = 44;

/// The composer's text field: Return without modifiers asks to send; dragged
/// addresses are left to the drop area around the chat.
class ComposerEdit final : public PlainTextField
{
public:
    // The callback must not be empty: keyPressEvent() calls it without a test, and calling an
    // empty std::function throws.
    explicit ComposerEdit(std::function<void()> send) : m_send(std::move(send)) {}

    // True from the first preedit text until an input method event arrives without any, which
    // happens on commit and on cancel alike.
    [[nodiscard]] bool composing() const { return m_composing; }

protected:
    void inputMethodEvent(QInputMethodEvent *event) override
    {
        // Updated before the base class handles the event, so a textChanged handler that runs
        // during a commit already sees the composition as finished.
        m_composing = !event->preeditString().isEmpty();
        PlainTextField::inputMethodEvent(event);
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (enter && m_composing) {
            // The input method commits its composition with this key: no line break, no send.
            event->accept();
            return;
        }
        // The Enter key of the numeric keypad carries KeypadModifier. Without the mask it would
        // count as modified and go to the base class instead of sending; Shift+Return keeps its
        // Shift here and does go there.
        const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
        if (!enter || modifiers != Qt::NoModifier) {
            PlainTextField::keyPressEvent(event);
            return;
        }
        m_send();
        event->accept();
    }

    bool canInsertFromMimeData(const QMimeData *source) const override
    {
        // The text edit asks this before it accepts a drag. Answering false for data with
        // addresses, even if it also holds text, leaves the drag unaccepted so that a parent
        // widget can take it.
        return !source->hasUrls() && PlainTextField::canInsertFromMimeData(source);
    }

private:
    std::function<void()> m_send;
    bool m_composing = false;
};

/// A round icon button of the composer: plain in a colour, or filled (white
/// icon on a coloured disc); it can show the activity indicator instead.
class IconButton final : public QAbstractButton
{
public:
    // The colour is a pointer to a member function of IosColors and not a fixed QColor.
    // paintEvent() calls it on the current palette, so the button follows a switch between light
    // and dark.
    IconButton(composerIcons::Icon icon, IosColorRole color, bool filled = false)
        : m_icon(icon), m_color(color), m_filled(filled)
    {
        setCursor(Qt::PointingHandCursor);
        setFixedSize(rowButtonExtent, rowButtonExtent);
        m_spin.setInterval(80);
        // The phase runs from 0 to 11 and wraps. At 80 ms a step, one full turn of the indicator
        // takes 12 * 80 = 960 ms.
        connect(&m_spin, &QTimer::timeout, this, [this] {
            m_phase = (m_phase + 1) % 12;
            update();
        });
    }

    [[nodiscard]] QSize sizeHint() const override { return QSize(rowButtonExtent, rowButtonExtent); }

    void setIcon(composerIcons::Icon icon)
    {
        m_icon = icon;
        update();
    }
    void setColor(IosColorRole color)
    {
        m_color = color;
        update();
    }
    /// Shows the activity indicator in place of the icon.
    void setSpinning(bool spinning)
    {
        // The state is also kept as a dynamic property, so code that holds only a QAbstractButton
        // can read it.
        setProperty("spinning", spinning);
        if (spinning)
            m_spin.start();
        else
            m_spin.stop();
        update();
    }
    /// The red of the stop button, which the kit has no role for.
    void setStopRed(bool red) { m_stopRed = red; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const IosColors colors = IosColors::current();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The stop red takes precedence over the colour role. The disabled grey below replaces
        // either of them, and a pressed button then shows its colour at half its opacity.
        QColor color = m_stopRed ? (colors.dark() ? QColor(0xFF, 0x45, 0x3A) : QColor(0xFF, 0x3B, 0x30))
                                 : (colors.*m_color)();
        if (!isEnabled())
            color = colors.tertiaryFill();
        if (isDown())
            color.setAlphaF(color.alphaF() * 0.5);
        const QPointF centre = QRectF(rect()).center();
        // While the timer runs, the indicator stands alone: the early return skips the disc, the
        // icon and the focus ring.
        if (m_spin.isActive()) {
            kitPainting::paintActivityIndicator(painter, centre, 20, m_phase, colors.secondary());
            return;
        }
        if (m_filled) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            // The disc has a diameter of 32 inside the 44 pixel widget, so the clickable area
            // reaches 6 pixels beyond it on every side.
            painter.drawEllipse(centre, 16, 16);
            composerIcons::paint(painter, m_icon, QRectF(centre.x() - 14, centre.y() - 14, 28, 28),
                                 Qt::white);
        } else {
            composerIcons::paint(painter, m_icon, QRectF(centre.x() - 13, centre.y() - 13, 26, 26),
                                 color);
        }
        if (kitPainting::showsFocusRing(this)) {
            painter.setPen(QPen(colors.blue(), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 8, 8);
        }
    }

private:
    composerIcons::Icon m_icon;
    IosColorRole m_color;
    bool m_filled;
    bool m_stopRed = false;
    QTimer m_spin;
    int m_phase = 0;
};

/// The Send button: its label on the accent colour, grey while disabled.
class SendButton final : public QAbstractButton
{
public:
    SendButton()
    {
        setCursor(Qt::PointingHandCursor);
        setMinimumSize(56, rowButtonExtent);
    }

    // Measures with the same 16 pixel demi-bold font that paintEvent() sets, and the two must stay
    // equal or a long label would not fit. A label 40 wide gives 40 + 28 = 68; one 20 wide gives
    // 48 and is raised to 56.
    [[nodiscard]] QSize sizeHint() const override
    {
        QFont bold = font();
        bold.setPixelSize(16);
        bold.setWeight(QFont::DemiBold);
        return QSize(std::max(56, QFontMetrics(bold).horizontalAdvance(text()) + 28), rowButtonExtent);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const IosColors colors = IosColors::current();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = isEnabled() ? colors.blue() : colors.tertiaryFill();
        if (isDown())
            fill = fill.darker(120);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        // The fill leaves 4 pixels free above and below, so a button 44 high shows a 36 high shape
        // while the whole height stays clickable.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0, 4, 0, -4), 10, 10);
        QFont bold = font();
        bold.setPixelSize(16);
        bold.setWeight(QFont::DemiBold);
        painter.setFont(bold);
        painter.setPen(isEnabled() ? colors.onAccent() : colors.secondary());
        painter.drawText(rect(), Qt::AlignCenter, text());
        if (kitPainting::showsFocusRing(this)) {
            painter.setPen(QPen(colors.label(), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 5, -1, -5), 10, 10);
        }
    }
};

/// The hold-to-talk pad of voice mode; forwards its pointer to the composer.
class HoldToTalkPad final : public QWidget
{
public:
    // The composer is kept as a plain pointer without ownership. The pad becomes its child once
    // the row layout is installed, so the composer outlives it.
    explicit HoldToTalkPad(ChatComposer *composer) : m_composer(composer)
    {
        setObjectName(QStringLiteral("composer-voice-pad"));
        setFixedHeight(ChatComposer::padHeight);
        setCursor(Qt::PointingHandCursor);
        m_fade.setDuration(120);
        connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            m_pressedAmount = value.toReal();
            update();
        });
    }

    // Takes a full copy of the inputs, because the pointer handlers and paintEvent() check them
    // later. Only a change of voicePressed starts the fade; the label and its colour change at
    // once through the final update().
    void setInputs(const ChatComposer::Inputs &inputs)
    {
        m_inputs = inputs;
        const QString label = inputs.transcribing ? QStringLiteral("i18n.transcribing")
                                                  : QStringLiteral("i18n.hold_to_talk");
        // The key is stored, not the translated text, and paintEvent() translates it on each
        // paint. The accessible name below is translated here and therefore changes only with the
        // next call.
        setProperty("labelKey", label);
        setAccessibleName(T(inputs.transcribing ? QStringLiteral("i18n.transcribing")
                                                : QStringLiteral("i18n.hold_to_speak_release")));
        setProperty("available", inputs.enabled && !inputs.transcribing);
        const qreal target = inputs.voicePressed ? 1 : 0;
        // qFuzzyCompare() is unreliable when a value is 0, hence the 1 added to both sides. An
        // unchanged target leaves a running fade alone, so repeated calls with the same inputs
        // don't restart it.
        if (!qFuzzyCompare(1 + target, 1 + m_target)) {
            m_target = target;
            m_fade.stop();
            // The fade starts from the amount on screen, not from 0 or 1. A release while the pad
            // is at 0.4 runs from 0.4 back to 0 without a jump.
            m_fade.setStartValue(m_pressedAmount);
            m_fade.setEndValue(target);
            m_fade.start();
        }
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const IosColors colors = IosColors::current();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor pressed = colors.blue();
        pressed.setAlphaF(0.22);
        const QColor rest = colors.assistantBubble();
        const QColor base = IosColors::composite(pressed, rest);
        const qreal t = m_pressedAmount;
        // Blends each channel in a straight line from the resting colour to the pressed one. With
        // red at 0.9 at rest and 0.7 pressed, an amount of 0.5 gives 0.9 + (0.7 - 0.9) * 0.5 =
        // 0.8.
        const QColor fill = QColor::fromRgbF(rest.redF() + (base.redF() - rest.redF()) * t,
                                             rest.greenF() + (base.greenF() - rest.greenF()) * t,
                                             rest.blueF() + (base.blueF() - rest.blueF()) * t);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
        QFont label = font();
        label.setPixelSize(16);
        label.setWeight(QFont::DemiBold);
        painter.setFont(label);
        painter.setPen(m_inputs.enabled && !m_inputs.transcribing ? colors.label() : colors.secondary());
        painter.drawText(rect(), Qt::AlignCenter, T(property("labelKey").toString()));
    }

    // A press counts only while the pad is usable. m_held records that voiceDown went out, and the
    // move, release and cancel handlers rely on it so that none of them reports a press that never
    // began.
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        if (!m_inputs.transcribing && m_inputs.enabled) {
            m_held = true;
            Q_EMIT m_composer->voiceDown(event->globalPosition());
        }
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (m_held && !m_inputs.transcribing)
            Q_EMIT m_composer->voiceMove(event->globalPosition());
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton || !m_held)
            return;
        // Cleared before the signal: if a handler hides the pad, event() then finds no held press
        // and sends no voiceCancel after the voiceUp. If transcribing began during the hold, the
        // press ends here without a signal.
        m_held = false;
        if (!m_inputs.transcribing)
            Q_EMIT m_composer->voiceUp(event->globalPosition());
    }

    // Catches the ways a press can end without a release. Clearing m_held first means that a
    // deactivation followed by a hide cancels once, and that a late release is ignored. The event
    // still goes on to the base class.
    bool event(QEvent *event) override
    {
        if (m_held
            && (event->type() == QEvent::UngrabMouse || event->type() == QEvent::WindowDeactivate
                || event->type() == QEvent::Hide)) {
            m_held = false;
            if (!m_inputs.transcribing)
                Q_EMIT m_composer->voiceCancel();
        }
        return QWidget::event(event);
    }

private:
    ChatComposer *m_composer;
    ChatComposer::Inputs m_inputs;
    QVariantAnimation m_fade;
    qreal m_pressedAmount = 0;
    qreal m_target = 0;
    bool m_held = false;
};

} // namespace

// Creates every widget once; later changes only show, hide, enable or resize them. The layouts
// make the widgets children of the composer, which thereby owns them. refresh() touches nearly all
// the members, so it has to come after the last of them is created.
ChatComposer::ChatComposer(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("chat-composer"));
    // Notices (such as "Copied") must not hide what is being typed.
    AppNotice::keepClear(this);

    m_strip = new ChatAttachments;
    m_stripAdd = new IconButton(composerIcons::Icon::plusCircle, &IosColors::blue);
    m_stripAdd->setObjectName(QStringLiteral("composer-strip-add"));
    m_stripAdd->setAccessibleName(T(QStringLiteral("i18n.attachment_add")));
    m_strip->setTrailingWidget(m_stripAdd);
    m_stripScroll = new QScrollArea;
    m_stripScroll->setWidget(m_strip);
    // Must follow setWidget(), which turns the background filling of its widget on. Set earlier,
    // it would be undone and the strip would cover the colour of the composer.
    m_strip->setAutoFillBackground(false);
    // The strip keeps the size that fitStrip() gives it. A resizable widget would be fitted to the
    // viewport instead of following its own size hint.
    m_stripScroll->setWidgetResizable(false);
    m_stripScroll->setFrameShape(QFrame::NoFrame);
    // Tab goes to the tiles inside, which the area scrolls into view.
    m_stripScroll->setFocusPolicy(Qt::NoFocus);
    m_stripScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_stripScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_stripScroll->setAttribute(Qt::WA_TranslucentBackground);
    m_stripScroll->viewport()->setAutoFillBackground(false);
    auto *stripNote = new IosLabel(QStringLiteral("i18n.attachment_send_notice"),
                                   IosTextStyle{.size = 12, .color = &IosColors::secondary});
    stripNote->setObjectName(QStringLiteral("composer-strip-note"));
    stripNote->setLines(IosLabel::Lines::wrap);
    m_stripArea = new QWidget;
    m_stripArea->setObjectName(QStringLiteral("composer-strip"));
    auto *stripLayout = new QVBoxLayout(m_stripArea);
    stripLayout->setContentsMargins(0, 0, 0, 4);
    stripLayout->setSpacing(4);
    stripLayout->addWidget(m_stripScroll);
    stripLayout->addWidget(stripNote);

    auto *voiceToggle = new IconButton(composerIcons::Icon::microphone, &IosColors::blue);
    voiceToggle->setObjectName(QStringLiteral("composer-voice-toggle"));
    m_voiceToggle = voiceToggle;
    // The guard is read at each key press, so it may be set or replaced after construction, and
    // with none set Return is let through. It applies to this path only: a direct call of
    // sendAction() does not ask it.
    m_editor = new ComposerEdit([this] {
        if (!m_keyboardSendAllowed || m_keyboardSendAllowed())
            sendAction();
    });
    m_editor->setObjectName(QStringLiteral("composer-editor"));
    // Tab moves on to the next control instead of putting a tab character into the message.
    m_editor->setTabChangesFocus(true);
    m_editor->setFrameShape(QFrame::NoFrame);
    QFont editorFont = m_editor->font();
    editorFont.setPixelSize(16);
    m_editor->setFont(editorFont);
    m_editor->document()->setDocumentMargin(10);
    m_editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pad = new HoldToTalkPad(this);
    auto *stop = new IconButton(composerIcons::Icon::stop, &IosColors::destructive, true);
    stop->setStopRed(true);
    stop->setObjectName(QStringLiteral("composer-stop"));
    stop->setAccessibleName(T(QStringLiteral("i18n.stop_generation")));
    m_stop = stop;
    m_add = new IconButton(composerIcons::Icon::plusCircle, &IosColors::blue);
    m_add->setObjectName(QStringLiteral("composer-add"));
    m_add->setAccessibleName(T(QStringLiteral("i18n.attachment_add")));
    m_send = new SendButton;
    m_send->setObjectName(QStringLiteral("composer-send"));
    m_send->setText(T(QStringLiteral("i18n.send")));
    m_send->setAccessibleName(m_send->text());

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // Bottom alignment keeps the buttons beside the last line while the field grows upwards. The
    // field and the pad both have stretch 1, but refresh() shows just one of them, which then
    // takes the free width.
    row->addWidget(m_voiceToggle, 0, Qt::AlignBottom);
    row->addWidget(m_editor, 1, Qt::AlignBottom);
    row->addWidget(m_pad, 1, Qt::AlignBottom);
    row->addWidget(m_stop, 0, Qt::AlignBottom);
    row->addWidget(m_add, 0, Qt::AlignBottom);
    row->addWidget(m_send, 0, Qt::AlignBottom);

    m_footerSlot = new QVBoxLayout;
    m_footerSlot->setContentsMargins(0, 0, 0, 0);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 10);
    layout->setSpacing(6);
    layout->addWidget(m_stripArea);
    layout->addLayout(row);
    layout->addLayout(m_footerSlot);

    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        fitEditor();
        // The layout may wrap a changed line only after the change is
        // announced (a paste, say): the field fits again once it has.
        QMetaObject::invokeMethod(this, &ChatComposer::fitEditor, Qt::QueuedConnection);
        // An edit can change only the choice between the add button and Send, so the full
        // refresh() is not needed for each keystroke.
        refreshRightButton();
    });
    connect(m_voiceToggle, &QAbstractButton::clicked, this, &ChatComposer::toggleVoiceRequested);
    connect(m_stop, &QAbstractButton::clicked, this, &ChatComposer::stopRequested);
    connect(m_send, &QAbstractButton::clicked, this, &ChatComposer::sendRequested);
    connect(m_add, &QAbstractButton::clicked, this, &ChatComposer::pickAttachmentRequested);
    connect(m_stripAdd, &QAbstractButton::clicked, this, &ChatComposer::pickAttachmentRequested);
    connect(m_strip, &ChatAttachments::removeRequested, this, &ChatComposer::removeAttachmentRequested);
    // refresh() sets the translated texts and the field's style sheet again, which a repaint alone
    // would leave as they were; update() repaints the composer's own background.
    connect(&AppPreferences::instance(), &AppPreferences::changed, this, [this] {
        refresh();
        update();
    });
    refresh();
}

ChatComposer::ChatComposer(ChatHomeState &state, QWidget *parent) : ChatComposer(parent)
{
    bind(state);
}

// Called once, from the constructor, when all the widgets exist. The state must outlive the
// composer, because the textChanged handler holds a reference to it and is tied to the composer's
// lifetime, not to the state's.
void ChatComposer::bind(ChatHomeState &state)
{
    // Builds the whole value anew from the state on each change. The recording, transcribing and
    // voicePressed fields are not filled in and keep their default of false.
    const auto inputsOf = [&state] {
        Inputs inputs;
        inputs.voiceMode = state.voiceMode();
        const AgentRunner *active = AgentRunner::active();
        const auto task = active ? active->task() : nullptr;
        // The run has to belong to the open topic. An agent working in another topic leaves this
        // one with its normal button instead of Stop.
        const bool agentRunning = task && state.topic() && task->topicId == state.topic()->id
                                  && task->status == QStringLiteral("running");
        inputs.replying = state.replying() || agentRunning;
        // Whenever enabled is false, busy is true, as both cover the topic switch and the unloaded
        // draft. A send that is starting sets busy alone, so the voice toggle stays usable
        // meanwhile.
        inputs.busy = state.sending() || state.switchingTopic() || !state.draftReady();
        inputs.hasProviders = !state.providers().isEmpty();
        inputs.importing = state.importing();
        inputs.enabled = state.draftReady() && !state.switchingTopic();
        inputs.attachments = state.attachments();
        return inputs;
    };
    connect(m_editor, &QPlainTextEdit::textChanged, this,
            [this, &state] { state.setComposerText(m_editor->toPlainText()); });
    // Equal text is skipped, since setPlainText() would reset the cursor and the undo history.
    // Different text passes through textChanged, which writes the same text back to the state, and
    // the cursor then goes to the end.
    connect(&state, &ChatHomeState::composerReplaced, this, [this](const QString &text) {
        if (m_editor->toPlainText() == text)
            return;
        m_editor->setPlainText(text);
        m_editor->moveCursor(QTextCursor::End);
    });
    connect(&state, &ChatHomeState::changed, this, [this, inputsOf] { setInputs(inputsOf()); });
    connect(this, &ChatComposer::sendRequested, &state, [&state] { state.send(); });
    connect(this, &ChatComposer::stopRequested, &state, &ChatHomeState::stopReply);
    connect(this, &ChatComposer::toggleVoiceRequested, &state, [this, &state] {
        state.toggleVoiceMode();
        // Read after the toggle, so the field gives up the focus on entering voice mode and not on
        // leaving it.
        if (state.voiceMode())
            m_editor->clearFocus();
    });
    ChatAttachmentActions &actions = state.attachmentActions();
    connect(this, &ChatComposer::pickAttachmentRequested, &actions,
            [&actions] { actions.pickAttachment(); });
    connect(this, &ChatComposer::removeAttachmentRequested, &actions,
            [&actions](const ChatAttachment &attachment) { actions.removeAttachment(attachment); });
    connect(&actions, &ChatAttachmentActions::composerFocusRequested, this, [this](bool focus) {
        if (!focus)
            m_editor->clearFocus();
        else if (m_editor->isVisible() && m_editor->isEnabled())
            m_editor->setFocus();
    });
    // Speech input needs a chosen transcription service; none can be chosen yet.
    connect(this, &ChatComposer::voiceDown, &state, [&state] {
        Q_EMIT state.notice(QStringLiteral("i18n.choose_a_transcription_service_first"));
    });
    // The connections above report only later changes, so the present text and inputs are fetched
    // once here.
    m_editor->setPlainText(state.composerText());
    setInputs(inputsOf());
}

// The fallback parks the focus on the composer itself, where refresh() looks for it with
// hasFocus(). This also covers voice mode: the hidden field gets the focus when it is shown again.
void ChatComposer::takeFocus()
{
    if (m_editor->isEnabled() && m_editor->isVisible())
        m_editor->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
}

void ChatComposer::setInputs(const Inputs &inputs)
{
    m_inputs = inputs;
    refresh();
}

// The old footer is deleted at once, so the new one must be a different widget. Taking an item out
// of the layout does not delete its widget, hence the two deletes. Null just removes the footer.
void ChatComposer::setFooter(QWidget *footer)
{
    while (QLayoutItem *item = m_footerSlot->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (footer)
        m_footerSlot->addWidget(footer);
}

// Text typed before a switch to voice mode stays in the field but does not count until text mode
// returns. A field with only spaces and line breaks is empty once trimmed.
bool ChatComposer::hasContent() const
{
    return (!m_inputs.voiceMode && !m_editor->toPlainText().trimmed().isEmpty())
           || !m_inputs.attachments.isEmpty();
}

// A running reply comes before content: a user who types the next message meanwhile still sees
// Stop, and Send appears when the reply ends.
ChatComposer::RightButton ChatComposer::rightButton() const
{
    if (m_inputs.replying)
        return RightButton::stop;
    return hasContent() ? RightButton::send : RightButton::add;
}

QAbstractButton *ChatComposer::actionButton() const
{
    // There is no default case, so a compiler that checks switches can warn when a new RightButton
    // value is not handled. Send leaves through the break to the return at the end.
    switch (rightButton()) {
    case RightButton::stop:
        return m_stop;
    case RightButton::add:
        return m_add;
    case RightButton::send:
        break;
    }
    return m_send;
}

// Derived from the inputs and not from isVisible(), so the answer also holds while the composer
// itself is hidden. The list has at most one entry: attachments count as content, which rules out
// the right-hand add button.
QList<QAbstractButton *> ChatComposer::addButtons() const
{
    QList<QAbstractButton *> buttons;
    if (!m_inputs.attachments.isEmpty())
        buttons.append(m_stripAdd);
    if (rightButton() == RightButton::add)
        buttons.append(m_add);
    return buttons;
}

bool ChatComposer::composing() const
{
    // The cast holds because the constructor creates m_editor as a ComposerEdit and nothing
    // replaces it.
    return static_cast<ComposerEdit *>(m_editor)->composing();
}

// Serves the keyboard and outside callers. A click on Send emits sendRequested directly and does
// not pass through here.
void ChatComposer::sendAction()
{
    if (!composing())
        Q_EMIT sendRequested();
}

void ChatComposer::setKeyboardSendGuard(std::function<bool()> allowed)
{
    m_keyboardSendAllowed = std::move(allowed);
}

// Sets everything from m_inputs and the field's text, so calling it again with nothing changed
// gives the same result. The order matters: visibility comes before the focus checks, and the
// strip gets its content before it is measured.
void ChatComposer::refresh()
{
    const Inputs &in = m_inputs;
    auto *toggle = static_cast<IconButton *>(m_voiceToggle);
    toggle->setIcon(in.voiceMode ? composerIcons::Icon::keyboard : composerIcons::Icon::microphone);
    toggle->setAccessibleName(T(in.voiceMode ? QStringLiteral("i18n.switch_to_text_input")
                                             : QStringLiteral("i18n.switch_to_voice_input")));
    toggle->setColor(in.transcribing ? &IosColors::secondary : &IosColors::blue);
    toggle->setEnabled(!in.transcribing && in.enabled);

    const IosColors colors = IosColors::current();
    const QString fieldStyle =
        QStringLiteral("QPlainTextEdit { background: %1; color: %2; border-radius: 10px; }")
            .arg(colors.assistantBubble().name(QColor::HexArgb), colors.label().name());
    // Setting a style sheet re-polishes the field: only when the colours changed.
    if (m_editor->styleSheet() != fieldStyle)
        m_editor->setStyleSheet(fieldStyle);
    // Done before the focus is handed back below, which requires a visible field.
    m_editor->setVisible(!in.voiceMode);
    // Disabling the focused field would hand the focus to the next control of
    // the window (a button of the topic list). The composer holds it instead
    // and gives it back when the field is enabled again, unless the user has
    // put it elsewhere meanwhile.
    const bool editable = in.enabled && (!in.busy || in.replying);
    // Has to run before setEnabled(false), as Qt moves the focus away during that call and
    // hasFocus() would then be false.
    if (!editable && m_editor->hasFocus())
        setFocus(Qt::OtherFocusReason);
    // A busy composer locks the field, except while a reply runs, when the user may already write
    // the next message.
    m_editor->setEnabled(editable);
    if (editable && hasFocus() && m_editor->isVisible())
        m_editor->setFocus(Qt::OtherFocusReason);
    m_editor->setPlaceholderText(T(in.hasProviders ? QStringLiteral("i18n.message_shift_enter")
                                                   : QStringLiteral("i18n.add_a_model_service_first")));
    m_pad->setVisible(in.voiceMode);
    static_cast<HoldToTalkPad *>(m_pad)->setInputs(in);

    // The enabled flag is absent here and in the rule for Send, so a caller that drives
    // setInputs() itself must set busy as well to block them. Send leaves out replying too,
    // because Stop takes its place then.
    const bool addEnabled = !(in.replying || in.busy || in.recording || in.transcribing || in.importing);
    for (QAbstractButton *add : {m_add, m_stripAdd}) {
        add->setEnabled(addEnabled);
        static_cast<IconButton *>(add)->setSpinning(in.importing);
    }
    m_send->setEnabled(!(in.busy || in.recording || in.transcribing || in.importing));

    m_stripArea->setVisible(!in.attachments.isEmpty());
    // Read before setAttachments() replaces the list. Going from 2 to 3 attachments scrolls to the
    // end, while a removal or an unchanged count leaves the scroll position to the user.
    const qsizetype shownBefore = m_strip->attachments().size();
    m_strip->setAttachments(in.attachments);
    m_strip->setRemovable(!in.busy && !in.importing);
    // The strip needs its new width before the scroll area is asked to bring the add button into
    // view.
    fitStrip();
    // A new attachment joins the end of the strip: it and the add button
    // after it come into view.
    if (in.attachments.size() > shownBefore)
        m_stripScroll->ensureWidgetVisible(m_stripAdd, 0, 0);
    refreshRightButton();
    fitEditor();
}

// Exactly one of the three is shown, since each compares itself with the same value.
void ChatComposer::refreshRightButton()
{
    const RightButton shown = rightButton();
    m_stop->setVisible(shown == RightButton::stop);
    m_add->setVisible(shown == RightButton::add);
    m_send->setVisible(shown == RightButton::send);
}

// Sets the height for one to five lines and lets the text scroll beyond that. With a line spacing
// of 19, a margin of 10 and no frame, three lines need 57 + 20 + 2 = 79 pixels; eight measured
// lines get the height of five and a scroll bar.
void ChatComposer::fitEditor()
{
    const QFontMetricsF metrics(m_editor->font());
    // The plain-text layout measures its document in lines, wrapped lines included.
    const int measured = std::max(1, int(std::ceil(m_editor->document()->size().height())));
    const int lines = std::min(measured, maxLines);
    m_editor->setVerticalScrollBarPolicy(measured > maxLines ? Qt::ScrollBarAsNeeded
                                                             : Qt::ScrollBarAlwaysOff);
    const qreal margins = 2 * m_editor->document()->documentMargin() + m_editor->frameWidth() * 2;
    const int height = int(std::ceil(lines * metrics.lineSpacing() + margins)) + 2;
    // Setting the height can lead to a resize of the composer, and resizeEvent() calls this method
    // again. Skipping an equal height ends that circle.
    if (m_editor->height() != height)
        m_editor->setFixedHeight(height);
}

// Gives the strip its natural size, then makes room for the scroll bar only if the strip is wider
// than the viewport. A strip 100 high with a bar of 14 gets 114; one 120 high would need 134 and
// is held at stripMaxHeight, 124.
void ChatComposer::fitStrip()
{
    m_strip->resize(m_strip->sizeHint());
    const bool scrolls = m_strip->width() > m_stripScroll->viewport()->width();
    const int bar = scrolls ? m_stripScroll->horizontalScrollBar()->sizeHint().height() : 0;
    m_stripScroll->setFixedHeight(std::min(stripMaxHeight, m_strip->height() + bar));
}

// A new width can wrap the text into a different number of lines and decides whether the strip has
// to scroll, so both are fitted again.
void ChatComposer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitEditor();
    fitStrip();
}

void ChatComposer::paintEvent(QPaintEvent *)
{
    const IosColors colors = IosColors::current();
    QPainter painter(this);
    painter.fillRect(rect(), colors.chatChrome());
    // The hairline along the top edge separates the bar from the chat above it; the pixel ratio is
    // passed so that it can be drawn to suit the screen.
    kitPainting::drawHorizontalHairline(painter, 0, width(), 0, colors.separator(), devicePixelRatioF());
}

} // namespace talvane
