#include "main/app_main.h"

#include "chat/widgets/chat_home.h"
#include "core/app_preferences.h"
#include "core/binary_messenger.h"
#include "core/storefront_policy.h"
#include "main/extra_licenses.h"
#include "main/model_chat_app.h"

#include <QApplication>
#include <QPointer>
#include <QStyleFactory>
#include <QVBoxLayout>

namespace talvane {

namespace {

QCoro::Task<> startApplication(QPointer<QWidget> host)
{
    try {
        AppPreferences::instance().loadLocalization();
    } catch (const std::exception &error) {
        // Start all the same: texts fall back to their keys where no table was read.
        qWarning("Interface language not loaded: %s", error.what());
    }
    try {
        co_await StorefrontPolicy::instance().refresh();
    } catch (const std::exception &error) {
        qWarning("Storefront policy not refreshed: %s", error.what());
    }
    if (!host)
        co_return;
    auto *root = new ModelChatApp([](std::function<void()> ready) { return new ChatHome(std::move(ready)); },
                                  host);
    auto *layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(root);
}

} // namespace

void appMain(QWidget &host, BinaryMessenger &messenger)
{
    BinaryMessenger::setHost(&messenger);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    registerExtraLicenses();
    startApplication(&host);
}

} // namespace talvane
