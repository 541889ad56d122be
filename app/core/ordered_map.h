#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <initializer_list>
#include <optional>
#include <utility>

namespace talvane {

/// A map with text keys that keeps its members in insertion order, for values
/// whose member order is part of their meaning (channel payloads, wire bodies).
/// Replacing the value of an existing key keeps the key's place. Lookups are
/// linear: meant for the small maps that cross channels, not for large tables.
/// A `QVariant` holding an `OrderedMap` converts to `QVariantMap` (losing the order).
class OrderedMap final
{
public:
    using Entry = std::pair<QString, QVariant>;

    OrderedMap() = default;
    /// Later duplicates of a key replace the earlier value in its place.
    OrderedMap(std::initializer_list<Entry> entries);

    /// A map of `entries` in their order, built in linear time whatever their
    /// number; later duplicates of a key replace the earlier value in its place,
    /// as `insert` does.
    [[nodiscard]] static OrderedMap fromEntries(QList<Entry> entries);

    void insert(const QString &key, const QVariant &value);

    [[nodiscard]] bool contains(const QString &key) const;
    /// The value under `key`, or `fallback` when the key is absent. A present
    /// key whose value is null answers that null value.
    [[nodiscard]] QVariant value(const QString &key, const QVariant &fallback = {}) const;
    [[nodiscard]] qsizetype size() const { return m_entries.size(); }
    [[nodiscard]] bool isEmpty() const { return m_entries.isEmpty(); }
    [[nodiscard]] QStringList keys() const;
    [[nodiscard]] const QList<Entry> &entries() const { return m_entries; }

    [[nodiscard]] QVariantMap toVariantMap() const;

    /// The map held by `value` when it holds an `OrderedMap`, a `QVariantMap`
    /// or a `QVariantHash` (the last two in their own key order); otherwise none.
    [[nodiscard]] static std::optional<OrderedMap> fromVariant(const QVariant &value);

    friend bool operator==(const OrderedMap &a, const OrderedMap &b)
    {
        return a.m_entries == b.m_entries;
    }
    friend bool operator!=(const OrderedMap &a, const OrderedMap &b) { return !(a == b); }

private:
    QList<Entry> m_entries;
};

} // namespace talvane

Q_DECLARE_METATYPE(talvane::OrderedMap)
