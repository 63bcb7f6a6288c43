#pragma once

#include <QObject>
#include <functional>
#include <vector>

// Test classes register themselves; one main runs them all, so an area has one executable.
namespace testregistry {

using Factory = std::function<QObject *()>;

struct Entry {
    const QMetaObject *meta; // the class's functions, known before an instance exists
    Factory factory;
};

std::vector<Entry> &entries();

inline bool add(const QMetaObject *meta, Factory factory) {
    entries().push_back({meta, std::move(factory)});
    return true;
}

} // namespace testregistry

#define KAVELIN_TEST(TestClass)                                                                                   \
    static const bool kavelinRegistered_##TestClass =                                                             \
        testregistry::add(&TestClass::staticMetaObject, []() -> QObject * { return new TestClass; });
