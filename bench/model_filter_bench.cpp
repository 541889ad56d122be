// Filtering a catalog of 500 model ids on one keystroke: the catalog's new
// query and the repaint of the visible page, against the matching alone.
#include "chat/model_catalog_state.h"
#include "chat/widgets/model_catalog.h"

#include "bench_support.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

using namespace talvane;
using namespace Qt::StringLiterals;

namespace {

/// 500 ids in the shapes providers list: vendor/model, family-variant, bare names.
QStringList catalogIds()
{
    const QStringList vendors{u"openai"_s,    u"anthropic"_s, u"google"_s,   u"meta-llama"_s,
                              u"mistralai"_s, u"qwen"_s,      u"deepseek"_s, u"x-ai"_s};
    QStringList ids;
    for (int n = 0; ids.size() < 320; ++n)
        ids.append(vendors.at(n % vendors.size()) + u"/model-"_s + QString::number(n) + u"-instruct"_s);
    for (int n = 0; ids.size() < 460; ++n)
        ids.append((n % 2 ? u"qwen-"_s : u"glm-"_s) + QString::number(n) + u"-chat"_s);
    for (int n = 0; ids.size() < 500; ++n)
        ids.append(u"m"_s + QString::number(n));
    return ids;
}

/// The query after each keystroke of typing `word` and deleting it again.
QStringList keystrokes(const QString &word)
{
    QStringList queries;
    for (qsizetype i = 1; i <= word.size(); ++i)
        queries.append(word.left(i));
    for (qsizetype i = word.size() - 1; i >= 0; --i)
        queries.append(word.left(i));
    return queries;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList ids = catalogIds();
    const QStringList queries = keystrokes(u"qwen-1"_s);

    ModelCatalog catalog;
    catalog.setModels(ids);
    catalog.resize(800, catalog.sizeHint().height());
    catalog.show();
    QImage page(800, 900, QImage::Format_ARGB32_Premultiplied);
    qsizetype next = 0;
    // One keystroke: the new query, the layout, and the painting of what the
    // window shows (the first 900 pixels).
    const double keystroke = bench::medianMs(301, [&] {
        catalog.setQuery(queries.at(next++ % queries.size()));
        catalog.adjustSize();
        QPainter painter(&page);
        catalog.render(&painter, QPoint(), QRegion(0, 0, 800, 900));
    });

    ModelCatalogState state;
    state.setModels(ids);
    next = 0;
    const double matching = bench::medianMs(
        301, [&] { state.setQuery(queries.at(next++ % queries.size())); });
    bench::report("model_filter", keystroke, "ms", matching);
    return 0;
}
