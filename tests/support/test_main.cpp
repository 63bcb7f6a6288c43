#include "support/test_registry.h"

#include "runtime/diagnostics/debug_log.h"

#include <QApplication>
#include <QTest>
#include <memory>

namespace testregistry {
std::vector<Factory> &factories() {
    static std::vector<Factory> instance;
    return instance;
}
} // namespace testregistry

int main(int argc, char *argv[]) {
    QApplication application(argc, argv);
    debuglog::setEchoToStderr(qEnvironmentVariableIsSet("KAVELIN_TEST_LOG"));
    int failures = 0;
    for (const auto &factory : testregistry::factories()) {
        std::unique_ptr<QObject> test(factory());
        failures += QTest::qExec(test.get(), argc, argv);
    }
    return failures == 0 ? 0 : 1;
}
