/*
 * Shows the page for closed shifts and keeps its workspace cards in step with the latest shift
 * access. The controller reads once when built and again on each timer tick, stores the snapshot,
 * then signals the page, which rebuilds its cards from it. A timer read that finds an allowed
 * workspace also stops the timer and calls the retry callback; the button reaches the same
 * callback without a read. Both paths call a copy, because the callback may destroy the page and
 * the controller with it.
 */
#include "shift_access/kavelin_shift_closed_page.h"

#include "shell_kit/kavelin_shell_widgets.h"
#include "shift_access/kavelin_shift_access_reader.h"
#include "shift_access/kavelin_shift_time_labels.h"

#include <QPointer>
#include <QVBoxLayout>

namespace kavelin::shift_access {

using namespace kavelin::shell;

namespace {

// The guard is checked after the await, since the page may have closed meanwhile. Because done
// runs inside the try, an exception from it is swallowed like a failed read.
Task<void> runShiftClosedRefresh(QPointer<QObject> guard, KavelinShiftAccessReader *reader,
                                 std::function<void(KavelinShiftAccessSnapshot)> done) {
    try {
        const KavelinShiftAccessSnapshot snapshot = co_await reader->read();
        if (guard) done(snapshot);
    } catch (...) {
        // The previous snapshot stays; the next tick tries again.
    }
}

// One blocked workspace: its name, why it is closed, today's shifts, the next one and the zone.
class WorkspaceShiftCard final : public KavelinShellBox {
public:
    // Builds its labels once from the item and keeps no reference to it, so a new snapshot means a
    // new card rather than an update.
    explicit WorkspaceShiftCard(const KavelinShiftAccessItem &item) : KavelinShellBox(12) {
        setObjectName(QStringLiteral("kavelin-shift-card"));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(16, 14, 16, 14);
        column->setSpacing(6);
        column->addWidget(new KavelinShellLabel(item.workspaceName, KavelinTextRole::titleMedium, 700));
        column->addWidget(new KavelinShellLabel(KavelinShiftClosedPage::stateText(item.state), KavelinTextRole::bodyMedium));
        // One line for each window of today, so a split day gives several lines and an empty list
        // gives none.
        for (const KavelinShiftWindow &window : item.today)
            column->addWidget(new KavelinShellLabel(QStringLiteral("Aujourd’hui — ") + window.label + QStringLiteral(" : ") +
                                                        KavelinShiftTimeLabels::time(window.startsLocal) +
                                                        QStringLiteral(" – ") +
                                                        KavelinShiftTimeLabels::time(window.endsLocal),
                                                    KavelinTextRole::bodyMedium));
        // Optional: without a next shift the line is left out.
        if (item.next)
            column->addWidget(new KavelinShellLabel(KavelinShiftTimeLabels::next(*item.next), KavelinTextRole::bodyMedium, 600));
        column->addWidget(new KavelinShellLabel(QStringLiteral("Heures du fuseau ") + item.timezone + QStringLiteral("."),
                                                KavelinTextRole::bodySmall, -1, KavelinShellLabel::Tone::muted));
    }
};

} // namespace

KavelinShiftClosedController::KavelinShiftClosedController(std::function<void()> onRetry, Dependencies dependencies,
                                                           qint64 intervalMicros, QObject *parent)
    : QObject(parent),
      _clock(dependencies.clock ? *dependencies.clock : Clock::shared()),
      _reader(dependencies.reader ? *dependencies.reader : KavelinShiftAccessReader::shared()),
      _onRetry(std::move(onRetry)) {
    // Passing false means this first read only fills the cards. Even if it finds an allowed
    // workspace, the page stays until a later tick or the button hands back.
    refresh(false);
    QPointer self = this;
    _timer = _clock.periodic(intervalMicros, [self]() {
        // The timer callback holds a guarded pointer, so a tick that arrives after destruction
        // does nothing.
        if (self) self->refresh(true);
    });
}

void KavelinShiftClosedController::refresh(bool fromTimer) {
    QPointer self = this;
    std::function<void(KavelinShiftAccessSnapshot)> done = [self, fromTimer](KavelinShiftAccessSnapshot snapshot) {
        if (!self) return;
        // Must be stored before the signal, because the connected page reads it back through
        // snapshot() while rebuilding.
        self->_snapshot = std::move(snapshot);
        emit self->snapshotChanged();
        // Tests self again because a slot of the signal may have deleted the controller. A first
        // read, or one with every workspace still blocked, ends here and leaves the timer running.
        if (!self || !fromTimer || !self->_snapshot.anyAllowed()) return;
        self->_timer.cancel();
        const std::function<void()> onRetry = self->_onRetry; // the gate replaces this page
        if (onRetry) onRetry();
    };
    runShiftClosedRefresh(QPointer<QObject>(this), &_reader, done);
}

// Neither reads nor stops the timer: whoever supplied the callback decides what happens next. The
// copy keeps the function alive if the call deletes this controller.
void KavelinShiftClosedController::retry() {
    const std::function<void()> onRetry = _onRetry;
    if (onRetry) onRetry();
}

QString KavelinShiftClosedPage::stateText(KavelinShiftAccessState state) {
    switch (state) {
    case KavelinShiftAccessState::offShift: return QStringLiteral("Vous êtes en dehors de votre shift du jour.");
    case KavelinShiftAccessState::restDay:
        return QStringLiteral("Aujourd’hui est un jour de repos dans votre planning Zephyrandel.");
    case KavelinShiftAccessState::noSchedule:
        return QStringLiteral("Aucun shift Zephyrandel n’est défini pour vous dans cet espace. Demandez à votre "
                              "responsable de vous ajouter au planning.");
    // Catches the remaining states with a neutral sentence, so a card never shows an empty reason.
    default: return QStringLiteral("L’accès à cet espace est fermé pour le moment.");
    }
}

KavelinShiftClosedPage::KavelinShiftClosedPage(std::function<void()> onRetry,
                                               KavelinShiftClosedController::Dependencies dependencies, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin-shift-closed-page"));
    // Created without a parent; it is handed to the scroll wrapper further down, and the wrapper
    // to the page.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("kavelin-shift-closed-content"));
    content->setAccessibleName(QStringLiteral("Accès Kavelin Workspace fermé en dehors de votre shift"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(new KavelinIconView(KavelinShellIcon::clock, 40, KavelinIconView::Tone::primary), 0, Qt::AlignHCenter);
    auto *title = new KavelinShellLabel(QStringLiteral("Kavelin Workspace est fermé en dehors de votre shift"),
                                        KavelinTextRole::headlineSmall, 700);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    auto *text = new KavelinShellLabel(
        QStringLiteral("Pour protéger les conversations et les clients, les membres de l’équipe accèdent à Kavelin "
                       "Workspace uniquement pendant leur shift Zephyrandel. La pause reste comprise dans le shift."),
        KavelinTextRole::bodyMedium, -1, KavelinShellLabel::Tone::muted);
    text->setAlignment(Qt::AlignHCenter);
    column->addWidget(text);
    // Kept as a member because only this inner layout is emptied on a refresh; the icon, texts and
    // button around it stay in place.
    _cards = new QVBoxLayout;
    _cards->setSpacing(10);
    column->addLayout(_cards);
    auto *retry = new KavelinShellButton(QStringLiteral("Vérifier à nouveau"), KavelinShellButton::Kind::filled,
                                         KavelinShellIcon::refresh);
    retry->setObjectName(QStringLiteral("kavelin_shift_closed_retry"));
    column->addWidget(retry, 0, Qt::AlignHCenter);

    auto *page = new KavelinShellPage(new KavelinTopBar(QStringLiteral("Kavelin Workspace")),
                                      shell::centeredScroll(content, 520, 24));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);

    // The controller reads at once; its first answer may come before the cards exist.
    _controller = new KavelinShiftClosedController(std::move(onRetry), dependencies,
                                                   KavelinShiftClosedController::defaultIntervalMicros, this);
    // Connected only after the controller is built, so a signal sent from within its constructor
    // is not received here. The direct rebuildCards() call below picks up such an early snapshot.
    connect(_controller, &KavelinShiftClosedController::snapshotChanged, this, &KavelinShiftClosedPage::rebuildCards);
    connect(retry, &QAbstractButton::clicked, _controller, &KavelinShiftClosedController::retry);
    rebuildCards();
}

void KavelinShiftClosedPage::rebuildCards() {
    // takeAt(0) hands over the layout item but not its widget, so both are released separately.
    // The loop ends when the layout is empty and takeAt returns null.
    while (QLayoutItem *item = _cards->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // deleteLater waits for the event loop, so without hiding, the old card could still be
            // seen beside the new ones.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // With nothing blocked, as before the first answer, no card is added and only the general text
    // shows.
    for (const KavelinShiftAccessItem &item : _controller->snapshot().blocked())
        _cards->addWidget(new WorkspaceShiftCard(item));
}

} // namespace kavelin::shift_access
