#pragma once

#include "offers/ombrevo_records.h"
#include "runtime/async/task.h"

#include <QWidget>
#include <optional>

class QAbstractButton;
class QLineEdit;
class QPlainTextEdit;

namespace kavelin::shell {
class KavelinShellButton;
class KavelinShellLabel;
}

namespace kavelin::ombrevo {

class OmbrevoController;
class OmbrevoOwnerTile;
class OmbrevoVariantEditor;

// The owner's settings beside the live composer: the price ladder of the composer's target
// kind, the text variants and the internal relance settings as free JSON. An edited field keeps
// its text through rebuilds until it is saved or reloaded.
class OmbrevoOwnerPanels final : public QWidget {
    Q_OBJECT
public:
    static inline const QString kTargetChanged = QStringLiteral("La cible a changé. Rechargez son échelle avant d’enregistrer.");
    static inline const QString kPriceRefused = QStringLiteral("Chaque prix doit être un montant FCFA strictement positif.");
    static inline const QString kJsonRefused = QStringLiteral("La configuration doit être un objet JSON valide.");

    explicit OmbrevoOwnerPanels(OmbrevoController &controller, QWidget *parent = nullptr);

    // Fills the fields that were not edited and brings the buttons up to date.
    void sync();
    void reloadLadder();
    Task<void> saveLadder();
    Task<void> saveRelance();

    QLineEdit *ladderField() const { return _ladder; }
    QPlainTextEdit *settingsField() const { return _settings; }
    QAbstractButton *saveLadderButton() const;
    QAbstractButton *reloadLadderButton() const;
    QAbstractButton *saveSettingsButton() const;
    OmbrevoOwnerTile *ladderTile() const { return _ladderTile; }
    OmbrevoOwnerTile *settingsTile() const { return _settingsTile; }
    OmbrevoVariantEditor *variantEditor() const { return _variants; }
    std::optional<QString> panelError() const { return _error; }
    bool ladderDirty() const { return _ladderDirty; }
    bool settingsDirty() const { return _settingsDirty; }

private:
    OmbrevoController &_controller;
    shell::KavelinShellLabel *_errorLine = nullptr;
    OmbrevoOwnerTile *_ladderTile = nullptr;
    shell::KavelinShellLabel *_ladderLabel = nullptr;
    QLineEdit *_ladder = nullptr;
    shell::KavelinShellButton *_saveLadder = nullptr;
    shell::KavelinShellButton *_reloadLadder = nullptr;
    OmbrevoVariantEditor *_variants = nullptr;
    OmbrevoOwnerTile *_settingsTile = nullptr;
    QPlainTextEdit *_settings = nullptr;
    shell::KavelinShellButton *_saveSettings = nullptr;
    bool _ladderDirty = false;
    bool _settingsDirty = false;
    bool _filling = false;
    OmbrevoTargetKind _ladderTargetKind = OmbrevoTargetKind::formation;
    std::optional<QString> _error;
};

// The prices of a ladder typed as "75 000; 2×50 000", in the typed order; none when a piece is
// unreadable, not finite or not above 0 (an empty text is one unreadable piece).
std::optional<QList<double>> ombrevoLadderPrices(const QString &text);

} // namespace kavelin::ombrevo
