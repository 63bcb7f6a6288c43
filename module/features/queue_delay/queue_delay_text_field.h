#pragma once

#include <QString>
#include <functional>
#include <map>

namespace kavelin::relance {

// An editable text value with a caret, owned by a headless form: the view mirrors it and writes
// what the agent types through `setText`; listeners run after each change of the value.
class QueueDelayTextField final {
public:
    const QString &text() const { return _text; }
    int cursorPosition() const { return _cursor; }

    // Replaces the value; the caret goes to its end unless `cursor` says otherwise.
    void setText(const QString &text, int cursor = -1) {
        _cursor = cursor < 0 ? int(text.size()) : std::min(cursor, int(text.size()));
        if (text == _text) return;
        _text = text;
        // Listeners may add or remove listeners: run over a copy.
        const std::map<int, std::function<void()>> listeners = _listeners;
        for (const auto &[id, listener] : listeners) listener();
    }

    int addListener(std::function<void()> listener) {
        const int id = ++_nextListener;
        _listeners.emplace(id, std::move(listener));
        return id;
    }
    void removeListener(int id) { _listeners.erase(id); }
    int listenerCount() const { return int(_listeners.size()); }

private:
    QString _text;
    int _cursor = 0;
    int _nextListener = 0;
    std::map<int, std::function<void()>> _listeners;
};

} // namespace kavelin::relance
