/*
 * Answers clipboard calls arriving on a method channel. The handler holds its own copy of the
 * writer and passes each call to a static function that uses no bridge state, so another writer
 * can replace the system clipboard. That function checks the method, then the arguments, and only
 * then builds the item and hands it over.
 */
#include "clipboard_bridge.h"

#include "core/host_channels.h"
#include "core/ordered_map.h"

#include <QClipboard>
#include <QGuiApplication>

namespace talvane {

ClipboardBridge::ClipboardBridge(BinaryMessenger &messenger, Writer writer)
    : m_channel(hostChannels::clipboard, messenger)
{
    m_channel.setMethodCallHandler(
        [writer = std::move(writer)](MethodCall call) -> QCoro::Task<MethodReply> {
            co_return answer(call, writer);
        });
}

MethodReply ClipboardBridge::answer(const MethodCall &call, const Writer &writer)
{
    if (call.method != hostChannels::setHtmlMethod)
        return MethodReply::notImplemented();
    const std::optional<OrderedMap> map = OrderedMap::fromVariant(call.arguments);
    const QVariant plain = map ? map->value(QStringLiteral("plain")) : QVariant();
    const QVariant html = map ? map->value(QStringLiteral("html")) : QVariant();
    // Arguments that are no map leave both variants invalid, so this one check covers them too.
    if (plain.typeId() != QMetaType::QString || html.typeId() != QMetaType::QString)
        return MethodReply::error(hostChannels::invalidArgumentsCode,
                                  hostChannels::invalidArgumentsMessage);
    auto item = std::make_unique<QMimeData>();
    item->setText(plain.toString());
    item->setHtml(html.toString());
    if (!writer(std::move(item)))
        return MethodReply::error(hostChannels::clipboardFailedCode,
                                  hostChannels::clipboardFailedMessage);
    return MethodReply::success();
}

bool ClipboardBridge::writeSystemClipboard(std::unique_ptr<QMimeData> item)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Both texts are copied first because the clipboard takes ownership of the item on release.
    const QString plain = item->text();
    const QString html = item->html();
    clipboard->clear();
    clipboard->setMimeData(item.release());
    // Setting the data returns no result, so success is judged by comparing what the clipboard now
    // holds.
    const QMimeData *written = clipboard->mimeData();
    return written && written->hasText() && written->hasHtml() && written->text() == plain
           && written->html() == html;
}

} // namespace talvane
