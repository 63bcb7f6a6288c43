// The Queue Delay dialog for a prospect, built and laid out with 200 countries and 45 product
// options, beside the same widgets built bare (the same classes' stand-ins: labels, fields, text
// areas, buttons, drop-downs with the same 200 countries, plain boxes for the rest, in one
// column) and laid out at the same size. Thread CPU time on both sides. Goal: within 1.5×.
//   build-rel/bench/kavelin_queue_delay_dialog_bench
#include "bench_support.h"
#include "records_bench_support.h"

#include "queue_delay/queue_delay_form_dialog.h"
#include "queue_delay/relances_repository.h"
#include "runtime/clock/fake_clock.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>
#include <benchmark/benchmark.h>

using namespace kavelin::relance;

namespace queuedelaydialogbench {

QApplication *const instance = benchsupport::application();

Json countries() {
    Json rows = Json::array();
    for (int i = 0; i < 200; ++i) {
        const QString iso = QString(QChar('A' + i / 26)) + QChar('A' + i % 26);
        rows.push_back(Json{{"code_iso2", iso}, {"name", QStringLiteral("Pays %1").arg(i, 3, 10, QLatin1Char('0'))}, {"currency", "XAF"}});
    }
    return rows;
}

Json products() {
    Json rows = Json::array();
    for (int i = 0; i < 45; ++i)
        rows.push_back(Json{{"id", QStringLiteral("3d2b7a10-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'))},
                            {"name", QStringLiteral("Coffret Éclat %1").arg(i)},
                            {"unit_price_fcfa", 15000 + 500 * i}});
    return Json{{"products", rows}};
}

// The backend's answers, given at once from copies made before each iteration (untimed): the
// measure is the dialog's, reading its answers included, not a transport's.
struct Answers {
    Json countryRows = countries();
    Json productRows = products();
    Json nextCountries, nextProducts;
    void prepare() {
        nextCountries = countryRows;
        nextProducts = productRows;
    }
};

RelanceRpcInvoker answers(std::shared_ptr<Answers> held) {
    return [held](QString, QString function, Json) -> Task<Json> {
        if (function == QLatin1String("galbern_get_countries"))
            co_return held->nextCountries.is_null() ? held->countryRows : std::exchange(held->nextCountries, Json());
        if (function.startsWith(QLatin1String("workspace_qdl_products")))
            co_return held->nextProducts.is_null() ? held->productRows : std::exchange(held->nextProducts, Json());
        co_return Json::object();
    };
}

struct Census {
    QStringList labels, lines, texts, buttons, tools;
    int combos = 0, boxes = 0;
};

// What the built dialog holds, by the classes a bare build uses.
Census censusOf(const QWidget *root) {
    Census c;
    for (const QWidget *w : root->findChildren<QWidget *>()) {
        if (auto *label = qobject_cast<const QLabel *>(w)) c.labels << label->text();
        else if (auto *line = qobject_cast<const QLineEdit *>(w)) c.lines << line->text();
        else if (auto *text = qobject_cast<const QPlainTextEdit *>(w)) c.texts << text->toPlainText();
        else if (auto *tool = qobject_cast<const QToolButton *>(w)) c.tools << tool->toolTip();
        else if (auto *button = qobject_cast<const QAbstractButton *>(w)) c.buttons << button->text();
        else if (qobject_cast<const QComboBox *>(w)) ++c.combos;
        else ++c.boxes;
    }
    return c;
}

QWidget *bareBuild(const Census &c, const QStringList &countryNames) {
    auto *root = new QWidget;
    auto *column = new QVBoxLayout(root);
    for (const QString &text : c.labels) column->addWidget(new QLabel(text));
    for (const QString &text : c.lines) column->addWidget(new QLineEdit(text));
    for (const QString &text : c.texts) column->addWidget(new QPlainTextEdit(text));
    for (const QString &text : c.buttons) column->addWidget(new QPushButton(text));
    for (const QString &tip : c.tools) {
        auto *tool = new QToolButton;
        tool->setToolTip(tip);
        column->addWidget(tool);
    }
    auto *countries = new QComboBox; // the country selector's list
    countries->addItems(countryNames);
    column->addWidget(countries);
    for (int i = 1; i < c.combos; ++i) column->addWidget(new QComboBox);
    for (int i = 0; i < c.boxes; ++i) column->addWidget(new QWidget);
    return root;
}

} // namespace queuedelaydialogbench

static void queueDelayDialogBesideBareWidgets(benchmark::State &state) {
    using namespace queuedelaydialogbench;
    FakeClock clock;
    RelancesRepository::Dependencies dependencies;
    dependencies.clock = &clock;
    auto held = std::make_shared<Answers>();
    dependencies.invoker = answers(held);
    auto repository = std::make_shared<RelancesRepository>(dependencies);
    QWidget window;
    kavelin::theme::KavelinThemeController themes;
    kavelin::theme::KavelinThemeScope::install(&window, &themes);
    window.resize(1280, 900);
    window.show();
    const QSize size(1100, 860);
    int shownCountries = 0, shownProducts = 0;
    const auto build = [&]() {
        QueueDelayFormController::Inputs in;
        in.repository = repository;
        in.manualEntry = true;
        in.leadSource = QueueDelayLeadSource::other;
        in.source = QStringLiteral("kavelin_workspace_manual_qdl");
        in.clock = &clock;
        auto *dialog = new QueueDelayFormDialog(std::move(in), &window);
        clock.advance(0); // the first frame's loads, answered at once
        QCoreApplication::sendPostedEvents();
        clock.advance(0);
        dialog->resize(size);
        dialog->show();
        dialog->layout()->activate();
        QCoreApplication::sendPostedEvents();
        shownCountries = int(dialog->controller().fields().countries.size());
        shownProducts = int(dialog->controller().fields().productOptions.size());
        return dialog;
    };
    // One dialog first: its census is what the bare side builds, and it warms the caches both use.
    QueueDelayFormDialog *first = build();
    const Census census = censusOf(first);
    QStringList countryNames;
    for (const RelanceCountryOption &country : first->controller().fields().countries) countryNames << country.name;
    delete first;
    recordsbench::sideBySidePrepared(
        state, 1, [&]() { held->prepare(); },
        [&]() {
            QWidget *bare = bareBuild(census, countryNames);
            bare->setParent(&window);
            bare->resize(size);
            bare->show();
            bare->layout()->activate();
            QCoreApplication::sendPostedEvents();
            delete bare;
        },
        [&]() { delete build(); });
    state.counters["countries"] = shownCountries;
    state.counters["products"] = shownProducts;
    state.counters["widgets"] = double(census.labels.size() + census.lines.size() + census.texts.size() + census.buttons.size() +
                                       census.tools.size() + census.combos + census.boxes);
}
BENCHMARK(queueDelayDialogBesideBareWidgets)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
