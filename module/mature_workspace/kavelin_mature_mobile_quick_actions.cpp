#include "mature_workspace/kavelin_mature_mobile_quick_actions.h"

#include "privacy/privacy_masking_builder.h"
#include "theme/kavelin_theme_scope.h"

#include <QGridLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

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
    : QWidget(parent), _run(std::move(run)), _longPress(std::move(longPress)), _clock(clock), _privacy(privacy) {
    setObjectName(QStringLiteral("kavelin_quick_action_menu"));
    _grid = new QGridLayout(this);
    _grid->setContentsMargins(4, 4, 4, 4);
    _grid->setHorizontalSpacing(0);
    _grid->setVerticalSpacing(6);
    PrivacyMaskingBuilder::watch(
        this,
        [this](bool masked) {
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
        _grid->removeWidget(cell);
        cell->hide();
        cell->setParent(nullptr);
        cell->deleteLater();
    }
    _cells.clear();
    _entries = buildKavelinMatureMobileQuickActions(_actions, _running, _longPress, _run, _masked, _clock, _privacy);
    const QColor text = kavelinTokens(this).text;
    for (const KavelinMatureMobileQuickAction &entry : std::as_const(_entries)) {
        auto *cell = new QWidget(this);
        cell->setObjectName(QStringLiteral("kavelin_quick_action_menu_entry_") + entry.control->action().code());
        cell->setFixedWidth(kCellWidth);
        auto *column = new QVBoxLayout(cell);
        column->setContentsMargins(2, 0, 2, 0);
        column->setSpacing(3);
        entry.control->setParent(cell);
        column->addWidget(entry.control, 0, Qt::AlignHCenter);
        auto *label = new QLabel(entry.label, cell);
        label->setObjectName(QStringLiteral("kavelin_quick_action_menu_label"));
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        label->setWordWrap(true);
        QFont font = label->font();
        font.setPixelSize(11);
        label->setFont(font);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, text);
        label->setPalette(palette);
        column->addWidget(label);
        _cells.append(cell);
    }
    _columns = 0;
    place();
}

void KavelinMatureQuickActionMenu::place() {
    const int columns = qMax(1, (width() - 8) / kCellWidth);
    if (columns == _columns) return;
    _columns = columns;
    for (QWidget *cell : std::as_const(_cells)) _grid->removeWidget(cell);
    for (int i = 0; i < _cells.size(); ++i) _grid->addWidget(_cells[i], i / columns, i % columns, Qt::AlignTop);
    for (int c = 0; c < _grid->columnCount(); ++c) _grid->setColumnStretch(c, 0);
    _grid->setColumnStretch(columns, 1);
}

void KavelinMatureQuickActionMenu::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    place();
}
