/*
 * Builds the notification settings screen from Qt widgets and a few hand-painted ones. The
 * settings page turns clicks into controller calls, then refresh() reads the view model back and
 * sets the checks, texts and enabled states, so the widgets hold no settings of their own. Rows
 * are found again through _controls, keyed by object name, which has to be filled before the first
 * refresh(). Resizing goes through relayout(), colour changes through applyLook(). The route page
 * creates the controller for a workspace and swaps a loading view for the settings page when the
 * controller reports that it has loaded.
 */
#include "notifications/kavelin_notification_settings_page.h"

#include "privacy/kavelin_tutorial_toggle.h"
#include "shell_kit/kavelin_shell_icons.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "ui/navigator.h"
#include "theme/kavelin_theme_scope.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kavelin::notifications {

using namespace kavelin::privacy;
using namespace kavelin::theme;

namespace {

// A rounded, outlined panel (tinted for the introduction).
class SettingsPanel final : public QWidget {
public:
    explicit SettingsPanel(bool tinted, QWidget *parent = nullptr) : QWidget(parent), _tinted(tinted) {}

protected:
    void paintEvent(QPaintEvent *) override {
        const auto tokens = kavelinThemeOf(this).tokenSet(); // a copy: the theme is a temporary
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // Half a pixel in on each side, because a 1 px pen is centred on its path: on a 100 px
        // wide panel the outline runs from 0.5 to 99.5 and the stroke covers 0 to 100, without
        // being cut at the edge.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
        painter.fillPath(path, _tinted ? colors::blend(colors::withOpacity(tokens.accent, 0.14), tokens.panel) : tokens.panel);
        painter.setPen(QPen(tokens.border, 1));
        painter.drawPath(path);
    }

private:
    bool _tinted;
};

// A dense switch: the title on the left, the track and its knob on the right. Still a check
// box for keyboard, accessibility and the tests' reading of its state.
class NotificationSwitch final : public QCheckBox {
public:
    explicit NotificationSwitch(const QString &title, QWidget *parent = nullptr) : QCheckBox(title, parent) {
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        // The 64 px beside the title cover the 56 px that paintEvent() keeps for the track and its
        // gap, plus 8 spare: a 100 px title asks for 164 and gets 108 to draw in. The minimum
        // height of 30 leaves room for the 22 px track and its focus ring, 28 px with the pen.
        return {metrics.horizontalAdvance(text()) + 64, std::max(30, metrics.height() + 10)};
    }
    // Narrower than the hint on purpose: a long title may be squeezed down to this width, and
    // paintEvent() then elides it instead of forcing the card wider.
    QSize minimumSizeHint() const override { return {140, sizeHint().height()}; }

protected:
    // The whole row takes the click. The base class asks the style where its own indicator and
    // label are, which doesn't match the track painted here on the right.
    bool hitButton(const QPoint &) const override { return true; }
    void paintEvent(QPaintEvent *) override {
        const auto theme = kavelinThemeOf(this);
        const auto tokens = theme.tokenSet(); // a copy: the theme is a temporary
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(isEnabled() ? 1.0 : 0.45);
        // 40 by 22 px, centred vertically and ending 6 px before the right edge: in a 200 px wide
        // switch it spans 154 to 194.
        const QRectF track(width() - 46, (height() - 22) / 2.0, 40, 22);
        painter.setPen(isChecked() ? Qt::NoPen : QPen(colors::withOpacity(tokens.text, 0.35), 1));
        painter.setBrush(isChecked() ? theme.scheme.primary : colors::withOpacity(tokens.text, 0.10));
        painter.drawRoundedRect(track, 11, 11);
        painter.setPen(Qt::NoPen);
        painter.setBrush(isChecked() ? theme.scheme.onPrimary : colors::withOpacity(tokens.text, 0.55));
        // The knob grows when on, yet its centre stays 11 px from the nearer end, the radius of
        // the track's round ends. With the track at 154 to 194, on gives x = 194 - 3 - 16 = 175
        // (centre 183), off gives 159 (centre 165).
        const qreal knob = isChecked() ? 16 : 12;
        const qreal knobX = isChecked() ? track.right() - 3 - knob : track.left() + 5;
        painter.drawEllipse(QRectF(knobX, track.center().y() - knob / 2, knob, knob));
        // Nothing of the style's own drawing runs in this paintEvent(), so keyboard focus would be
        // invisible without this ring.
        if (hasFocus()) {
            painter.setPen(QPen(colors::withOpacity(theme.scheme.primary, 0.6), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(track.adjusted(-2, -2, 2, 2), 13, 13);
        }
        painter.setPen(tokens.text);
        painter.setFont(font());
        // The text ends 10 px before the track starts (width - 56 against width - 46). The string
        // is elided to the same width as the rectangle, so the two numbers have to change
        // together.
        painter.drawText(QRectF(0, 0, width() - 56, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                         fontMetrics().elidedText(text(), Qt::ElideRight, width() - 56));
    }
};

// A card's icon in a circle tinted with the look's accent.
class SettingsIconBadge final : public QWidget {
public:
    SettingsIconBadge(shell::KavelinShellIcon icon, QWidget *parent) : QWidget(parent), _icon(icon) { setFixedSize(36, 36); }

protected:
    void paintEvent(QPaintEvent *) override {
        const auto tokens = kavelinThemeOf(this).tokenSet(); // a copy: the theme is a temporary
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colors::withOpacity(tokens.accent, 0.18));
        painter.drawEllipse(rect());
        // 20 px of icon with 8 px around it fills the fixed 36 px, which keeps it centred; a
        // change of one size needs the others adjusted.
        shell::shell_icons::paint(painter, _icon, QRectF(8, 8, 20, 20), tokens.accent);
    }

private:
    shell::KavelinShellIcon _icon;
};

// A label remembers which colour of the look it wears ("text" or "muted"), so a change of look
// recolours it.
QLabel *textLabel(const QString &text, KavelinTextRole role, int weight, QColor color, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    // The ink is worked out by comparing the colour with the theme's text colour, and anything
    // else counts as "muted". A label given a third colour would therefore turn to the muted one
    // at the next applyLook().
    label->setProperty("kavelinInk", color == kavelinThemeOf(parent).tokenSet().text ? "text" : "muted");
    // QLabel guesses the format by default; plain text keeps markup-like characters in a title or
    // an answer literal.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(kavelinThemeOf(parent).font(role, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// Installs the card's layout, puts the badge and the two title lines at its top, and returns the
// layout so that the caller appends its rows below. Call it once per card, since a widget takes a
// single layout.
QVBoxLayout *cardRows(SettingsPanel *card, shell::KavelinShellIcon mark, const QString &title, const QString &subtitle) {
    const auto tokens = kavelinThemeOf(card).tokenSet(); // a copy: the theme is a temporary
    auto *rows = new QVBoxLayout(card);
    rows->setContentsMargins(18, 16, 18, 16);
    rows->setSpacing(8);
    auto *head = new QHBoxLayout;
    head->addWidget(new SettingsIconBadge(mark, card), 0, Qt::AlignTop);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(textLabel(title, KavelinTextRole::titleMedium, 700, tokens.text, card));
    titles->addWidget(textLabel(subtitle, KavelinTextRole::bodyMedium, 400, tokens.noticeMutedText, card));
    head->addLayout(titles, 1);
    rows->addLayout(head);
    return rows;
}

} // namespace

// The order matters towards the end: the switches, chips and buttons must be in _controls, and
// _soundLine, _permissionLine, _cards and _column must exist, before refresh() and relayout() run,
// as those use them without creating anything.
KavelinNotificationSettingsPage::KavelinNotificationSettingsPage(KavelinPersistentNotificationSettingsController *controller,
                                                                 int twoColumnBreakpoint, QWidget *parent)
    : QWidget(parent), _controller(controller), _breakpoint(twoColumnBreakpoint) {
    setObjectName(QStringLiteral("kavelin.notification.settings"));
    const auto tokens = kavelinThemeOf(this).tokenSet(); // a copy: the theme is a temporary
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(20, 12, 20, 12);
    // Back to the page this one was opened from (the inbox), as every pushed page offers.
    auto *back = new shell::KavelinShellButton(QStringLiteral("Retour"), shell::KavelinShellButton::Kind::icon,
                                               shell::KavelinShellIcon::arrowBack, this);
    back->setObjectName(QStringLiteral("kavelin-notification-back"));
    back->setToolTip(QStringLiteral("Retour"));
    // The navigator is looked up at the click, not while building, when the page may not be inside
    // one yet. Without a navigator the click does nothing.
    connect(back, &QAbstractButton::clicked, this, [this]() {
        if (ui::Navigator *navigator = ui::Navigator::of(this)) navigator->pop();
    });
    bar->addWidget(back);
    bar->addWidget(textLabel(QStringLiteral("Notifications Kavelin"), KavelinTextRole::titleLarge, 700, tokens.text, this), 1);
    bar->addWidget(new KavelinTutorialToggle(nullptr, this));
    outer->addLayout(bar);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The page's own background shows through, in every look.
    // Only the viewport and the page's body: a rule reaching the scroll bar would redraw it in
    // the plain style sheet look.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget#qt_scrollarea_viewport, "
                                         "QScrollArea > QWidget#qt_scrollarea_viewport > QWidget { background: transparent; }"));
    // Created without a parent; the centring row further down adopts it, and the scroll area in
    // turn adopts that row's widget.
    auto *body = new QWidget;
    body->setMaximumWidth(1160);
    _column = new QVBoxLayout(body);
    // Starting values: relayout() replaces the side margins with sideMargin() at the end of the
    // constructor and on each resize.
    _column->setContentsMargins(24, 20, 24, 32);
    _column->setSpacing(18);

    auto *intro = new SettingsPanel(true, body);
    intro->setAccessibleName(QStringLiteral("Restez disponible pour vos clients"));
    auto *introRow = new QHBoxLayout(intro);
    introRow->setContentsMargins(18, 14, 18, 14);
    introRow->addWidget(new SettingsIconBadge(shell::KavelinShellIcon::inbox, intro), 0, Qt::AlignTop);
    auto *introTexts = new QVBoxLayout;
    introTexts->addWidget(textLabel(QStringLiteral("Restez disponible pour vos clients"), KavelinTextRole::titleMedium, 700,
                                    tokens.text, intro));
    introTexts->addWidget(textLabel(QStringLiteral("Ces réglages pilotent les alertes de messages Kavelin sur le Web, "
                                                   "Android et Windows."),
                                    KavelinTextRole::bodyMedium, 400, tokens.noticeMutedText, intro));
    introRow->addLayout(introTexts, 1);
    _column->addWidget(intro);

    // A plain QBoxLayout rather than a vertical one, because relayout() flips its direction
    // between stacked and side by side.
    _cards = new QBoxLayout(QBoxLayout::TopToBottom);
    _cards->setSpacing(14);
    auto *delivery = new SettingsPanel(false, body);
    QVBoxLayout *rows = cardRows(delivery, shell::KavelinShellIcon::bell, QStringLiteral("Messages entrants"),
                                 QStringLiteral("Choisissez comment Kavelin vous avertit."));
    // The click handlers capture this plain pointer, so the controller has to live as long as the
    // page can be clicked. refresh() goes through the QPointer instead and stops once the
    // controller is gone.
    auto *c = controller;
    // The keys given here are repeated as literals in refresh(). A switch whose key differs there
    // is skipped silently and would no longer follow the model.
    addSwitch(rows, QStringLiteral("kavelin-notification-master"), QStringLiteral("Notifications Kavelin"),
              QStringLiteral("Activer ou suspendre toutes les alertes."), [c](bool v) { c->setMasterEnabled(v); });
    addSwitch(rows, QStringLiteral("kavelin-notification-incoming"), QStringLiteral("Nouveaux messages"),
              QStringLiteral("Recevoir une alerte pour chaque message entrant."), [c](bool v) { c->setIncomingMessagesEnabled(v); });
    addSwitch(rows, QStringLiteral("kavelin-notification-system"), QStringLiteral("Notifications système"),
              QStringLiteral("Afficher les alertes Android, Windows ou Web."), [c](bool v) { c->setSystemNotificationsEnabled(v); });
    addSwitch(rows, QStringLiteral("kavelin-notification-in-app"), QStringLiteral("Bannière dans Kavelin"),
              QStringLiteral("Afficher aussi l'alerte dans l'application ouverte."),
              [c](bool v) { c->setInAppNotificationsEnabled(v); });
    addSwitch(rows, QStringLiteral("kavelin-notification-preview"), QStringLiteral("Afficher un aperçu"),
              QStringLiteral("Montrer un extrait du message dans la notification."), [c](bool v) { c->setPreviewEnabled(v); });
    addSwitch(rows, QStringLiteral("kavelin-notification-vibration"), QStringLiteral("Vibration"),
              QStringLiteral("Faire vibrer les appareils compatibles."), [c](bool v) { c->setVibrationEnabled(v); });
    auto *permission = new shell::KavelinShellButton(QStringLiteral("Autoriser sur cet appareil"),
                                                     shell::KavelinShellButton::Kind::outlined, shell::KavelinShellIcon::lock,
                                                     delivery);
    permission->setObjectName(QStringLiteral("kavelin-notification-device-permission"));
    connect(permission, &QAbstractButton::clicked, this, [c]() { c->requestDevicePermission(); });
    rows->addWidget(permission, 0, Qt::AlignLeft);
    // refresh() fetches this button by name and uses it without a null check, so it has to be
    // registered before the first refresh.
    _controls.insert(permission->objectName(), permission);
    // What the system answered, once it has.
    _permissionLine = textLabel(QString(), KavelinTextRole::bodySmall, 400, tokens.noticeMutedText, delivery);
    _permissionLine->setObjectName(QStringLiteral("kavelin-notification-device-permission-answer"));
    _permissionLine->setWordWrap(true);
    // Hidden while there is no answer. refresh() shows it at the first one and from then on only
    // replaces its text.
    _permissionLine->hide();
    rows->addWidget(_permissionLine);
    // Side by side, both cards get the same height; the stretch gathers the spare space under the
    // last row of the shorter one instead of spreading it between rows.
    rows->addStretch(1);

    auto *sound = new SettingsPanel(false, body);
    QVBoxLayout *soundRows = cardRows(sound, shell::KavelinShellIcon::volume, QStringLiteral("Son des notifications"),
                                      QStringLiteral("Adaptez le signal sonore à votre environnement."));
    addSwitch(soundRows, QStringLiteral("kavelin-notification-sound-enabled"), QStringLiteral("Son activé"),
              QStringLiteral("Jouer un son à la réception d'un message."), [c](bool v) { c->setSoundEnabled(v); });
    auto *chips = new QHBoxLayout;
    chips->setSpacing(8);
    for (const KavelinNotificationSoundId soundId : KavelinNotificationSounds::all()) {
        // Empty for a sound that can be used, otherwise the text explaining why not. The click
        // handler keeps this copy, while refresh() asks again for the label and the enabled state.
        const auto reason = kavelinNotificationSoundUnavailableReason(soundId);
        auto *chip = new QPushButton(KavelinNotificationSounds::label(soundId) +
                                         (reason ? QStringLiteral(" (indisponible)") : QString()),
                                     sound);
        chip->setObjectName(QStringLiteral("kavelin-notification-sound-") + KavelinNotificationSounds::id(soundId));
        chip->setCheckable(true);
        if (reason) chip->setToolTip(*reason);
        // Qt toggles a checkable button before this runs, so clicking the chip already chosen
        // unchecks it. refresh() then checks it again from the model's soundId, which keeps the
        // chips exclusive without a button group.
        connect(chip, &QPushButton::clicked, this, [this, c, soundId, reason]() {
            if (!reason) c->setSoundId(soundId);
            refresh();
        });
        chips->addWidget(chip);
        _controls.insert(chip->objectName(), chip);
    }
    chips->addStretch(1);
    soundRows->addLayout(chips);
    _soundLine = textLabel(QString(), KavelinTextRole::bodySmall, 400, tokens.noticeMutedText, sound);
    soundRows->addWidget(_soundLine);
    auto *sample = new shell::KavelinShellButton(QStringLiteral("Écouter ce son"), shell::KavelinShellButton::Kind::outlined,
                                                 shell::KavelinShellIcon::play, sound);
    sample->setObjectName(QStringLiteral("kavelin-notification-preview-sound"));
    connect(sample, &QAbstractButton::clicked, this, [c]() { c->previewSelectedSound(); });
    soundRows->addWidget(sample, 0, Qt::AlignLeft);
    _controls.insert(sample->objectName(), sample);
    soundRows->addStretch(1);

    // Equal stretch gives the two cards the same share of the width when they stand side by side.
    _cards->addWidget(delivery, 1);
    _cards->addWidget(sound, 1);
    _column->addLayout(_cards);
    _column->addStretch(1);
    auto *centre = new QWidget;
    auto *centreRow = new QHBoxLayout(centre);
    centreRow->setContentsMargins(0, 0, 0, 0);
    // The body has the only stretch factor, so it takes the width first, up to its maximum of
    // 1160. What is left goes to the two spacers and centres it: a 1400 px viewport leaves 120 on
    // each side.
    centreRow->addStretch(0);
    centreRow->addWidget(body, 1);
    centreRow->addStretch(0);
    scroll->setWidget(centre);
    outer->addWidget(scroll, 1);
    // Catches changes that don't come from a click on this page, such as a permission answer
    // arriving later.
    if (controller) connect(controller, &KavelinPersistentNotificationSettingsController::changed, this, [this]() { refresh(); });
    refresh();
    relayout();
}

// Adds a switch with its hint below and registers it under the key, which is also its object name.
// The box starts without a parent and gets one when the card's layout takes it.
QCheckBox *KavelinNotificationSettingsPage::addSwitch(QVBoxLayout *rows, const QString &key, const QString &title,
                                                      const QString &subtitle, std::function<void(bool)> change) {
    const auto tokens = kavelinThemeOf(this).tokenSet(); // a copy: the theme is a temporary
    auto *box = new NotificationSwitch(title);
    box->setObjectName(key);
    box->setFont(kavelinThemeOf(this).font(KavelinTextRole::bodyLarge, 600));
    QPalette palette = box->palette();
    palette.setColor(QPalette::WindowText, tokens.text);
    box->setPalette(palette);
    // clicked, not toggled: setChecked() in refresh() emits toggled but not clicked, so showing
    // the model never writes back to the controller. The refresh after the change puts the box
    // back to what the model says, even if the change was not taken.
    connect(box, &QCheckBox::clicked, this, [this, change](bool checked) {
        change(checked);
        refresh();
    });
    rows->addWidget(box);
    auto *hint = textLabel(subtitle, KavelinTextRole::bodySmall, 400, tokens.noticeMutedText, this);
    // The 56 px on the right match the space the switch keeps for its track, so the hint wraps
    // under the title and not under the track.
    hint->setContentsMargins(0, 0, 56, 6);
    rows->addWidget(hint);
    _controls.insert(key, box);
    return box;
}

// Gives null for a key that was not registered.
QWidget *KavelinNotificationSettingsPage::control(const QString &key) const {
    return _controls.value(key);
}

// 599 px wide gives 16, 600 gives 24. The limit is separate from the column breakpoint, so a 700
// px page is stacked but has the wide margins.
int KavelinNotificationSettingsPage::sideMargin() const {
    return width() >= 600 ? 24 : 16;
}

// Copies the view model onto the widgets. Enabling is nested: master opens the incoming switch,
// and both together open the system, banner, preview and sound switches. With master on and
// incoming off, those four are disabled but still show their stored choice, so turning incoming
// back on brings the former settings back into use.
void KavelinNotificationSettingsPage::refresh() {
    if (!_controller) return;
    const KavelinNotificationSettingsViewModel model = _controller->viewModel();
    const bool master = model.masterEnabled;
    const bool incoming = master && model.incomingMessagesEnabled;
    const auto set = [this](const char *key, bool checked, bool enabled) {
        // An unknown key, or a widget that isn't a check box, comes out as null and is left alone.
        auto *box = qobject_cast<QCheckBox *>(_controls.value(QString::fromLatin1(key)));
        if (!box) return;
        box->setChecked(checked);
        box->setEnabled(enabled);
    };
    set("kavelin-notification-master", model.masterEnabled, true);
    set("kavelin-notification-incoming", model.incomingMessagesEnabled, master);
    set("kavelin-notification-system", model.systemNotificationsEnabled, incoming);
    set("kavelin-notification-in-app", model.inAppNotificationsEnabled, incoming);
    set("kavelin-notification-preview", model.previewEnabled, incoming);
    set("kavelin-notification-vibration", model.vibrationEnabled, model.systemDeliveryEnabled());
    set("kavelin-notification-sound-enabled", model.soundEnabled, incoming);
    _controls.value(QStringLiteral("kavelin-notification-device-permission"))->setEnabled(model.systemDeliveryEnabled());
    for (const KavelinNotificationSoundId sound : KavelinNotificationSounds::all()) {
        auto *chip = qobject_cast<QPushButton *>(_controls.value(QStringLiteral("kavelin-notification-sound-") +
                                                                 KavelinNotificationSounds::id(sound)));
        chip->setChecked(model.soundId == sound);
        // The chosen chip carries a check mark, as a choice chip does.
        chip->setText((model.soundId == sound ? QStringLiteral("✓ ") : QString()) + KavelinNotificationSounds::label(sound) +
                      (kavelinNotificationSoundUnavailableReason(sound) ? QStringLiteral(" (indisponible)") : QString()));
        // An unavailable sound stays disabled whatever the other settings are, even when it is the
        // stored choice; its chip then carries both the check mark and the suffix.
        chip->setEnabled(model.soundConfigurationEnabled() && !kavelinNotificationSoundUnavailableReason(sound));
    }
    const auto reason = kavelinNotificationSoundUnavailableReason(model.soundId);
    // For an unavailable sound the reason takes the place of the description.
    _soundLine->setText(reason.value_or(KavelinNotificationSounds::description(model.soundId)));
    if (const auto &answer = _controller->permissionAnswer()) {
        _permissionLine->setText(KavelinPersistentNotificationSettingsController::permissionAnswerText(*answer));
        _permissionLine->show();
    }
    _soundLine->setEnabled(model.soundConfigurationEnabled() && !reason);
    // The sample needs system delivery as well as sound and an available choice: with only the
    // banner in use, the button stays disabled.
    _controls.value(QStringLiteral("kavelin-notification-preview-sound"))
        ->setEnabled(model.systemDeliveryEnabled() && model.soundEnabled &&
                     !kavelinNotificationSoundUnavailableReason(model.soundId));
}

// Picks the arrangement from the current width. With a breakpoint of 840, a width of 840 gives two
// columns 18 px apart and 839 a stack with 14 px between cards. The layout's object name changes
// along with it, so the arrangement can be read from outside.
void KavelinNotificationSettingsPage::relayout() {
    _twoColumns = width() >= _breakpoint;
    _cards->setDirection(_twoColumns ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    _cards->setSpacing(_twoColumns ? 18 : 14);
    _cards->setObjectName(_twoColumns ? QStringLiteral("kavelin-notification-layout-two-columns")
                                      : QStringLiteral("kavelin-notification-layout-one-column"));
    const int side = sideMargin();
    _column->setContentsMargins(side, 20, side, 32);
}

// Recolours the labels and check boxes from the current theme. Their palettes were set explicitly,
// so they don't pick up new colours by themselves.
void KavelinNotificationSettingsPage::applyLook() {
    const auto tokens = kavelinThemeOf(this).tokenSet(); // a copy: the theme is a temporary
    for (QLabel *label : findChildren<QLabel *>()) {
        const QVariant ink = label->property("kavelinInk");
        // Labels not made by textLabel() carry no ink and keep their own colours.
        if (!ink.isValid()) continue;
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, ink.toString() == QLatin1String("text") ? tokens.text : tokens.noticeMutedText);
        label->setPalette(palette);
    }
    for (QCheckBox *box : findChildren<QCheckBox *>()) {
        QPalette palette = box->palette();
        palette.setColor(QPalette::WindowText, tokens.text);
        box->setPalette(palette);
    }
}

void KavelinNotificationSettingsPage::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // The flag stops applyLook() from being entered again should its palette changes come back to
    // this page as another PaletteChange.
    if (event->type() == QEvent::PaletteChange && !_applying) {
        _applying = true;
        applyLook();
        _applying = false;
    }
}

// The route page builds this page without a parent and places it in its layout afterwards, so the
// colours chosen while building are taken again from the theme in force when it is shown.
void KavelinNotificationSettingsPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    applyLook();
}

void KavelinNotificationSettingsPage::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    // This fill is what shows behind the cards, since the scroll area and its content are
    // transparent.
    painter.fillRect(rect(), kavelinThemeOf(this).scaffold);
}

void KavelinNotificationSettingsPage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    relayout();
}

KavelinNotificationSettingsRoutePage::KavelinNotificationSettingsRoutePage(
    QString workspaceId, KavelinPersistentNotificationSettingsController::Dependencies dependencies, QWidget *parent)
    : QWidget(parent), _workspaceId(std::move(workspaceId)), _dependencies(std::move(dependencies)) {
    setObjectName(QStringLiteral("kavelin.notification.settings_route"));
    // Has to exist before makeController(), because showCurrent() adds its view to this layout.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    makeController();
}

KavelinNotificationSettingsRoutePage::~KavelinNotificationSettingsRoutePage() {
    // The controller is a child of this widget and is deleted by Qt later in the destruction;
    // dispose() comes first. The QPointer is null if it has already gone.
    if (_controller) _controller->dispose();
}

void KavelinNotificationSettingsRoutePage::setWorkspaceId(QString workspaceId) {
    // The same workspace keeps its controller and the page on screen; a new one starts over with
    // the loading view.
    if (workspaceId == _workspaceId) return;
    _workspaceId = std::move(workspaceId);
    makeController();
}

// Replaces the controller. The old one is disposed at once but deleted from the event loop, since
// this may run while it is still on the call stack. The new one is connected and shown before
// initialize(), so that a load finishing straight away is not missed. The dependencies are kept
// for the next workspace.
void KavelinNotificationSettingsRoutePage::makeController() {
    if (_controller) {
        _controller->dispose();
        _controller->deleteLater();
    }
    _controller = new KavelinPersistentNotificationSettingsController(_workspaceId, _dependencies, this);
    connect(_controller, &KavelinPersistentNotificationSettingsController::changed, this, [this]() { showCurrent(); });
    showCurrent();
    _controller->initialize();
}

// Puts the view matching the controller's state on screen and does nothing when it is already
// there. It runs on each changed signal, so without the early returns an edit of one setting would
// rebuild the whole page.
void KavelinNotificationSettingsRoutePage::showCurrent() {
    QWidget *next = nullptr;
    if (_controller && _controller->isLoaded()) {
        // Both tests are needed: after a change of workspace _page can still point to the former
        // page, waiting for deletion, while the loading view is shown. A new page is then built
        // for the new controller.
        if (_page && _shown == _page) return;
        _page = new KavelinNotificationSettingsPage(_controller, 840);
        next = _page;
    } else {
        // Something other than the settings page is on screen, which can only be the loading view,
        // so it stays.
        if (_shown && _shown != _page) return;
        auto *loading = new QWidget;
        loading->setObjectName(QStringLiteral("kavelin.notification.settings_loading"));
        auto *column = new QVBoxLayout(loading);
        column->addWidget(textLabel(QStringLiteral("Notifications Kavelin"), KavelinTextRole::titleLarge, 700,
                                    kavelinThemeOf(this).tokenSet().text, loading));
        auto *busy = new QProgressBar(loading);
        // An empty range makes Qt draw a busy indicator without a percentage.
        busy->setRange(0, 0);
        busy->setMaximumWidth(160);
        column->addStretch(1);
        column->addWidget(busy, 0, Qt::AlignCenter);
        column->addStretch(1);
        next = loading;
    }
    if (_shown) {
        // deleteLater() waits for the event loop, so the old view is hidden now to keep it from
        // sharing the layout with the new one.
        _shown->hide();
        _shown->deleteLater();
    }
    _shown = next;
    layout()->addWidget(next);
    next->show();
}

} // namespace kavelin::notifications
