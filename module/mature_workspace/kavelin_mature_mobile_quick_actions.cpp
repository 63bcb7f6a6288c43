/*
 * Builds the tool menu's labelled buttons and keeps them in step with the action list, the running
 * action and the privacy mode. setActions() and the privacy watch can both end in rebuild(), which
 * discards the current cells and makes new buttons through buildKavelinMatureMobileQuickActions();
 * a change of the running code alone only updates the buttons already there. _entries and _cells
 * are filled in the same order, so entry i's button sits in cell i, and the number of cells drives
 * both size hints.
 */
#include "mature_workspace/kavelin_mature_mobile_quick_actions.h"

#include "privacy/privacy_masking_builder.h"
#include "theme/kavelin_theme_scope.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

// The buttons are created without a parent, so the caller must place or delete them. While an
// action runs, every button is locked and the one with the matching code is marked as running:
// with codes a and b and b running, a gets (false, true) and b gets (true, true).
QList<KavelinMatureMobileQuickAction> buildKavelinMatureMobileQuickActions(
    const QList<KavelinWorkspaceQuickAction> &actions, const std::optional<QString> &runningCode,
    KavelinQuickActionLongPress longPress, KavelinQuickActionRun run, bool masked, Clock *clock,
    KavelinPrivacyMaskingController *privacy) {
    QList<KavelinMatureMobileQuickAction> entries;
    const bool locked = runningCode.has_value();
    for (const KavelinWorkspaceQuickAction &action : actions) {
        auto *button = new KavelinMatureQuickActionButton(action, run, longPress, clock, privacy);
        button->setState(locked && action.code() == *runningCode, locked);
        entries.append({masked ? KavelinMatureQuickActionButton::kMaskedLabel : action.tooltip(), button});
    }
    return entries;
}

KavelinMatureQuickActionMenu::KavelinMatureQuickActionMenu(KavelinQuickActionRun run, KavelinQuickActionLongPress longPress,
                                                           Clock *clock, KavelinPrivacyMaskingController *privacy,
                                                           QWidget *parent)
    : QScrollArea(parent), _run(std::move(run)), _longPress(std::move(longPress)), _clock(clock), _privacy(privacy) {
    setObjectName(QStringLiteral("kavelin_quick_action_menu"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    viewport()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _row = new QWidget;
    _layout = new QHBoxLayout(_row);
    _layout->setContentsMargins(2, 2, 2, 2);
    _layout->setSpacing(0);
    // The stretch stays the last item of the row: cells are inserted before it, so spare width
    // collects at the end instead of spreading the cells apart.
    _layout->addStretch(1);
    setWidget(_row);
    _row->setAutoFillBackground(false); // setWidget turns it on; the row shows the composer's backdrop
    // 86 for a cell plus the row's top and bottom margins of 2 each gives 90.
    setFixedHeight(kCellHeight + 4);
    // Registered after the row and its layout exist, because the callback may call rebuild(),
    // which uses both.
    PrivacyMaskingBuilder::watch(
        this,
        [this](bool masked) {
            // An unchanged mode is skipped only once entries exist; with none built yet the call
            // goes on to rebuild().
            if (masked == _masked && !_entries.isEmpty()) return;
            _masked = masked;
            rebuild();
        },
        privacy);
}

void KavelinMatureQuickActionMenu::setActions(QList<KavelinWorkspaceQuickAction> actions, std::optional<QString> runningCode) {
    if (actions == _actions && !_entries.isEmpty()) {
        // Only the running code changed: the same buttons show it.
        _running = std::move(runningCode);
        const bool locked = _running.has_value();
        for (const KavelinMatureMobileQuickAction &entry : std::as_const(_entries))
            entry.control->setState(locked && entry.control->action().code() == *_running, locked);
        return;
    }
    _actions = std::move(actions);
    _running = std::move(runningCode);
    rebuild();
}

void KavelinMatureQuickActionMenu::rebuild() {
    for (QWidget *cell : std::as_const(_cells)) {
        // Out of the tree at once (nothing finds a stale button), deleted once the event that
        // may be running inside it has returned.
        _layout->removeWidget(cell);
        cell->hide();
        cell->setParent(nullptr);
        cell->deleteLater();
    }
    _cells.clear();
    _entries = buildKavelinMatureMobileQuickActions(_actions, _running, _longPress, _run, _masked, _clock, _privacy);
    const QColor text = kavelinTokens(this).text;
    for (const KavelinMatureMobileQuickAction &entry : std::as_const(_entries)) {
        auto *cell = new QWidget(_row);
        cell->setObjectName(QStringLiteral("kavelin_quick_action_menu_entry_") + entry.control->action().code());
        cell->setFixedSize(kCellWidth, kCellHeight);
        auto *column = new QVBoxLayout(cell);
        column->setContentsMargins(2, 0, 2, 0);
        column->setSpacing(3);
        // The cell takes ownership of the button, so deleting the cell in a later rebuild deletes
        // its button too.
        entry.control->setParent(cell);
        column->addWidget(entry.control, 0, Qt::AlignHCenter);
        auto *label = new QLabel(entry.label, cell);
        label->setObjectName(QStringLiteral("kavelin_quick_action_menu_label"));
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        label->setWordWrap(true);
        label->setFixedWidth(kCellWidth - 4);
        QFont font = label->font();
        font.setPixelSize(11);
        label->setFont(font);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, text);
        label->setPalette(palette);
        column->addWidget(label);
        // The count of cells so far is the index just before the stretch: the third cell goes in
        // at 2 and pushes the stretch to 3.
        _layout->insertWidget(int(_cells.size()), cell);
        _cells.append(cell);
    }
    updateGeometry();
}

QSize KavelinMatureQuickActionMenu::sizeHint() const {
    return {int(_cells.size()) * kCellWidth + 4, kCellHeight + 4};
}

// Up to three cells claim their full width (3 * 76 + 4 = 232); four would need 308, so the claim
// stops at 240 and the rest is reached by scrolling.
QSize KavelinMatureQuickActionMenu::minimumSizeHint() const {
    return {qMin(int(_cells.size()) * kCellWidth + 4, kClaimedWidth), kCellHeight + 4};
}

void KavelinMatureQuickActionMenu::wheelEvent(QWheelEvent *event) {
    // A mouse wheel scrolls the row sideways.
    const QPoint delta = event->angleDelta();
    // A sideways delta wins over a vertical one. A step of 120 lowers the scroll value by 60,
    // towards the first cell, and the scroll bar keeps the value within its range although it is
    // never shown.
    const int step = delta.x() != 0 ? delta.x() : delta.y();
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - step / 2);
    event->accept();
}
