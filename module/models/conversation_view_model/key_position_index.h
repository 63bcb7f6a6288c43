#pragma once

#include <QHash>
#include <QString>

namespace kavelin::message {

// The position of each key in a list that mostly grows at its ends (older pages in front, new
// messages behind). Rows put in front move every position by their count: that is one addition
// to the origin here, not a new hash over thousands of rows. A repeated key keeps its first or
// its last position, as chosen.
class KeyPositionIndex final {
public:
    enum class Keep { first, last };

    explicit KeyPositionIndex(Keep keep = Keep::first) : _keep(keep) {}

    void clear() {
        _stored.clear();
        _origin = 0;
    }
    // The keys of rows 0 … count-1, from scratch.
    template <typename KeyAt> void rebuild(qsizetype count, KeyAt &&keyAt) {
        clear();
        _stored.reserve(count);
        for (qsizetype i = 0; i < count; ++i) place(keyAt(i), i, _keep == Keep::last);
    }
    // `count` rows put before all others; `keyAt(i)` is the key of the new row i.
    template <typename KeyAt> void prepend(qsizetype count, KeyAt &&keyAt) {
        _origin += count;
        // Every new row lies before every held one: the nearest to the front is placed last.
        for (qsizetype i = count - 1; i >= 0; --i) place(keyAt(i), i, _keep == Keep::first);
    }
    // Rows `from` … from+count-1 put after all others (`from` is the old count).
    template <typename KeyAt> void append(qsizetype from, qsizetype count, KeyAt &&keyAt) {
        for (qsizetype i = from; i < from + count; ++i) place(keyAt(i), i, _keep == Keep::last);
    }
    // The position of `key`, or -1.
    qsizetype find(const QString &key) const {
        const auto found = _stored.constFind(key);
        return found == _stored.constEnd() ? -1 : *found + _origin;
    }
    bool contains(const QString &key) const { return _stored.contains(key); }
    qsizetype size() const { return _stored.size(); }

private:
    // Positions are kept relative to the origin, which grows with every row put in front.
    void place(const QString &key, qsizetype position, bool replace) {
        const qsizetype stored = position - _origin;
        auto found = _stored.find(key);
        if (found == _stored.end()) _stored.insert(key, stored);
        else if (replace) *found = stored;
    }

    QHash<QString, qsizetype> _stored;
    qsizetype _origin = 0;
    Keep _keep;
};

} // namespace kavelin::message
