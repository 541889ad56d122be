#pragma once

#include <QWidget>

#include <functional>

namespace talvane {

class IosPrimaryButton;

/// The view of an empty chat: the application icon, the product name, the
/// tagline and one button, "start a new chat" when a provider can be used,
/// else "add a model service". Centred and scrollable.
class ChatWelcome final : public QWidget
{
    Q_OBJECT

public:
    explicit ChatWelcome(QWidget *parent = nullptr);

    void setInputs(bool hasProviders, std::function<void()> onAction);
    [[nodiscard]] IosPrimaryButton *button() const { return m_button; }

private:
    IosPrimaryButton *m_button;
};

} // namespace talvane
