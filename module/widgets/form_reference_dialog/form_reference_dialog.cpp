/*
 * Builds the window that finds a person from a form reference and keeps it in step with its
 * controller. Gestures in the panel go to the controller, whose changed signal leads to the
 * dialog's refresh and from there to the panel's. Both refresh methods read the state again
 * instead of applying a difference, so a text or visibility they manage has to be changed at its
 * source, not on the widget. The collapsed and image-shown flags live in the dialog itself. A
 * palette change goes through applyTheme, which redraws the tinted icons and then refreshes.
 */
#include "form_reference_dialog/form_reference_dialog.h"

#include "form_reference_dialog/form_reference_icons.h"
#include "form_reference_dialog/form_reference_image_stage.h"
#include "privacy/kavelin_tutorial_text.h"
#include "theme/kavelin_theme_scope.h"
#include "widgets/qz_popup_surface.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace kavelin::message {

using namespace kavelin::theme;
using namespace kavelin::widgets;

namespace {

QString textOf(const supabase::Answer &reply, const char *key) {
    return reply.value.member(key).string();
}

[[maybe_unused]] void setInk(QWidget *widget, const QColor &color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

// Wraps by default, so a long text does not force the window wider. A pixelSize of 0 keeps the
// inherited font size.
QLabel *label(const QString &text, QWidget *parent, int pixelSize = 0, bool bold = false) {
    auto *l = new QLabel(text, parent);
    l->setWordWrap(true);
    QFont font = l->font();
    if (pixelSize > 0) font.setPixelSize(pixelSize);
    if (bold) font.setBold(true);
    l->setFont(font);
    return l;
}

// The glyph is only recorded as a property here: its icon depends on the theme's ink colour, so
// FormReferencePanel::refresh reads the property back and draws it.
QPushButton *textButton(const QString &text, FormReferenceGlyph glyph, const QString &name, QWidget *parent) {
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setProperty("kavelin.formReferenceGlyph", int(glyph));
    return button;
}

// A scroll area as tall as its content (up to what its parent allows).
class FitScrollArea final : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    // QScrollArea caps its own hint at a size based on the font, which could leave a tall panel
    // scrolling although there is room. This answers the full content size plus the frame and,
    // while it shows, the vertical bar: content of 300 by 500, a visible bar 14 wide and no frame
    // give 314 by 500.
    QSize sizeHint() const override {
        if (!widget()) return QScrollArea::sizeHint();
        const QSize content = widget()->sizeHint();
        const int bar = verticalScrollBar()->isVisible() ? verticalScrollBar()->sizeHint().width() : 0;
        return {content.width() + bar + 2 * frameWidth(), content.height() + 2 * frameWidth()};
    }
    // The floor is small so that a low window can squeeze the area and let it scroll, instead of
    // being forced to the full content height.
    QSize minimumSizeHint() const override { return {200, 80}; }
};

// The dark box the image view sits on.
class StageHolder final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, int(255 * 0.87)));
    }
};

} // namespace

// Builds the widgets once, from top to bottom, and leaves their changing text, visibility and
// enabled state to refresh(), called at the end. The panel does not own the controller, which has
// to exist already because its image count is read here.
FormReferencePanel::FormReferencePanel(FormReferenceDialogController *controller, QWidget *parent)
    : QWidget(parent), _controller(controller) {
    setObjectName(QStringLiteral("kavelin.form_reference.panel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _images = new QComboBox(this);
    _images->setObjectName(QStringLiteral("kavelin.form_reference.images"));
    // Labels count from 1 while the controller's image index counts from 0: "Image 1" is index 0.
    for (int i = 0; i < controller->imageCount(); ++i) _images->addItem(QStringLiteral("Image ") + QString::number(i + 1));
    column->addWidget(_images);
    _images->setVisible(controller->imageCount() > 1);

    _status = label(QString(), this);
    _status->setObjectName(QStringLiteral("kavelin.form_reference.status"));
    column->addWidget(_status);
    column->addSpacing(10);
    _progress = new QProgressBar(this);
    // A range of 0 to 0 makes Qt show a moving busy bar instead of a percentage.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(4);
    column->addWidget(_progress);

    column->addWidget(label(QStringLiteral("Référence de confirmation"), this, 12, true));
    _field = new QLineEdit(this);
    _field->setObjectName(QStringLiteral("kavelin.form_reference.field"));
    _field->setPlaceholderText(QStringLiteral("Code complet ou fragment (8 caractères minimum)"));
    _field->setMaxLength(24);
    column->addWidget(_field);

    _cancelReading = textButton(QStringLiteral("Saisir la référence manuellement"), FormReferenceGlyph::edit,
                                QStringLiteral("kavelin.form_reference.manual"), this);
    column->addWidget(_cancelReading, 0, Qt::AlignLeft);

    // One parent for the reference and its confirm button lets refresh() show or hide them
    // together.
    _pending = new QWidget(this);
    auto *pending = new QVBoxLayout(_pending);
    pending->setContentsMargins(0, 10, 0, 0);
    pending->setSpacing(2);
    _pendingReference = label(QString(), _pending, 0, true);
    _pendingReference->setObjectName(QStringLiteral("kavelin.form_reference.pending"));
    _pendingReference->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pending->addWidget(_pendingReference);
    _confirm = textButton(QStringLiteral("Confirmer cette référence"), FormReferenceGlyph::check,
                          QStringLiteral("kavelin.form_reference.confirm"), _pending);
    pending->addWidget(_confirm, 0, Qt::AlignLeft);
    column->addWidget(_pending);

    _result = new QWidget(this);
    _result->setObjectName(QStringLiteral("kavelin.form_reference.result"));
    auto *result = new QVBoxLayout(_result);
    result->setContentsMargins(0, 12, 0, 0);
    result->setSpacing(0);
    _name = new privacy::KavelinTutorialText(QString(), _result);
    _name->setObjectName(QStringLiteral("kavelin.form_reference.name"));
    result->addWidget(_name);
    _formTitle = label(QString(), _result);
    result->addWidget(_formTitle);
    result->addSpacing(8);
    result->addWidget(label(QStringLiteral("Numéro saisi dans le formulaire"), _result, 12));
    _phone = new privacy::KavelinTutorialText(QString(), _result);
    _phone->setObjectName(QStringLiteral("kavelin.form_reference.phone"));
    result->addWidget(_phone);
    // Takes the place of the phone when the answer holds none; refresh() shows one of the two.
    _noPhone = label(QStringLiteral("Aucun numéro renseigné"), _result, 0, true);
    result->addWidget(_noPhone);
    result->addSpacing(6);
    result->addWidget(label(QStringLiteral("Numéro déclaré : vérifiez la fiche avant de préparer une facture."), _result, 12));
    _copyPhone = textButton(QStringLiteral("Copier le numéro"), FormReferenceGlyph::copy,
                            QStringLiteral("kavelin.form_reference.copy_phone"), _result);
    result->addWidget(_copyPhone, 0, Qt::AlignLeft);
    result->addSpacing(6);
    _prepare = new QPushButton(QStringLiteral("Préparer dans Quendo"), _result);
    _prepare->setObjectName(QStringLiteral("kavelin.form_reference.prepare"));
    _prepare->setProperty("kavelin.formReferenceGlyph", int(FormReferenceGlyph::receipt));
    result->addWidget(_prepare, 0, Qt::AlignLeft);
    result->addWidget(label(QStringLiteral("Brouillon NON ÉMIS uniquement, selon vos droits Quendo."), _result, 12));
    column->addWidget(_result);

    column->addSpacing(12);
    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    _detect = new QPushButton(QStringLiteral("Relire l’image"), this);
    _detect->setObjectName(QStringLiteral("kavelin.form_reference.detect"));
    _detect->setProperty("kavelin.formReferenceGlyph", int(FormReferenceGlyph::scanner));
    _search = new QPushButton(QStringLiteral("Rechercher"), this);
    _search->setObjectName(QStringLiteral("kavelin.form_reference.search"));
    _search->setProperty("kavelin.formReferenceGlyph", int(FormReferenceGlyph::search));
    _search->setDefault(true);
    actions->addWidget(_detect);
    actions->addWidget(_search);
    actions->addStretch(1);
    column->addLayout(actions);

    // activated and textEdited fire for the user's own actions only. The setCurrentIndex and
    // setText calls in refresh() therefore do not come back to the controller as new choices or
    // edits.
    connect(_images, &QComboBox::activated, this, [this](int index) { _controller->selectImage(index); });
    connect(_field, &QLineEdit::textEdited, this, [this](const QString &text) { _controller->referenceEdited(text); });
    connect(_field, &QLineEdit::returnPressed, this, [this]() { _controller->search(); });
    connect(_cancelReading, &QPushButton::clicked, this, [this]() { _controller->cancelReading(); });
    connect(_confirm, &QPushButton::clicked, this, [this]() { _controller->confirmReference(); });
    connect(_copyPhone, &QPushButton::clicked, this, [this]() { _controller->copyPhone(); });
    connect(_prepare, &QPushButton::clicked, this, [this]() { _controller->prepareQuendo(); });
    connect(_detect, &QPushButton::clicked, this, [this]() { _controller->detect(); });
    connect(_search, &QPushButton::clicked, this, [this]() { _controller->search(); });
    refresh();
}

void FormReferencePanel::refresh() {
    const FormReferenceDialogController &c = *_controller;
    const KavelinTheme theme = kavelinThemeOf(this);
    const QColor accent = formReferenceAccent(theme.isDark());
    const QColor ink = theme.scheme.onSurface;
    // Icons are redrawn on each refresh because the ink follows the theme. The search reaches
    // nested widgets too, and buttons without the property keep the icon they have.
    for (auto *button : findChildren<QPushButton *>()) {
        const QVariant glyph = button->property("kavelin.formReferenceGlyph");
        if (glyph.isValid()) button->setIcon(formReferenceIcon(FormReferenceGlyph(glyph.toInt()), ink));
    }
    const bool busy = c.busy();
    _images->setEnabled(!busy);
    if (_images->currentIndex() != c.selectedImage()) _images->setCurrentIndex(c.selectedImage());
    _status->setText(c.status());
    _progress->setVisible(busy);
    _field->setEnabled(!busy);
    // setText moves the cursor to the end and drops the selection and undo history, so it is
    // called only when the text differs. Without this test, a refresh while the user types would
    // disturb the editing.
    if (_field->text() != c.reference()) _field->setText(c.reference());
    // Follows reading() and is not disabled while busy, so the user can still leave a reading when
    // the field itself is locked.
    _cancelReading->setVisible(c.reading());

    _pending->setVisible(c.pendingReference().has_value());
    _pendingReference->setText(c.pendingReference().value_or(QString()));
    _confirm->setEnabled(!busy);

    // Without a result the group is hidden and its labels keep their former text, which the next
    // result overwrites.
    _result->setVisible(c.result().has_value());
    if (const std::optional<supabase::Answer> &found = c.result()) {
        _name->setText(textOf(*found, "full_name"));
        QFont nameFont = theme.font(KavelinTextRole::titleMedium, 700);
        _name->setFont(nameFont);
        _formTitle->setText(textOf(*found, "form_title"));
        // Trimming makes a phone of nothing but spaces count as missing: the number and its copy
        // button go, and the "Aucun numéro renseigné" line shows.
        const QString phone = textOf(*found, "phone").trimmed();
        _phone->setText(phone);
        QFont phoneFont = theme.font(KavelinTextRole::headlineSmall, 800);
        _phone->setFont(phoneFont);
        _phone->setTextColor(accent);
        _phone->setVisible(!phone.isEmpty());
        _noPhone->setVisible(phone.isEmpty());
        _copyPhone->setVisible(!phone.isEmpty());
    }
    _prepare->setText(c.preparingQuendo() ? QStringLiteral("Préparation…") : QStringLiteral("Préparer dans Quendo"));
    // Preparing is a state apart from busy: on its own it disables only this button.
    _prepare->setEnabled(!busy && !c.preparingQuendo());
    _detect->setEnabled(!busy);
    _search->setEnabled(!busy);
}

// The controller is created before the body, because the panel reads it in its constructor. It is
// a child of the dialog, which deletes it.
FormReferenceDialog::FormReferenceDialog(Message message, QList<ChatResolvedMedia> images, std::function<void()> onClose,
                                         FormReferenceDialogController::Dependencies dependencies, QWidget *parent)
    : QWidget(parent),
      _controller(new FormReferenceDialogController(std::move(message), std::move(images), std::move(dependencies), this)),
      _onClose(std::move(onClose)) {
    setObjectName(QStringLiteral("kavelin.form_reference.dialog"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("kavelin.form_reference.column"));
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    _icon = new QLabel(column);
    _icon->setFixedSize(20, 20);
    header->addWidget(_icon);
    auto *title = label(QStringLiteral("Détecter la personne"), column, 0, true);
    title->setWordWrap(false);
    header->addWidget(title, 1);
    _collapse = new QToolButton(column);
    _collapse->setObjectName(QStringLiteral("kavelin.form_reference.collapse"));
    _collapse->setAutoRaise(true);
    header->addWidget(_collapse);
    _close = new QToolButton(column);
    _close->setObjectName(QStringLiteral("kavelin.form_reference.close"));
    _close->setAutoRaise(true);
    _close->setToolTip(QStringLiteral("Fermer la détection"));
    _close->setAccessibleName(QStringLiteral("Fermer la détection"));
    header->addWidget(_close);
    layout->addLayout(header);

    auto *scroll = new FitScrollArea(column);
    scroll->setFrameShape(QFrame::NoFrame);
    // The body follows the viewport's width, which lets its labels wrap where the horizontal bar
    // is switched off.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // Gets its parent from scroll->setWidget further down, which takes ownership.
    _body = new QWidget;
    _body->setAutoFillBackground(false);
    auto *body = new QVBoxLayout(_body);
    body->setContentsMargins(0, 8, 0, 0);
    body->setSpacing(0);
    body->addWidget(label(QStringLiteral("Vous pouvez continuer dans la conversation pendant la recherche."), _body, 12));
    body->addSpacing(10);
    _panel = new FormReferencePanel(_controller, _body);
    body->addWidget(_panel);
    _imageToggle = new QPushButton(_body);
    _imageToggle->setObjectName(QStringLiteral("kavelin.form_reference.image_toggle"));
    _imageToggle->setFlat(true);
    body->addWidget(_imageToggle, 0, Qt::AlignLeft);
    _stageHolder = new StageHolder(_body);
    // A fixed height keeps the window's size independent of the picture's dimensions.
    _stageHolder->setFixedHeight(240);
    auto *holder = new QVBoxLayout(_stageHolder);
    holder->setContentsMargins(0, 0, 0, 0);
    _stage = new FormReferenceImageStage(std::nullopt, _stageHolder);
    holder->addWidget(_stage);
    // The holder paints a dark box whatever the application's theme, so its content takes the dark
    // theme's colours.
    local_theme::set(_stageHolder, kavelinTheme(KavelinThemeMode::dark));
    body->addWidget(_stageHolder);
    body->addStretch(1); // room to spare goes below the content
    scroll->setWidget(_body);
    // The surface shows through the scrolling column.
    for (QWidget *see : std::initializer_list<QWidget *>{scroll, scroll->viewport(), _body}) {
        QPalette palette = see->palette();
        palette.setColor(QPalette::Window, Qt::transparent);
        see->setPalette(palette);
    }
    layout->addWidget(scroll, 1);

    auto *surface = new QzPopupSurface(column, this);
    surface->setObjectName(QStringLiteral("kavelin.form_reference.surface"));
    surface->setPadding(QMargins(12, 12, 12, 12));
    surface->setRadius(16);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(surface);

    connect(_collapse, &QToolButton::clicked, this, [this]() { setCollapsed(!_collapsed); });
    // Closing is left to the owner: the button calls the callback and does not hide or delete the
    // window here. With an empty callback it does nothing.
    connect(_close, &QToolButton::clicked, this, [this]() {
        if (_onClose) _onClose();
    });
    connect(_imageToggle, &QPushButton::clicked, this, [this]() { setImageShown(!_showImage); });
    connect(_controller, &FormReferenceDialogController::changed, this, [this]() { refresh(); });
    applyTheme();
    refresh();
}

void FormReferenceDialog::setCollapsed(bool collapsed) {
    _collapsed = collapsed;
    refresh();
}

// Hiding is accepted with or without a URL; showing needs one. The button is disabled without a
// URL, so the test matters for direct callers.
void FormReferenceDialog::setImageShown(bool shown) {
    if (shown && !_controller->imageUrl()) return; // nothing to show yet
    _showImage = shown;
    refresh();
}

void FormReferenceDialog::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // A window hidden and shown again does not start a second detection.
    if (_started) return;
    _started = true;
    // After the first frame: read the reference of the first image.
    QPointer<FormReferenceDialogController> controller = _controller;
    QTimer::singleShot(0, this, [controller]() {
        if (controller) controller->detect();
    });
}

void FormReferenceDialog::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // The icons are drawn with fixed colours and do not follow the palette by themselves.
    if (event->type() == QEvent::PaletteChange) applyTheme();
}

void FormReferenceDialog::applyTheme() {
    const KavelinTheme theme = kavelinThemeOf(this);
    const QColor ink = theme.scheme.onSurface;
    const QColor accent = formReferenceAccent(theme.isDark());
    _icon->setPixmap(formReferenceIcon(FormReferenceGlyph::personSearch, accent, 20).pixmap(20, 20));
    _close->setIcon(formReferenceIcon(FormReferenceGlyph::close, ink));
    // Found by the name given in the constructor, as no member keeps it; renaming one side alone
    // would silently leave the surface without its colour.
    if (auto *surface = findChild<QzPopupSurface *>(QStringLiteral("kavelin.form_reference.surface")))
        surface->setSurfaceColor(colors::withOpacity(theme.scheme.surface, 0.75));
    _panel->refresh();
    refresh();
}

// Updates the header, the image part and the panel first and drops the cached sizes last, since
// the changes of text and visibility are what alter those sizes.
void FormReferenceDialog::refresh() {
    const KavelinTheme theme = kavelinThemeOf(this);
    const QColor ink = theme.scheme.onSurface;
    const QString collapseTip = _collapsed ? QStringLiteral("Développer la recherche") : QStringLiteral("Réduire la recherche");
    _collapse->setToolTip(collapseTip);
    _collapse->setAccessibleName(collapseTip);
    _collapse->setIcon(formReferenceIcon(_collapsed ? FormReferenceGlyph::expand : FormReferenceGlyph::collapse, ink));
    // Takes the first QScrollArea found, without a name, so a second one in the window could be
    // picked instead. Hiding it leaves only the header on show.
    if (auto *scroll = findChild<QScrollArea *>()) scroll->setVisible(!_collapsed);
    const std::optional<QString> &url = _controller->imageUrl();
    _imageToggle->setText(_showImage ? QStringLiteral("Masquer l’image") : QStringLiteral("Afficher l’image"));
    _imageToggle->setEnabled(url.has_value());
    _stageHolder->setVisible(_showImage);
    // Handed over on each refresh, even while the holder is hidden, so the stage has the current
    // URL when it appears.
    _stage->setImageUrl(url);
    _panel->refresh();
    // The window grows and shrinks with its content: every cached size hint up to the popup goes.
    if (auto *scroll = findChild<QScrollArea *>()) scroll->updateGeometry();
    if (auto *surface = findChild<QzPopupSurface *>(QStringLiteral("kavelin.form_reference.surface"))) {
        // A layout keeps its size hint until it is invalidated. The calls go from the inner layout
        // outward, so the outer hints are worked out from the new inner one: after a collapse the
        // column's hint shrinks to the header.
        if (QWidget *column = surface->child(); column && column->layout()) column->layout()->invalidate();
        surface->updateGeometry();
    }
    if (layout()) layout()->invalidate();
    updateGeometry();
}

} // namespace kavelin::message
