#pragma once

#include "runtime/async/task.h"
#include "runtime/json/json.h"

#include <QList>
#include <QWidget>
#include <optional>

class QAbstractButton;
class QCheckBox;
class QHBoxLayout;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kavelin::shell {
class KavelinShellButton;
class KavelinShellLabel;
}

namespace kavelin::ombrevo {

class OmbrevoController;
class OmbrevoOwnerTile;

// The owner's editor of the offer message's text variants: a chip per stored variant and one
// for a new one, the key and template fields, the active switch, save and cancel. Unsaved
// edits hold the selection until they are saved or cancelled; rebuilds keep the typed text.
class OmbrevoVariantEditor final : public QWidget {
    Q_OBJECT
public:
    static inline const QString kBlankRefused = QStringLiteral("La clé et le texte sont nécessaires.");
    static inline const QString kDirtyHint = QStringLiteral("Enregistrez ou annulez avant de changer de variante.");

    explicit OmbrevoVariantEditor(OmbrevoController &controller, QWidget *parent = nullptr);

    // Brings the chips and the buttons up to date with the controller.
    void sync();
    void select(const Json &variant);
    Task<void> save();

    OmbrevoOwnerTile *tile() const { return _tile; }
    QLineEdit *keyField() const { return _key; }
    QPlainTextEdit *templateField() const { return _template; }
    QCheckBox *activeSwitch() const { return _active; }
    QList<QPushButton *> chips() const { return _chips; }
    QAbstractButton *saveButton() const;
    QAbstractButton *cancelButton() const;
    bool dirty() const { return _dirty; }
    std::optional<QString> error() const { return _error; }

private:
    void setDirty();
    void showError(const std::optional<QString> &error);

    OmbrevoController &_controller;
    OmbrevoOwnerTile *_tile = nullptr;
    QHBoxLayout *_chipRow = nullptr;
    QList<QPushButton *> _chips; // the variants', then "Nouvelle variante"
    QString _chipSignature;
    shell::KavelinShellLabel *_dirtyHint = nullptr;
    QLineEdit *_key = nullptr;
    QPlainTextEdit *_template = nullptr;
    QCheckBox *_active = nullptr;
    shell::KavelinShellLabel *_errorLine = nullptr;
    shell::KavelinShellButton *_save = nullptr;
    shell::KavelinShellButton *_cancel = nullptr;
    std::optional<Json> _selected;
    bool _dirty = false;
    bool _filling = false;
    std::optional<QString> _error;
};

// The stored variants of the owner settings: the maps of `text_variants`, in order.
QList<Json> ombrevoTextVariants(const Json &ownerSettings);

} // namespace kavelin::ombrevo
