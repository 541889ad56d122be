#include "main/placeholder_home.h"

#include "ui/ios_app_bar.h"
#include "ui/ios_colors.h"

#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace talvane {

PlaceholderHome::PlaceholderHome(std::function<void()> onLoaded, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(iosAppBar(QStringLiteral("Talvane")));
    layout->addStretch();
    // There is nothing to load: the first load ends on the next turn of the loop.
    QTimer::singleShot(0, this, std::move(onLoaded));
}

void PlaceholderHome::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), IosColors::current().background());
}

} // namespace talvane
