#include "support/test_registry.h"

#include "runtime/diagnostics/debug_log.h"

#include <QApplication>
#include <QMetaMethod>
#include <QSet>
#include <QTest>
#include <memory>

namespace testregistry {
std::vector<Factory> &factories() {
    static std::vector<Factory> instance;
    return instance;
}
} // namespace testregistry

namespace {

// QtTest options that take the next argument as their value.
const QSet<QByteArray> &optionsWithValue() {
    static const QSet<QByteArray> options{"-o", "-maxwarnings", "-eventdelay", "-keydelay", "-mousedelay",
                                          "-iterations", "-median", "-minimumvalue", "-minimumtotal", "-seed",
                                          "-repeat", "-platform"};
    return options;
}

bool hasTestFunction(const QObject &test, const QByteArray &function) {
    const QMetaObject *meta = test.metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        if (meta->method(i).name() == function) return true;
    }
    return false;
}

} // namespace

// One executable holds every test class of an area. Selectors may name a function as QtTest does
// ("name", "name:tag"), which runs it in the classes that have it, or as "Class::name[:tag]",
// which runs it in that class only; classes that none of the selectors names are not run.
int main(int argc, char *argv[]) {
    QApplication application(argc, argv);
    debuglog::setEchoToStderr(qEnvironmentVariableIsSet("KAVELIN_TEST_LOG"));

    QList<QByteArray> options{QByteArray(argv[0])};
    QList<QByteArray> selectors;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument.startsWith('-')) {
            options.append(argument);
            if (optionsWithValue().contains(argument) && i + 1 < argc) options.append(QByteArray(argv[++i]));
        } else {
            selectors.append(argument);
        }
    }

    int failures = 0;
    for (const auto &factory : testregistry::factories()) {
        std::unique_ptr<QObject> test(factory());
        const QByteArray className(test->metaObject()->className());
        QList<QByteArray> chosen;
        for (const QByteArray &selector : selectors) {
            QByteArray function = selector;
            const qsizetype scope = selector.indexOf("::");
            if (scope >= 0) {
                if (selector.left(scope) != className) continue;
                function = selector.mid(scope + 2);
            }
            const qsizetype tag = function.indexOf(':');
            const QByteArray name = tag >= 0 ? function.left(tag) : function;
            if (hasTestFunction(*test, name)) chosen.append(function);
        }
        if (!selectors.isEmpty() && chosen.isEmpty()) continue;

        QList<QByteArray> arguments = options + chosen;
        std::vector<char *> pointers;
        for (QByteArray &argument : arguments) pointers.push_back(argument.data());
        failures += QTest::qExec(test.get(), int(pointers.size()), pointers.data());
    }
    return failures == 0 ? 0 : 1;
}
