/*
 * Pins the colour palette to exact values for combinations of skin and brightness, and checks the
 * arithmetic for hairlines and for blending colours. Colour rows name a role as text, which a
 * lookup turns into the palette method to call. One row therefore needs just a skin, a brightness,
 * a role and the expected ARGB number. The remaining tests compare two skins with each other or
 * check pure functions, without any window.
 */
#include "test_main.h"
#include "ui/ios_colors.h"
#include "ui/kit_painting.h"

using namespace talvane;
using namespace Qt::StringLiterals;

class IosColorsTest : public QObject
{
    Q_OBJECT

private:
    // The name must be one of the keys below. For another name the lookup returns a null member
    // pointer, and calling through that is undefined, so a new role needs its entry here before a
    // row can use it.
    static QColor colorOf(const IosColors &colors, const QString &name)
    {
        static const QHash<QString, IosColorRole> roles{
            {u"blue"_s, &IosColors::blue},
            {u"background"_s, &IosColors::background},
            {u"surface"_s, &IosColors::surface},
            {u"chatChrome"_s, &IosColors::chatChrome},
            {u"label"_s, &IosColors::label},
            {u"secondary"_s, &IosColors::secondary},
            {u"separator"_s, &IosColors::separator},
            {u"destructive"_s, &IosColors::destructive},
            {u"assistant"_s, &IosColors::assistant},
            {u"onAccent"_s, &IosColors::onAccent},
            {u"errorSurface"_s, &IosColors::errorSurface},
            {u"userBubble"_s, &IosColors::userBubble},
            {u"assistantBubble"_s, &IosColors::assistantBubble},
            {u"userBubbleText"_s, &IosColors::userBubbleText},
        };
        // The outer parentheses are needed because a call binds tighter than the member pointer
        // operator.
        return (colors.*roles.value(name))();
    }

private Q_SLOTS:
    // Every colour by skin and brightness, as exact ARGB values.
    void colors_data()
    {
        QTest::addColumn<AppSkin>("skin");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("role");
        QTest::addColumn<uint>("argb");
        // The parameter types match the column types declared above. QTest compares the type of
        // each streamed value with its column, so a plain string literal as role would not fit the
        // QString column.
        const auto row = [](const char *name, AppSkin skin, bool dark, const QString &role, uint argb) {
            QTest::newRow(name) << skin << dark << role << argb;
        };
        // The role called "blue" is the accent of the skin, not a fixed hue: the teal skin answers
        // 0xFF008C83 for it.
        row("blue light accent", AppSkin::blue, false, u"blue"_s, 0xFF007AFF);
        row("teal light accent", AppSkin::teal, false, u"blue"_s, 0xFF008C83);
        row("violet light accent", AppSkin::violet, false, u"blue"_s, 0xFF7654D6);
        row("blue dark accent", AppSkin::blue, true, u"blue"_s, 0xFF0A84FF);
        row("teal dark accent", AppSkin::teal, true, u"blue"_s, 0xFF38C8B5);
        row("wechat dark accent", AppSkin::wechat, true, u"blue"_s, 0xFF07C160);
        row("violet dark accent", AppSkin::violet, true, u"blue"_s, 0xFFAF8DF5);
        row("blue light background", AppSkin::blue, false, u"background"_s, 0xFFF2F2F7);
        row("blue dark background", AppSkin::blue, true, u"background"_s, 0xFF000000);
        row("wechat light background", AppSkin::wechat, false, u"background"_s, 0xFFEDEDED);
        row("wechat dark background", AppSkin::wechat, true, u"background"_s, 0xFF111111);
        // Where a row's name leaves out the skin, the row still checks just the one skin it
        // passes, here teal for light and wechat for dark.
        row("light surface", AppSkin::teal, false, u"surface"_s, 0xFFFFFFFF);
        row("dark surface", AppSkin::wechat, true, u"surface"_s, 0xFF1C1C1E);
        row("blue light chrome", AppSkin::blue, false, u"chatChrome"_s, 0xFFFFFFFF);
        row("wechat light chrome", AppSkin::wechat, false, u"chatChrome"_s, 0xFFF7F7F7);
        row("wechat dark chrome", AppSkin::wechat, true, u"chatChrome"_s, 0xFF1E1E1E);
        row("violet dark chrome", AppSkin::violet, true, u"chatChrome"_s, 0xFF1C1C1E);
        row("light label", AppSkin::blue, false, u"label"_s, 0xFF1C1C1E);
        row("dark label", AppSkin::blue, true, u"label"_s, 0xFFF5F5F7);
        row("light secondary", AppSkin::blue, false, u"secondary"_s, 0xFF8E8E93);
        row("dark secondary", AppSkin::blue, true, u"secondary"_s, 0xFFAEAEB2);
        row("light separator", AppSkin::blue, false, u"separator"_s, 0xFFE5E5EA);
        row("dark separator", AppSkin::blue, true, u"separator"_s, 0xFF38383A);
        row("light destructive", AppSkin::blue, false, u"destructive"_s, 0xFFFF3B30);
        row("dark destructive", AppSkin::blue, true, u"destructive"_s, 0xFFFF453A);
        row("light assistant", AppSkin::blue, false, u"assistant"_s, 0xFFE9E9EB);
        row("dark assistant", AppSkin::blue, true, u"assistant"_s, 0xFF2C2C2E);
        // Text on the accent turns from white to black in the dark palette, where the blue accent
        // changes from 0xFF007AFF to 0xFF0A84FF.
        row("light on accent", AppSkin::blue, false, u"onAccent"_s, 0xFFFFFFFF);
        row("dark on accent", AppSkin::blue, true, u"onAccent"_s, 0xFF000000);
        row("light error surface", AppSkin::blue, false, u"errorSurface"_s, 0xFFFFE9E8);
        row("dark error surface", AppSkin::blue, true, u"errorSurface"_s, 0xFF3D2223);
        row("blue light user bubble", AppSkin::blue, false, u"userBubble"_s, 0xFFDBECFF);
        row("blue dark user bubble", AppSkin::blue, true, u"userBubble"_s, 0xFF244160);
        row("wechat light user bubble", AppSkin::wechat, false, u"userBubble"_s, 0xFF95EC69);
        row("wechat dark user bubble", AppSkin::wechat, true, u"userBubble"_s, 0xFF2C8C49);
        row("blue light assistant bubble", AppSkin::blue, false, u"assistantBubble"_s, 0xFFE9E9EB);
        row("blue dark assistant bubble", AppSkin::blue, true, u"assistantBubble"_s, 0xFF2C2C2E);
        // In wechat the assistant's bubble has the same value as the surface, white in light and
        // 0xFF1C1C1E in dark, while the blue skin gives it the grey of the "assistant" role.
        row("wechat light assistant bubble", AppSkin::wechat, false, u"assistantBubble"_s, 0xFFFFFFFF);
        row("wechat dark assistant bubble", AppSkin::wechat, true, u"assistantBubble"_s, 0xFF1C1C1E);
        row("blue light bubble text", AppSkin::blue, false, u"userBubbleText"_s, 0xFF1C1C1E);
        row("blue dark bubble text", AppSkin::blue, true, u"userBubbleText"_s, 0xFFF5F5F7);
        row("wechat light bubble text", AppSkin::wechat, false, u"userBubbleText"_s, 0xFF111111);
        row("wechat dark bubble text", AppSkin::wechat, true, u"userBubbleText"_s, 0xFFFFFFFF);
    }
    void colors()
    {
        QFETCH(AppSkin, skin);
        QFETCH(bool, dark);
        QFETCH(QString, role);
        QFETCH(uint, argb);
        // Both sides are turned into hexadecimal text so that a failure reads like the table:
        // ff007aff instead of 4278221567. The alpha byte is part of the comparison.
        QCOMPARE(QString::number(colorOf(IosColors(skin, dark), role).rgba(), 16),
                 QString::number(argb, 16));
    }

    // Switching to wechat changes the page, the chat bars, both bubbles and the bubble text together.
    void wechatSwitchesTogether()
    {
        const IosColors blue(AppSkin::blue, false);
        const IosColors wechat(AppSkin::wechat, false);
        QVERIFY(wechat.wechat() && !blue.wechat());
        // The role's name goes into the failure message, since the line number alone would not
        // tell which pass of the loop failed.
        for (const QString &name : {u"background"_s, u"chatChrome"_s, u"userBubble"_s,
                                    u"assistantBubble"_s, u"userBubbleText"_s})
            QVERIFY2(colorOf(blue, name) != colorOf(wechat, name), qPrintable(name));
        // The counterpart to the loop: the surface must stay the same in both skins, so a skin
        // that simply changed everything would fail.
        QCOMPARE(colorOf(blue, u"surface"_s), colorOf(wechat, u"surface"_s));
    }

    // Hairlines are one device pixel and land on one pixel row.
    void hairlines_data()
    {
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<qreal>("y");
        QTest::addColumn<qreal>("width");
        QTest::addColumn<qreal>("snapped");
        // The snapped value is the middle of the device pixel row that holds y: y times the ratio,
        // rounded down, plus a half, divided by the ratio. At 1x both 10.0 and 10.7 lie in row 10
        // and give 10.5.
        QTest::newRow("1x") << 1.0 << 10.0 << 1.0 << 10.5;
        QTest::newRow("1x fraction") << 1.0 << 10.7 << 1.0 << 10.5;
        // At 2x a row is half a unit high. 10.0 is device row 20, so 20.5 / 2 = 10.25, and 10.5 is
        // row 21, so 21.5 / 2 = 10.75.
        QTest::newRow("2x") << 2.0 << 10.0 << 0.5 << 10.25;
        QTest::newRow("2x half") << 2.0 << 10.5 << 0.5 << 10.75;
    }
    void hairlines()
    {
        QFETCH(qreal, ratio);
        QFETCH(qreal, y);
        QFETCH(qreal, width);
        QFETCH(qreal, snapped);
        QCOMPARE(kitPainting::hairlineWidth(ratio), width);
        QCOMPARE(kitPainting::snapToPixelCentre(y, ratio), snapped);
    }

    // Compositing a translucent colour over an opaque one is plain source-over.
    void composite()
    {
        // The two ends of the range: alpha 0 leaves the lower colour as it was, alpha 255 replaces
        // it.
        QCOMPARE(IosColors::composite(QColor(0, 0, 0, 0), Qt::white), QColor(Qt::white));
        QCOMPARE(IosColors::composite(QColor(0, 0, 0, 255), Qt::white), QColor(Qt::black));
        // Alpha 128 keeps 128/255 of the red and 127/255 of the blue, hence 128 and 127. Comparing
        // QColor values covers alpha as well, so the result has to be opaque.
        QCOMPARE(IosColors::composite(QColor(255, 0, 0, 128), QColor(0, 0, 255)), QColor(128, 0, 127));
    }
};

TALVANE_TEST_GUILESS_MAIN(IosColorsTest)
#include "ios_colors_test.moc"
