#pragma once

#include "ui/app_alert.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <QCoro/QCoroTask>

class QWidget;

namespace talvane {

/// An action sheet over the application view of `context`: the title, one
/// button per action in order and "i18n.cancel" last. Completes with the chosen
/// action's value, or none for cancel and dismissal.
QCoro::Task<QVariant> showActionSheet(QWidget *context, QString titleKey, QList<AlertAction> actions);

} // namespace talvane
