/*
 * Builds the dialogs for a label's name and colour, for a custom colour and for confirming a
 * deletion, and shows them as popups that a coroutine awaits. The two content widgets never close
 * themselves: they emit saved or cancelled, and showIn() turns that into a stored result and a
 * closed popup. In the editor the swatches are redrawn from _color; in the custom colour dialog
 * the hex field leads, and its text change moves the area, the presets and the discs. Texts and
 * buttons take their final look from the WorkspaceLabelsSurface around them.
 */
#include "assignment_widgets/workspace_label_editor.h"

#include "popups/kavelin_popups.h"
#include "theme/kavelin_theme_scope.h"
#include "label_colors/kavelin_color_area.h"
#include "label_colors/kavelin_color_presets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace kavelin::message {

using namespace kavelin::theme;

namespace label_editor_detail {

// The ink is stored on the label as well as painted, so the colour chosen here, before the label
// has a parent, is worked out again once the label sits in a surface.
QLabel *textLabel(const QString &value, const QFont &font, WorkspaceLabelInk ink) {
    auto *label = new QLabel(value);
    label->setFont(font);
    setWorkspaceLabelInk(label, ink);
    return label;
}

// The close button comes back through `close` because the caller has to connect it; the row itself
// gives it no action. The title takes the stretch, which pushes the button to the right edge.
QHBoxLayout *header(QWidget *icon, const QString &title, WorkspaceLabelIconButton **close, const KavelinTheme &theme) {
    auto *row = new QHBoxLayout;
    row->addWidget(icon);
    row->addWidget(textLabel(title, theme.font(KavelinTextRole::titleMedium, QFont::Bold), WorkspaceLabelInk::onSurface), 1);
    *close = new WorkspaceLabelIconButton(WorkspaceLabelIconButton::Glyph::close, QStringLiteral("Fermer"),
                                          QStringLiteral("workspace-label-dialog-close"));
    row->addWidget(*close);
    return row;
}

// A filled disc in the current colour, beside the dialogs' titles and the hex field.
class ColourDisc final : public QLabel {
public:
    explicit ColourDisc(int size) { setFixedSize(size, size); }
    void setColour(const QColor &colour) {
        _colour = colour;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(_colour);
        // The inset of 3 px on each side leaves room for smooth edges: a disc of size 24 paints a
        // circle 18 px wide.
        p.drawEllipse(QRectF(rect()).adjusted(3, 3, -3, -3));
    }

private:
    QColor _colour;
};

QPushButton *button(const QString &text, const QString &id, bool filled, const KavelinTheme &theme) {
    auto *b = new QPushButton(text);
    b->setObjectName(id);
    b->setCursor(Qt::PointingHandCursor);
    Q_UNUSED(theme);
    // Only a mark: applyWorkspaceLabelInks() reads it later and writes the style sheet, with the
    // primary colour for a filled button and a faint fill with a border for the others.
    b->setProperty("workspaceLabelFilled", filled);
    return b;
}

} // namespace label_editor_detail

// ---- the editor

const QStringList &WorkspaceLabelEditor::palette() {
    // The codes must stay in capitals, because swatchOrder() and rebuildSwatches() compare them as
    // plain strings with an upper-cased colour.
    static const QStringList colours{QStringLiteral("#4F46E5"), QStringLiteral("#0088CC"), QStringLiteral("#00A86B"),
                                     QStringLiteral("#FF7900"), QStringLiteral("#E33B59"), QStringLiteral("#9B24D4"),
                                     QStringLiteral("#64748B"), QStringLiteral("#D6AE00")};
    return colours;
}

// For "#0088cc" the list starts with "#0088CC" and goes on with the seven other palette colours,
// eight in all; a colour outside the palette gives nine.
QStringList WorkspaceLabelEditor::swatchOrder(const QString &current) {
    QStringList order{current.toUpper()};
    for (const QString &colour : palette())
        if (!order.contains(colour)) order.append(colour);
    return order;
}

// The colour is read from _entry, not from the moved-from parameter, so _entry has to stay
// declared before _color in the class. Without an entry the editor creates a label and starts from
// the default colour.
WorkspaceLabelEditor::WorkspaceLabelEditor(std::optional<WorkspaceLabelEntry> entry, QWidget *parent)
    : QWidget(parent), _entry(std::move(entry)), _color(_entry ? _entry->color : QString::fromLatin1(WorkspaceLabelEntry::kDefaultColor)) {
    namespace d = label_editor_detail;
    setObjectName(QStringLiteral("workspace-label-editor"));
    // The default opener, which setCustomColorOpener() can replace; chooseCustomColor() goes
    // through it and never calls the dialog directly.
    _openCustom = [](QWidget *context, QString colour) { return showWorkspaceLabelCustomColor(context, std::move(colour)); };
    const KavelinTheme theme = kavelinThemeOf(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto *disc = new d::ColourDisc(24);
    // Kept as a plain QLabel pointer, but rebuildSwatches() casts it back to ColourDisc, so
    // nothing else may be stored here.
    _icon = disc;
    WorkspaceLabelIconButton *close = nullptr;
    layout->addLayout(d::header(disc, _entry ? QStringLiteral("Modifier l’étiquette") : QStringLiteral("Nouvelle étiquette"), &close, theme));
    layout->addWidget(d::textLabel(QStringLiteral("Nom de l’étiquette"), theme.font(KavelinTextRole::labelLarge), WorkspaceLabelInk::muted));
    _name = new QLineEdit(_entry ? _entry->name : QString());
    _name->setObjectName(QStringLiteral("workspace-label-name"));
    _name->setMaxLength(WorkspaceLabelsRepository::kMaxNameLength);
    applyWorkspaceLabelFieldStyle(_name);
    layout->addWidget(_name);
    auto *counter = d::textLabel(QString(), theme.font(KavelinTextRole::bodySmall), WorkspaceLabelInk::muted);
    counter->setAlignment(Qt::AlignRight);
    // Counts the text as typed, in UTF-16 units and before save() trims it: " ab " shows 4/80
    // although "ab" is what gets saved. The 80 is literal text, separate from the limit given to
    // the field.
    const auto count = [this, counter]() { counter->setText(QStringLiteral("%1/80").arg(_name->text().size())); };
    // Called once by hand, since the name given to the constructor of the field was set before
    // textChanged was connected.
    count();
    connect(_name, &QLineEdit::textChanged, counter, count);
    _error = d::textLabel(QString(), theme.font(KavelinTextRole::bodySmall), WorkspaceLabelInk::error);
    _error->setObjectName(QStringLiteral("workspace-label-name-error"));
    _error->hide();
    layout->addWidget(_error);
    layout->addWidget(counter);
    layout->addWidget(d::textLabel(QStringLiteral("Couleur"), theme.font(KavelinTextRole::titleSmall, QFont::DemiBold), WorkspaceLabelInk::onSurface));
    _swatchRow = new QWidget;
    auto *swatches = new QHBoxLayout(_swatchRow);
    swatches->setContentsMargins(0, 0, 0, 0);
    swatches->setSpacing(8);
    layout->addWidget(_swatchRow);
    auto *custom = d::button(QStringLiteral("Couleur personnalisée"), QStringLiteral("workspace-label-custom-color"), false, theme);
    auto *customRow = new QHBoxLayout;
    customRow->addWidget(custom);
    customRow->addStretch(1);
    layout->addLayout(customRow);
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    auto *cancel = d::button(QStringLiteral("Annuler"), QStringLiteral("workspace-label-cancel"), false, theme);
    auto *save = d::button(QStringLiteral("✓ Enregistrer"), QStringLiteral("workspace-label-save"), true, theme);
    actions->addWidget(cancel);
    actions->addWidget(save);
    layout->addLayout(actions);

    connect(close, &QAbstractButton::clicked, this, &WorkspaceLabelEditor::cancelled);
    connect(cancel, &QAbstractButton::clicked, this, &WorkspaceLabelEditor::cancelled);
    connect(save, &QAbstractButton::clicked, this, &WorkspaceLabelEditor::save);
    connect(_name, &QLineEdit::returnPressed, this, &WorkspaceLabelEditor::save);
    // Nothing waits for the choice here; chooseCustomColor() writes the colour into the editor
    // itself when the dialog answers.
    connect(custom, &QAbstractButton::clicked, this, [this]() {
        auto choosing = chooseCustomColor();
        Q_UNUSED(choosing);
    });
    // Needs the disc and the swatch row, so it comes after both are created.
    rebuildSwatches();
    _name->setFocus();
}

// The text is kept as given, without a check: an unreadable code is drawn in the fallback colour
// of workspaceLabelColor(), while save() still hands back the held text.
void WorkspaceLabelEditor::setColor(const QString &color) {
    _color = color;
    rebuildSwatches();
}

QStringList WorkspaceLabelEditor::swatches() const {
    QStringList order;
    for (const auto *swatch : _swatches) order.append(swatch->preset());
    return order;
}

// isHidden() looks at the label's own flag, so the message is also reported while the editor or
// its window is not on screen; isVisible() would be false then.
QString WorkspaceLabelEditor::error() const { return _error->isHidden() ? QString() : _error->text(); }

void WorkspaceLabelEditor::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Later shows leave the focus where the user put it.
    if (_focusedOnce) return;
    _focusedOnce = true;
    // After the dialog's own focus move, which goes to its first control.
    QMetaObject::invokeMethod(_name, qOverload<>(&QWidget::setFocus), Qt::QueuedConnection);
}

// Redraws the disc and builds the whole swatch row again from _color, so the current colour moves
// to the front and the one check mark follows it.
void WorkspaceLabelEditor::rebuildSwatches() {
    static_cast<label_editor_detail::ColourDisc *>(_icon)->setColour(workspaceLabelColor(_color));
    // A click on a swatch leads here through setColor(), while that swatch is still sending its
    // signal; deleting it at once would destroy the sender and the handler being run.
    for (auto *swatch : _swatches) swatch->deleteLater();
    _swatches.clear();
    // Taking the items out frees the layout entries, the trailing stretch included, but not the
    // widgets, which were handed to deleteLater() above.
    auto *row = static_cast<QHBoxLayout *>(_swatchRow->layout());
    while (QLayoutItem *item = row->takeAt(0)) delete item;
    const QString current = _color.toUpper();
    for (const QString &colour : swatchOrder(_color)) {
        auto *swatch = new workspace_actions::KavelinColorSwatch(colour);
        // Exactly one swatch is checked, because swatchOrder() puts the upper-cased current colour
        // first and lists it once.
        swatch->setChecked(colour == current);
        connect(swatch, &QAbstractButton::clicked, this, [this, colour]() { setColor(colour); });
        row->addWidget(swatch);
        _swatches.append(swatch);
    }
    row->addStretch(1);
}

// A name of blanks only shows the error and emits nothing, so the popup stays open. The error
// remains while the user types and goes away at the next save with a name.
void WorkspaceLabelEditor::save() {
    const QString name = _name->text().trimmed();
    if (name.isEmpty()) {
        _error->setText(QStringLiteral("Saisissez un nom."));
        _error->show();
        return;
    }
    _error->hide();
    emit saved(WorkspaceLabelEdit{_color, name});
}

Task<void> WorkspaceLabelEditor::chooseCustomColor() {
    // The editor can be destroyed while the colour dialog is awaited, so after the wait it is
    // reached through this pointer alone.
    QPointer<WorkspaceLabelEditor> self(this);
    // A copy in the coroutine's own frame keeps the callable alive during the wait, even if the
    // member is replaced or the editor goes away.
    CustomColorOpener opener = _openCustom;
    const std::optional<QString> chosen = co_await opener(this, _color);
    // No colour means the dialog was left without saving, and the current colour stays.
    if (self && chosen) self->setColor(*chosen);
}

// ---- the custom colour

std::optional<QString> WorkspaceLabelCustomColor::normalize(const QString &text) {
    // " #1a7f64 " becomes "1a7f64" and then "#1A7F64". "#fff" has too few digits and "##1A7F64"
    // keeps one "#", so both give nothing.
    QString value = text.trimmed();
    if (value.startsWith(QLatin1Char('#'))) value.remove(0, 1);
    static const QRegularExpression six(QStringLiteral("^[0-9A-Fa-f]{6}$"));
    if (!six.match(value).hasMatch()) return std::nullopt;
    return QStringLiteral("#") + value.toUpper();
}

// Each channel is padded to two digits, otherwise red 0, green 136, blue 204 would give "#088CC"
// in place of "#0088CC". Alpha is dropped.
QString WorkspaceLabelCustomColor::format(const QColor &color) {
    return QStringLiteral("#%1%2%3")
        .arg(color.red(), 2, 16, QLatin1Char('0'))
        .arg(color.green(), 2, 16, QLatin1Char('0'))
        .arg(color.blue(), 2, 16, QLatin1Char('0'))
        .toUpper();
}

// The start text goes through workspaceLabelColor(), so an unreadable one opens the dialog on the
// fallback colour and the hex field still begins with a valid code.
WorkspaceLabelCustomColor::WorkspaceLabelCustomColor(const QString &start, QWidget *parent)
    : QWidget(parent), _color(workspaceLabelColor(start)) {
    namespace d = label_editor_detail;
    setObjectName(QStringLiteral("workspace-label-custom-color-dialog"));
    const KavelinTheme theme = kavelinThemeOf(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto *disc = new d::ColourDisc(24);
    disc->setColour(_color);
    WorkspaceLabelIconButton *close = nullptr;
    layout->addLayout(d::header(disc, QStringLiteral("Couleur personnalisée"), &close, theme));
    // Keeps the area inside a narrow window: 320 px gives 232, while 1280, also used when there is
    // no parent, gives the full 280.
    const int windowWidth = parent && parent->window() ? parent->window()->width() : 1280;
    // The new text sets off the field's textChanged handler, which updates the discs and the
    // presets. The callback uses _hex, created further down, so it must not run before that.
    auto *area = new workspace_actions::KavelinColorArea(std::min(280, windowWidth - 88), [this](QColor colour) {
        setAreaColor(colour);
        _hex->setText(format(colour));
        _hex->setCursorPosition(7);
    });
    area->setColor(_color);
    _area = area;
    layout->addWidget(area, 0, Qt::AlignHCenter);
    layout->addWidget(d::textLabel(QStringLiteral("Code hexadécimal"), theme.font(KavelinTextRole::labelLarge), WorkspaceLabelInk::muted));
    auto *hexRow = new QHBoxLayout;
    auto *hexDisc = new d::ColourDisc(22);
    hexDisc->setColour(_color);
    hexRow->addWidget(hexDisc);
    _hex = new QLineEdit(format(_color));
    _hex->setObjectName(QStringLiteral("label-custom-hex"));
    _hex->setPlaceholderText(QStringLiteral("#1A7F64"));
    // Seven characters hold "#" and six digits; the digits alone are accepted too, and the "#" is
    // added by normalize().
    _hex->setMaxLength(7);
    _hex->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    applyWorkspaceLabelFieldStyle(_hex);
    hexRow->addWidget(_hex, 1);
    layout->addLayout(hexRow);
    _error = d::textLabel(QString(), theme.font(KavelinTextRole::bodySmall), WorkspaceLabelInk::error);
    _error->hide();
    layout->addWidget(_error);
    // The proposed colours: a tap writes the colour's code, which moves the area and the discs.
    layout->addWidget(d::textLabel(QStringLiteral("Couleurs proposées"), theme.font(KavelinTextRole::labelLarge), WorkspaceLabelInk::muted));
    _presets = new workspace_actions::KavelinColorPresets(_color, [this](QColor colour) {
        _hex->setText(format(colour));
        _hex->setCursorPosition(7);
    });
    layout->addWidget(_presets);
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    auto *cancel = d::button(QStringLiteral("Annuler"), QStringLiteral("label-custom-cancel"), false, theme);
    auto *use = d::button(QStringLiteral("✓ Utiliser"), QStringLiteral("label-custom-use"), true, theme);
    actions->addWidget(cancel);
    actions->addWidget(use);
    layout->addLayout(actions);
    connect(close, &QAbstractButton::clicked, this, &WorkspaceLabelCustomColor::cancelled);
    connect(cancel, &QAbstractButton::clicked, this, &WorkspaceLabelCustomColor::cancelled);
    connect(use, &QAbstractButton::clicked, this, &WorkspaceLabelCustomColor::save);
    connect(_hex, &QLineEdit::returnPressed, this, &WorkspaceLabelCustomColor::save);
    // The one place where the area, the presets and both discs are brought in line, whether the
    // text was typed, picked in the area or tapped as a preset. An unfinished code such as
    // "#1A7F6" leaves _color at the last complete one, and the discs go on showing it.
    connect(_hex, &QLineEdit::textChanged, this, [this, area, disc, hexDisc](const QString &text) {
        if (const auto colour = normalize(text)) {
            _color = workspaceLabelColor(*colour);
            area->setColor(_color);
        }
        _presets->setSelected(_color);
        disc->setColour(_color);
        hexDisc->setColour(_color);
    });
}

// Changes the held colour and nothing on screen; the area's callback writes the hex text right
// after it.
void WorkspaceLabelCustomColor::setAreaColor(const QColor &color) { _color = color; }

QString WorkspaceLabelCustomColor::error() const { return _error->isHidden() ? QString() : _error->text(); }

void WorkspaceLabelCustomColor::save() {
    // Reads the field and not _color, so an unfinished code is refused even though _color still
    // holds the last complete one.
    const std::optional<QString> colour = normalize(_hex->text());
    if (!colour) {
        _error->setText(QStringLiteral("Saisissez six caractères de 0 à 9 ou de A à F."));
        _error->show();
        return;
    }
    _error->hide();
    emit saved(*colour);
}

// ---- opening them

namespace label_editor_detail {

// Content must have the signals saved, with a value that fits Result, and cancelled; `make`
// creates it without a parent and the surface takes it over. Closing in any way other than saving
// leaves the result empty.
template<typename Content, typename Result, typename Make>
Task<std::optional<Result>> showIn(QPointer<QWidget> context, int width, Make make) {
    if (!context) co_return std::nullopt;
    // Shared between this coroutine and the handlers inside the popup, so it stays valid whichever
    // of them ends first.
    auto result = std::make_shared<std::optional<Result>>();
    KavelinPopupBuilder builder = [make, result, width](QWidget *) -> QWidget * {
        Content *content = make();
        auto *surface = new WorkspaceLabelsSurface(content, width);
        QObject::connect(content, &Content::saved, surface, [surface, result](const Result &value) {
            *result = value;
            // The value is stored before the popup closes, because closing lets the waiting
            // coroutine go on and read it.
            closeKavelinPopup(surface, QVariant(true));
        });
        QObject::connect(content, &Content::cancelled, surface, [surface]() { closeKavelinPopup(surface, QVariant()); });
        return surface;
    };
    KavelinDialogOptions options;
    options.barrierColor = QColor(0, 0, 0, 64);
    // The value passed to closeKavelinPopup() is not read here; the answer travels through
    // `result`.
    co_await showKavelinDialog(context.data(), builder, options);
    co_return std::move(*result);
}

} // namespace label_editor_detail

// The raw context turns into a QPointer in this call, so a widget that is gone by the time
// showIn() looks gives no result and no popup. The entry is captured by value since the builder
// may run after this function has returned.
Task<std::optional<WorkspaceLabelEdit>> showWorkspaceLabelEditor(QWidget *context, std::optional<WorkspaceLabelEntry> entry) {
    return label_editor_detail::showIn<WorkspaceLabelEditor, WorkspaceLabelEdit>(
        context, WorkspaceLabelEditor::kWidth, [entry]() { return new WorkspaceLabelEditor(entry); });
}

Task<std::optional<QString>> showWorkspaceLabelCustomColor(QWidget *context, QString color) {
    return label_editor_detail::showIn<WorkspaceLabelCustomColor, QString>(
        context, WorkspaceLabelCustomColor::kWidth, [color]() { return new WorkspaceLabelCustomColor(color); });
}

namespace label_editor_detail {

// The answer starts as false and only "Supprimer" changes it, so leaving the dialog in any other
// way, or having no context, counts as a refusal.
Task<bool> confirm(QPointer<QWidget> context, QString name) {
    if (!context) co_return false;
    auto answer = std::make_shared<bool>(false);
    KavelinPopupBuilder builder = [name, answer](QWidget *) -> QWidget * {
        auto *content = new QWidget;
        content->setObjectName(QStringLiteral("workspace-label-delete-confirm"));
        const KavelinTheme theme = kavelinThemeOf(content);
        auto *layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        layout->addWidget(textLabel(QStringLiteral("Supprimer cette étiquette ?"), theme.font(KavelinTextRole::titleMedium, QFont::Bold),
                                    WorkspaceLabelInk::onSurface));
        QLabel *body = textLabel(QStringLiteral("« %1 » sera retirée du catalogue et des conversations. Les messages seront conservés.").arg(name),
                                 theme.font(KavelinTextRole::bodyMedium), WorkspaceLabelInk::onSurface);
        body->setWordWrap(true);
        layout->addWidget(body);
        auto *actions = new QHBoxLayout;
        actions->addStretch(1);
        auto *cancel = button(QStringLiteral("Annuler"), QStringLiteral("workspace-label-delete-cancel"), false, theme);
        auto *remove = button(QStringLiteral("Supprimer"), QStringLiteral("workspace-label-delete-confirm-button"), true, theme);
        actions->addWidget(cancel);
        actions->addWidget(remove);
        layout->addLayout(actions);
        auto *surface = new WorkspaceLabelsSurface(content, 400);
        QObject::connect(cancel, &QAbstractButton::clicked, surface, [surface]() { closeKavelinPopup(surface, QVariant(false)); });
        // As in showIn(), the answer is written before the popup closes and the coroutine reads
        // it.
        QObject::connect(remove, &QAbstractButton::clicked, surface, [surface, answer]() {
            *answer = true;
            closeKavelinPopup(surface, QVariant(true));
        });
        return surface;
    };
    KavelinDialogOptions options;
    options.barrierColor = QColor(0, 0, 0, 64);
    co_await showKavelinDialog(context.data(), builder, options);
    co_return std::move(*answer);
}

} // namespace label_editor_detail

Task<bool> confirmWorkspaceLabelDelete(QWidget *context, QString name) {
    return label_editor_detail::confirm(context, std::move(name));
}

} // namespace kavelin::message
