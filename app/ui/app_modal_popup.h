#pragma once

#include "ui/modal_overlay.h"

#include <QVariant>

#include <QCoro/QCoroTask>

class QWidget;

namespace talvane {

/// The desktop modal pop-up: `content` centred over the application view, at
/// most 560 wide and the view's height minus 48 high, over a barrier of black
/// at alpha 0x8A. It opens and closes without a transition; a press on the
/// barrier or Escape dismisses it. The layer takes ownership of `content`.
class AppModalPopup final : public ModalOverlay
{
    Q_OBJECT

public:
    static constexpr int maxWidth = 560;
    static constexpr int verticalInset = 48;
    static constexpr QRgb barrierColor = 0x8A000000;

    AppModalPopup(QWidget *context, QWidget *content);

    /// The content's rectangle, centred in a view of `available` size, for a
    /// content that would like to be `wanted` big.
    [[nodiscard]] static QRect placement(QSize available, QSize wanted);

protected:
    void layoutContent() override;
    [[nodiscard]] QRect contentRect() const override;

private:
    friend QCoro::Task<QVariant> showAppModalPopup(QWidget *context, QWidget *content);

    QWidget *m_content;
};

/// Shows `content` as the desktop modal pop-up over the application view that
/// holds `context` and completes with the value it closes with; none (an
/// invalid QVariant) when it is dismissed.
QCoro::Task<QVariant> showAppModalPopup(QWidget *context, QWidget *content);

/// Closes the modal pop-up that holds `inside` with `value`; does nothing
/// when `inside` is not in one.
void closeAppModalPopup(QWidget *inside, const QVariant &value = {});

} // namespace talvane
