/*
 * Builds the sheet's action bar once, then updates the same widgets from the controller and the
 * stored configuration. setConfig replaces the configuration and calls refresh, which recomputes
 * labels, callbacks, enabled states and visibility; nothing here listens to the controller, so its
 * changes show at the next refresh. The offer buttons call the configuration's callbacks, while
 * save and refresh act on the controller directly. On the settlement tab the settlement row takes
 * the place of the three offer buttons.
 */
#include "offer_widgets/ombrevo_composer_actions.h"

#include "offers/ombrevo_controller.h"
#include "offers/ombrevo_values.h"
#include "offer_widgets/ombrevo_adaptive_action.h"
#include "offer_widgets/ombrevo_settlement_actions.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

namespace kavelin::ombrevo {

OmbrevoComposerActions::OmbrevoComposerActions(OmbrevoController *controller, QWidget *parent)
    : QWidget(parent), _controller(controller) {
    setObjectName(QStringLiteral("ombrevo-actions"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 6, 0, 0);
    auto *rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Plain);
    column->addWidget(rule);
    auto *row = new QHBoxLayout;
    _copy = new OmbrevoAdaptiveAction({}, this);
    _copy->setObjectName(QStringLiteral("ombrevo-action-copy"));
    _insert = new OmbrevoAdaptiveAction({}, this);
    _insert->setObjectName(QStringLiteral("ombrevo-action-insert"));
    _send = new OmbrevoAdaptiveAction({}, this);
    _send->setObjectName(QStringLiteral("ombrevo-action-send"));
    _settlement = new OmbrevoSettlementActions(controller, this);
    row->addWidget(_settlement);
    row->addWidget(_copy);
    row->addWidget(_insert);
    row->addWidget(_send);
    row->addStretch(1);
    _save = new QToolButton(this);
    _save->setObjectName(QStringLiteral("ombrevo-auto-save"));
    _refresh = new QToolButton(this);
    _refresh->setObjectName(QStringLiteral("ombrevo-refresh"));
    _refresh->setText(QStringLiteral("⟳"));
    _refresh->setToolTip(QStringLiteral("Actualiser l’aperçu"));
    _refresh->setAccessibleName(_refresh->toolTip());
    // The handlers hold a weak pointer, which reads null once the controller is destroyed. The
    // disposed flag is tested separately, for a controller that still exists but has been shut
    // down.
    const QPointer<OmbrevoController> guard = controller;
    connect(_save, &QToolButton::clicked, this, [guard]() {
        if (guard && !guard->disposed && !guard->autoSaving) guard->flushAutomaticPreferences();
    });
    connect(_refresh, &QToolButton::clicked, this, [guard]() {
        if (guard && !guard->disposed) guard->refreshPreview();
    });
    row->addWidget(_save);
    row->addWidget(_refresh);
    // The same two utilities in one menu on a narrow screen; each entry checks its condition again
    // when chosen, the menu having stayed open meanwhile.
    _more = new QToolButton(this);
    _more->setObjectName(QStringLiteral("ombrevo-utilities"));
    _more->setPopupMode(QToolButton::InstantPopup);
    _utilities = new QMenu(_more);
    _utilities->setMinimumWidth(220);
    _utilities->setStyleSheet(QStringLiteral("QMenu::item { min-height: 48px; padding: 0 16px; }"));
    _saveEntry = _utilities->addAction(QStringLiteral("☁✓  Sauvegarde automatique"));
    _saveEntry->setData(QStringLiteral("preferences"));
    _refreshEntry = _utilities->addAction(QStringLiteral("⟳  Actualiser l’aperçu"));
    _refreshEntry->setData(QStringLiteral("refresh"));
    connect(_saveEntry, &QAction::triggered, this, [guard]() {
        if (guard && !guard->disposed && !guard->autoSaving) guard->flushAutomaticPreferences();
    });
    connect(_refreshEntry, &QAction::triggered, this, [this, guard]() {
        if (guard && !guard->disposed && canRefresh()) guard->refreshPreview();
    });
    _more->setMenu(_utilities);
    row->addWidget(_more);
    column->addLayout(row);
    _hint = new QLabel(kNoBridgeHint, this);
    _hint->setWordWrap(true);
    column->addWidget(_hint);
    // The configuration is still the default one here: without callbacks the offer buttons start
    // disabled, and the hint shows because canInsert is false.
    refresh();
}

void OmbrevoComposerActions::setConfig(Config config) {
    _config = std::move(config);
    refresh();
}

// One condition for the refresh button, its menu entry and the entry's handler, so that they
// agree. A preview already loading, an operation under way, a message being sent or a destroyed
// controller rules a refresh out.
bool OmbrevoComposerActions::canRefresh() const {
    return _controller && !_controller->previewLoading && _controller->operationCount == 0 && !_config.sending;
}

// Can be called again at any time, since it sets state on existing widgets and creates none. Once
// the controller is gone it returns early and the bar keeps its last state.
void OmbrevoComposerActions::refresh() {
    if (!_controller) return;
    const OmbrevoController &c = *_controller;
    const bool ready = c.canUsePreview() && !_config.sending;
    // An empty callback is how a button gets disabled, as OmbrevoAdaptiveAction enables itself
    // only when it has one. While sending, ready is false, so copy, insert and send all receive an
    // empty function even if the configuration supplies theirs.
    const auto when = [](bool enabled, const std::function<void()> &action) { return enabled ? action : std::function<void()>(); };
    _copy->setConfig({QStringLiteral("📋"), QStringLiteral("Copier l’offre"), {}, when(ready, _config.onCopy), OmbrevoActionStyle::outlined, {}});
    _insert->setConfig({QStringLiteral("✚"), QStringLiteral("Insérer dans le message"), {},
                        when(ready && _config.canInsert, _config.onInsert), OmbrevoActionStyle::outlined, {}});
    _send->setConfig({_config.sending ? QStringLiteral("⌛") : QStringLiteral("➤"), QStringLiteral("Envoyer"), {},
                      when(ready && _config.allowSend && bool(_config.onSend), _config.onSend), OmbrevoActionStyle::filled, {}});
    const bool settlement = _config.settlementTab;
    _copy->setVisible(!settlement);
    _insert->setVisible(!settlement);
    _send->setVisible(!settlement);
    _settlement->setVisible(settlement);
    // The row is configured only while its tab is shown; when hidden it keeps its previous
    // configuration.
    if (settlement) {
        const Json &preview = c.preview.settlementPreview;
        OmbrevoSettlementActions::Config row;
        row.copyText = ombrevoAsString(json::member(preview, "copy_text"));
        row.allowed = OmbrevoSettlementActions::allowedFor(preview, c.settings().settlementQuickActionsEnabled);
        row.onInsertText = _config.onInsertText;
        row.insertGuard = _config.insertGuard;
        // Without permission to send, the row's send callback stays empty.
        if (_config.allowSend) row.onSendText = _config.onSendText;
        row.feedback = _config.feedback;
        row.clipboard = _config.clipboard;
        _settlement->setConfig(std::move(row));
    }
    // A failed status wins over a running save in the icon, whereas the tooltip names the running
    // save first, then the status, then the offer to retry.
    const bool failed = saveFailed(c.autoSaveStatus);
    _save->setText(failed ? QStringLiteral("☁✕") : (c.autoSaving ? QStringLiteral("☁↑") : QStringLiteral("☁✓")));
    _save->setToolTip(c.autoSaving ? QStringLiteral("Enregistrement automatique en cours")
                                   : c.autoSaveStatus.value_or(QStringLiteral("Réessayer la sauvegarde automatique")));
    _save->setAccessibleName(_save->toolTip());
    _save->setProperty("ombrevoFailed", failed);
    QPalette palette = _save->palette();
    // Both cases set the colour: the palette is copied from the button itself, so a red left by an
    // earlier failure would otherwise remain after a successful save.
    palette.setColor(QPalette::ButtonText, failed ? QColor(0xd3, 0x2f, 0x2f) : this->palette().color(QPalette::ButtonText));
    _save->setPalette(palette);
    _save->setEnabled(!c.autoSaving);
    _refresh->setEnabled(canRefresh());
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    // A configured width takes precedence over the real screen, and with neither the 0 counts as
    // wide. A width of 599 shows the single menu, 600 the two separate buttons.
    const bool narrow = OmbrevoAdaptiveAction::compactFor(_config.screenWidth > 0 ? _config.screenWidth
                                                                                 : (screen ? screen->size().width() : 0));
    _save->setVisible(!narrow);
    _refresh->setVisible(!narrow);
    _more->setVisible(narrow);
    _more->setText(failed ? QStringLiteral("☁✕") : QStringLiteral("⋯"));
    _more->setToolTip(c.autoSaveStatus.value_or(QStringLiteral("Autres actions")));
    _more->setAccessibleName(_more->toolTip());
    _more->setProperty("ombrevoFailed", failed);
    _more->setPalette(palette);
    _saveEntry->setEnabled(!c.autoSaving);
    _refreshEntry->setEnabled(canRefresh());
    // Depends on canInsert alone: the hint stays hidden when inserting is possible but sending is
    // not.
    _hint->setVisible(!_config.canInsert);
}

} // namespace kavelin::ombrevo
