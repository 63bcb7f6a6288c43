#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

namespace kavelin::workspace_inbox {

// A map from text keys that keeps the order in which keys were first inserted; replacing the
// value of a key keeps its place. Small: the inbox caches stay within what the screens read.
template<typename T>
class KavelinOrderedMap {
public:
    bool contains(const QString &key) const { return _values.contains(key); }
    std::optional<T> value(const QString &key) const {
        const auto found = _values.constFind(key);
        if (found == _values.constEnd()) return std::nullopt;
        return *found;
    }
    const T *find(const QString &key) const {
        const auto found = _values.constFind(key);
        return found == _values.constEnd() ? nullptr : &*found;
    }
    void insert(const QString &key, T value) {
        if (!_values.contains(key)) _order.append(key);
        _values.insert(key, std::move(value));
    }
    void remove(const QString &key) {
        if (_values.remove(key)) _order.removeOne(key);
    }
    void removePrefix(const QString &prefix) {
        for (qsizetype i = _order.size() - 1; i >= 0; --i)
            if (_order[i].startsWith(prefix)) {
                _values.remove(_order[i]);
                _order.removeAt(i);
            }
    }
    void clear() {
        _values.clear();
        _order.clear();
    }
    const QStringList &keys() const { return _order; }
    qsizetype size() const { return _order.size(); }
    bool isEmpty() const { return _order.isEmpty(); }

private:
    QHash<QString, T> _values;
    QStringList _order;
};

} // namespace kavelin::workspace_inbox
