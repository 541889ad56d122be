/*
 * Stores key and value pairs in a list, so iteration follows the order in which keys were first
 * added. Lookups and insert scan that list, which costs time in proportion to its size;
 * fromEntries uses a temporary hash instead, to build large maps in linear time. Conversions to
 * and from Qt's own map types go through toVariantMap and fromVariant, and each key occurs once.
 */
#include "core/ordered_map.h"

#include <QHash>

#include <algorithm>

namespace talvane {

namespace {

// Lets `QVariant::toMap()` and `qvariant_cast<QVariantMap>` read an ordered map.
const bool converterRegistered = QMetaType::registerConverter<OrderedMap, QVariantMap>(
    &OrderedMap::toVariantMap);

} // namespace

// Initializer list elements are const, so they are copied into a list that fromEntries can move
// from.
OrderedMap::OrderedMap(std::initializer_list<Entry> entries)
    : OrderedMap(fromEntries(QList<Entry>(entries)))
{
}

OrderedMap OrderedMap::fromEntries(QList<Entry> entries)
{
    OrderedMap map;
    map.m_entries.reserve(entries.size());
    QHash<QString, qsizetype> places;
    places.reserve(entries.size());
    for (Entry &entry : entries) {
        const auto place = places.constFind(entry.first);
        if (place != places.cend()) {
            // A repeated key keeps its first place and takes the last value: a=1, b=2, a=3 gives
            // a=3, b=2.
            map.m_entries[*place].second = std::move(entry.second);
        } else {
            // Must come before the append: the current size is the new entry's index, and the key
            // is still intact until the entry is moved.
            places.insert(entry.first, map.m_entries.size());
            map.m_entries.append(std::move(entry));
        }
    }
    return map;
}

void OrderedMap::insert(const QString &key, const QVariant &value)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const Entry &entry) { return entry.first == key; });
    if (it != m_entries.end())
        it->second = value;
    else
        m_entries.append({key, value});
}

bool OrderedMap::contains(const QString &key) const
{
    return std::any_of(m_entries.cbegin(), m_entries.cend(),
                       [&](const Entry &entry) { return entry.first == key; });
}

QVariant OrderedMap::value(const QString &key, const QVariant &fallback) const
{
    for (const Entry &entry : m_entries) {
        if (entry.first == key)
            return entry.second;
    }
    return fallback;
}

QStringList OrderedMap::keys() const
{
    QStringList keys;
    keys.reserve(m_entries.size());
    for (const Entry &entry : m_entries)
        keys.append(entry.first);
    return keys;
}

QVariantMap OrderedMap::toVariantMap() const
{
    // QVariantMap sorts by key, so the insertion order is lost here.
    QVariantMap map;
    for (const Entry &entry : m_entries)
        map.insert(entry.first, entry.second);
    return map;
}

std::optional<OrderedMap> OrderedMap::fromVariant(const QVariant &value)
{
    Q_UNUSED(converterRegistered);
    if (value.metaType() == QMetaType::fromType<OrderedMap>())
        return value.value<OrderedMap>();
    OrderedMap result;
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        // Source keys are already unique, so entries are appended without insert's scan; they
        // arrive in key order.
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            result.m_entries.append({it.key(), it.value()});
        return result;
    }
    if (value.typeId() == QMetaType::QVariantHash) {
        const QVariantHash hash = value.toHash();
        // A hash has no defined order, so the order of the result must not be relied on.
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            result.m_entries.append({it.key(), it.value()});
        return result;
    }
    // Other types, a null variant included, give no map, which callers can tell from an empty one.
    return std::nullopt;
}

} // namespace talvane
