/*
 * Compares the fontconfig setup made by loadFontConfiguration() with one that fontconfig loads by
 * itself. The helpers turn a configuration's fonts, folders and matches into sorted lists or plain
 * strings, so two separate FcConfig objects can be compared by content. Fontconfig keeps its
 * current configuration and reads FONTCONFIG_FILE process-wide, so each test starts with FcFini()
 * and cleanup() undoes both.
 */
#include "font_configuration.h"

#include "test_main.h"

#include <QTemporaryDir>

#include <fontconfig/fontconfig.h>

#include <memory>

using namespace talvane;

namespace {

// Lets a unique_ptr drop the reference the test owns. The pointer from FcConfigGetCurrent()
// carries no reference of its own and must not be wrapped in this.
struct ConfigRelease
{
    void operator()(FcConfig *config) const { FcConfigDestroy(config); }
};
using Config = std::unique_ptr<FcConfig, ConfigRelease>;

// Takes over the list and frees it, so a caller must not use it again. The texts are copied first,
// and sorting makes the comparison independent of the order in which fontconfig returns them.
QStringList strings(FcStrList *list)
{
    QStringList result;
    while (const FcChar8 *item = FcStrListNext(list))
        result << QString::fromUtf8(reinterpret_cast<const char *>(item));
    FcStrListDone(list);
    result.sort();
    return result;
}

// The font set belongs to the configuration and is not freed here; a null set gives an empty list.
// A file with several faces appears once for each, so the comparison covers their number as well.
QStringList fontFiles(FcConfig *config)
{
    QStringList files;
    const FcFontSet *fonts = FcConfigGetFonts(config, FcSetSystem);
    for (int i = 0; fonts && i < fonts->nfont; ++i) {
        FcChar8 *file = nullptr;
        if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) == FcResultMatch)
            files << QString::fromUtf8(reinterpret_cast<const char *>(file));
    }
    files.sort();
    return files;
}

QString matchedFile(FcConfig *config, const char *family)
{
    FcPattern *pattern = FcNameParse(reinterpret_cast<const FcChar8 *>(family));
    // Fontconfig expects both substitutions before a match: first the configuration's rules, then
    // the defaults for what is still unset.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern *match = FcFontMatch(config, pattern, &result);
    QString file;
    FcChar8 *path = nullptr;
    // The path points into the matched pattern, so it is copied before the pattern is destroyed.
    // No match leaves the result empty.
    if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch)
        file = QString::fromUtf8(reinterpret_cast<const char *>(path));
    FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return file;
}

} // namespace

class FontConfigurationTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        // Runs after each row, even a failed one, so that a row's file does not become the
        // configuration of the next.
        qunsetenv("FONTCONFIG_FILE");
        FcFini();
    }

    // Whatever the configuration, the one made current holds what FcInit()
    // would have loaded: the same fonts, cache folders and configuration
    // files, and the same font for each family asked.
    void loadsWhatFcInitLoads_data()
    {
        QTest::addColumn<QByteArray>("configuration");
        QTest::addRow("the system's") << QByteArray();
        // A marker, not file content: the variable will name a path at which no file is written.
        QTest::addRow("a missing file") << QByteArray("<missing>");
        QTest::addRow("broken XML") << QByteArray("<fontconfig><dir>/usr/share/fonts");
        QTest::addRow("no cache folder")
            << QByteArray("<?xml version=\"1.0\"?><fontconfig><dir>/usr/share/fonts/truetype</dir>"
                          "</fontconfig>");
    }
    void loadsWhatFcInitLoads()
    {
        QFETCH(QByteArray, configuration);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        if (!configuration.isEmpty()) {
            const QString path = folder.filePath(QStringLiteral("fonts.conf"));
            if (configuration != "<missing>") {
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(configuration);
            }
            qputenv("FONTCONFIG_FILE", QFile::encodeName(path));
        }
        FcFini();

        loadFontConfiguration();
        FcConfig *current = FcConfigGetCurrent();
        QVERIFY(current);
        // Loads a second configuration without making it current, so "current" stays the one under
        // test.
        const Config expected(FcInitLoadConfigAndFonts());
        QVERIFY(expected);

        // Two empty lists would compare equal, so this makes sure that there are fonts to compare.
        QVERIFY(!fontFiles(current).isEmpty());
        QCOMPARE(fontFiles(current), fontFiles(expected.get()));
        QCOMPARE(strings(FcConfigGetCacheDirs(current)), strings(FcConfigGetCacheDirs(expected.get())));
        QCOMPARE(strings(FcConfigGetConfigFiles(current)),
                 strings(FcConfigGetConfigFiles(expected.get())));
        for (const char *family : {"sans-serif", "serif", "monospace", "Noto Sans CJK SC", "Arial"})
            QCOMPARE(matchedFile(current, family), matchedFile(expected.get(), family));
    }

    // FcInit() after the load keeps the loaded configuration.
    void laterFcInitKeepsIt()
    {
        FcFini();
        loadFontConfiguration();
        FcConfig *loaded = FcConfigGetCurrent();
        QVERIFY(FcInit());
        // Compares the pointers, not the contents: a reload with equal fonts would still fail.
        QCOMPARE(FcConfigGetCurrent(), loaded);
    }
};

TALVANE_TEST_GUILESS_MAIN(FontConfigurationTest)
#include "font_configuration_test.moc"
