#pragma once

#include <QObject>

namespace talvane {

/// Makes Return and Enter press the focused button, as Space does, across the
/// application: the kit's buttons are drawn by hand on QAbstractButton, which
/// answers only Space. Push buttons (which Qt already lets Return press in
/// dialogs), check boxes and radio buttons keep Qt's own keys. GUI thread only.
class ButtonKeys final : public QObject
{
    Q_OBJECT

public:
    /// Installs the keys on the application object; later calls do nothing.
    static void install();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};

} // namespace talvane
