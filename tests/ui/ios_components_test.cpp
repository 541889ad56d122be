#include "i18n/i18n.h"
#include "test_main.h"
#include "ui/desktop_detail_frame.h"
#include "ui/ios_app_bar.h"
#include "ui/ios_chat_bubble.h"
#include "ui/ios_label.h"
#include "ui/ios_nav_button.h"
#include "ui/ios_primary_button.h"
#include "ui/ios_row.h"
#include "ui/ios_section.h"
#include "ui/plain_text_field.h"

#include <QLayout>
#include <QMimeData>
#include <QTemporaryDir>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

/// Clipboard data that counts how often it is read.
class CountingMimeData final : public QMimeData
{
public:
    mutable int reads = 0;

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override
    {
        ++reads;
        return QMimeData::retrieveData(mimeType, type);
    }
};

/// A field whose paste the test can hand data to.
class PastingField final : public PlainTextField
{
public:
    using PlainTextField::insertFromMimeData;
};

} // namespace

class IosComponentsTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tables;

    void writeTable(const QString &code, const QByteArray &json)
    {
        QFile file(m_tables.filePath(code + u".json"_s));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
    }

    static QList<QWidget *> rows(int count)
    {
        QList<QWidget *> list;
        for (int i = 0; i < count; ++i)
            list.append(new IosRow(u"row %1"_s.arg(i)));
        return list;
    }

private Q_SLOTS:
    void initTestCase()
    {
        writeTable(u"zh"_s, R"({"i18n.general":"通用","i18n.save":"保存"})");
        writeTable(u"zh-TW"_s, R"({"i18n.general":"通用"})");
        writeTable(u"en"_s, R"({"i18n.general":"General","i18n.save":"Save"})");
        I18n::resetForTesting(m_tables.path());
        I18n::load(AppLanguage::en);
    }

    void cleanupTestCase() { I18n::resetForTesting(u":/assets/i18n"_s); }

    // Hairlines run only between rows: n rows have n - 1, hidden rows do not count.
    void sectionHairlines_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("hidden");
        QTest::addColumn<int>("lines");
        QTest::newRow("three rows") << 3 << -1 << 2;
        QTest::newRow("one row") << 1 << -1 << 0;
        QTest::newRow("three rows, middle hidden") << 3 << 1 << 1;
        QTest::newRow("no rows") << 0 << -1 << 0;
    }
    void sectionHairlines()
    {
        QFETCH(int, count);
        QFETCH(int, hidden);
        QFETCH(int, lines);
        const QList<QWidget *> list = rows(count);
        IosSection section(list);
        if (hidden >= 0)
            list.at(hidden)->hide();
        section.resize(400, 400);
        section.show();
        QVERIFY(QTest::qWaitForWindowExposed(&section));
        const QList<qreal> offsets = section.hairlineOffsets();
        QCOMPARE(offsets.size(), lines);
        if (count == 3 && hidden < 0)
            QCOMPARE(offsets.first(), qreal(list.at(0)->geometry().bottom() + 1));
    }

    // The header shows its text in capitals; the footer wraps.
    void sectionTexts()
    {
        IosSection section(rows(1));
        section.setHeader(u"i18n.general"_s);
        section.setFooter(u"A footer that explains the section in some detail."_s);
        section.resize(300, 400);
        section.show();
        QVERIFY(QTest::qWaitForWindowExposed(&section));
        const QList<IosLabel *> labels = section.findChildren<IosLabel *>();
        const auto header = std::find_if(labels.cbegin(), labels.cend(), [](const IosLabel *label) {
            return label->key() == u"i18n.general";
        });
        QVERIFY(header != labels.cend());
        QCOMPARE((*header)->text(), u"GENERAL"_s);
        QCOMPARE(section.card()->geometry().left(), 16);
        QCOMPARE((*header)->mapTo(&section, QPoint()).x(), 16 + 14);
        // The footer wraps and is laid out with the height of all its lines.
        const auto footer = std::find_if(labels.cbegin(), labels.cend(), [](const IosLabel *label) {
            return label->key().startsWith(u"A footer");
        });
        QVERIFY(footer != labels.cend());
        const QFontMetricsF metrics((*footer)->textStyle().font((*footer)->font()));
        const qreal textHeight = metrics
                                     .boundingRect(QRectF(0, 0, (*footer)->width(), 100000),
                                                   Qt::TextWordWrap, (*footer)->text())
                                     .height();
        // The bounding rectangle steps by the line spacing; the label by the font's height.
        const int lines = qRound(textHeight / metrics.lineSpacing());
        QVERIFY(lines >= 2);
        QVERIFY2((*footer)->height() >= qFloor(lines * metrics.height()),
                 qPrintable(u"%1 lines in %2 pixels"_s.arg(lines).arg((*footer)->height())));
    }

    // A title key without a text shows the key; a ready title shows as given.
    void rowTitles_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("shown");
        QTest::newRow("known key") << u"i18n.general"_s << u"General"_s;
        QTest::newRow("unknown key") << u"i18n.nothing_here"_s << u"i18n.nothing_here"_s;
        QTest::newRow("topic title") << u"My {0} topic"_s << u"My {0} topic"_s;
    }
    void rowTitles()
    {
        QFETCH(QString, key);
        QFETCH(QString, shown);
        IosRow row(key);
        QCOMPARE(row.titleLabel()->text(), shown);
        QVERIFY(row.sizeHint().height() >= 58);
    }

    // Texts follow the language: a language change relooks every key up.
    void labelsFollowLanguage()
    {
        IosRow row(u"i18n.general"_s);
        IosPrimaryButton button(u"i18n.save"_s, [] {});
        QCOMPARE(button.text(), u"Save"_s);
        I18n::load(AppLanguage::zh);
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(&row, &change);
        QCoreApplication::sendEvent(&button, &change);
        QCOMPARE(row.titleLabel()->text(), u"通用"_s);
        QCOMPARE(button.text(), u"保存"_s);
        I18n::load(AppLanguage::en);
    }

    // A row reacts to a click anywhere and to Space, Return and Enter only when it has an action.
    void rowTap()
    {
        int taps = 0;
        IosRow row(u"i18n.general"_s);
        row.setSubtitle(u"subtitle"_s);
        row.setChevron(true);
        row.resize(400, 58);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(300, 29));
        QCOMPARE(taps, 0);
        QCOMPARE(row.focusPolicy(), Qt::NoFocus);
        row.setTapAction([&taps] { ++taps; });
        QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(300, 29));
        QTest::mouseClick(row.titleLabel(), Qt::LeftButton);
        QCOMPARE(taps, 2);
        QTest::keyClick(&row, Qt::Key_Space);
        QTest::keyClick(&row, Qt::Key_Return);
        QTest::keyClick(&row, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(taps, 5);
        QTest::keyClick(&row, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(taps, 5);
        QVERIFY(row.hasChevron());
    }

    // A row with a leading widget puts it in a 30 by 30 box and the title 11 after it.
    void rowLeading()
    {
        IosRow row(u"i18n.general"_s);
        auto *icon = new QWidget;
        row.setLeading(icon);
        row.resize(400, 58);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        QCOMPARE(icon->parentWidget()->size(), QSize(30, 30));
        QCOMPARE(icon->parentWidget()->geometry().left(), 14);
        QCOMPARE(row.titleLabel()->geometry().left(), 14 + 30 + 11);
    }

    // Without an action the primary button is disabled and inert.
    void primaryButton()
    {
        int presses = 0;
        IosPrimaryButton button(u"i18n.save"_s);
        button.resize(300, 50);
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        QVERIFY(!button.isEnabled());
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(presses, 0);
        button.setAction([&presses] { ++presses; });
        QVERIFY(button.isEnabled());
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(presses, 1);
        QCOMPARE(button.height(), 50);
    }

    // The navigation button is at least 44 by 44 and disabled without an action.
    void navButton()
    {
        IosNavButton button(QIcon(), {});
        QVERIFY(!button.isEnabled());
        QVERIFY(button.sizeHint().width() >= 44);
        QCOMPARE(button.sizeHint().height(), 44);
    }

    // The desktop app bar: 64 high, a 21 bold title at the leading edge, a 56-wide leading slot.
    void appBar()
    {
        std::unique_ptr<IosAppBar> bar(
            iosAppBar(u"i18n.general"_s, {new QWidget}, nullptr, new QWidget));
        bar->resize(600, 64);
        bar->show();
        QVERIFY(QTest::qWaitForWindowExposed(bar.get()));
        QCOMPARE(bar->height(), 64);
        QCOMPARE(bar->titleLabel()->text(), u"General"_s);
        QCOMPARE(bar->titleLabel()->textStyle().size, 21.0);
        QCOMPARE(bar->titleLabel()->textStyle().weight, QFont::DemiBold);
        QCOMPARE(bar->titleLabel()->geometry().left(), 56);
        QCOMPARE(bar->backgroundColor(), IosColors::current().surface());
        IosAppBar chrome(u"x"_s, {}, &IosColors::chatChrome);
        QCOMPARE(chrome.backgroundColor(), IosColors::current().chatChrome());
    }

    // A desktop page is at most 920 wide, centred at the top.
    void detailFrame_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QRect>("content");
        QTest::newRow("1400 wide") << QSize(1400, 700) << QRect(240, 0, 920, 700);
        QTest::newRow("800 wide") << QSize(800, 600) << QRect(0, 0, 800, 600);
    }
    void detailFrame()
    {
        QFETCH(QSize, window);
        QFETCH(QRect, content);
        DesktopDetailFrame frame(new QWidget);
        frame.resize(window);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        QCOMPARE(frame.content()->geometry(), content);
    }

    // The tail sticks out on the user's right and the assistant's left, 16 below the top.
    void bubbleTail()
    {
        IosChatBubble user(true, new QWidget);
        IosChatBubble assistant(false, new QWidget);
        user.resize(200, 60);
        assistant.resize(200, 60);
        QCOMPARE(user.bodyRect(), QRectF(0, 0, 195, 60));
        QCOMPARE(user.tailSquare(), QRectF(190, 16, 8, 8));
        QCOMPARE(assistant.bodyRect(), QRectF(5, 0, 195, 60));
        QCOMPARE(assistant.tailSquare(), QRectF(2, 16, 8, 8));
        // The turned square stays inside the widget.
        QVERIFY(user.tailSquare().center().x() + 8 / std::sqrt(2.0) <= 200);
        QVERIFY(assistant.tailSquare().center().x() - 8 / std::sqrt(2.0) >= 0);
        QCOMPARE(user.layout()->contentsMargins(), QMargins(14, 11, 19, 9));
    }

    // A text field takes text from the clipboard, and leaves data without any format unread
    // (the X11 clipboard without an owner hands out such data, which Qt's paste cannot read).
    void plainTextFieldPastes()
    {
        PastingField field;
        field.setPlainText(u"kept "_s);
        field.moveCursor(QTextCursor::End);
        CountingMimeData empty;
        field.insertFromMimeData(&empty);
        QCOMPARE(empty.reads, 0);
        QCOMPARE(field.toPlainText(), u"kept "_s);
        CountingMimeData text;
        text.setText(u"pasted"_s);
        field.insertFromMimeData(&text);
        QCOMPARE(field.toPlainText(), u"kept pasted"_s);
    }
};

TALVANE_TEST_MAIN(IosComponentsTest)
#include "ios_components_test.moc"
