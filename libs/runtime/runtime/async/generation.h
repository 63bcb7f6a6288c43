#pragma once

#include <QtGlobal>

// A counter that marks answers as stale: take a token before awaiting, compare after.
class Generation {
public:
    quint64 next() { return ++_value; }
    // Makes every token taken so far stale without taking a new one.
    void invalidate() { ++_value; }
    quint64 current() const { return _value; }
    bool isCurrent(quint64 token) const { return token == _value; }

private:
    quint64 _value = 0;
};
