/*
 * Checks the icons LauncherStyle draws itself and that the style survives the start of the
 * application. The first test asks a style object directly and looks at the pixels; the second
 * installs the style, runs appMain() on a plain widget and waits until the home screen is ready.
 */
#include "launcher_style.h"

#include "core/binary_messenger.h"
#include "core/chat_store.h"
#include "main/app_main.h"
#include "main/model_chat_app.h"
#include "memory_secret_store.h"
#include "test_main.h"

#include <QApplication>
#include <QPointer>
#include <QStyleFactory>
#include <QTemporaryDir>

using namespace talvane;

class LauncherStyleTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The overflow chevrons and the clear button are drawn at 1x and 2x; other
    // icons come from the base style.
    void iconsAreDrawn()
    {
        LauncherStyle style(QStyleFactory::create(QStringLiteral("Fusion")));
        for (const auto pixmap :
             {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton,
              QStyle::SP_LineEditClearButton}) {
            const QIcon icon = style.standardIcon(pixmap);
            QVERIFY(!icon.isNull());
            QCOMPARE(icon.availableSizes().size(), 2);
            // 16 by 16 logical pixels at a ratio of 2.0 give an image of 32 by 32, so the 2x
            // drawing is the one examined.
            const QImage image = icon.pixmap(QSize(16, 16), 2.0).toImage();
            QCOMPARE(image.size(), QSize(32, 32));
            // An icon can have the right size and still be blank. One pixel that is not fully
            // transparent is enough, and both loops stop there.
            bool painted = false;
            for (int y = 0; y < image.height() && !painted; ++y)
                for (int x = 0; x < image.width() && !painted; ++x)
                    painted = qAlpha(image.pixel(x, y)) > 0;
            QVERIFY(painted);
        }
        QCOMPARE(style.standardIcon(QStyle::SP_DialogOkButton).isNull(),
                 QApplication::style()->standardIcon(QStyle::SP_DialogOkButton).isNull());
    }

    // The launcher's style is built on Fusion, so the application keeps it and its chevrons.
    void keptByTheApplication()
    {
        QTemporaryDir dir;
        // Done before appMain(), so that the application works on the temporary folder and on
        // secrets held in memory.
        ChatStore::resetInstanceForTesting(dir.path(), std::make_unique<test::MemorySecretStore>());
        // QApplication owns the style it is given and deletes it when another replaces it. The
        // QPointer then turns null, so the check after appMain() can notice a replacement without
        // touching a deleted object.
        const QPointer<QStyle> style = new LauncherStyle;
        QCOMPARE(qobject_cast<QProxyStyle *>(style)->baseStyle()->name(), QStringLiteral("fusion"));
        QApplication::setStyle(style);
        BinaryMessenger messenger;
        QWidget host;
        appMain(host, messenger);
        QVERIFY(style);
        QCOMPARE(QApplication::style(), style.data());
        auto *root = host.findChild<ModelChatApp *>();
        QVERIFY(root);
        QTRY_VERIFY(root->startupScreen()->state().homeReady());
        // Clears the process-wide host while the local messenger still exists.
        BinaryMessenger::setHost(nullptr);
    }
};

TALVANE_TEST_MAIN(LauncherStyleTest)
#include "launcher_style_test.moc"
