#pragma once

#include <QPlainTextEdit>

namespace talvane {

/// The application's multi-line text field: a QPlainTextEdit that takes from
/// the clipboard (Ctrl+V, the context menu, a middle click) only data that
/// has some format. With no clipboard owner, the X11 clipboard hands out data
/// without any, and Qt's own paste then crashes. GUI thread only.
class PlainTextField : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit PlainTextField(QWidget *parent = nullptr);
    explicit PlainTextField(const QString &text, QWidget *parent = nullptr);

protected:
    void insertFromMimeData(const QMimeData *source) override;
};

} // namespace talvane
