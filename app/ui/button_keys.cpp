/*
 * Filters the key presses of the whole application and turns a plain Return or Enter on a focused,
 * enabled button into a click.
 */
#include "ui/button_keys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>

namespace talvane {

void ButtonKeys::install()
{
    QApplication *app = qApp;
    // The filter is a direct child of the application object, which is also how a second call
    // recognises it.
    if (!app || app->findChild<ButtonKeys *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    app->installEventFilter(new ButtonKeys(app));
}

bool ButtonKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    // Enter on the number pad carries the keypad modifier, so that one is allowed. Ignoring
    // repeats makes a held key click once.
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || key->isAutoRepeat())
        return false;
    auto *button = qobject_cast<QAbstractButton *>(watched);
    if (!button || !button->hasFocus() || !button->isEnabled() || qobject_cast<QPushButton *>(button)
        || qobject_cast<QCheckBox *>(button) || qobject_cast<QRadioButton *>(button))
        return false;
    button->click();
    // Consumes the key, so that it doesn't also reach the button or its parents.
    return true;
}

} // namespace talvane
