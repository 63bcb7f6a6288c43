/*
 * Draws the form that creates, edits or copies a label, and the search bar with its result count.
 * Both report by signals (save, cancel, custom colour, search text) and take their state from
 * outside, through `setState` and `setCount`. In the form the text of the colour field is the one
 * source of the colour: a preset writes its code there, and a change of that text updates the
 * swatch and the selected preset. `setState` sets what is enabled, visible and written on the save
 * button together, then makes the row of controls lay itself out again.
 */
#include "management/kavelin_labels_form.h"

#include "management/kavelin_labels_filter.h"
#include "management/kavelin_management_kit.h"
#include "assignment_widgets/workspace_labels_manager.h"
#include "theme/kavelin_theme_scope.h"
#include "label_colors/kavelin_color_presets.h"
#include "workspace_actions/kavelin_label_catalog.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace kavelin::management {

using namespace kavelin::theme;
using namespace kavelin::message;
using namespace kavelin::workspace_actions;

namespace labels_form {

// The colour code's swatch: the colour the code names now.
class CodeSwatch final : public QWidget {
public:
    explicit CodeSwatch(const QLineEdit *field) : _field(field) { setFixedSize(18, 18); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(kavelinThemeOf(this).muted(), 1));
        p.setBrush(kavelinLabelColor(_field->text()));
        // The inset leaves room for the outline: in the 18 by 18 widget the ellipse is 16 by 16,
        // and its one-pixel pen, half outside that edge, is not cut off.
        p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }

private:
    // Read at each paint and not owned. The swatch keeps no colour of its own, so it has to be
    // repainted when the text changes, which `colorTyped` does.
    const QLineEdit *_field;
};

// Puts a caption above the field, with `leading` before it on the same line. `width` is the whole
// box's, so a leading widget takes its share from the field: 190 with the 18-wide swatch and the
// spacing of 8 leaves 164. The field becomes a child of the returned box, and `setState` counts on
// that to find the row.
QWidget *fieldWithLabel(const QString &label, QWidget *field, int width, QWidget *leading = nullptr) {
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *caption = new QLabel(label);
    setWorkspaceLabelInk(caption, WorkspaceLabelInk::muted);
    column->addWidget(caption);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    if (leading) row->addWidget(leading);
    row->addWidget(field, 1);
    column->addLayout(row);
    box->setFixedWidth(width);
    return box;
}

} // namespace labels_form

KavelinLabelsForm::KavelinLabelsForm(QWidget *parent) : QWidget(parent) {
    namespace d = labels_form;
    setObjectName(QStringLiteral("kavelin-labels-form"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(12);
    _readOnly = new QLabel(QStringLiteral("Lecture seule : seuls les agents actifs, owners et admins peuvent gérer les étiquettes."));
    _readOnly->setObjectName(QStringLiteral("kavelin-labels-readonly"));
    _readOnly->setWordWrap(true);
    setWorkspaceLabelInk(_readOnly, WorkspaceLabelInk::muted);
    layout->addWidget(_readOnly);
    _name = new QLineEdit;
    _name->setObjectName(QStringLiteral("kavelin-label-name-field"));
    _name->setMaxLength(80);
    applyWorkspaceLabelFieldStyle(_name);
    _color = new QLineEdit(QString::fromLatin1(kDefaultColor));
    _color->setObjectName(QStringLiteral("kavelin-label-color-field"));
    applyWorkspaceLabelFieldStyle(_color);
    _swatch = new d::CodeSwatch(_color);
    _custom = new KavelinManagementButton(QStringLiteral("Couleur personnalisée"), KavelinManagementButton::Kind::outlined,
                                          ManagementGlyph::palette);
    _custom->setObjectName(QStringLiteral("kavelin-label-custom-color-button"));
    _save = new KavelinManagementButton(QStringLiteral("Créer"), KavelinManagementButton::Kind::filled, ManagementGlyph::add);
    _save->setObjectName(QStringLiteral("kavelin-label-save-button"));
    _cancel = new KavelinManagementButton(QStringLiteral("Annuler"), KavelinManagementButton::Kind::text);
    _cancel->setObjectName(QStringLiteral("kavelin-label-cancel-button"));
    auto *row = new KavelinManagementWrap(10, 900, 200);
    row->add(d::fieldWithLabel(QStringLiteral("Nom de l’étiquette"), _name, 300));
    row->add(d::fieldWithLabel(QStringLiteral("Couleur #RRGGBB"), _color, 190, _swatch));
    // Each button gets a holder with 20 pixels free above it, which brings it down towards the
    // fields, past their captions. `setState` reaches the holder as the button's parent, to hide
    // or resize it, so a button must stay a direct child of its holder.
    for (QWidget *button : {static_cast<QWidget *>(_custom), static_cast<QWidget *>(_save), static_cast<QWidget *>(_cancel)}) {
        auto *holder = new QWidget;
        auto *column = new QVBoxLayout(holder);
        column->setContentsMargins(0, 20, 0, 0);
        column->addWidget(button);
        holder->setFixedSize(button->sizeHint() + QSize(0, 20));
        row->add(holder);
    }
    layout->addWidget(row);
    _nameLimit = managementLengthNotice(_name, QStringLiteral("Nom"));
    layout->addWidget(_nameLimit);
    // A picked preset only writes its code, such as "#FF8005" for (255, 128, 5); the swatch and
    // the selection then follow through `textChanged`, as they do for typing.
    _presets = new KavelinColorPresets(kavelinLabelColor(_color->text()), [this](QColor color) {
        _color->setText(QStringLiteral("#%1%2%3")
                            .arg(color.red(), 2, 16, QLatin1Char('0'))
                            .arg(color.green(), 2, 16, QLatin1Char('0'))
                            .arg(color.blue(), 2, 16, QLatin1Char('0'))
                            .toUpper());
    });
    layout->addWidget(_presets);
    // `textChanged` rather than `textEdited`, because the codes written by the presets must get
    // through too.
    connect(_color, &QLineEdit::textChanged, this, &KavelinLabelsForm::colorTyped);
    connect(_save, &QAbstractButton::clicked, this, &KavelinLabelsForm::saveRequested);
    connect(_cancel, &QAbstractButton::clicked, this, &KavelinLabelsForm::cancelRequested);
    connect(_custom, &QAbstractButton::clicked, this, &KavelinLabelsForm::customColorRequested);
    // Enter in the name field asks for the same as the save button. The form does not check the
    // name, so the request also goes out when it is empty.
    connect(_name, &QLineEdit::returnPressed, this, &KavelinLabelsForm::saveRequested);
    // The form starts read-only, in creation mode, until its owner says otherwise. This call comes
    // last since it uses the buttons' holders, the row and the presets.
    setState(false, false, false, false);
}

void KavelinLabelsForm::colorTyped() {
    _swatch->update();
    _presets->setSelected(kavelinLabelColor(_color->text()));
}

// Can be called again with any combination, as each call sets every property afresh. `customizing`
// wins over `editing` for the save button: with both true it reads "Créer une copie".
void KavelinLabelsForm::setState(bool canLabel, bool editing, bool customizing, bool saving) {
    const bool enabled = canLabel && !saving;
    _readOnly->setVisible(!canLabel);
    _name->setEnabled(enabled);
    _color->setEnabled(enabled);
    _custom->setEnabled(enabled);
    _save->setEnabled(enabled);
    // Depends on `saving` alone, so an edit that is open can still be left when the right to label
    // is missing.
    _cancel->setEnabled(!saving);
    // Hides the holder, not just the button, so that the free band above goes with it.
    _cancel->parentWidget()->setVisible(editing);
    _presets->setVisible(enabled);
    if (customizing) {
        _save->setText(QStringLiteral("Créer une copie"));
        _save->setGlyph(ManagementGlyph::copy);
    } else if (editing) {
        _save->setText(QStringLiteral("Enregistrer"));
        _save->setGlyph(ManagementGlyph::save);
    } else {
        _save->setText(QStringLiteral("Créer"));
        _save->setGlyph(ManagementGlyph::add);
    }
    _save->setBusy(saving);
    // The holder's size is fixed, so it must be taken again after the text and glyph change; the
    // width that fits "Créer" is too small for "Créer une copie".
    _save->parentWidget()->setFixedSize(_save->sizeHint() + QSize(0, 20));
    // From the name field up to its captioned box, then to the row that holds the boxes.
    if (auto *row = _name->parentWidget()->parentWidget()) {
        row->updateGeometry();
        // Qt sends no resize event when the size stays the same, so one with equal old and new
        // sizes is sent by hand to make the row handle its changed children. `sendEvent` returns
        // only once it is handled, so the event can live on the stack.
        QResizeEvent resize(row->size(), row->size());
        QCoreApplication::sendEvent(row, &resize);
    }
    colorTyped();
}

void KavelinLabelsForm::paintEvent(QPaintEvent *) {
    paintManagementPanel(this, 18);
}

// ---- the search bar

KavelinLabelsSearchBar::KavelinLabelsSearchBar(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin-labels-search-bar"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    _field = new QLineEdit;
    _field->setObjectName(QStringLiteral("kavelin-label-search-field"));
    _field->setPlaceholderText(QStringLiteral("Rechercher par nom ou catégorie"));
    applyWorkspaceLabelFieldStyle(_field);
    _clear = new KavelinManagementButton(QStringLiteral("Effacer la recherche"), KavelinManagementButton::Kind::icon,
                                         ManagementGlyph::close);
    _clear->setObjectName(QStringLiteral("kavelin-label-search-clear"));
    _clear->setToolTip(QStringLiteral("Effacer la recherche"));
    // The field starts empty, and no `textChanged` has run yet to hide the button.
    _clear->hide();
    _count = new QLabel;
    _count->setObjectName(QStringLiteral("kavelin-label-search-count"));
    setWorkspaceLabelInk(_count, WorkspaceLabelInk::muted);
    row->addWidget(_field, 1);
    row->addWidget(_clear);
    row->addWidget(_count);
    // The text goes out as typed, blanks included, so a lone blank already shows the clear button.
    connect(_field, &QLineEdit::textChanged, this, [this](const QString &text) {
        _clear->setVisible(!text.isEmpty());
        emit changed(text);
    });
    // Clearing goes through the field, so the handler above hides the button and emits `changed`
    // with an empty text.
    connect(_clear, &QAbstractButton::clicked, _field, &QLineEdit::clear);
}

// The bar does no counting itself, and the label stays blank until the first call.
void KavelinLabelsSearchBar::setCount(int count) { _count->setText(kavelinLabelsResultCount(count)); }

} // namespace kavelin::management
