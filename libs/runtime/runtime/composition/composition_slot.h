#pragma once

#include <QtGlobal>

#include <functional>

// Where the few accessors that name a service (`X::instance()`, `X::shared()`) find the one
// object of that kind the current composition root owns. The root binds each object it makes
// for as long as the object lives; a second root made while one exists (a test's own) binds its
// objects over the first one's and hands the slots back when it ends, in reverse order. Reading
// a slot that no root has bound is a programming error and stops the process.
template<typename T>
class CompositionSlot final {
public:
    static T &get() {
        T *object = slot();
        if (!object && maker()) object = slot() = &maker()();
        if (!object) qFatal("%s: no composition root owns this service", Q_FUNC_INFO);
        return *object;
    }
    static T *getOrNull() { return slot(); }
    // What get() gives, made on first use by the root; nothing when no root owns it.
    static T *getIfOwned() {
        if (!slot() && maker()) slot() = &maker()();
        return slot();
    }

    // Binds `object` while it lives; restores what was bound before.
    class Binding final {
    public:
        explicit Binding(T &object) : _previous(slot()) { slot() = &object; }
        ~Binding() { slot() = _previous; }
        Binding(const Binding &) = delete;
        Binding &operator=(const Binding &) = delete;

    private:
        T *_previous;
    };

    // Binds an object the root makes on first use (through `make`, which keeps it).
    class LazyBinding final {
    public:
        explicit LazyBinding(std::function<T &()> make) : _previous(slot()), _previousMaker(std::move(maker())) {
            slot() = nullptr;
            maker() = std::move(make);
        }
        ~LazyBinding() {
            slot() = _previous;
            maker() = std::move(_previousMaker);
        }
        LazyBinding(const LazyBinding &) = delete;
        LazyBinding &operator=(const LazyBinding &) = delete;

    private:
        T *_previous;
        std::function<T &()> _previousMaker;
    };

private:
    static std::function<T &()> &maker() {
        static std::function<T &()> make;
        return make;
    }
    static T *&slot() {
        static T *bound = nullptr;
        return bound;
    }
};
