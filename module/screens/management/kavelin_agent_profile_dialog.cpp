/*
 * Lets the user edit one agent's badge name, badge colour and three access switches, and hands the
 * edited values back as a draft. The coroutine at the end opens the popup, waits for it to close
 * and returns the draft, or nothing when no save took place. Inside the dialog, the switches write
 * to three flags and then get rebuilt from them, while each change of the colour text runs one
 * refresh that decides the error line, the save button and the swatches. The loaded agent itself
 * stays as it came; the draft is put together from the flags and the two text fields when it is
 * asked for.
 */
#include "management/kavelin_agent_profile_dialog.h"

#include "app_widgets/transparent_scroll_area.h"
#include "management/kavelin_agent_card.h"
#include "management/kavelin_management_kit.h"
#include "popups/kavelin_popups.h"
#include "assignment_widgets/workspace_labels_manager.h"
#include "privacy/kavelin_tutorial_text.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/snapshot_blur.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>
#include <memory>

namespace kavelin::management {

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::workspace_actions;

namespace agent_profile_dialog {

// The whole window behind the dialog, blurred by 2 in both directions, with the dialog's
// surface in its middle; a press beside the surface closes it without an answer.
class BlurredBackdrop final : public QWidget {
public:
    // The layout makes the backdrop the parent of the surface, so both are destroyed together. The
    // margins keep 16 pixels free around the surface.
    explicit BlurredBackdrop(QWidget *surface) : _surface(surface) {
        setObjectName(QStringLiteral("agent-profile-backdrop"));
        auto *row = new QVBoxLayout(this);
        row->setContentsMargins(16, 16, 16, 16);
        row->addWidget(surface, 0, Qt::AlignCenter);
    }

protected:
    void showEvent(QShowEvent *event) override {
        QWidget::showEvent(event);
        takeSnapshot();
    }
    // A resize that comes before the first show is skipped, because showEvent takes the picture
    // anyway. Once the backdrop is visible, each new size needs a new picture, or the old one
    // would be stretched over the new area.
    void resizeEvent(QResizeEvent *event) override {
        QWidget::resizeEvent(event);
        if (isVisible()) takeSnapshot();
    }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        if (!_blurred.isNull()) p.drawImage(rect(), _blurred);
        // The barrier lies under this content: it is drawn again over the blurred picture.
        p.fillRect(rect(), QColor(0, 0, 0, 191));
    }
    // A press that the surface's own children don't handle travels up to this widget too, so the
    // position has to be checked against the surface. The empty QVariant closes the popup without
    // touching the stored result, which therefore stays empty.
    void mousePressEvent(QMouseEvent *event) override {
        if (!_surface->geometry().contains(event->position().toPoint())) closeKavelinPopup(this, QVariant());
    }

private:
    // When no picture of the window can be had, the image stays null and paintEvent draws just the
    // dark layer.
    void takeSnapshot() {
        const QImage below = ui::snapshot_blur::snapshotBelow(this);
        _blurred = below.isNull() ? QImage() : ui::snapshot_blur::blur(below, 2);
        update();
    }
    QWidget *_surface;
    QImage _blurred;
};

// A round patch that asks its function for the colour at each paint, so a change of colour needs
// no more than an update() of the widget. The glyph is inset by 10 on each side: a disc of 44
// leaves it 24, while one of 22 would leave just 2 and is therefore made without it.
class Disc final : public QWidget {
public:
    Disc(int size, std::function<QColor()> color, bool agentGlyph) : _color(std::move(color)), _glyph(agentGlyph) { setFixedSize(size, size); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(_color());
        p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        if (_glyph) paintManagementGlyph(p, ManagementGlyph::agent, QRectF(rect()).adjusted(10, 10, -10, -10), Qt::white);
    }

private:
    std::function<QColor()> _color;
    bool _glyph;
};

// One palette colour; drawn as selected when the code names it.
class Swatch final : public QAbstractButton {
public:
    explicit Swatch(QString color) : _colorText(std::move(color)) {
        setFixedSize(30, 30);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
    }
    const QString &colorText() const { return _colorText; }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor color(_colorText);
        p.setPen(QPen(kavelinThemeOf(this).muted(), 1));
        p.setBrush(color);
        // The 30 pixel square leaves a filled disc of 24. The ring of a checked swatch is drawn on
        // a circle of 28, outside the disc, so it doesn't cover the colour.
        p.drawEllipse(QRectF(rect()).adjusted(3, 3, -3, -3));
        if (isChecked()) {
            p.setPen(QPen(kavelinThemeOf(this).scheme.primary, 2.4));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
    }

private:
    QString _colorText;
};

// The label has no parent yet when its font is chosen, so the theme comes from `themed`. The
// layout that receives the label gives it its parent later.
QLabel *text(const QString &value, KavelinTextRole role, int weight, WorkspaceLabelInk ink, QWidget *themed) {
    auto *label = new QLabel(value);
    label->setWordWrap(true);
    label->setFont(kavelinThemeOf(themed).font(role, weight));
    setWorkspaceLabelInk(label, ink);
    return label;
}

} // namespace agent_profile_dialog

// ---- access controls

KavelinAgentAccessControls::KavelinAgentAccessControls(Values values, std::function<void(bool)> onActive,
                                                       std::function<void(bool)> onShift, std::function<void(bool)> onTovardine,
                                                       QWidget *parent)
    : QWidget(parent) {
    const QColor accent = kavelinThemeOf(this).scheme.primary;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // A switch that must not be changed by hand gets an empty function in place of its callback.
    // For the owner the switch is shown on whatever the stored value is, and it has no callback.
    _active = new KavelinAgentStatusToggle(
        QStringLiteral("Accès Kavelin actif"),
        QStringLiteral("Actif : autorise cet agent à utiliser Kavelin dans ce workspace. Le propriétaire conserve son accès."),
        values.owner || values.active, accent, !values.owner ? onActive : std::function<void(bool)>());
    _active->setObjectName(QStringLiteral("agent_kavelin_access_toggle"));
    // Shift can be changed for the owner or for an active agent. An inactive member first has to
    // be switched active, which rebuilds these controls with the callback in place.
    _shift = new KavelinAgentStatusToggle(
        QStringLiteral("En service"),
        QStringLiteral("En service (On shift) : indique que cet agent est actuellement disponible pour le support. Ce statut ne "
                       "remplace pas son accès actif à Kavelin."),
        values.onShift, accent, values.owner || values.active ? onShift : std::function<void(bool)>());
    _shift->setObjectName(QStringLiteral("agent_shift_toggle"));
    // Three conditions must hold together for this callback: not the owner, active, and not
    // managed elsewhere. An active member with a profile thus sees the stored value but gets no
    // callback here.
    _tovardine = new KavelinAgentStatusToggle(
        QStringLiteral("Accès Tovardine"), QStringLiteral("Autorisation Tovardine, soumise aux droits et au service Zephyrandel."),
        values.owner || values.tovardineAccess, accent,
        !values.owner && values.active && !values.managedElsewhere ? onTovardine : std::function<void(bool)>());
    _tovardine->setObjectName(QStringLiteral("agent_tovardine_access_toggle"));
    for (KavelinAgentStatusToggle *toggle : {_active, _shift, _tovardine}) {
        toggle->setOnSurface(true);
        toggle->setMinimumWidth(260);
        column->addWidget(toggle);
    }
    QString line;
    // The order matters: an owner who also has a profile gets the line about the employees' area,
    // not the owner's line.
    if (values.managedElsewhere) line = QStringLiteral("L’accès Tovardine se gère dans la rubrique Employés.");
    else if (values.owner) line = QStringLiteral("Le propriétaire conserve les accès Kavelin et Tovardine.");
    else line = QStringLiteral("Tovardine reste autorisé uniquement pendant un shift Zephyrandel valide. Hors service, l’accès est refusé.");
    _line = agent_profile_dialog::text(line, KavelinTextRole::bodySmall, -1, WorkspaceLabelInk::muted, this);
    _line->setObjectName(QStringLiteral("agent-access-explanation"));
    column->addWidget(_line);
}

QString KavelinAgentAccessControls::explanation() const { return _line->text(); }

// ---- the dialog

const QStringList &KavelinAgentProfileDialog::palette() {
    // The codes are in upper case because refresh() compares them as text with the upper-cased
    // field; a lower-case entry here would never be marked as selected. The order is also the
    // order in the grid.
    static const QStringList colors{
        QStringLiteral("#000000"), QStringLiteral("#FFFFFF"), QStringLiteral("#00D9F5"), QStringLiteral("#22D3EE"),
        QStringLiteral("#0EA5E9"), QStringLiteral("#3B82F6"), QStringLiteral("#6366F1"), QStringLiteral("#8B5CF6"),
        QStringLiteral("#A855F7"), QStringLiteral("#D946EF"), QStringLiteral("#EC4899"), QStringLiteral("#F43F5E"),
        QStringLiteral("#F97316"), QStringLiteral("#FBBF24"), QStringLiteral("#84CC16"), QStringLiteral("#22C55E"),
        QStringLiteral("#14B8A6")};
    return colors;
}

bool KavelinAgentProfileDialog::isHex(const QString &text) {
    // Blanks around the code are accepted here, so callers that go on to use the text must trim it
    // themselves, as validColor, parseColor and draft do.
    static const QRegularExpression pattern(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
    return pattern.match(text.trimmed()).hasMatch();
}

QString KavelinAgentProfileDialog::validColor(const QString &text) {
    return isHex(text) ? text.trimmed().toUpper() : QString::fromLatin1(kDefaultColor);
}

// Gives a usable colour while the user is still typing: "#2E9" is not six digits, so the default
// is returned until the code is complete.
QColor KavelinAgentProfileDialog::parseColor(const QString &text) {
    return QColor(isHex(text) ? text.trimmed() : QString::fromLatin1(kDefaultColor));
}

// The owner flag wins over the role code, and an unknown code falls through to the plain member
// label.
QString KavelinAgentProfileDialog::roleLabel(const KavelinSupportAgent &agent) {
    if (agent.isOwner) return QStringLiteral("Propriétaire du workspace");
    if (agent.roleCode == QLatin1String("app_owner")) return QStringLiteral("Support Kavelin");
    if (agent.roleCode == QLatin1String("co_owner")) return QStringLiteral("Copropriétaire");
    return QStringLiteral("Membre du workspace");
}

// The flags are initialised from _agent, not from the parameter, which has already been moved
// from. That relies on _agent being declared before them in the class. For the owner, active and
// Tovardine access start as true whatever was loaded.
KavelinAgentProfileDialog::KavelinAgentProfileDialog(KavelinSupportAgent agent, QWidget *parent)
    : QWidget(parent), _agent(std::move(agent)), _active(_agent.isOwner || _agent.isActive), _shift(_agent.isOnShift),
      _tovardineAccess(_agent.isOwner || _agent.tovardineAccessEnabled) {
    namespace d = agent_profile_dialog;
    setObjectName(QStringLiteral("kavelin-agent-profile-dialog"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(12);
    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    // The function is called at paint time and reads the colour field, which is created further
    // down. Until then _colorText() gives an empty text and the disc would take the default
    // colour.
    _avatar = new d::Disc(44, [this]() { return avatarColor(); }, true);
    header->addWidget(_avatar);
    auto *names = new QVBoxLayout;
    auto *name = new privacy::KavelinTutorialText(_agent.displayName);
    name->setFont(kavelinThemeOf(this).font(KavelinTextRole::titleMedium, QFont::Bold));
    names->addWidget(name);
    names->addWidget(d::text(roleLabel(_agent), KavelinTextRole::bodySmall, -1, WorkspaceLabelInk::muted, this));
    header->addLayout(names, 1);
    auto *close = new KavelinManagementButton(QStringLiteral("Fermer"), KavelinManagementButton::Kind::icon, ManagementGlyph::close);
    close->setToolTip(QStringLiteral("Fermer"));
    close->setObjectName(QStringLiteral("agent_profile_close"));
    header->addWidget(close, 0, Qt::AlignTop);
    outer->addLayout(header);

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(d::text(QStringLiteral("Nom public partagé"), KavelinTextRole::labelLarge, -1, WorkspaceLabelInk::muted, this));
    // An agent without a badge text starts with the display name in the field, so saving without
    // an edit puts that name in the draft.
    _badge = new QLineEdit(_agent.badgeText.trimmed().isEmpty() ? _agent.displayName : _agent.badgeText);
    _badge->setObjectName(QStringLiteral("agent_badge_field"));
    _badge->setMaxLength(120);
    applyWorkspaceLabelFieldStyle(_badge);
    // Without a revision of the public name the field can be read but not edited. The colour and
    // the switches don't depend on it.
    const bool linked = !_agent.publicNameRevision.isEmpty();
    _badge->setReadOnly(!linked);
    column->addWidget(_badge);
    _hint = d::text(linked ? QStringLiteral("Même nom dans Kavelin, Dorvik et Galbern.")
                           : QStringLiteral("Identité partagée non reliée. Couleur et accès restent modifiables."),
                    KavelinTextRole::bodySmall, -1, WorkspaceLabelInk::muted, this);
    column->addWidget(_hint);
    // A fixed place in the column for the switches: rebuildControls() replaces what is inside, and
    // the new controls stay between the hint and the colours.
    _controlsHost = new QWidget;
    auto *controls = new QVBoxLayout(_controlsHost);
    controls->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_controlsHost);
    column->addWidget(d::text(QStringLiteral("Couleur du badge"), KavelinTextRole::titleSmall, QFont::DemiBold, WorkspaceLabelInk::onSurface, this));
    auto *swatches = new QGridLayout;
    swatches->setSpacing(6);
    for (int i = 0; i < palette().size(); ++i) {
        auto *swatch = new d::Swatch(palette()[i]);
        swatch->setObjectName(QStringLiteral("agent_color_") + palette()[i]);
        swatch->setToolTip(QStringLiteral("Choisir la couleur ") + palette()[i] + QStringLiteral(" pour cet agent."));
        const QString color = palette()[i];
        // _color doesn't exist yet at this point; the lambda captures `this` and reads the member
        // on the click. Setting the text goes through textChanged, so a chosen swatch and a typed
        // code take the same path.
        connect(swatch, &QAbstractButton::clicked, this, [this, color]() { _color->setText(color); });
        // Nine to a row: the 17 colours fill one row of nine and one of eight, the last (index 16)
        // landing in row 1, column 7.
        swatches->addWidget(swatch, i / 9, i % 9);
        _swatches.append(swatch);
    }
    column->addLayout(swatches);
    auto *colorRow = new QHBoxLayout;
    colorRow->addWidget(new d::Disc(22, [this]() { return avatarColor(); }, false));
    // An invalid stored colour is replaced by the default before it is shown, so the dialog opens
    // with a code that can be saved.
    _color = new QLineEdit(validColor(_agent.badgeColor));
    _color->setObjectName(QStringLiteral("agent_color_field"));
    _color->setPlaceholderText(QStringLiteral("Couleur hexadécimale (#RRGGBB)"));
    _color->setToolTip(QStringLiteral("Couleur hexadécimale (#RRGGBB)"));
    applyWorkspaceLabelFieldStyle(_color);
    colorRow->addWidget(_color, 1);
    column->addWidget(d::text(QStringLiteral("Couleur hexadécimale (#RRGGBB)"), KavelinTextRole::labelLarge, -1, WorkspaceLabelInk::muted, this));
    column->addLayout(colorRow);
    _error = d::text(QStringLiteral("Couleur invalide"), KavelinTextRole::bodySmall, -1, WorkspaceLabelInk::error, this);
    _error->setObjectName(QStringLiteral("agent_color_error"));
    column->addWidget(_error);
    QScrollArea *scroll = widgets::transparentVerticalScroll(body);
    outer->addWidget(scroll, 1);

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    auto *cancel = new KavelinManagementButton(QStringLiteral("Annuler"), KavelinManagementButton::Kind::text);
    cancel->setObjectName(QStringLiteral("agent_profile_cancel"));
    _save = new KavelinManagementButton(QStringLiteral("Enregistrer"), KavelinManagementButton::Kind::filled, ManagementGlyph::save);
    _save->setObjectName(QStringLiteral("agent_profile_save"));
    actions->addWidget(cancel);
    actions->addWidget(_save);
    outer->addLayout(actions);

    connect(close, &QAbstractButton::clicked, this, &KavelinAgentProfileDialog::cancelled);
    connect(cancel, &QAbstractButton::clicked, this, &KavelinAgentProfileDialog::cancelled);
    connect(_save, &QAbstractButton::clicked, this, &KavelinAgentProfileDialog::save);
    connect(_color, &QLineEdit::textChanged, this, &KavelinAgentProfileDialog::refresh);
    // Both calls need the widgets built above. The field got its first text before textChanged was
    // connected, so the error line, the save button and the swatches have to be set once by hand.
    rebuildControls();
    refresh();
    // Measured after refresh(), when the error line is already hidden. A body of 400 gets a scroll
    // area at least 400 high, one of 700 is held to 560 and scrolls.
    body->adjustSize();
    scroll->setMinimumHeight(std::min(body->sizeHint().height(), 560));
}

QString KavelinAgentProfileDialog::_colorText() const { return _color ? _color->text() : QString(); }

void KavelinAgentProfileDialog::rebuildControls() {
    // The call usually comes from a callback of a switch inside the old controls, so these must
    // outlive the current event. Deleting them at once would destroy the sender while its handler
    // is still running.
    if (_controls) _controls->deleteLater();
    // The values are matched by position with the fields of Values, and all five are bool: a
    // swapped pair would compile without a word. A profile id means that Tovardine access is
    // managed elsewhere.
    KavelinAgentAccessControls::Values values{_agent.isOwner, _active, _shift, _tovardineAccess, !_agent.profileId.isEmpty()};
    _controls = new KavelinAgentAccessControls(
        values, [this](bool v) { setActive(v); }, [this](bool v) { setShift(v); }, [this](bool v) { setTovardineAccess(v); });
    _controlsHost->layout()->addWidget(_controls);
}

// Switching off ends the shift as well, and switching on again doesn't bring it back. The
// Tovardine flag is cleared just for an agent without a profile; with one, the flag keeps its
// value for when the agent is switched on again.
void KavelinAgentProfileDialog::setActive(bool value) {
    _active = value;
    if (!value) {
        _shift = false;
        if (_agent.profileId.isEmpty()) _tovardineAccess = false;
    }
    rebuildControls();
}

void KavelinAgentProfileDialog::setShift(bool value) {
    _shift = value;
    rebuildControls();
}

void KavelinAgentProfileDialog::setTovardineAccess(bool value) {
    _tovardineAccess = value;
    rebuildControls();
}

// Runs on each change of the colour text. Blanks and lower case don't matter for the selection: "
// #22c55e " marks the swatch "#22C55E". The discs read the colour while painting, so they have to
// be asked to repaint.
void KavelinAgentProfileDialog::refresh() {
    const bool valid = isHex(_color->text());
    _error->setVisible(!valid);
    _save->setEnabled(valid);
    const QString upper = _color->text().trimmed().toUpper();
    for (QAbstractButton *swatch : _swatches) swatch->setChecked(static_cast<agent_profile_dialog::Swatch *>(swatch)->colorText() == upper);
    update();
    _avatar->update();
}

// Applies the access rules once more, whatever the flags hold. A member loaded as inactive but on
// shift gives a draft that is off shift, and the owner is given as active with Tovardine access.
KavelinAgentProfileDraft KavelinAgentProfileDialog::draft() const {
    KavelinAgentProfileDraft draft;
    draft.badgeText = _badge->text().trimmed();
    draft.badgeColor = _color->text().trimmed().toUpper();
    draft.isActive = _agent.isOwner || _active;
    draft.isOnShift = (_agent.isOwner || _active) ? _shift : false;
    draft.tovardineAccessEnabled = _agent.isOwner ? true : (_active ? _tovardineAccess : false);
    return draft;
}

void KavelinAgentProfileDialog::save() {
    // save() is public and can be called without the button, so the disabled button alone would
    // not keep an invalid colour out of the draft.
    if (!isHex(_color->text())) return;
    emit saved(draft());
}

// The agent is taken by value because the coroutine is suspended while the popup is open, and a
// reference could outlive the caller's object.
Task<std::optional<KavelinAgentProfileDraft>> showKavelinAgentProfileDialog(QWidget *context, KavelinSupportAgent agent) {
    QPointer<QWidget> guard(context);
    if (!guard) co_return std::nullopt;
    // Shared by the coroutine and the signal handler, which writes it from inside the popup. It
    // stays empty unless `saved` arrives.
    auto result = std::make_shared<std::optional<KavelinAgentProfileDraft>>();
    KavelinPopupBuilder builder = [agent, result](QWidget *) -> QWidget * {
        auto *content = new KavelinAgentProfileDialog(agent);
        auto *surface = new WorkspaceLabelsSurface(content, 620);
        QObject::connect(content, &KavelinAgentProfileDialog::saved, surface, [surface, result](const KavelinAgentProfileDraft &draft) {
            *result = draft;
            // The draft is stored before the popup is closed, since closing is what ends the wait
            // below.
            closeKavelinPopup(surface, QVariant(true));
        });
        QObject::connect(content, &KavelinAgentProfileDialog::cancelled, surface, [surface]() { closeKavelinPopup(surface, QVariant()); });
        return new agent_profile_dialog::BlurredBackdrop(surface);
    };
    KavelinGeneralDialogOptions options;
    // The same black as in BlurredBackdrop::paintEvent, 191 of 255 being about 75 %; change the
    // two together.
    options.barrierColor = QColor(0, 0, 0, 191);
    options.barrierLabel = QStringLiteral("Fermer la configuration de l’agent");
    options.transitionDurationMs = 180;
    co_await showKavelinGeneralDialog(guard.data(), builder, options);
    co_return std::move(*result);
}

} // namespace kavelin::management
