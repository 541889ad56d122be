#include "i18n/i18n.h"

#include "core/errors.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QHash>
#include <QPointer>

#include <simdjson.h>

#include <array>
#include <functional>
#include <optional>

namespace talvane {

namespace {

using Table = QHash<QString, QString>;

struct State
{
    QString folder = QStringLiteral(":/assets/i18n");
    std::array<Table, 3> tables; // zh, zhTW, en
    bool anyLoaded = false;
    // Set by the first load, whatever its outcome: a broken table is read and
    // reported once per process.
    bool readAttempted = false;
    AppLanguage mode = AppLanguage::system;
    // What `system` stands for, kept until the next locale change: resolving it
    // builds the platform's locale list, far too costly for every lookup.
    std::optional<AppLanguage> systemLanguage;
    std::function<AppLanguage()> resolveSystem = [] { return resolveAppLanguage(AppLanguage::system); };
};

State &state()
{
    static State s;
    return s;
}

/// Forgets the resolved system language when the application object is told
/// that the platform's locale changed.
class LocaleWatcher final : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::LocaleChange && watched == QCoreApplication::instance())
            I18n::systemLocaleChanged();
        return QObject::eventFilter(watched, event);
    }
};

/// Watches the application object for locale changes; false without one.
bool watchingLocale()
{
    static QPointer<LocaleWatcher> watcher;
    if (watcher)
        return true;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return false;
    watcher = new LocaleWatcher(app);
    app->installEventFilter(watcher);
    return true;
}

int tableIndex(AppLanguage language)
{
    switch (language) {
    case AppLanguage::zhTW:
        return 1;
    case AppLanguage::en:
        return 2;
    case AppLanguage::zh:
    case AppLanguage::system:
        return 0;
    }
    return 0;
}

Table readTable(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FormatError(
            QStringLiteral("cannot read message table %1: %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    // Read at every start: the DOM parser reads the three tables in a fraction
    // of the time a general-purpose JSON library takes.
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(bytes.constData(), size_t(bytes.size())).get(root) != simdjson::SUCCESS)
        throw FormatError(QStringLiteral("message table %1 is not valid JSON").arg(path));
    simdjson::dom::object entries;
    if (root.get(entries) != simdjson::SUCCESS)
        throw FormatError(QStringLiteral("message table %1 is not a JSON object").arg(path));
    const auto text = [](std::string_view utf8) {
        return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    };
    Table table;
    table.reserve(qsizetype(entries.size()));
    for (const simdjson::dom::key_value_pair entry : entries) {
        std::string_view value;
        // A later duplicate key replaces the earlier one; a value that is not a
        // string shows as its JSON text.
        table.insert(text(entry.key), entry.value.get(value) == simdjson::SUCCESS
                                          ? text(value)
                                          : text(simdjson::minify(entry.value)));
    }
    return table;
}

const QString *nonEmpty(const Table &table, const QString &key)
{
    const auto it = table.constFind(key);
    return it != table.constEnd() && !it->isEmpty() ? &*it : nullptr;
}

} // namespace

void I18n::load(AppLanguage language)
{
    State &s = state();
    if (!s.readAttempted) {
        s.readAttempted = true;
        for (const AppLanguage table : {AppLanguage::zh, AppLanguage::zhTW, AppLanguage::en}) {
            const QString path = s.folder + u'/' + appLanguageCode(table) + QStringLiteral(".json");
            try {
                s.tables[tableIndex(table)] = readTable(path);
                s.anyLoaded = true;
            } catch (const FormatError &error) {
                // Start-up goes on with the texts it has; say once why they are missing.
                qWarning("%s", qPrintable(error.message()));
                throw;
            }
        }
    }
    s.mode = language;
}

bool I18n::loaded()
{
    return state().anyLoaded;
}

AppLanguage I18n::mode()
{
    return state().mode;
}

void I18n::setMode(AppLanguage language)
{
    state().mode = language;
}

AppLanguage I18n::current()
{
    State &s = state();
    if (s.mode != AppLanguage::system)
        return s.mode;
    if (s.systemLanguage)
        return *s.systemLanguage;
    const AppLanguage resolved = s.resolveSystem();
    if (watchingLocale())
        s.systemLanguage = resolved;
    return resolved;
}

void I18n::systemLocaleChanged()
{
    state().systemLanguage.reset();
}

void I18n::setSystemResolverForTesting(std::function<AppLanguage()> resolve)
{
    state().resolveSystem = std::move(resolve);
    state().systemLanguage.reset();
}

QString I18n::lookup(const QString &key)
{
    const State &s = state();
    if (!s.anyLoaded)
        return key;
    if (const QString *text = nonEmpty(s.tables[tableIndex(current())], key))
        return *text;
    if (const QString *text = nonEmpty(s.tables[tableIndex(AppLanguage::zh)], key))
        return *text;
    return key;
}

QString I18n::lookupIn(AppLanguage language, const QString &key)
{
    const QString *text = nonEmpty(state().tables[tableIndex(language)], key);
    return text ? *text : key;
}

void I18n::resetForTesting(const QString &tableFolder)
{
    state() = State{};
    state().folder = tableFolder;
}

QString T(const QString &key)
{
    return I18n::lookup(key);
}

QString fillPlaceholders(const QString &text, const QVariantList &arguments)
{
    if (arguments.isEmpty() || !text.contains(u'{'))
        return text;
    QString result;
    result.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        if (c == u'{') {
            qsizetype j = i + 1;
            while (j < n && text.at(j).isDigit() && text.at(j).unicode() < 128)
                ++j;
            if (j > i + 1 && j < n && text.at(j) == u'}') {
                bool ok = false;
                const qsizetype index = QStringView(text).mid(i + 1, j - i - 1).toLongLong(&ok);
                if (ok && index < arguments.size()) {
                    result += arguments.at(index).toString();
                    i = j + 1;
                    continue;
                }
            }
        }
        result += c;
        ++i;
    }
    return result;
}

QString F(const QString &key, const QVariantList &arguments)
{
    return fillPlaceholders(I18n::lookup(key), arguments);
}

} // namespace talvane
