#pragma once

#include <QString>

#include <optional>

namespace kavelin::cache {

// Where an entry lives: the owning area's namespace and the key inside it.
class CacheKey final {
public:
    CacheKey(QString nameSpace, QString key) : _namespace(std::move(nameSpace)), _key(std::move(key)) {}

    const QString &nameSpace() const { return _namespace; }
    const QString &key() const { return _key; }
    // "namespace::key": what the memory store looks entries up by.
    QString fullText() const { return _namespace + QStringLiteral("::") + _key; }
    // "v2_" and the FNV-1a 32-bit hash of fullText() over its UTF-16 units, lowercase hex.
    const QString &stableId() const;
    // "namespace::" and stableId().
    QString storeId() const { return _namespace + QStringLiteral("::") + stableId(); }

    bool operator==(const CacheKey &other) const { return _namespace == other._namespace && _key == other._key; }

private:
    QString _namespace;
    QString _key;
    mutable std::optional<QString> _stableId;
};

quint32 fnv1a32(const QString &text);

} // namespace kavelin::cache
