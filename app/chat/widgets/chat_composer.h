#pragma once

#include "core/chat_attachment.h"

#include <QList>
#include <QPointF>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QVBoxLayout;

namespace talvane {

class ChatAttachments;
class ChatHomeState;

/// The bar at the foot of the chat page: the attachment strip (tiles that
/// scroll sideways, at most 124 high, the add button after them and a note
/// under them), then the input row (voice toggle; the text field of one to
/// five lines, growing with its text, or the hold-to-talk pad; the right-hand
/// button), then an optional footer.
///
/// It keeps no state of its own: everything it shows and every enabling rule
/// follows from its `Inputs` and the field's text. The right-hand button is
/// Stop while a reply runs, else the add button while the message has no
/// content (no text, or only white space, or any text in voice mode, and no
/// attachments), else Send. With text but no attachments there is no add
/// button at all. The user's intents leave as signals.
///
/// Return without modifiers in the field asks to send unless an input method
/// is composing (its Return commits the composition); Shift+Return breaks the
/// line. Dragged files pass through the field to the drop area around the chat.
///
/// Built over a ChatHomeState it renders that state and forwards the intents
/// to it (and to its attachment actions). GUI thread only.
class ChatComposer final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int maxLines = 5;
    static constexpr int stripMaxHeight = 124;
    static constexpr int padHeight = 44;

    /// What the chat passes in.
    struct Inputs
    {
        /// The hold-to-talk pad replaces the text field.
        bool voiceMode = false;
        /// A recording is being turned into text.
        bool transcribing = false;
        /// The pad is being held.
        bool voicePressed = false;
        /// A reply or an agent run of the open topic is running.
        bool replying = false;
        /// A send is starting, a topic switch runs, or the draft is not loaded.
        bool busy = false;
        /// A voice recording is running.
        bool recording = false;
        /// At least one model provider exists.
        bool hasProviders = true;
        /// Files are being imported.
        bool importing = false;
        /// The composer may be used at all: the draft is loaded and no topic switch runs.
        bool enabled = true;
        QList<ChatAttachment> attachments;
    };

    enum class RightButton { stop, add, send };

    /// An unbound composer, driven through `setInputs` and its signals.
    explicit ChatComposer(QWidget *parent = nullptr);
    /// A composer that renders `state` and forwards to it.
    explicit ChatComposer(ChatHomeState &state, QWidget *parent = nullptr);

    void setInputs(const Inputs &inputs);
    [[nodiscard]] const Inputs &inputs() const { return m_inputs; }
    /// Puts the keyboard focus in the text field. While the field is disabled
    /// (a topic switch runs), the composer holds the focus and hands it to the
    /// field once the field is enabled again.
    void takeFocus();
    /// The view under the input row; the composer takes ownership.
    void setFooter(QWidget *footer);

    [[nodiscard]] QPlainTextEdit *editor() const { return m_editor; }
    /// The message has content: text (outside voice mode) or attachments.
    [[nodiscard]] bool hasContent() const;
    [[nodiscard]] RightButton rightButton() const;
    /// The right-hand button on show.
    [[nodiscard]] QAbstractButton *actionButton() const;
    /// The add buttons on show (the right-hand one and the strip's).
    [[nodiscard]] QList<QAbstractButton *> addButtons() const;
    [[nodiscard]] QAbstractButton *voiceToggle() const { return m_voiceToggle; }
    [[nodiscard]] QWidget *voicePad() const { return m_pad; }
    [[nodiscard]] QWidget *stripArea() const { return m_stripArea; }
    [[nodiscard]] ChatAttachments *strip() const { return m_strip; }
    /// An input method shows an uncommitted composition.
    [[nodiscard]] bool composing() const;
    /// Asks to send unless an input method is composing.
    void sendAction();
    /// Return in the field asks to send only while `allowed` answers true; the
    /// screen around the composer knows when it is covered.
    void setKeyboardSendGuard(std::function<bool()> allowed);

Q_SIGNALS:
    void sendRequested();
    void stopRequested();
    void toggleVoiceRequested();
    void pickAttachmentRequested();
    void removeAttachmentRequested(const ChatAttachment &attachment);
    /// The pad's pointer, in global coordinates.
    void voiceDown(QPointF position);
    void voiceMove(QPointF position);
    void voiceUp(QPointF position);
    /// The press was taken away (the grab was lost or the window deactivated).
    void voiceCancel();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void bind(ChatHomeState &state);
    void refresh();
    void refreshRightButton();
    void fitEditor();
    void fitStrip();

    Inputs m_inputs;
    QWidget *m_stripArea;
    QScrollArea *m_stripScroll;
    ChatAttachments *m_strip;
    QAbstractButton *m_stripAdd;
    QAbstractButton *m_voiceToggle;
    QPlainTextEdit *m_editor;
    QWidget *m_pad;
    QAbstractButton *m_stop;
    QAbstractButton *m_add;
    QAbstractButton *m_send;
    QVBoxLayout *m_footerSlot;
    std::function<bool()> m_keyboardSendAllowed;
};

} // namespace talvane
