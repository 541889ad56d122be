#include "launcher_style.h"

#include "test_main.h"

#include <QApplication>
#include <QStyleFactory>

using namespace talvane;

class LauncherStyleTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The overflow chevrons are drawn at 1x and 2x; other icons come from the base style.
    void chevronsAreDrawn()
    {
        LauncherStyle style(QStyleFactory::create(QStringLiteral("Fusion")));
        for (const auto pixmap :
             {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton}) {
            const QIcon icon = style.standardIcon(pixmap);
            QVERIFY(!icon.isNull());
            QCOMPARE(icon.availableSizes().size(), 2);
            const QImage image = icon.pixmap(QSize(16, 16), 2.0).toImage();
            QCOMPARE(image.size(), QSize(32, 32));
            bool painted = false;
            for (int y = 0; y < image.height() && !painted; ++y)
                for (int x = 0; x < image.width() && !painted; ++x)
                    painted = qAlpha(image.pixel(x, y)) > 0;
            QVERIFY(painted);
        }
        QCOMPARE(style.standardIcon(QStyle::SP_DialogOkButton).isNull(),
                 QApplication::style()->standardIcon(QStyle::SP_DialogOkButton).isNull());
    }
};

TALVANE_TEST_MAIN(LauncherStyleTest)
#include "launcher_style_test.moc"
