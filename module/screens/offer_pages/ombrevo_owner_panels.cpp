/*
 * Builds the owner's ladder, variant and relance sections and keeps them in step with one
 * controller. The save and reload methods change a dirty flag or _error and then call sync(),
 * which refills the fields without unsaved edits and updates the buttons and the error line. A
 * save checks the typed text here, hands the value to the controller and clears its flag only if
 * the controller then holds no previewError, so a failed save leaves the text in place. The ladder
 * and the relance settings share one error line; the variant editor shows its own.
 */
#include "offer_pages/ombrevo_owner_panels.h"

#include "offers/ombrevo_arithmetic.h"
#include "offers/ombrevo_controller.h"
#include "offer_widgets/ombrevo_target_picker.h"
#include "offer_pages/ombrevo_owner_tile.h"
#include "offer_pages/ombrevo_variant_editor.h"
#include "shell_kit/kavelin_shell_widgets.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStringList>
#include <QVBoxLayout>
#include <cmath>

namespace kavelin::ombrevo {

using namespace kavelin::shell;

namespace ombrevo_owner_panels_detail {

// Whole prices are written without decimals, others with two: 75000 and 12.5 give "75000; 12.50".
// The semicolon is the separator that ombrevoLadderPrices() splits on, and the space after it is
// trimmed there.
QString ladderText(const QList<double> &prices) {
    QStringList parts;
    for (double price : prices) parts << QString::number(price, 'f', price == std::floor(price) ? 0 : 2);
    return parts.join(QStringLiteral("; "));
}

QString relanceText(const Json &settings) { return QString::fromStdString(settings.dump(2)); }

} // namespace ombrevo_owner_panels_detail

// One bad piece refuses the whole ladder, so a shortened list never reaches the controller.
// split() keeps empty pieces, so a trailing semicolon as in "75000;" adds an empty one and refuses
// the text too.
std::optional<QList<double>> ombrevoLadderPrices(const QString &text) {
    QList<double> prices;
    for (const QString &piece : text.split(QLatin1Char(';'))) {
        const std::optional<OmbrevoArithmeticValue> read = parseOmbrevoArithmetic(piece.trimmed());
        // The finite test is needed beside the sign test: NaN <= 0 is false, and infinity is above
        // 0.
        if (!read || !std::isfinite(read->value) || read->value <= 0) return std::nullopt;
        prices.append(read->value);
    }
    return prices;
}

OmbrevoOwnerPanels::OmbrevoOwnerPanels(OmbrevoController &controller, QWidget *parent) : QWidget(parent), _controller(controller) {
    setObjectName(QStringLiteral("ombrevo-owner-panels"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(4);
    _errorLine = new KavelinShellLabel(QString(), KavelinTextRole::bodyMedium, -1, KavelinShellLabel::Tone::error);
    _errorLine->setObjectName(QStringLiteral("ombrevo-panel-error"));
    _errorLine->setWordWrap(true);
    _errorLine->hide();
    column->addWidget(_errorLine);

    _ladderTile = new OmbrevoOwnerTile(QStringLiteral("Échelle de prix"),
                                       QStringLiteral("Réglage propriétaire ; les boutons du compositeur restent des simulations."), this);
    column->addWidget(_ladderTile);
    _ladderLabel = new KavelinShellLabel(QString(), KavelinTextRole::labelMedium);
    _ladderTile->body()->addWidget(_ladderLabel);
    _ladder = new QLineEdit;
    _ladder->setObjectName(QStringLiteral("ombrevo-ladder"));
    _ladderTile->body()->addWidget(_ladder);
    auto *ladderButtons = new QHBoxLayout;
    _saveLadder = new KavelinShellButton(QStringLiteral("Enregistrer l’échelle"), KavelinShellButton::Kind::filled);
    _saveLadder->setObjectName(QStringLiteral("ombrevo-ladder-save"));
    _reloadLadder = new KavelinShellButton(QStringLiteral("Recharger l’échelle de la cible"), KavelinShellButton::Kind::text);
    _reloadLadder->setObjectName(QStringLiteral("ombrevo-ladder-reload"));
    ladderButtons->addWidget(_saveLadder);
    ladderButtons->addWidget(_reloadLadder);
    ladderButtons->addStretch(1);
    _ladderTile->body()->addLayout(ladderButtons);

    _variants = new OmbrevoVariantEditor(controller, this);
    column->addWidget(_variants);

    _settingsTile = new OmbrevoOwnerTile(QStringLiteral("Réglages internes de relance"), QString(), this);
    column->addWidget(_settingsTile);
    _settingsTile->body()->addWidget(new KavelinShellLabel(QStringLiteral("Configuration JSON"), KavelinTextRole::labelMedium));
    _settings = new QPlainTextEdit;
    _settings->setObjectName(QStringLiteral("ombrevo-relance-settings"));
    _settings->setAccessibleName(QStringLiteral("Configuration JSON"));
    // The height follows the field's own font: with a line spacing of 16 it may range from 76 to
    // 204 pixels.
    const int line = _settings->fontMetrics().lineSpacing();
    _settings->setMinimumHeight(line * 4 + 12);
    _settings->setMaximumHeight(line * 12 + 12);
    _settingsTile->body()->addWidget(_settings);
    auto *settingsButtons = new QHBoxLayout;
    _saveSettings = new KavelinShellButton(QStringLiteral("Enregistrer les réglages"), KavelinShellButton::Kind::filled);
    _saveSettings->setObjectName(QStringLiteral("ombrevo-relance-save"));
    settingsButtons->addWidget(_saveSettings);
    settingsButtons->addStretch(1);
    _settingsTile->body()->addLayout(settingsButtons);

    // textEdited reports typing but not setText(), so sync() can fill the ladder without marking
    // it dirty. QPlainTextEdit has no such signal: textChanged also fires for setPlainText(),
    // hence the _filling guard below.
    connect(_ladder, &QLineEdit::textEdited, this, [this] { _ladderDirty = true; });
    connect(_settings, &QPlainTextEdit::textChanged, this, [this] {
        if (!_filling) _settingsDirty = true;
    });
    connect(_saveLadder, &QAbstractButton::clicked, this, [this] { saveLadder(); });
    connect(_reloadLadder, &QAbstractButton::clicked, this, [this] { reloadLadder(); });
    connect(_saveSettings, &QAbstractButton::clicked, this, [this] { saveRelance(); });
    // Must stay last: sync() writes to the widgets built above.
    sync();
}

QAbstractButton *OmbrevoOwnerPanels::saveLadderButton() const { return _saveLadder; }
QAbstractButton *OmbrevoOwnerPanels::reloadLadderButton() const { return _reloadLadder; }
QAbstractButton *OmbrevoOwnerPanels::saveSettingsButton() const { return _saveSettings; }

// Safe to repeat while the owner types, since a dirty field is skipped. The label, buttons and
// error line are renewed in either case.
void OmbrevoOwnerPanels::sync() {
    namespace d = ombrevo_owner_panels_detail;
    _filling = true;
    if (!_ladderDirty) {
        _ladder->setText(d::ladderText(_controller.activeLadderPrices()));
        // Remembers which target kind the shown prices belong to. It is set only together with the
        // text, so a dirty ladder keeps the kind it was loaded for, and saveLadder() can notice
        // that the target has moved on.
        _ladderTargetKind = _controller.targetKind;
    }
    if (!_settingsDirty) {
        const QString text = d::relanceText(_controller.relanceSettings);
        // Setting the same text again would still move the cursor to the start and drop the undo
        // history, so equal text is left alone.
        if (_settings->toPlainText() != text) _settings->setPlainText(text);
    }
    _filling = false;
    const QString label = QStringLiteral("Prix FCFA de ") + ombrevoTargetKindCaption(_controller.targetKind) +
                          QStringLiteral(", séparés par points-virgules");
    _ladderLabel->setText(label);
    _ladder->setAccessibleName(label);
    // Both saves are off while a preview loads or the controller counts a running operation. The
    // reload button stays on, as it only refills the field.
    const bool idle = !_controller.previewLoading && _controller.operationCount == 0;
    _saveLadder->setEnabled(idle);
    _saveSettings->setEnabled(idle);
    _errorLine->setText(_error.value_or(QString()));
    _errorLine->setVisible(_error.has_value());
    _variants->sync();
}

// Clearing the flag first is what lets sync() replace the typed text with the controller's prices
// for the present target kind. This also records that kind, which ends a kTargetChanged refusal.
void OmbrevoOwnerPanels::reloadLadder() {
    _ladderDirty = false;
    _error.reset();
    sync();
}

Task<void> OmbrevoOwnerPanels::saveLadder() {
    // If a ladder is edited for formation and the composer then switches to another kind, the text
    // still holds formation prices. Saving is refused here so that they are not stored under the
    // new kind.
    if (_ladderTargetKind != _controller.targetKind) {
        _error = kTargetChanged;
        sync();
        co_return;
    }
    const std::optional<QList<double>> prices = ombrevoLadderPrices(_ladder->text());
    if (!prices) {
        _error = kPriceRefused;
        sync();
        co_return;
    }
    // The panels or the controller may be destroyed while the save is awaited. Both are therefore
    // held by QPointer and tested before a member is touched again.
    QPointer<OmbrevoOwnerPanels> self = this;
    QPointer<OmbrevoController> controller = &_controller;
    co_await controller->saveLadder(*prices);
    if (!self || !controller || controller->previewError) co_return;
    // The flag must fall before sync(), which then shows the prices as the controller now holds
    // them.
    _ladderDirty = false;
    _error.reset();
    sync();
}

Task<void> OmbrevoOwnerPanels::saveRelance() {
    const std::optional<Json> decoded = json::parse(_settings->toPlainText().toUtf8());
    // Valid JSON is not enough: "[1]" or "12" can be parsed but is refused, because the settings
    // must be an object.
    if (!decoded || !decoded->is_object()) {
        _error = kJsonRefused;
        sync();
        co_return;
    }
    QPointer<OmbrevoOwnerPanels> self = this;
    QPointer<OmbrevoController> controller = &_controller;
    co_await controller->saveRelanceSettings(*decoded);
    if (!self || !controller || controller->previewError) co_return;
    _settingsDirty = false;
    _error.reset();
    sync();
}

} // namespace kavelin::ombrevo
