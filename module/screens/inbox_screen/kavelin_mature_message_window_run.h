#pragma once

#include <QtGlobal>
#include <optional>

namespace kavelin::mature_workspace {

// The changes of a list of messages, counted for those who read it: from a mark, how many were
// only put in front since (none once the list changed in any other way).
class KavelinMatureFrontRun final {
public:
    struct Mark {
        quint64 revision = 0;
        qsizetype front = 0;
    };
    Mark mark() const { return {_revision, _front}; }
    std::optional<qsizetype> since(Mark mark) const {
        if (mark.revision < _runStart || mark.revision > _revision) return std::nullopt;
        return _front - mark.front;
    }
    void putInFront(qsizetype count) {
        ++_revision;
        _front += count;
    }
    // The list changed otherwise.
    void restart() {
        _runStart = ++_revision;
        _front = 0;
    }

private:
    quint64 _revision = 0;
    quint64 _runStart = 0; // the revision since which items were only put in front
    qsizetype _front = 0;  // how many since then
};

} // namespace kavelin::mature_workspace
