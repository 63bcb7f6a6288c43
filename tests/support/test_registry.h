#pragma once

#include <QObject>
#include <functional>
#include <memory>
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

// What the executable holds while its classes run (the module's composition root), made after
// the application and ended before it.
using Environment = std::function<std::shared_ptr<void>()>;

std::vector<Environment> &environments();

inline bool addEnvironment(Environment environment) {
    environments().push_back(std::move(environment));
    return true;
}

} // namespace testregistry

#define KAVELIN_TEST(TestClass)                                                                                   \
    static const bool kavelinRegistered_##TestClass =                                                             \
        testregistry::add(&TestClass::staticMetaObject, []() -> QObject * { return new TestClass; });
