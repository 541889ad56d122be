#pragma once

#include <QWidget>

namespace talvane {

/// What the message list's place shows while the open chat has no message
/// yet: a large chat-bubble icon, "Start a new chat" as a heading and "Type a
/// message to begin" in grey, centred.
class ChatEmptyList final : public QWidget
{
    Q_OBJECT

public:
    explicit ChatEmptyList(QWidget *parent = nullptr);
};

} // namespace talvane
