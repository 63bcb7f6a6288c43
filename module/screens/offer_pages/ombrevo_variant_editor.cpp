/*
 * Edits one text variant at a time, picked from a row of chips built from the controller's owner
 * settings. select() loads a variant into the form and remembers it in _selected; typing marks the
 * form dirty, which locks the chips until the edit is saved or cancelled. save() joins the typed
 * values with the members of _selected that the form does not show and hands the result to the
 * controller. sync() renews the chips, buttons and messages but never writes to the form fields,
 * so it can run during typing.
 */
#include "offer_pages/ombrevo_variant_editor.h"

#include "offers/ombrevo_controller.h"
#include "offer_pages/ombrevo_owner_tile.h"
#include "shell_kit/kavelin_shell_widgets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace kavelin::ombrevo {

using namespace kavelin::shell;

namespace ombrevo_variant_editor_detail {

// A member as text: strings as they are, numbers and flags in their JSON form; none when absent.
std::optional<QString> textOf(const Json &variant, std::string_view key) {
    // A member that holds JSON null counts as absent too. A number 3 becomes "3" and a flag
    // becomes "true" or "false".
    const Json &value = json::member(variant, key);
    if (value.is_null()) return std::nullopt;
    if (value.is_string()) return json::string(value);
    return QString::fromUtf8(json::dump(value));
}

QString textOr(const Json &variant, std::string_view key, const QString &fallback) { return textOf(variant, key).value_or(fallback); }

// Sets the minimum height from the field's own font: four lines at a spacing of 16 give 76 pixels.
void fitLines(QPlainTextEdit *field, int lines) {
    const int line = field->fontMetrics().lineSpacing();
    field->setMinimumHeight(line * lines + 12);
}

} // namespace ombrevo_variant_editor_detail

// A missing or non-array list gives no variants, and entries that are not objects are skipped
// because the editor reads members by key. Thus a list of one object, a null and a string yields
// one variant. The order is kept.
QList<Json> ombrevoTextVariants(const Json &ownerSettings) {
    QList<Json> variants;
    const Json &list = json::member(ownerSettings, "text_variants");
    if (!list.is_array()) return variants;
    for (const Json &entry : list)
        if (entry.is_object()) variants.append(entry);
    return variants;
}

OmbrevoVariantEditor::OmbrevoVariantEditor(OmbrevoController &controller, QWidget *parent) : QWidget(parent), _controller(controller) {
    namespace d = ombrevo_variant_editor_detail;
    setObjectName(QStringLiteral("ombrevo-variant-editor"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _tile = new OmbrevoOwnerTile(QStringLiteral("Variantes de texte"), QString(), this);
    outer->addWidget(_tile);
    QVBoxLayout *column = _tile->body();
    auto *keys = new KavelinShellLabel(QStringLiteral("Clés utilisées : offer.default, offer.intro, offer.access, offer.urgency. Le modèle "
                                                      "offer.default doit conserver {{default_text}} ou {{payment_options}}."),
                                       KavelinTextRole::bodySmall, -1, KavelinShellLabel::Tone::muted);
    keys->setWordWrap(true);
    column->addWidget(keys);
    _chipRow = new QHBoxLayout;
    _chipRow->setSpacing(6);
    column->addLayout(_chipRow);
    _dirtyHint = new KavelinShellLabel(kDirtyHint, KavelinTextRole::bodySmall, -1, KavelinShellLabel::Tone::muted);
    _dirtyHint->setObjectName(QStringLiteral("ombrevo-variant-dirty"));
    _dirtyHint->hide();
    column->addWidget(_dirtyHint);
    _key = new QLineEdit;
    _key->setObjectName(QStringLiteral("ombrevo-variant-key"));
    _key->setPlaceholderText(QStringLiteral("Clé de variante"));
    _key->setAccessibleName(QStringLiteral("Clé de variante"));
    column->addWidget(new KavelinShellLabel(QStringLiteral("Clé de variante"), KavelinTextRole::labelMedium));
    column->addWidget(_key);
    _template = new QPlainTextEdit;
    _template->setObjectName(QStringLiteral("ombrevo-variant-template"));
    _template->setAccessibleName(QStringLiteral("Texte du modèle"));
    d::fitLines(_template, 4);
    _template->setMaximumHeight(_template->fontMetrics().lineSpacing() * 10 + 12);
    column->addWidget(new KavelinShellLabel(QStringLiteral("Texte du modèle"), KavelinTextRole::labelMedium));
    column->addWidget(_template);
    _active = new QCheckBox(QStringLiteral("Variante active"));
    _active->setObjectName(QStringLiteral("ombrevo-variant-active"));
    // Done before the toggled signal is connected, so the default state does not mark the form
    // dirty.
    _active->setChecked(true);
    column->addWidget(_active);
    _errorLine = new KavelinShellLabel(QString(), KavelinTextRole::bodySmall, -1, KavelinShellLabel::Tone::error);
    _errorLine->setObjectName(QStringLiteral("ombrevo-variant-error"));
    _errorLine->setWordWrap(true);
    _errorLine->hide();
    column->addWidget(_errorLine);
    auto *buttons = new QHBoxLayout;
    _save = new KavelinShellButton(QStringLiteral("Enregistrer la variante"), KavelinShellButton::Kind::filled);
    _save->setObjectName(QStringLiteral("ombrevo-variant-save"));
    _cancel = new KavelinShellButton(QStringLiteral("Annuler les modifications"), KavelinShellButton::Kind::text);
    _cancel->setObjectName(QStringLiteral("ombrevo-variant-cancel"));
    buttons->addWidget(_save);
    buttons->addWidget(_cancel);
    buttons->addStretch(1);
    column->addLayout(buttons);

    // The key needs no _filling guard, because textEdited is not emitted for setText(). The two
    // signals below also fire when select() fills the form.
    connect(_key, &QLineEdit::textEdited, this, [this] { setDirty(); });
    connect(_template, &QPlainTextEdit::textChanged, this, [this] {
        if (!_filling) setDirty();
    });
    connect(_active, &QCheckBox::toggled, this, [this] {
        if (!_filling) setDirty();
    });
    connect(_save, &QAbstractButton::clicked, this, [this] { save(); });
    // Cancelling loads the last picked variant again, or an empty one if no chip was picked yet.
    connect(_cancel, &QAbstractButton::clicked, this, [this] { select(_selected.value_or(Json::object())); });
    sync();
}

QAbstractButton *OmbrevoVariantEditor::saveButton() const { return _save; }
QAbstractButton *OmbrevoVariantEditor::cancelButton() const { return _cancel; }

// Runs on each edit through setDirty() and on each sync of the owner panels, so the chip row is
// rebuilt only when needed.
void OmbrevoVariantEditor::sync() {
    const QList<Json> variants = ombrevoTextVariants(_controller.ownerSettings);
    QStringList labels;
    for (const Json &variant : variants) labels << ombrevo_variant_editor_detail::textOr(variant, "variant_key", QString());
    // The chips are made again only when the stored variants changed.
    const QString signature = QString::fromUtf8(json::dump(json::member(_controller.ownerSettings, "text_variants")));
    // The empty test forces the first build. After that the row holds at least the chip for a new
    // variant, so only a changed signature leads here.
    if (signature != _chipSignature || _chips.isEmpty()) {
        _chipSignature = signature;
        // A chip's own click can lead here through select(), so the chip must outlive its signal;
        // deleteLater() waits for the event loop. The layout items removed below do not own the
        // buttons.
        for (QPushButton *chip : std::as_const(_chips)) chip->deleteLater();
        _chips.clear();
        while (_chipRow->count() > 0) delete _chipRow->takeAt(0);
        // Runs one step past the stored variants: with two of them, i = 0 and 1 are theirs and i =
        // 2 is the chip for a new one.
        for (int i = 0; i <= int(variants.size()); ++i) {
            const bool fresh = i == int(variants.size());
            auto *chip = new QPushButton(fresh ? QStringLiteral("Nouvelle variante") : labels[i]);
            chip->setObjectName(fresh ? QStringLiteral("ombrevo-variant-new") : QStringLiteral("ombrevo-variant-chip"));
            // The click handler captures this by value, so the chip keeps its variant after the
            // local list is gone.
            const Json variant = fresh ? Json::object() : variants[i];
            connect(chip, &QPushButton::clicked, this, [this, variant] { select(variant); });
            _chipRow->addWidget(chip);
            _chips.append(chip);
        }
        _chipRow->addStretch(1);
    }
    // Picking another chip would overwrite unsaved text, so the chips stay off until the form is
    // clean again.
    for (QPushButton *chip : std::as_const(_chips)) chip->setEnabled(!_dirty);
    _dirtyHint->setVisible(_dirty);
    _save->setEnabled(!_controller.previewLoading && _controller.operationCount == 0);
    showError(_error);
}

// Replaces the form's content without asking; the dirty flag and the old error go with it. An
// empty object gives the blank form of a new variant.
void OmbrevoVariantEditor::select(const Json &variant) {
    namespace d = ombrevo_variant_editor_detail;
    _selected = variant;
    // setPlainText() and setChecked() emit change signals. The guard keeps them from running
    // setDirty() on a half-filled form.
    _filling = true;
    _key->setText(d::textOr(variant, "variant_key", QString()));
    _template->setPlainText(d::textOr(variant, "template_text", QString()));
    // Only a literal false unchecks the box. A variant without the member, such as a new one,
    // starts as active.
    _active->setChecked(json::member(variant, "is_active") != Json(false));
    _filling = false;
    _dirty = false;
    _error.reset();
    sync();
}

void OmbrevoVariantEditor::setDirty() {
    _dirty = true;
    sync();
}

void OmbrevoVariantEditor::showError(const std::optional<QString> &error) {
    _errorLine->setText(error.value_or(QString()));
    _errorLine->setVisible(error.has_value());
}

Task<void> OmbrevoVariantEditor::save() {
    namespace d = ombrevo_variant_editor_detail;
    const QString key = _key->text().trimmed();
    const QString templateText = _template->toPlainText().trimmed();
    // Tested after trimming, so a key or template of spaces alone is refused as blank.
    if (key.isEmpty() || templateText.isEmpty()) {
        _error = kBlankRefused;
        sync();
        co_return;
    }
    // These members have no field in the form. They are copied from the picked variant, as the
    // record sent would otherwise lack them.
    const Json base = _selected.value_or(Json::object());
    OmbrevoRepository::TextVariant variant;
    variant.variantKey = key;
    variant.templateText = templateText;
    variant.detailMode = d::textOf(base, "detail_mode");
    variant.personaCode = d::textOf(base, "persona_code");
    variant.styleMode = d::textOf(base, "style_mode");
    variant.genderMode = d::textOf(base, "gender_mode");
    // The count may be stored as a number or as a string: 3 and "3" both give 3. Text that is not
    // a whole number leaves trancheCount unset.
    if (const std::optional<QString> count = d::textOf(base, "tranche_count")) {
        bool ok = false;
        const qint64 parsed = count->trimmed().toLongLong(&ok);
        if (ok) variant.trancheCount = parsed;
    }
    // Taken over only when it is a real boolean, so a string "true" is not read as a flag.
    if (const Json &advance = json::member(base, "has_advance"); advance.is_boolean()) variant.hasAdvance = advance.get<bool>();
    // These defaults apply when the picked variant lacks the member, as a new variant does.
    variant.locale = d::textOr(base, "locale", QStringLiteral("fr-CM"));
    variant.audience = d::textOr(base, "audience", QStringLiteral("customer"));
    variant.channel = d::textOr(base, "channel", QStringLiteral("whatsapp"));
    if (const Json &metadata = json::member(base, "metadata"); metadata.is_object()) variant.metadata = metadata;
    variant.isActive = _active->isChecked();
    // The editor or the controller may be gone once the save returns, so both are tested before
    // use.
    QPointer<OmbrevoVariantEditor> self = this;
    QPointer<OmbrevoController> controller = &_controller;
    co_await controller->saveTextVariant(std::move(variant));
    // On an error the form stays dirty: the text is kept for another try and the chips remain
    // locked.
    if (!self || !controller || controller->previewError) co_return;
    _dirty = false;
    _error.reset();
    sync();
}

} // namespace kavelin::ombrevo
