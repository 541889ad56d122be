#include "core/license_registry.h"
#include "main/extra_licenses.h"
#include "test_main.h"

using namespace talvane;

class ExtraLicensesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // "Luban", "Noto Sans SC" and the PDF font "WenQuanYi Micro Hei", once however often
    // registration runs; texts come from the assets.
    void registeredOnce()
    {
        registerExtraLicenses();
        registerExtraLicenses();
        const QList<LicenseEntry> entries = LicenseRegistry::entries();
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries.at(0).package, QStringLiteral("Luban"));
        QCOMPARE(entries.at(1).package, QStringLiteral("Noto Sans SC"));
        QVERIFY(entries.at(0).text().contains(QStringLiteral("Luban")));
        QVERIFY(entries.at(1).text().contains(QStringLiteral("SIL OPEN FONT LICENSE Version 1.1")));
        QCOMPARE(entries.at(2).package, QStringLiteral("WenQuanYi Micro Hei"));
        QVERIFY(entries.at(2).text().contains(QStringLiteral("Apache License")));
    }

    // An entry whose asset is missing reads as empty text.
    void missingAsset()
    {
        const LicenseEntry missing{QStringLiteral("x"), QStringLiteral(":/assets/licenses/none.txt")};
        QVERIFY(missing.text().isEmpty());
    }
};

TALVANE_TEST_GUILESS_MAIN(ExtraLicensesTest)
#include "extra_licenses_test.moc"
