/*
 * Shows a root page inside a navigator and opens the model services from two places: a tap on the
 * page's row, and the settings command arriving on the desktop menu channel. Both end in
 * openProviders. The load callback is queued from the constructor, so it runs only after
 * construction has finished.
 */
#include "main/placeholder_home.h"

#include "core/binary_messenger.h"
#include "core/host_channels.h"
#include "core/method_channel.h"
#include "provider/widgets/provider_screen.h"
#include "ui/app_navigator.h"
#include "ui/ios_app_bar.h"
#include "ui/ios_colors.h"
#include "ui/ios_row.h"
#include "ui/ios_section.h"
#include "ui/modal_overlay.h"

#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace talvane {

namespace {

/// The root page: the bar and the row to the model services.
class HomePage final : public QWidget
{
public:
    explicit HomePage(std::function<void()> openProviders)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(iosAppBar(u"Talvane"_s));
        auto *providers = new IosRow(u"i18n.model_services"_s);
        providers->setObjectName(u"open-providers"_s);
        providers->setChevron(true);
        providers->setTapAction(std::move(openProviders));
        layout->addWidget(new IosSection({providers}));
        layout->addStretch();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), IosColors::current().background());
    }
};

} // namespace

// The page's callback captures this while m_navigator is still being set; that works because it
// runs only on a tap.
PlaceholderHome::PlaceholderHome(std::function<void()> onLoaded, QWidget *parent)
    : QWidget(parent), m_navigator(new AppNavigator(new HomePage([this] { openProviders(); }), this)),
      m_menu(std::make_unique<MethodChannel>(hostChannels::desktopMenu, BinaryMessenger::host()))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_navigator);
    QPointer<PlaceholderHome> self(this);
    m_menu->setMethodCallHandler([self](MethodCall call) -> QCoro::Task<MethodReply> {
        // The guarded pointer is tested first because the later checks use it. With a page or an
        // overlay already open the command does nothing, yet it is still answered with success.
        if (self && call.method == hostChannels::settingsMethod && !self->m_navigator->canPop()
            && !ModalOverlay::isOpen(self))
            self->openProviders();
        co_return MethodReply::success(QVariant());
    });
    // There is nothing to load: the first load ends on the next turn of the loop.
    QTimer::singleShot(0, this, std::move(onLoaded));
}

// Defined here because MethodChannel is only forward-declared in the header, and unique_ptr needs
// the full type to delete it.
PlaceholderHome::~PlaceholderHome() = default;

void PlaceholderHome::openProviders()
{
    ProviderScreen::open(m_navigator->currentWidget());
}

} // namespace talvane
