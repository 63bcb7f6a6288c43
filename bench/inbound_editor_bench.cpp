// One keystroke in a rule's field of the WhatsApp inbound editor holding 50 profiles and 200
// rules (in a scrolled box, as the tray holds it), until what it changed is painted in the shown
// window, beside the same keystroke in a lone line edit. Goal:
// within 3× of the lone field (the draft is written in place; the editor is not rebuilt).
//   build-rel/bench/kavelin_inbound_editor_bench
#include "bench_support.h"

#include "ai_tray/ai_tray_card_head.h"
#include "ai_tray/ai_tray_owner_state.h"
#include "ai_tray/ai_tray_whatsapp_editor.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"

#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

using namespace kavelin::message;

namespace {

QApplication *const inboundEditorBenchInstance = benchsupport::application();

// Counts the layout requests the keystrokes cause (a layout asked again for the whole editor is
// what a keystroke must not cost).
class LayoutCount final : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::LayoutRequest && watched->isWidgetType()) ++count;
        return false;
    }
};

AiTrayOwnerState inboundBenchState() {
    AiTrayOwnerState state;
    Json profiles = Json::array(), rules = Json::array();
    for (int i = 0; i < 50; ++i)
        profiles.push_back(Json{{"id", QStringLiteral("p-%1").arg(i).toStdString()},
                                {"code", QStringLiteral("profile_%1").arg(i).toStdString()},
                                {"label", QStringLiteral("Profil %1").arg(i).toStdString()},
                                {"action_kind", i % 2 ? "quick_reply_shortcut" : "country_sequence"},
                                {"config", i % 2 ? Json{{"shortcut", "merci"}, {"channel", "all"}} : Json::object()},
                                {"is_active", true},
                                {"sort_order", i * 10}});
    for (int i = 0; i < 200; ++i)
        rules.push_back(Json{{"id", QStringLiteral("r-%1").arg(i).toStdString()},
                             {"code", QStringLiteral("rule_%1").arg(i).toStdString()},
                             {"label", QStringLiteral("Règle %1").arg(i).toStdString()},
                             {"trigger_value", QStringLiteral("BOUTON %1").arg(i).toStdString()},
                             {"match_scope", "button_only"},
                             {"response_profile_code", QStringLiteral("profile_%1").arg(i % 50).toStdString()},
                             {"is_active", true},
                             {"sort_order", i * 10}});
    const OwnerGlobalControls controls = OwnerGlobalControls::fromMap(Json{{"support_ai_provider_mode", "stub"},
                                                                           {"whatsapp_inbound_response_profiles", profiles},
                                                                           {"whatsapp_inbound_rules", rules},
                                                                           {"whatsapp_quick_reply_catalog",
                                                                            Json::array({Json{{"shortcut", "merci"}, {"content_preview", "Merci !"}}})}});
    state.ownerControls = controls;
    state.whatsappInboundProfileDrafts = controls.whatsappInboundResponseProfiles;
    state.whatsappInboundRuleDrafts = controls.whatsappInboundRules;
    state.whatsappInboundQuickReplyCatalog = controls.whatsappQuickReplyCatalog;
    state.whatsappInboundSourceLoaded = true;
    return state;
}

// A key typed into the focused field, then what it posted, its paint included. A letter, then a
// Backspace that takes it back: every iteration is one keystroke of the owner's, and the text
// stays the length it had (a value replaced by the program is no keystroke).
void inboundBenchKeystroke(QLineEdit *field, const QList<QWidget *> &painted, QImage &target, int n) {
    const bool erase = n % 2 == 1;
    const QString ch = erase ? QString() : QString(QLatin1Char(char('a' + (n / 2) % 26)));
    const int key = erase ? Qt::Key_Backspace : Qt::Key_A;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, ch);
    QCoreApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, ch);
    QCoreApplication::sendEvent(field, &release);
    // Everything the keystroke posted, as the event loop would: a layout if one is asked for, and
    // the window's update request, which paints what is dirty through its backing store.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Q_UNUSED(painted);
    Q_UNUSED(target);
}

void BM_InboundEditorRuleKeystroke(benchmark::State &state) {
    AiTrayOwnerState owner = inboundBenchState();
    QWidget window;
    kavelin::theme::KavelinThemeController theme;
    kavelin::theme::KavelinThemeScope::install(&window, &theme);
    auto *layout = new QVBoxLayout(&window);
    auto *editor = new AiTrayWhatsAppEditor(owner, AiTrayWhatsAppActions{});
    // In a scrolled box, as the tray holds it: the cards at their own heights, those in sight painted.
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setWidget(editor);
    layout->addWidget(scroll);
    window.resize(900, 900);
    window.show();
    // The editor's own making and first layout are not the keystroke's.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    AiTrayWhatsAppRuleCard *card = editor->ruleCards().at(120);
    QLineEdit *field = card->triggerField();
    scroll->ensureWidgetVisible(field);
    field->setFocus();
    QImage target(900, 200, QImage::Format_ARGB32_Premultiplied);
    const QList<QWidget *> painted{card->head(), field};
    int n = 0;
    // A letter and its erasure first, then every layout the first show still owes (each pass can
    // ask for the next): what settles once is not a keystroke's.
    inboundBenchKeystroke(field, painted, target, n++);
    inboundBenchKeystroke(field, painted, target, n++);
    LayoutCount layouts;
    QCoreApplication::instance()->installEventFilter(&layouts);
    for (int pass = 0; pass < 50; ++pass) {
        layouts.count = 0;
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        if (layouts.count == 0) break;
    }
    layouts.count = 0;
    for (auto _ : state) inboundBenchKeystroke(field, painted, target, n++);
    QCoreApplication::instance()->removeEventFilter(&layouts);
    state.counters["layouts_per_key"] = double(layouts.count) / double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["cards"] = double(editor->ruleCards().size() + editor->profileCards().size());
    state.counters["draft"] = double(owner.whatsappInboundRuleDrafts[120].triggerValue.size());
}
BENCHMARK(BM_InboundEditorRuleKeystroke)->Unit(benchmark::kMicrosecond);

// The same keystroke in a line edit alone, at the top of a window of the same size.
void BM_InboundEditorLoneLineEdit(benchmark::State &state) {
    QWidget window;
    kavelin::theme::KavelinThemeController theme;
    kavelin::theme::KavelinThemeScope::install(&window, &theme);
    auto *layout = new QVBoxLayout(&window);
    auto *field = new QLineEdit(QStringLiteral("BOUTON"));
    layout->addWidget(field);
    layout->addStretch(1);
    window.resize(900, 900); // the editor's window size: both sides paint and flush the same window
    window.show();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    field->setFocus();
    QImage target(900, 200, QImage::Format_ARGB32_Premultiplied);
    int n = 0;
    inboundBenchKeystroke(field, {field}, target, n++);
    inboundBenchKeystroke(field, {field}, target, n++);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    for (auto _ : state) inboundBenchKeystroke(field, {field}, target, n++);
}
BENCHMARK(BM_InboundEditorLoneLineEdit)->Unit(benchmark::kMicrosecond);

} // namespace
