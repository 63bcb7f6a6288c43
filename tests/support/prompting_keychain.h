#pragma once

#include "plugin_api/secure_storage.h"
#include "runtime/async/shared_completion.h"

#include <QHash>
#include <deque>

// The system keychain of a desktop that has no default collection yet: every write raises the
// "new keyring" prompt and waits for the user, who accepts it or cancels it. Reads and removals
// answer at once.
class PromptingKeychain final : public SecureStorage {
public:
    Task<std::optional<QString>> read(const QString &key) override {
        const auto found = _values.constFind(key);
        co_return found == _values.constEnd() ? std::nullopt : std::optional<QString>(*found);
    }
    Task<bool> write(const QString &key, const QString &value) override {
        ++_prompts;
        SharedCompletion<bool> answer;
        _open.push_back(answer);
        const bool accepted = co_await answer;
        if (accepted) _values.insert(key, value);
        co_return accepted;
    }
    Task<bool> remove(const QString &key) override {
        _values.remove(key);
        co_return true;
    }

    int prompts() const { return _prompts; }
    bool promptOpen() const { return !_open.empty(); }
    // The user answers the oldest prompt still up.
    void answer(bool accept) {
        if (_open.empty()) return;
        SharedCompletion<bool> oldest = _open.front();
        _open.pop_front();
        oldest.complete(accept);
    }
    void cancelAll() {
        while (!_open.empty()) answer(false);
    }
    bool holds(const QString &key) const { return _values.contains(key); }

private:
    QHash<QString, QString> _values;
    std::deque<SharedCompletion<bool>> _open;
    int _prompts = 0;
};
