#pragma once

#include <QString>
#include <QVariant>

namespace talvane {

/// One call on a method channel: the method's name and its arguments (null
/// when the caller passed none). The arguments are the receiver's own decoded copy.
struct MethodCall
{
    QString method;
    QVariant arguments;
};

} // namespace talvane
