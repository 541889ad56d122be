#include "main/app_main.h"

#include "core/binary_messenger.h"

#include <QWidget>

namespace talvane {

void appMain(QWidget &host, BinaryMessenger &messenger)
{
    BinaryMessenger::setHost(&messenger);
    Q_UNUSED(host);
}

} // namespace talvane
