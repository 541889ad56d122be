/*
 * Turns a list of choices into an app alert without body text, adding a cancel entry whose invalid
 * QVariant means nothing was chosen.
 */
#include "provider/widgets/action_sheet.h"

using namespace Qt::StringLiterals;

namespace talvane {

QCoro::Task<QVariant> showActionSheet(QWidget *context, QString titleKey, QList<AlertAction> actions)
{
    actions.append({u"i18n.cancel"_s, QVariant(), false});
    co_return co_await showAppAlert(context, titleKey, QString(), actions);
}

} // namespace talvane
