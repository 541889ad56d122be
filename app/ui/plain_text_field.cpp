/*
 * Screens what is about to be inserted from mime data: null data or data without formats is
 * dropped, and the rest goes to the base class unchanged.
 */
#include "ui/plain_text_field.h"

#include <QMimeData>

namespace talvane {

PlainTextField::PlainTextField(QWidget *parent) : QPlainTextEdit(parent) {}

PlainTextField::PlainTextField(const QString &text, QWidget *parent) : QPlainTextEdit(text, parent) {}

void PlainTextField::insertFromMimeData(const QMimeData *source)
{
    if (!source || source->formats().isEmpty())
        return;
    QPlainTextEdit::insertFromMimeData(source);
}

} // namespace talvane
