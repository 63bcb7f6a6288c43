/*
 * Builds the dialog that creates or edits a label and shows it as an awaitable popup. `_color`
 * holds the chosen colour: the swatches and the free area bring theirs through `setColor`, which
 * writes it to all three colour controls, while a complete code typed in the hexadecimal field
 * reaches the other two without rewriting the field. The widget itself only emits `saved` or
 * `cancelled`; `showKavelinLabelEditDialog` turns either into closing the popup and hands the
 * result to the coroutine awaiting it.
 */
#include "management/kavelin_label_edit_dialog.h"

#include "app_widgets/transparent_scroll_area.h"
#include "management/kavelin_management_kit.h"
#include "popups/kavelin_popups.h"
#include "assignment_widgets/workspace_labels_manager.h"
#include "theme/kavelin_theme_scope.h"
#include "label_colors/kavelin_color_area.h"
#include "label_colors/kavelin_color_presets.h"
#include "workspace_actions/kavelin_label_catalog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>
#include <memory>

namespace kavelin::management {

using namespace kavelin::theme;
using namespace kavelin::message;
using namespace kavelin::workspace_actions;

namespace label_edit_dialog {

// `themed` lends its theme because the label has no parent yet when its font is chosen.
QLabel *heading(const QString &text, QWidget *themed) {
    auto *label = new QLabel(text);
    label->setFont(kavelinThemeOf(themed).font(KavelinTextRole::titleSmall, QFont::DemiBold));
    setWorkspaceLabelInk(label, WorkspaceLabelInk::onSurface);
    return label;
}

// Each channel takes two digits, padded with a zero, so the text is seven characters long whatever
// the colour: (10, 200, 255) gives 0a, c8 and ff, then "#0AC8FF". Alpha is left out.
QString hexOf(const QColor &color) {
    return QStringLiteral("#%1%2%3")
        .arg(color.red(), 2, 16, QLatin1Char('0'))
        .arg(color.green(), 2, 16, QLatin1Char('0'))
        .arg(color.blue(), 2, 16, QLatin1Char('0'))
        .toUpper();
}

} // namespace label_edit_dialog

KavelinLabelEditDialog::KavelinLabelEditDialog(bool creating, const QString &name, const QString &colorText, QWidget *parent)
    : QWidget(parent), _color(kavelinLabelColor(colorText)) {
    namespace d = label_edit_dialog;
    setObjectName(QStringLiteral("kavelin-label-edit-dialog"));
    const KavelinTheme theme = kavelinThemeOf(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(12);
    auto *titleRow = new QHBoxLayout;
    auto *title = new QLabel(creating ? QStringLiteral("Créer une étiquette") : QStringLiteral("Modifier l’étiquette"));
    title->setObjectName(QStringLiteral("kavelin-label-edit-title"));
    title->setFont(theme.font(KavelinTextRole::titleMedium, QFont::Bold));
    setWorkspaceLabelInk(title, WorkspaceLabelInk::onSurface);
    titleRow->addWidget(title, 1);
    auto *close = new KavelinManagementButton(QStringLiteral("Fermer"), KavelinManagementButton::Kind::icon, ManagementGlyph::close);
    close->setObjectName(QStringLiteral("kavelin-label-edit-close"));
    close->setToolTip(QStringLiteral("Fermer"));
    titleRow->addWidget(close);
    outer->addLayout(titleRow);

    // Everything between the title and the actions scrolls when the window is short.
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto *nameLabel = new QLabel(QStringLiteral("Nom de l’étiquette"));
    setWorkspaceLabelInk(nameLabel, WorkspaceLabelInk::muted);
    layout->addWidget(nameLabel);
    _name = new QLineEdit(name);
    _name->setObjectName(QStringLiteral("kavelin-label-edit-name"));
    _name->setMaxLength(80);
    applyWorkspaceLabelFieldStyle(_name);
    layout->addWidget(_name);
    layout->addWidget(managementLengthNotice(_name, QStringLiteral("Nom")));
    layout->addWidget(d::heading(QStringLiteral("Couleurs proposées"), this));
    _presets = new KavelinColorPresets(_color, [this](QColor color) { setColor(color); });
    // Runs of nine at the least: the presets' own least size is one swatch a run, as tall as all.
    _presets->setMinimumSize(_presets->sizeHint());
    layout->addWidget(_presets);
    layout->addWidget(d::heading(QStringLiteral("Couleur personnalisée"), this));
    _area = new KavelinColorArea(kPickerWidth, [this](QColor color) { setColor(color); });
    layout->addWidget(_area, 0, Qt::AlignLeft);
    _hex = new QLineEdit;
    _hex->setObjectName(QStringLiteral("kavelin-label-edit-hex"));
    // Room for "#" and six digits, the longest code the check below accepts.
    _hex->setMaxLength(7);
    _hex->setFixedWidth(kPickerWidth);
    applyWorkspaceLabelFieldStyle(_hex);
    layout->addWidget(_hex);
    layout->addStretch(1);
    auto *scroll = new QScrollArea;
    scroll->setWidget(body);
    // Lets the body follow the viewport's width; otherwise it would keep its own size and the name
    // field would not stretch.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Read once the body is filled, since the hint comes from its layout. A body 430 high asks for
    // 430 and need not scroll; one 700 high asks for 520 and the rest scrolls.
    scroll->setMinimumHeight(std::min(body->sizeHint().height(), 520));
    widgets::makeScrollAreaTransparent(scroll);
    outer->addWidget(scroll, 1);

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    auto *cancel = new KavelinManagementButton(QStringLiteral("Annuler"), KavelinManagementButton::Kind::text);
    cancel->setObjectName(QStringLiteral("kavelin-label-edit-cancel"));
    _save = new KavelinManagementButton(QStringLiteral("Enregistrer"), KavelinManagementButton::Kind::filled, ManagementGlyph::save);
    _save->setObjectName(QStringLiteral("kavelin-label-edit-save"));
    actions->addWidget(cancel);
    actions->addWidget(_save);
    outer->addLayout(actions);

    connect(close, &QAbstractButton::clicked, this, &KavelinLabelEditDialog::cancelled);
    connect(cancel, &QAbstractButton::clicked, this, &KavelinLabelEditDialog::cancelled);
    connect(_save, &QAbstractButton::clicked, this, &KavelinLabelEditDialog::save);
    connect(_name, &QLineEdit::textChanged, this, [this]() { refresh(); });
    // `textEdited` reports the user's typing only, so the `setText` in `setColor` does not come
    // back here. Going through `setColor` from here would rewrite the field under the user's
    // cursor, turning "1a2b3c" into "#1A2B3C".
    connect(_hex, &QLineEdit::textEdited, this, [this](const QString &text) {
        // The "#" may be missing but all six digits are needed: "1a2b3c" passes, while "#1a2b"
        // does not and leaves the last colour in place.
        static const QRegularExpression six(QStringLiteral("^#?[0-9A-Fa-f]{6}$"));
        if (six.match(text.trimmed()).hasMatch()) {
            _color = kavelinLabelColor(text);
            _presets->setSelected(_color);
            _area->setColor(_color);
        }
    });
    // Comes last because it touches the presets, the area and the hexadecimal field and, through
    // `refresh`, the name and the save button, which must all exist by then. It also gives the
    // save button its first state.
    setColor(_color);
}

// Rebuilding the colour from red, green and blue drops any alpha, so the colour held is exactly
// what the hexadecimal text can express.
void KavelinLabelEditDialog::setColor(const QColor &color) {
    _color = QColor(color.red(), color.green(), color.blue());
    _presets->setSelected(_color);
    _area->setColor(_color);
    _hex->setText(label_edit_dialog::hexOf(_color));
    refresh();
}

// Only the name decides, as `_color` holds a colour at all times. A name made of blanks trims to
// nothing and keeps the button disabled.
void KavelinLabelEditDialog::refresh() { _save->setEnabled(!_name->text().trimmed().isEmpty()); }

// The colour comes from `_color`, not from the field's text: with "#12" half typed, the last
// complete colour is given.
KavelinLabelEditResult KavelinLabelEditDialog::result() const {
    return {label_edit_dialog::hexOf(_color), _name->text().trimmed()};
}

// The name is tested again because this method is public and can be called without the button,
// whose disabled state stops clicks only.
void KavelinLabelEditDialog::save() {
    if (_name->text().trimmed().isEmpty()) return;
    emit saved(result());
}

// The strings are taken by value so that the coroutine keeps its own copies while the dialog is
// open.
Task<std::optional<KavelinLabelEditResult>> showKavelinLabelEditDialog(QWidget *context, QString name, QString colorText,
                                                                       bool creating) {
    QPointer<QWidget> guard(context);
    // Without a context nothing is shown, and the caller gets the same empty answer as for a
    // cancel.
    if (!guard) co_return std::nullopt;
    // Shared by this coroutine and the `saved` handler, so the handler's target stays valid
    // whichever of the two goes first.
    auto result = std::make_shared<std::optional<KavelinLabelEditResult>>();
    KavelinPopupBuilder builder = [name, colorText, creating, result](QWidget *) -> QWidget * {
        auto *content = new KavelinLabelEditDialog(creating, name, colorText);
        auto *surface = new WorkspaceLabelsSurface(content, KavelinLabelEditDialog::kWidth);
        QObject::connect(content, &KavelinLabelEditDialog::saved, surface, [surface, result](const KavelinLabelEditResult &value) {
            *result = value;
            // The result is stored before the popup is closed, because the coroutine reads it once
            // the dialog is over.
            closeKavelinPopup(surface, QVariant(true));
        });
        QObject::connect(content, &KavelinLabelEditDialog::cancelled, surface, [surface]() { closeKavelinPopup(surface, QVariant()); });
        return surface;
    };
    KavelinDialogOptions options;
    options.barrierColor = QColor(0, 0, 0, 64);
    co_await showKavelinDialog(guard.data(), builder, options);
    // Still empty unless `saved` ran. The values passed to `closeKavelinPopup` are not read here.
    co_return std::move(*result);
}

} // namespace kavelin::management
