#include "support/test_registry.h"

#include "runtime/diagnostics/debug_log.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaMethod>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace testregistry {
std::vector<Entry> &entries() {
    static std::vector<Entry> instance;
    return instance;
}

std::vector<Environment> &environments() {
    static std::vector<Environment> instance;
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

bool hasTestFunction(const QMetaObject *meta, const QByteArray &function) {
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.access() == QMetaMethod::Private && method.methodType() == QMetaMethod::Slot &&
            method.name() == function)
            return true;
    }
    return false;
}

// What one command-line selector names: a whole class ("Class" or "Class::"), one function of
// one class ("Class::name[:tag]"), or a function in every class that has it ("name[:tag]").
struct Selector {
    QByteArray className; // empty: any class
    QByteArray function;  // with its ":tag"; empty: the whole class
    bool matched = false;

    static Selector parse(const QByteArray &argument, const QSet<QByteArray> &classNames) {
        Selector selector;
        const qsizetype scope = argument.indexOf("::");
        if (scope >= 0) {
            selector.className = argument.left(scope);
            selector.function = argument.mid(scope + 2);
        } else if (classNames.contains(argument)) {
            selector.className = argument;
        } else {
            selector.function = argument;
        }
        return selector;
    }
    QByteArray functionName() const {
        const qsizetype tag = function.indexOf(':');
        return tag >= 0 ? function.left(tag) : function;
    }
};

} // namespace

// One executable holds every test class of an area. With no selector every class runs; else
// only the classes a selector names, and in them only the functions named (all of them for a
// whole-class selector). A selector that names nothing fails the run before any test starts.
int main(int argc, char *argv[]) {
    // Whatever the run puts in the temporary folder goes to a folder of its own, removed when the
    // run ends: a stand-in held to the end of the run (whose stored objects are a temporary folder
    // never removed then), recordings kept for review, pasted images, the helpers it starts, Qt's
    // runtime folder. On a shared disk, runs would otherwise leave megabytes each behind.
    QTemporaryDir scratch(QDir::tempPath() + QLatin1Char('/') + QFileInfo(QString::fromLocal8Bit(argv[0])).fileName() +
                          QStringLiteral("-XXXXXX"));
    if (scratch.isValid()) qputenv("TMPDIR", scratch.path().toUtf8());
    QApplication application(argc, argv);
    debuglog::setEchoToStderr(qEnvironmentVariableIsSet("KAVELIN_TEST_LOG"));

    QList<QByteArray> options{QByteArray(argv[0])};
    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument.startsWith('-')) {
            options.append(argument);
            if (optionsWithValue().contains(argument) && i + 1 < argc) options.append(QByteArray(argv[++i]));
        } else {
            arguments.append(argument);
        }
    }

    const std::vector<testregistry::Entry> &tests = testregistry::entries();
    QSet<QByteArray> classNames;
    for (const testregistry::Entry &test : tests) classNames.insert(test.meta->className());
    QList<Selector> selectors;
    for (const QByteArray &argument : arguments) selectors.append(Selector::parse(argument, classNames));

    // Which functions each class runs: none listed means the whole class.
    std::vector<std::optional<QList<QByteArray>>> chosen(tests.size());
    for (std::size_t t = 0; t < tests.size(); ++t) {
        const QByteArray className(tests[t].meta->className());
        for (Selector &selector : selectors) {
            if (!selector.className.isEmpty() && selector.className != className) continue;
            if (selector.function.isEmpty()) {
                selector.matched = true;
                chosen[t] = QList<QByteArray>();
                continue;
            }
            if (!hasTestFunction(tests[t].meta, selector.functionName())) continue;
            selector.matched = true;
            if (!chosen[t]) chosen[t] = QList<QByteArray>{selector.function};
            else if (!chosen[t]->isEmpty()) chosen[t]->append(selector.function);
        }
    }
    bool unknown = false;
    for (const Selector &selector : selectors) {
        if (selector.matched) continue;
        unknown = true;
        const QByteArray named = selector.className.isEmpty() ? selector.function
                                 : selector.className + "::" + selector.function;
        std::fprintf(stderr, "No test class or function of this executable is named \"%s\"\n", named.constData());
    }
    if (unknown) {
        QList<QByteArray> names = classNames.values();
        std::sort(names.begin(), names.end());
        std::fprintf(stderr, "Its classes: %s (-functions lists their functions)\n", names.join(", ").constData());
        return 1;
    }

    // The program's own local stores (the quick-replies file among them) in a folder of this
    // run: no run reads what an earlier one, or the user's own program, left there.
    QTemporaryDir profile;
    if (qEnvironmentVariableIsEmpty("KAVELIN_PROFILE_DIR") && profile.isValid())
        qputenv("KAVELIN_PROFILE_DIR", profile.path().toUtf8());
    std::vector<std::shared_ptr<void>> held;
    for (const testregistry::Environment &environment : testregistry::environments()) held.push_back(environment());

    int failures = 0;
    for (std::size_t t = 0; t < tests.size(); ++t) {
        if (!selectors.isEmpty() && !chosen[t]) continue;
        QList<QByteArray> qtArguments = options;
        if (chosen[t]) qtArguments += *chosen[t];
        std::vector<char *> pointers;
        for (QByteArray &argument : qtArguments) pointers.push_back(argument.data());
        // Made only for its run, so that no class lives while another one runs.
        std::unique_ptr<QObject> test(tests[t].factory());
        failures += QTest::qExec(test.get(), int(pointers.size()), pointers.data());
    }
    while (!held.empty()) held.pop_back(); // the last made ends first
    return failures == 0 ? 0 : 1;
}
