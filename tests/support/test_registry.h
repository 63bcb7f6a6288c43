#pragma once

#include <QObject>
#include <functional>
#include <vector>

// Test classes register themselves; one main runs them all, so an area has one executable.
namespace testregistry {

using Factory = std::function<QObject *()>;
std::vector<Factory> &factories();

inline bool add(Factory factory) {
    factories().push_back(std::move(factory));
    return true;
}

} // namespace testregistry

#define KAVELIN_TEST(TestClass) \
    static const bool kavelinRegistered_##TestClass = testregistry::add([]() -> QObject * { return new TestClass; });
