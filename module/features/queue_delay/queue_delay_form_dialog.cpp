/*
 * Draws the Queue Delay form as one widget with three exchangeable views (loading, fatal error,
 * form) and opens it as a popup that can be awaited for its result. The state lives in the
 * controller: clicks and edits call its methods, its `changed` signal runs refresh(), and
 * refresh() copies the fields back into widgets built once by the build functions. The controller
 * must exist before those functions run, because they ask it which controls the form needs. Small
 * pieces whose texts cannot be changed in place are made again, guarded by text keys so that an
 * unrelated redraw leaves them alone.
 */
#include "queue_delay/queue_delay_form_dialog.h"

#include "queue_delay/queue_delay_choice_chip.h"
#include "queue_delay/queue_delay_comment_field.h"
#include "queue_delay/queue_delay_flow_row.h"
#include "queue_delay/queue_delay_form_icons.h"
#include "queue_delay/queue_delay_glass_frame.h"
#include "queue_delay/queue_delay_input_decoration.h"
#include "queue_delay/queue_delay_form_layout.h"
#include "queue_delay/queue_delay_price_chip.h"
#include "queue_delay/queue_delay_price_preview.h"
#include "queue_delay/queue_delay_pricing_card.h"
#include "queue_delay/queue_delay_price_text.h"
#include "queue_delay/queue_delay_picker_field.h"
#include "queue_delay/queue_delay_product_search_dialog.h"
#include "queue_delay/queue_delay_reference_chip.h"
#include "queue_delay/queue_delay_sales_product_picker.h"
#include "queue_delay/queue_delay_selectors.h"
#include "queue_delay/queue_delay_value_field.h"
#include "queue_delay/queue_delay_warning_panel.h"
#include "queue_delay/relance_badge.h"
#include "queue_delay_values/relance_values.h"
#include "feedback/feedback_messenger.h"
#include "feedback/kavelin_feedback_root.h"
#include "feedback/snack_bar.h"
#include "popups/kavelin_movable_popup.h"
#include "popups/kavelin_popups.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "privacy/kavelin_tutorial_edit_field.h"
#include "privacy/kavelin_tutorial_sensitive.h"
#include "theme/kavelin_theme_scope.h"
#include "widgets/qz_glass_button.h"
#include "widgets/qz_popup_surface.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QRegularExpressionValidator>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace kavelin::relance {

namespace qd_dialog {

using Icon = QueueDelayFormIcon;

// Plain-text format makes product names, excerpts and error messages show literally, even when
// they contain characters that look like rich text. A `pointDelta` of 0 and a negative `weight`
// leave the inherited font as it is; a title passing 3 and QFont::Bold gets the default size plus
// three points. Word wrap is on, so callers that need a single line turn it off afterwards, as the
// schedule's labels do.
QLabel *text(const QString &value, int pointDelta = 0, int weight = -1, QWidget *parent = nullptr) {
    auto *label = new QLabel(value, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    if (pointDelta) font.setPointSizeF(font.pointSizeF() + pointDelta);
    if (weight >= 0) font.setWeight(QFont::Weight(weight));
    label->setFont(font);
    return label;
}

// `key` becomes the object name, which identifies the button in the widget tree independently of
// its French label. The label may change while the key stays: refreshPrice() swaps the text of the
// offer search button during a search.
QPushButton *button(const QString &label, const QString &key, Icon icon, const QColor &ink, bool filled = false) {
    auto *b = new QPushButton(label);
    b->setObjectName(key);
    b->setIcon(queueDelayFormIcon(icon, ink, 16));
    b->setCursor(Qt::PointingHandCursor);
    b->setAutoDefault(false);
    if (filled) b->setDefault(false);
    return b;
}

// The button carries no text, so the tooltip doubles as the accessible name; without it a screen
// reader would have nothing to announce. The side is fixed, 32 by default and 36 for the header's
// close button, while the icon stays at 18.
QToolButton *iconButton(Icon icon, const QString &tooltip, const QString &key, const QColor &ink, int side = 32) {
    auto *b = new QToolButton;
    b->setObjectName(key);
    b->setIcon(queueDelayFormIcon(icon, ink, 18));
    b->setIconSize(QSize(18, 18));
    b->setToolTip(tooltip);
    b->setAccessibleName(tooltip);
    b->setFixedSize(side, side);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// A labelled box around a control: the form's one field decoration.
QWidget *field(const QString &label, Icon icon, QWidget *control, const QColor &ink, QWidget *suffix = nullptr) {
    return queueDelayInputDecoration(label, icon, control, ink, suffix);
}

// The icon is captured by value because the returned painter is kept by the chip and runs at each
// paint, long after this call has returned. The colour is supplied at paint time by whoever calls
// it.
QueueDelayChipIcon chipIcon(Icon icon) {
    return [icon](QPainter &p, const QRectF &box, const QColor &color) { paintQueueDelayFormIcon(p, icon, box, color); };
}

// The pending-actions mark of the header: a rounded square in a pale primary.
class HeaderMark final : public QWidget {
public:
    // The 24-pixel icon drawn in paintEvent() is centred by hand: (48 - 24) / 2 = 12, hence its
    // offset of 12. A change of this size needs the icon's rectangle changed too.
    HeaderMark() { setFixedSize(48, 48); }

protected:
    void paintEvent(QPaintEvent *) override {
        // The theme is looked up at each paint rather than stored, so a repaint after a change of
        // look already uses the new colours. The fill is the primary colour at 28 % in the dark
        // look and 14 % in the light one.
        const theme::KavelinTheme look = theme::kavelinThemeOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = look.scheme.primary;
        fill.setAlphaF(look.isDark() ? 0.28 : 0.14);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 14, 14);
        paintQueueDelayFormIcon(p, Icon::pending, QRectF(12, 12, 24, 24), look.scheme.primary);
    }
};

// Rebuilds a panel only when what it shows changed, so a redraw of the form leaves it as it is
// (and a closed one closed).
void showPanel(QueueDelayWarningPanel *&panel, QueueDelayWarningPanel::Content content, const QString &state = {}) {
    // Joins what the panel displays into one string, with the unit separator 0x1f between the
    // parts so that neighbouring texts cannot run into each other. The `action` and `footer`
    // builders are functions and cannot be compared, so whatever they depend on has to be passed
    // in `state`. For example, callers pass "busy" while a reload runs; otherwise the retry button
    // would keep its previous enabled state.
    const QString key = QString::number(int(content.tone)) + QChar(0x1f) + content.title + QChar(0x1f) + content.message + QChar(0x1f) +
                        content.details.value_or(QStringLiteral("-")) + QChar(0x1f) + state;
    // The last key shown is stored on the panel itself as a dynamic property. A newly built panel
    // has none, which reads as an empty string, and a real key is never empty, so the first call
    // always goes through.
    if (panel->property("queueDelayShown").toString() == key) return;
    QLayout *holder = panel->parentWidget() ? panel->parentWidget()->layout() : nullptr;
    if (!panel->isVisible() && holder) {
        // Not on screen: a panel made with these texts shows them at once, without the change
        // of content crossing over the old ones.
        auto *fresh = new QueueDelayWarningPanel(std::move(content));
        // The replacement starts hidden; each caller sets the visibility itself right after
        // showPanel(), through the member that now points to the new panel.
        fresh->setVisible(false);
        // replaceWidget() hands back the layout item of the old panel, which the caller then owns,
        // hence the delete. The old panel itself is still a child of its parent, so it is hidden
        // and destroyed later from the event loop. `panel` is a reference to the dialog's member:
        // assigning it below is what keeps the member from pointing to the old widget.
        delete holder->replaceWidget(panel, fresh);
        panel->hide();
        panel->deleteLater();
        panel = fresh;
    } else {
        panel->setContent(std::move(content));
    }
    // Written last, on whichever panel is now in place, the kept one or its replacement. Set any
    // earlier, it would land on the panel being thrown away and the next refresh would build yet
    // another one.
    panel->setProperty("queueDelayShown", key);
}

// Gives the available height, without the areas reserved by the system such as a task bar, and
// falls back to 800 when there is no screen at all.
int screenHeightOf(const QWidget *w) {
    const QScreen *screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry().height() : 800;
}

// Measures the window that hosts the widget. When the widget is itself the window, its own height
// would make its size depend on itself, so the screen's height is used instead.
int windowHeightOf(const QWidget *w) {
    const QWidget *top = w->window();
    return top && top != w ? top->height() : screenHeightOf(w);
}

// Looks for the messenger in two places, the feedback root first and then the general lookup. With
// no widget or no messenger the notice is dropped silently, so nothing essential may rely on it
// being seen. It stays for 4 seconds and has a close button.
void showNoticeOver(QWidget *where, const QString &value) {
    if (!where) return;
    message::FeedbackMessenger *messenger = message::KavelinFeedbackRoot::of(where);
    if (!messenger) messenger = message::feedback::messengerOf(where);
    if (!messenger) return;
    message::SnackBar bar;
    bar.text = value;
    bar.showCloseIcon = true;
    bar.durationMicros = seconds(4);
    messenger->showSnackBar(bar);
}

// Asks for consent to save without a price and resumes once the popup has closed. Anything but a
// press on "Confirmer" counts as no: the answer starts at false, and a widget that is already gone
// gives false without opening anything.
Task<bool> confirmWithoutPrice(QPointer<QWidget> where) {
    if (!where) co_return false;
    auto *answer = new bool(false);
    // The flag belongs to the coroutine's frame, which stays alive across the co_await below,
    // while the builder and the button hold only a raw pointer to it. It must therefore not be
    // released before the popup has ended.
    std::unique_ptr<bool> owned(answer);
    message::KavelinPopupBuilder builder = [answer](QWidget *) -> QWidget * {
        auto *body = new QWidget;
        body->setObjectName(QStringLiteral("kavelin.queueDelay.confirmWithoutPrice"));
        body->setAutoFillBackground(true);
        body->setMaximumWidth(460);
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(20, 18, 20, 16);
        column->addWidget(text(QStringLiteral("Confirmer la sauvegarde sans prix"), 3, QFont::Bold));
        column->addWidget(text(QStringLiteral("Aucun snapshot Galbern n’a pu être capturé. Cette ligne sera enregistrée avec un "
                                              "avertissement visible et devra être revue plus tard. Continuer quand même ?")));
        auto *row = new QHBoxLayout;
        row->addStretch();
        auto *no = new QPushButton(QStringLiteral("Annuler"));
        auto *yes = new QPushButton(QStringLiteral("Confirmer"));
        yes->setDefault(true);
        row->addWidget(no);
        row->addWidget(yes);
        column->addLayout(row);
        QObject::connect(no, &QAbstractButton::clicked, body, [body]() { message::closeKavelinPopup(body); });
        // The flag is set before the popup is closed, because closing is what lets the waiting
        // coroutine go on and read it.
        QObject::connect(yes, &QAbstractButton::clicked, body, [body, answer]() {
            *answer = true;
            message::closeKavelinPopup(body, true);
        });
        return body;
    };
    const QVariant closed = co_await message::showKavelinDialog(where.data(), builder);
    // Two things have to agree: the popup closed with a true value and the flag was set by
    // "Confirmer". A popup ended in another way, without a value, yields an invalid QVariant,
    // which converts to false.
    co_return closed.toBool() && *answer;
}

} // namespace qd_dialog

using namespace qd_dialog;

// Completes the inputs, creates the controller, builds the three views and then draws the first
// state. This order matters: the controller takes the callbacks by move, and the build functions
// query it for the manual-entry and catalogue modes. Any change it made before the signal was
// connected is picked up by the refresh() at the end.
QueueDelayFormDialog::QueueDelayFormDialog(QueueDelayFormController::Inputs inputs, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin.queueDelayDialog"));
    setAttribute(Qt::WA_TranslucentBackground);
    QPointer<QueueDelayFormDialog> self(this);
    // The callbacks below are filled in only when the caller gave none. showQueueDelayFormDialog()
    // sets `close` but neither the pickers, the confirmation nor the notice, so those come from
    // here. They reach the dialog through a QPointer, since the controller may call them from a
    // coroutine that resumes late.
    if (!inputs.pickDate)
        inputs.pickDate = [self](QDate initial, QDate first, QDate last) -> Task<std::optional<QDate>> {
            // This lambda is not a coroutine itself; it has to return a task in both cases. When
            // the dialog is gone, a small coroutine without captures, run on the spot, supplies
            // one that ends with no date, which the controller treats as a cancelled pick.
            if (!self) return []() -> Task<std::optional<QDate>> { co_return std::nullopt; }();
            return message::showKavelinDatePicker(self.data(), initial, first, last, QLocale(QLocale::French, QLocale::France));
        };
    if (!inputs.pickTime)
        inputs.pickTime = [self](QTime initial) -> Task<std::optional<QTime>> { return showQueueDelayTimePicker(self.data(), initial); };
    if (!inputs.confirmMissingSnapshot)
        inputs.confirmMissingSnapshot = [self]() { return confirmWithoutPrice(QPointer<QWidget>(self.data())); };
    if (!inputs.showNotice)
        inputs.showNotice = [self](QString value) { showNoticeOver(self.data(), value); };
    if (!inputs.close)
        inputs.close = [self](std::optional<QueueDelayFormResult>) {
            if (self) message::closeKavelinPopup(self.data());
        };
    // `inputs` is moved from here on; later code must read them through the controller's inputs().
    _controller = std::make_unique<QueueDelayFormController>(std::move(inputs));

    // The look's palette first, so that each view takes it as it is built rather than in a
    // second pass over the whole tree.
    applyQueueDelayLookPalette(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _frame = new QueueDelayGlassFrame(this);
    outer->addWidget(_frame);
    _stack = new QStackedLayout(_frame);
    _stack->setContentsMargins(0, 0, 0, 0);
    buildLoading();
    buildFatal();
    buildForm();
    connect(_controller.get(), &QueueDelayFormController::changed, this, [this]() { refresh(); });
    // Names, phones and products are shown masked or plain depending on this setting, so a switch
    // while the form is open has to redraw it. The masking controller is a shared instance that
    // does not belong to the dialog, hence the QPointer check before the call.
    _privacy = privacy::KavelinPrivacyMaskingController::instance().onChanged([self](bool) {
        if (self) self->refresh();
    });
    applyLook();
    refresh();
}

// Disposing the controller here tells the loads and saves still waiting that the form is over; the
// coroutines of this class test isMounted() when they resume for the same reason.
QueueDelayFormDialog::~QueueDelayFormDialog() {
    *_alive = false;
    if (_controller) _controller->dispose();
}

// The order of the tests sets the priority: loading hides the rest, even an error. The fatal view
// is kept for a form with nothing to work on, that is an error with neither a seed nor an existing
// entry, outside manual entry. With a seed present, the same error appears in the form's own error
// panel and the agent can go on.
QueueDelayFormDialog::View QueueDelayFormDialog::view() const {
    const QueueDelayFormStateFields &s = _controller->fields();
    if (s.loading) return View::loading;
    if (s.formError && !s.seed && !s.existingEntry && !_controller->isManualEntry()) return View::fatal;
    return View::form;
}

// The size follows the current view, which is why refresh() asks for a new measure each time. For
// the form, the width is settled first and the height is derived from it, since wrapped labels and
// flow rows need more height as they get narrower; beyond the maximum height the scroll area takes
// over.
QSize QueueDelayFormDialog::sizeHint() const {
    switch (view()) {
    case View::loading: return QueueDelayFormLayout::kLoadingSize;
    case View::fatal: return {QueueDelayFormLayout::kFatalWidth, _fatalView->sizeHint().height()};
    case View::form: break;
    }
    const QWidget *top = window();
    // With no hosting window to measure, the widget being its own window, the maximum width stands
    // in. Using its own width would make the hint depend on the size it is meant to decide.
    const int windowWidth = top && top != this ? top->width() : QueueDelayFormLayout::kMaxWidth;
    const int width = std::min(QueueDelayFormLayout::widthFor(windowWidth), QueueDelayFormLayout::kMaxWidth);
    const int contentHeight = _content->heightForWidth(width - 2 * QueueDelayFormLayout::kContentMargin);
    // heightForWidth() returns -1 for a widget whose height does not depend on its width; the
    // plain size hint is used in that case.
    const int wanted = (contentHeight > 0 ? contentHeight : _content->sizeHint().height()) +
                       2 * QueueDelayFormLayout::kContentMargin;
    return {width, std::min(wanted, QueueDelayFormLayout::maxHeightFor(windowHeightOf(this)))};
}

// The number of identity columns depends on the width, so it is worked out again here.
// placeIdentityFields() returns early when the count has not changed, which keeps a drag of the
// window's edge cheap.
void QueueDelayFormDialog::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    placeIdentityFields();
}

void QueueDelayFormDialog::keyPressEvent(QKeyEvent *event) {
    // The barrier does not close the dialog; Escape does, but never while a save runs.
    if (event->key() == Qt::Key_Escape) {
        closeWithoutResult();
        // Accepted even when a save made closeWithoutResult() do nothing, so that Escape does not
        // travel on to a parent widget that might close the popup under the running save.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void QueueDelayFormDialog::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // showQueueDelayFormDialog() creates the dialog without a parent and the popup adopts it
    // afterwards. The palette is applied again at that moment, because the surroundings it is
    // placed in are known only then.
    if (event->type() == QEvent::ParentChange) applyLook();
}

void QueueDelayFormDialog::applyLook() { applyQueueDelayLookPalette(this); }

// The common way out for Escape, the header's cross, "Annuler" and the fatal view's button. The
// guard on `saving` sits here so that none of them can abandon a save halfway.
void QueueDelayFormDialog::closeWithoutResult() {
    if (_controller->fields().saving) return;
    _controller->cancel();
}

// Ties a line edit to one of the controller's text fields, from the edit to the field; the other
// direction is handled by the refresh functions. The lambdas keep a reference to `field`, so it
// must belong to the controller and not to a local variable.
void QueueDelayFormDialog::bindLine(QLineEdit *edit, QueueDelayTextField &field) {
    edit->setText(field.text());
    if (auto *masked = qobject_cast<privacy::KavelinTutorialEditField *>(edit)) {
        // A masking edit may display something other than what it holds, so its real text is set
        // and followed instead of text(). The connection comes after this initial value, which
        // therefore does not come back as an edit by the agent.
        masked->setRealText(field.text());
        connect(masked, &privacy::KavelinTutorialEditField::realTextChanged, this,
                [&field](const QString &value) { field.setText(value); });
        return;
    }
    // textEdited is emitted for typing but not for setText(), so a value written by a refresh does
    // not return to the controller as if the agent had entered it. The cursor position goes along
    // with the text.
    connect(edit, &QLineEdit::textEdited, this, [&field, edit](const QString &value) { field.setText(value, edit->cursorPosition()); });
}

void QueueDelayFormDialog::buildLoading() {
    _loadingView = new QWidget(_frame);
    auto *column = new QVBoxLayout(_loadingView);
    column->addStretch();
    auto *spinner = new QProgressBar;
    spinner->setObjectName(QStringLiteral("queue_delay_loading"));
    // A range from 0 to 0 turns a Qt progress bar into a busy indicator, since no load here
    // reports how far it has come.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(160);
    column->addWidget(spinner, 0, Qt::AlignCenter);
    column->addStretch();
    _stack->addWidget(_loadingView);
}

void QueueDelayFormDialog::buildFatal() {
    _fatalView = new QWidget(_frame);
    auto *column = new QVBoxLayout(_fatalView);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(14);
    column->addWidget(text(QStringLiteral("Queue Delay"), 8, QFont::ExtraBold));
    // A placeholder without a message; refresh() puts in the real error through showPanel() before
    // this view is brought to the front.
    _fatalPanel = new QueueDelayWarningPanel({QueueDelayWarningTone::error, QStringLiteral("Chargement impossible"), {}, {}, {}, {}});
    column->addWidget(_fatalPanel);
    auto *closeRow = new QHBoxLayout;
    closeRow->addStretch();
    auto *close = new QPushButton(QStringLiteral("Fermer"));
    close->setObjectName(QStringLiteral("queue_delay_fatal_close_button"));
    close->setFlat(true);
    connect(close, &QAbstractButton::clicked, this, [this]() { closeWithoutResult(); });
    closeRow->addWidget(close);
    column->addLayout(closeRow);
    _stack->addWidget(_fatalView);
}

// The calls follow the order on screen from top to bottom. The panels are created with provisional
// texts and receive their contents and visibility during a refresh. The scroll area stays empty
// until refresh() has filled the form for the first time.
void QueueDelayFormDialog::buildForm() {
    _formView = new QWidget(_frame);
    auto *outer = new QVBoxLayout(_formView);
    outer->setContentsMargins(0, 0, 0, 0);
    _scroll = new QScrollArea(_formView);
    _scroll->setObjectName(QStringLiteral("queue_delay_form_scroll"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    // Placed in the scroll area once it first shows, filled: the scroll area measures what it
    // is given at once, and the form's first measure is then its only one.
    auto *content = new QWidget(_scroll->viewport());
    content->hide();
    _content = content;
    content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    const int m = QueueDelayFormLayout::kContentMargin;
    column->setContentsMargins(m + 4, m, m + 4, m);
    column->setSpacing(12);
    column->addWidget(buildHeader());

    _badges = new QueueDelayFlowRow(8);
    column->addWidget(_badges);
    _infoWarning = new QueueDelayWarningPanel({QueueDelayWarningTone::warning, QStringLiteral("Informations conversation incomplètes"),
                                               {}, {}, {}, {}});
    column->addWidget(_infoWarning);
    column->addWidget(buildIdentity());
    _phoneWarning = new QueueDelayWarningPanel(
        {QueueDelayWarningTone::error, QStringLiteral("Téléphone introuvable pour cette conversation"),
         QStringLiteral("Rechargez les informations avant d’enregistrer Queue Delay."), {}, {}, {}});
    column->addWidget(_phoneWarning);
    column->addWidget(buildSchedule());
    column->addWidget(buildComments());
    column->addWidget(buildPrice());
    _errorPanel = new QueueDelayWarningPanel({QueueDelayWarningTone::error, QStringLiteral("Enregistrement impossible"), {}, {}, {}, {}});
    column->addWidget(_errorPanel);
    column->addWidget(buildActions());
    column->addStretch();
    outer->addWidget(_scroll);
    _stack->addWidget(_formView);
}

// The subtitle and the reference chips are left empty here because both depend on the entry and
// the schedule; refreshHeader() fills them. The colour of the cross, on the other hand, is taken
// from the theme once, at construction.
QWidget *QueueDelayFormDialog::buildHeader() {
    const QColor ink = theme::kavelinThemeOf(this).scheme.primary;
    auto *header = new QWidget;
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new HeaderMark, 0, Qt::AlignTop);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(text(QStringLiteral("Queue Delay"), 9, QFont::ExtraBold));
    _subtitle = text(QString());
    titles->addWidget(_subtitle);
    _chips = new QueueDelayFlowRow(8);
    titles->addWidget(_chips);
    row->addLayout(titles, 1);
    _close = iconButton(Icon::close, QStringLiteral("Fermer"), QStringLiteral("queue_delay_close_button"), ink, 36);
    connect(_close, &QAbstractButton::clicked, this, [this]() { closeWithoutResult(); });
    row->addWidget(_close, 0, Qt::AlignTop);
    return header;
}

// Chooses the controls according to the mode: an editable phone and a lead source for manual
// entry, a read-only phone with a copy button for a conversation, then either a store with its
// products or a plain product search. The choice is made once. Controls that do not apply are not
// created, and refreshIdentity() tests their pointers before using them.
QWidget *QueueDelayFormDialog::buildIdentity() {
    const QColor ink = theme::kavelinThemeOf(this).scheme.primary;
    _identity = new QWidget;
    auto *column = new QVBoxLayout(_identity);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    _identityGrid = new QGridLayout;
    _identityGrid->setHorizontalSpacing(QueueDelayFormLayout::kFieldGap);
    _identityGrid->setVerticalSpacing(QueueDelayFormLayout::kFieldGap);
    column->addLayout(_identityGrid);
    QueueDelayFormController &c = *_controller;

    auto *name = new privacy::KavelinTutorialEditField;
    name->setObjectName(QStringLiteral("queue_delay_name_field"));
    name->setAccessibleName(QStringLiteral("Nom complet"));
    _name = name;
    bindLine(_name, c.nameController());
    _nameField = field(QStringLiteral("Nom complet"), Icon::person, _name, ink);

    if (c.isManualEntry()) {
        auto *phone = new privacy::KavelinTutorialEditField;
        phone->setObjectName(QStringLiteral("queue_delay_phone_field"));
        phone->setAccessibleName(QStringLiteral("Téléphone"));
        phone->setInputMethodHints(Qt::ImhDialableCharactersOnly);
        _phone = phone;
        bindLine(_phone, c.phoneController());
        _phoneField = field(QStringLiteral("Téléphone"), Icon::phone, _phone, ink);
    } else {
        _phoneValue = text(QString(), 1, QFont::DemiBold);
        _phoneValue->setObjectName(QStringLiteral("queue_delay_phone_value"));
        _phoneValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
        _copyPhone = iconButton(Icon::copy, QStringLiteral("Copier"), QStringLiteral("queue_delay_copy_phone_button"), ink);
        connect(_copyPhone, &QAbstractButton::clicked, this, [this]() { copyPhone(); });
        auto *masked = new privacy::KavelinTutorialSensitive(_phoneValue, QStringLiteral("Téléphone masqué"));
        _phoneField = field(QStringLiteral("Téléphone"), Icon::phone, masked, ink, _copyPhone);
    }

    if (c.isManualEntry()) {
        _lead = new QueueDelaySourceSelector([this](QueueDelayLeadSource source) { _controller->setLeadSource(source); });
        _leadField = field(QStringLiteral("Source du client"), Icon::globe, _lead, ink);
    }

    _country = new QueueDelayCountrySelector([this](QString code) { _controller->selectCountry(code); });
    _countryField = field(QStringLiteral("Pays"), Icon::globe, _country, ink);

    if (c.usesSalesCatalog()) {
        _store = new QueueDelayGlassDropdown(QStringLiteral("Choisir une boutique"), 430);
        _store->setObjectName(QStringLiteral("queue_delay_sales_store_selector"));
        // The entry's value is an index into the catalogue's store list, not an identifier. The
        // list may have been replaced or emptied since the menu was filled, so the index is
        // checked against the present one. With 3 stores, 0 to 2 are accepted and 3 is ignored.
        connect(_store, &QueueDelayGlassDropdown::selected, this, [this](const QVariant &value) {
            const std::optional<QueueDelaySalesCatalogData> &catalog = _controller->fields().salesCatalogData;
            const int store = value.toInt();
            if (!catalog || store < 0 || store >= catalog->stores.size()) return;
            // Taken as a copy, because loading the catalogue may replace the very list this store
            // sits in.
            const QueueDelaySalesStore chosen = catalog->stores[store];
            _controller->loadSalesCatalog(chosen.id, chosen.source);
        });
        _storeField = field(QStringLiteral("Boutique"), Icon::storefront, _store, ink);
        auto *salesProduct = new QueueDelayPickerField(queueDelayFormIcon(Icon::search, ink, 16));
        salesProduct->setObjectName(QStringLiteral("queue_delay_sales_product_selector"));
        _salesProduct = salesProduct;
        connect(_salesProduct, &QAbstractButton::clicked, this, [this]() { chooseSalesProduct(); });
        _salesProductField = field(QStringLiteral("Produit"), Icon::search, _salesProduct, ink);
        _salesProgress = new QProgressBar;
        _salesProgress->setObjectName(QStringLiteral("queue_delay_sales_progress"));
        _salesProgress->setRange(0, 0);
        _salesProgress->setTextVisible(false);
        _salesProgress->setFixedHeight(3);
        column->addWidget(_salesProgress);
        _salesStatus = text(QString());
        _salesStatus->setObjectName(QStringLiteral("queue_delay_sales_status"));
        column->addWidget(_salesStatus);
        _salesRetry = button(QStringLiteral("Réessayer"), QStringLiteral("queue_delay_sales_retry_button"), Icon::refresh, ink);
        // Repeats the load for the store already chosen, if there is one. With no store selected
        // both arguments are empty, which asks for the catalogue without naming a store.
        connect(_salesRetry, &QAbstractButton::clicked, this, [this]() {
            const QueueDelayFormStateFields &s = _controller->fields();
            _controller->loadSalesCatalog(s.selectedStoreId, s.selectedStoreSource);
        });
        column->addWidget(_salesRetry, 0, Qt::AlignLeft);
    } else {
        auto *product = new QueueDelayPickerField(queueDelayFormIcon(Icon::search, ink, 16));
        product->setObjectName(QStringLiteral("queue_delay_product_selector"));
        _product = product;
        connect(_product, &QAbstractButton::clicked, this, [this]() { chooseProduct(); });
        _productField = field(QStringLiteral("Produit"), Icon::search, _product, ink);
    }
    _description = text(QString());
    _description->setObjectName(QStringLiteral("queue_delay_product_description"));
    column->addWidget(new privacy::KavelinTutorialSensitive(_description, QStringLiteral("Description masquée")));

    // This order is the order in the grid, read row by row. Fields not created for the current
    // mode are skipped, so the ones that remain close up and leave no hole.
    for (QWidget *w : {_nameField, _phoneField, _leadField, _countryField, _storeField, _salesProductField, _productField})
        if (w) _identityFields << w;
    // One height for every control of the grid, the drop-downs' own.
    for (QWidget *control : std::initializer_list<QWidget *>{_name, _phone, _product, _salesProduct})
        if (control) control->setMinimumHeight(_country->sizeHint().height());
    return _identity;
}

// Spreads the identity fields over as many columns as the width allows. The 4 added to the margin
// matches the side margins set in buildForm(); the two have to be changed together. columnsFor()
// has to give at least 1, since the positions below are divided by it.
void QueueDelayFormDialog::placeIdentityFields() {
    if (!_identityGrid) return;
    // The scroll bar's width is kept aside so that it showing up never changes the columns.
    const int contentWidth = width() - 2 * (QueueDelayFormLayout::kContentMargin + 4) - 14;
    const int columns = QueueDelayFormLayout::columnsFor(std::max(0, contentWidth));
    if (columns == _columns) return;
    _columns = columns;
    // The fields are all taken out before any is put back, so that no cell holds two of them
    // halfway through. They keep their parent and state; only their place in the layout changes.
    for (QWidget *w : _identityFields) _identityGrid->removeWidget(w);
    // A QGridLayout does not give up columns it once had. Going from three to two, the third would
    // keep its stretch and take a share of the width while empty, so the old stretches are cleared
    // first.
    for (int i = 0; i < _identityGrid->columnCount(); ++i) _identityGrid->setColumnStretch(i, 0);
    // Fills row by row: with two columns, the field at index 3 goes to row 3 / 2 = 1 and column 3
    // % 2 = 1.
    for (int i = 0; i < _identityFields.size(); ++i) _identityGrid->addWidget(_identityFields[i], i / columns, i % columns);
    for (int i = 0; i < columns; ++i) _identityGrid->setColumnStretch(i, 1);
}

// Opens the product search and passes the choice to the controller, which reloads the price for
// it. Without a repository there is nothing to search, and the click does nothing.
Task<void> QueueDelayFormDialog::chooseProduct() {
    QPointer<QueueDelayFormDialog> self(this);
    const std::shared_ptr<RelancesRepository> repository = _controller->inputs().repository;
    if (!repository) co_return;
    const QString conversationId = _controller->inputs().conversationId;
    const bool workspace = _controller->isManualEntry();
    // The search closure owns copies of what it needs, including a share of the repository, so a
    // query made while the search dialog is open does not reach back into this form.
    QueueDelayProductSearch search = [repository, conversationId, workspace](QString query, std::optional<QueueDelayProductOption> after) {
        return repository->searchProductOptions(query, after, conversationId, workspace);
    };
    std::optional<QueueDelayProductOption> picked =
        co_await QueueDelayProductSearchDialog::open(this, search, _controller->fields().productName, _controller->inputs().clock);
    // The form may have been closed during the wait, so `self` is tested before anything else is
    // touched. A cancelled search gives no product and leaves the current one in place.
    if (!self || !picked || !self->_controller->isMounted()) co_return;
    self->_controller->selectProduct(picked->name);
}

// Offers the products of the chosen store only. Does nothing while a catalogue load runs or before
// a store is chosen, as the list would be missing or about to change.
Task<void> QueueDelayFormDialog::chooseSalesProduct() {
    QPointer<QueueDelayFormDialog> self(this);
    const QueueDelayFormStateFields &s = _controller->fields();
    if (s.salesCatalogLoading || !s.selectedStoreId || !s.salesCatalogData) co_return;
    QList<QueueDelaySalesProduct> products;
    // A store is recognised by its id and its source together; the same id from another source is
    // a different store. A missing source is compared as an empty string.
    for (const QueueDelaySalesProduct &product : s.salesCatalogData->products)
        if (product.storeId() == *s.selectedStoreId && product.source() == s.selectedStoreSource.value_or(QString())) products << product;
    const std::optional<QueueDelaySalesProduct> picked = co_await QueueDelaySalesProductPicker::open(this, std::move(products));
    // `s` refers to the controller's fields, which are gone if the dialog was destroyed during the
    // wait. From here on, access goes through `self`, after it has been tested.
    if (!self || !picked || !self->_controller->isMounted()) co_return;
    self->_controller->selectSalesProduct(*picked);
}

// Refuses to copy while masking is on, since the clipboard would otherwise reveal the number that
// the screen hides. A blank number is not copied either, which leaves the clipboard's contents as
// they were.
void QueueDelayFormDialog::copyPhone() {
    const QString phone = _controller->fields().phone;
    if (phone.trimmed().isEmpty() || privacy::tutorialMaskingActive()) return;
    QApplication::clipboard()->setText(phone);
    if (_controller->inputs().showNotice) _controller->inputs().showNotice(QStringLiteral("Téléphone copié."));
}

// Uses isHidden() rather than isVisible(): it tells whether the row itself was hidden, for an
// expanded comment, and not whether the window around it is already on screen.
QStringList QueueDelayFormDialog::chipLabels() const { return _chips && !_chips->isHidden() ? _chipTexts : QStringList(); }

// Brings the widgets in line with the controller's fields, for the current view only; the others
// catch up when they are next shown. It can be called at any time and as often as needed, because
// each step either sets plain properties or compares before it rebuilds.
void QueueDelayFormDialog::refresh() {
    // Setting texts and visibility can trigger signals that lead back here. Such a nested call is
    // dropped, not queued, since the outer one is already applying the controller's state.
    if (_refreshing) return;
    _refreshing = true;
    const View shown = view();
    const QueueDelayFormStateFields &s = _controller->fields();
    switch (shown) {
    case View::loading: _stack->setCurrentWidget(_loadingView); break;
    case View::fatal:
        showPanel(_fatalPanel, {QueueDelayWarningTone::error, QStringLiteral("Chargement impossible"), s.formError.value_or(QString()),
                                 s.formErrorDetails, {}, {}});
        _fatalPanel->show();
        _stack->setCurrentWidget(_fatalView);
        break;
    case View::form:
        refreshHeader();
        refreshIdentity();
        refreshSchedule();
        refreshComments();
        refreshPrice();
        refreshActions();
        // True on the first showing of the form only. By now the refresh calls above have filled
        // the content, so the scroll area measures it with its real texts.
        if (_scroll->widget() != _content) {
            // Given a size first, the scroll area does not also measure the whole form at its
            // natural width only to throw that away.
            _content->resize(QueueDelayFormLayout::kMaxWidth, QueueDelayFormLayout::kMaxHeight);
            _scroll->setWidget(_content);
            _content->show();
        }
        _stack->setCurrentWidget(_formView);
        break;
    }
    // Lowered before the new measure is requested, so that a refresh caused by the resizing is
    // carried out instead of being dropped as nested.
    _refreshing = false;
    updateGeometry();
    if (auto *frame = message::kavelinPopupOf(this)) frame->requestMeasure();
}

// Besides the title area, this also handles the conversation warning and the form's error panel,
// which share the same pattern: fill the panel only when it applies, then set its visibility in
// either case.
void QueueDelayFormDialog::refreshHeader() {
    const QueueDelayFormController &c = *_controller;
    const QueueDelayFormStateFields &s = c.fields();
    _subtitle->setText(c.isManualEntry()       ? QStringLiteral("Ajoutez un prospect externe dans la file de suivi.")
                       : !s.existingEntry      ? QStringLiteral("Ajoutez cette conversation dans la file de suivi manuel Kavelin.")
                                               : QStringLiteral("Mettez à jour la ligne existante sans créer de doublon actif."));
    QString origin;
    // For manual entry the chip names the lead source the agent picked. Otherwise it names the
    // seed's channel, and a missing seed or a blank channel falls back to "Kavelin".
    if (c.isManualEntry()) origin = queueDelayLeadSourceLabel(s.leadSource);
    else origin = s.seed && !s.seed->channel.trimmed().isEmpty() ? s.seed->channel : QStringLiteral("Kavelin");
    const bool masked = privacy::tutorialMaskingActive();
    const QString phone = masked ? QStringLiteral("Téléphone masqué")
                          : s.phone.isEmpty() ? QStringLiteral("Téléphone en attente")
                                              : s.phone;
    const QStringList texts{origin, phone, QStringLiteral("Date ") + c.formatDueSchedule()};
    // The chips are rebuilt only when one of the three texts differs from those last shown.
    // Masking needs no test of its own, because it changes the phone text. `icons` below runs
    // parallel to `texts`, so a fourth text would need a fourth icon.
    if (texts != _chipTexts) {
        _chipTexts = texts;
        auto *chips = static_cast<QueueDelayFlowRow *>(_chips);
        chips->clear();
        const Icon icons[] = {Icon::globe, Icon::phone, Icon::calendar};
        for (int i = 0; i < texts.size(); ++i) {
            auto *chip = new QueueDelayReferenceChip(chipIcon(icons[i]), texts[i]);
            chip->setObjectName(QStringLiteral("queue_delay_chip_%1").arg(i));
            chips->add(chip);
        }
    }
    _chips->setVisible(!s.commentExpanded);
    _close->setEnabled(!s.saving);

    auto *badges = static_cast<QueueDelayFlowRow *>(_badges);
    // Unlike the chips, the badges are emptied and made again at each refresh. This clear() has to
    // come first, or every redraw would add another copy.
    badges->clear();
    const theme::KavelinTheme look = theme::kavelinThemeOf(this);
    if (s.existingEntry)
        badges->add(new RelanceBadge(QStringLiteral("Entrée existante • ") + relanceStatusLabel(s.existingEntry->status),
                                     relanceStatusColor(s.existingEntry->status, look.scheme.secondary)));
    if (s.hydratingConversation) badges->add(new RelanceBadge(QStringLiteral("Hydratation conversation..."), look.scheme.primary));
    _badges->setVisible(s.existingEntry || s.hydratingConversation);

    const bool infoShown = s.conversationInfoError && !c.isManualEntry();
    if (infoShown) {
        QPointer<QueueDelayFormDialog> self(this);
        // Captured by value for the button and also passed to showPanel() as its state. That is
        // why the panel is rebuilt when a reload starts and again when it ends, although its texts
        // may be the same.
        const bool busy = s.reloadingConversationInfo;
        showPanel(_infoWarning, {QueueDelayWarningTone::warning, QStringLiteral("Informations conversation incomplètes"),
                                  *s.conversationInfoError, s.conversationInfoErrorDetails,
                                  [self, busy]() -> QWidget * {
                                      auto *b = button(QStringLiteral("Réessayer"), QStringLiteral("queue_delay_info_retry_button"),
                                                       Icon::refresh, QColor(0xF5, 0x9E, 0x0B));
                                      b->setEnabled(!busy);
                                      QObject::connect(b, &QAbstractButton::clicked, b, [self]() {
                                          if (self) self->_controller->reloadConversationInfo();
                                      });
                                      return b;
                                  },
                                  {}},
                 busy ? QStringLiteral("busy") : QString());
    }
    _infoWarning->setVisible(infoShown);
    const bool errorShown = s.formError.has_value();
    if (errorShown)
        showPanel(_errorPanel, {QueueDelayWarningTone::error, QStringLiteral("Enregistrement impossible"), *s.formError,
                                 s.formErrorDetails, {}, {}});
    _errorPanel->setVisible(errorShown);
}

// Copies the identity fields to whichever controls buildIdentity() made for this mode. The whole
// block disappears while either comment is expanded, to give the text the room.
void QueueDelayFormDialog::refreshIdentity() {
    const QueueDelayFormController &c = *_controller;
    const QueueDelayFormStateFields &s = c.fields();
    const bool expanded = s.commentExpanded || s.agentCommentExpanded;
    _identity->setVisible(!expanded);
    // Writes to the edit only when the value differs, because setting the text moves the cursor to
    // the end: rewriting it at each refresh would disturb someone typing in the middle of a name.
    // A null edit is accepted, as the phone edit does not exist for a conversation.
    const auto mirror = [](QLineEdit *edit, const QString &value) {
        if (!edit) return;
        if (auto *masked = qobject_cast<privacy::KavelinTutorialEditField *>(edit)) {
            if (masked->realText() != value) masked->setRealText(value);
        } else if (edit->text() != value) {
            edit->setText(value);
        }
    };
    mirror(_name, _controller->nameController().text());
    mirror(_phone, _controller->phoneController().text());
    if (_phoneValue) {
        _phoneValue->setText(s.phone.trimmed().isEmpty() ? QueueDelayValueField::kBlank : s.phone);
        _copyPhone->setEnabled(c.hasPhone());
    }
    if (_lead) _lead->setSelection(s.leadSource);
    // The chosen country's code and name are passed along with the loaded list, together with the
    // snapshot's currency when there is one.
    _country->setSelection(s.countryIso2, queueDelayCountryOptions(s.countries, s.countryIso2, s.countryName,
                                                                   s.snapshot ? std::optional<QString>(s.snapshot->currency) : std::nullopt));

    if (_product) {
        QString label = s.productName.isEmpty() ? QStringLiteral("Rechercher un produit") : s.productName;
        // Looks the chosen name up among the loaded options to add its price and, when known, its
        // shop. The first match wins. A name that is not in the list, for instance one kept from
        // an older entry, is shown alone.
        for (const QueueDelayProductOption &o : s.productOptions)
            if (o.name == s.productName) {
                label = o.name + QStringLiteral(" • ") + o.unitPriceLabel();
                if (o.shopName && !o.shopName->isEmpty()) label += QStringLiteral(" • ") + *o.shopName;
                break;
            }
        _product->setText(privacy::tutorialMaskingActive() ? QStringLiteral("Produit masqué") : label);
        // The tooltip repeats the label, which may be too long for the field, and is emptied while
        // masking is on so that hovering does not reveal the name.
        _product->setToolTip(privacy::tutorialMaskingActive() ? QString() : label);
    }
    if (_store) {
        QList<QueueDelayGlassDropdownEntry> stores;
        QueueDelayGlassDropdownEntry current;
        current.text = QStringLiteral("Choisir une boutique");
        const QColor ink = theme::kavelinThemeOf(this).scheme.primary;
        const QueueDelayGlassDropdownEntry::Mark storefront = [ink](QPainter &p, const QRectF &box) {
            paintQueueDelayFormIcon(p, Icon::storefront, box, ink);
        };
        if (s.salesCatalogData)
            for (int i = 0; i < s.salesCatalogData->stores.size(); ++i) {
                const QueueDelaySalesStore &store = s.salesCatalogData->stores[i];
                QueueDelayGlassDropdownEntry entry;
                // The index is what the selection handler in buildIdentity() receives, so the
                // entries have to stay in the order of the catalogue's store list, with none left
                // out.
                entry.value = i;
                entry.text = store.name;
                entry.key = QStringLiteral("queue_delay_sales_store_") + store.id;
                entry.mark = storefront;
                entry.markSize = QSize(18, 18);
                entry.masked = true;
                // Both the id and the source must match. An empty optional is equal to no string,
                // so nothing is marked as selected before a store is chosen and `current` keeps
                // its prompt.
                entry.selected = s.selectedStoreId == store.id && s.selectedStoreSource == store.source;
                if (entry.selected) current = entry;
                stores << entry;
            }
        _store->setEntries(stores);
        _store->setCurrent(current);
        QString productText = s.selectedSalesProduct   ? s.selectedSalesProduct->name()
                              : s.selectedStoreId      ? QStringLiteral("Choisir un produit")
                                                       : QStringLiteral("Choisir d’abord une boutique");
        if (s.selectedSalesProduct && privacy::tutorialMaskingActive()) productText = QStringLiteral("Produit masqué");
        _salesProduct->setText(productText);
        _salesProduct->setEnabled(!s.salesCatalogLoading && s.selectedStoreId.has_value());
        _salesProgress->setVisible(s.salesCatalogLoading);
        QString status;
        // The status says one thing at a time: nothing during a load, since the progress bar
        // speaks for it, then the error, then the absence of stores. An error thus takes
        // precedence over an empty list, which would otherwise read as a workspace without shops.
        if (s.salesCatalogLoading) status = QString();
        else if (s.salesCatalogError) status = *s.salesCatalogError;
        else if (!s.salesCatalogData || s.salesCatalogData->stores.isEmpty()) status = QStringLiteral("Aucune boutique accessible dans ce workspace.");
        _salesStatus->setText(status);
        _salesStatus->setVisible(!status.isEmpty());
        _salesRetry->setVisible(!s.salesCatalogLoading && s.salesCatalogError.has_value());
    }
    const QString description =
        s.snapshot && s.snapshot->raw.is_object() ? json::string(s.snapshot->raw.value("description", Json())).trimmed() : QString();
    _description->setText(description);
    // Hides the label's parent rather than the label, so that the box which masks the description
    // goes away with it instead of staying as an empty frame.
    _description->parentWidget()->setVisible(!description.isEmpty());

    // Not shown for manual entry, where the agent types the number, nor while a comment is
    // expanded, when the fields the message refers to are hidden.
    const bool phoneMissing = !c.hasPhone() && !c.isManualEntry() && !expanded;
    if (phoneMissing) {
        QPointer<QueueDelayFormDialog> self(this);
        const bool busy = s.reloadingConversationInfo;
        showPanel(_phoneWarning, {QueueDelayWarningTone::error, QStringLiteral("Téléphone introuvable pour cette conversation"),
                                   QStringLiteral("Rechargez les informations avant d’enregistrer Queue Delay."), {},
                                   [self, busy]() -> QWidget * {
                                       auto *b = button(QStringLiteral("Recharger les infos conversation"),
                                                        QStringLiteral("queue_delay_reload_info_button"), Icon::refresh,
                                                        QColor(0xD6, 0x45, 0x45));
                                       b->setEnabled(!busy);
                                       QObject::connect(b, &QAbstractButton::clicked, b, [self]() {
                                           if (self) self->_controller->reloadConversationInfo();
                                       });
                                       return b;
                                   },
                                   {}},
                  busy ? QStringLiteral("busy") : QString());
    }
    _phoneWarning->setVisible(phoneMissing);
    // Called here as well as on resize, so that the fields have a place even if no resize has
    // happened since they were built.
    placeIdentityFields();
}

void QueueDelayFormDialog::refreshComments() {
    const QueueDelayFormStateFields &s = _controller->fields();
    _comment->refresh(s.commentExpanded);
    _agentComment->refresh(s.agentCommentExpanded);
}

// One test from the controller governs both save buttons, so they are always enabled or disabled
// together. "Annuler" depends on the running save alone: it stays available when the form is
// incomplete.
void QueueDelayFormDialog::refreshActions() {
    const QueueDelayFormStateFields &s = _controller->fields();
    const bool can = _controller->canSaveCurrentForm();
    _cancel->setEnabled(!s.saving);
    _save->setEnabled(can);
    _save->setText(s.saving ? QStringLiteral("Enregistrement…") : QStringLiteral("Enregistrer"));
    _saveOpen->setEnabled(can);
}

// The expanded state is not kept in these widgets. A toggle asks the controller to invert its
// flag, and refreshComments() then passes the new value back, along with the hiding of the
// identity and schedule blocks that depend on it.
QWidget *QueueDelayFormDialog::buildComments() {
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    QueueDelayCommentFieldKind customer{QStringLiteral("Commentaires clients"), QStringLiteral("queue_delay_comment_field"),
                                        QStringLiteral("Commentaires clients masqués"), QStringLiteral("queue_delay_comment_toggle"),
                                        Icon::speech, 3, 4, 12, 18};
    QueueDelayCommentFieldKind agent{QStringLiteral("Commentaires agents"), QStringLiteral("queue_delay_agent_comment_field"),
                                     QStringLiteral("Commentaires agents masqués"), QStringLiteral("queue_delay_agent_comment_toggle"),
                                     Icon::assignment, 3, 5, 8, 14};
    _comment = new QueueDelayCommentField(_controller->commentController(), std::move(customer), true, [this]() {
        _controller->setCommentExpanded(!_controller->fields().commentExpanded);
    });
    _agentComment = new QueueDelayCommentField(_controller->agentCommentController(), std::move(agent), false, [this]() {
        _controller->setAgentCommentExpanded(!_controller->fields().agentCommentExpanded);
    });
    column->addWidget(_comment);
    column->addWidget(_agentComment);
    return box;
}

// The two save buttons run the same controller method and differ by the flag that says whether
// Tovardine is to be opened afterwards. The task it returns is not waited for here: progress and
// errors come back through the controller's fields and a refresh.
QWidget *QueueDelayFormDialog::buildActions() {
    auto *row = new QueueDelayFlowRow(10);
    row->setObjectName(QStringLiteral("queue_delay_actions"));
    auto *cancel = new QPushButton(QStringLiteral("Annuler"));
    cancel->setObjectName(QStringLiteral("queue_delay_cancel_button"));
    cancel->setFlat(true);
    cancel->setAutoDefault(false);
    _cancel = cancel;
    auto *save = new widgets::QzGlassButton(QStringLiteral("Enregistrer"), widgets::QzGlassButtonTone::surface);
    save->setObjectName(QStringLiteral("queue_delay_save_button"));
    _save = save;
    auto *saveOpen = new widgets::QzGlassButton(QStringLiteral("Enregistrer et ouvrir Tovardine"), widgets::QzGlassButtonTone::primary);
    saveOpen->setObjectName(QStringLiteral("queue_delay_save_open_button"));
    saveOpen->setIcon(queueDelayFormIcon(Icon::list, Qt::white, 16));
    _saveOpen = saveOpen;
    connect(_cancel, &QAbstractButton::clicked, this, [this]() { closeWithoutResult(); });
    connect(_save, &QAbstractButton::clicked, this, [this]() { _controller->saveFromButton(false); });
    connect(_saveOpen, &QAbstractButton::clicked, this, [this]() { _controller->saveFromButton(true); });
    row->add(_cancel);
    row->add(_save);
    row->add(_saveOpen);
    auto *holder = new QWidget;
    auto *line = new QHBoxLayout(holder);
    line->setContentsMargins(0, 6, 0, 0);
    line->addStretch();
    line->addWidget(row, 1);
    return holder;
}

// Builds two rows of shortcuts, steps and pickers above, fixed jumps below. No date is computed
// here: each button calls a controller method, and the labels are updated by refreshSchedule().
QWidget *QueueDelayFormDialog::buildSchedule() {
    const QColor ink = theme::kavelinThemeOf(this).scheme.primary;
    _dueDay = text(QString(), 4, QFont::Bold);
    _dueDay->setObjectName(QStringLiteral("queue_delay_due_day"));
    _dueDay->setWordWrap(false);
    _dueTime = text(QString(), 0, QFont::DemiBold);
    _dueTime->setObjectName(QStringLiteral("queue_delay_due_time"));
    _dueTime->setWordWrap(false);
    _dueTime->setContentsMargins(8, 4, 8, 4);
    auto *first = new QueueDelayFlowRow(7);
    auto *second = new QueueDelayFlowRow(7);
    struct Shift {
        QString tip, key;
        Icon icon;
        std::function<void(QueueDelayFormController &)> run;
    };
    const Shift iconShifts[] = {
        {QStringLiteral("-1 jour"), QStringLiteral("queue_delay_due_subtract_1d_button"), Icon::chevronLeft,
         [](QueueDelayFormController &c) { c.shiftDueDateByDays(-1); }},
        {QStringLiteral("+1 jour"), QStringLiteral("queue_delay_due_add_1d_arrow_button"), Icon::chevronRight,
         [](QueueDelayFormController &c) { c.shiftDueDateByDays(1); }},
        {QStringLiteral("-1 heure"), QStringLiteral("queue_delay_due_subtract_1h_button"), Icon::arrowDown,
         [](QueueDelayFormController &c) { c.shiftDueTimeByHours(-1); }},
        {QStringLiteral("+1 heure"), QStringLiteral("queue_delay_due_add_1h_button"), Icon::arrowUp,
         [](QueueDelayFormController &c) { c.shiftDueTimeByHours(1); }},
        {QStringLiteral("Choisir une date"), QStringLiteral("queue_delay_due_pick_button"), Icon::calendar,
         [](QueueDelayFormController &c) { c.pickDate(); }},
        {QStringLiteral("Choisir l'heure"), QStringLiteral("queue_delay_due_pick_time_button"), Icon::clock,
         [](QueueDelayFormController &c) { c.pickTime(); }},
    };
    first->add(_dueDay);
    for (int i = 0; i < int(std::size(iconShifts)); ++i) {
        // The first two entries move the day and the rest follow the hour label, giving day, -1,
        // +1, hour, -1, +1, then the pickers. The position depends on the order of `iconShifts`:
        // an entry inserted before the third needs this index moved.
        if (i == 2) first->add(_dueTime);
        const Shift &shift = iconShifts[i];
        QToolButton *b = iconButton(shift.icon, shift.tip, shift.key, ink);
        // The function is copied into the connection, because `shift` refers to an array that
        // disappears when this method returns.
        connect(b, &QAbstractButton::clicked, this, [this, run = shift.run]() { run(*_controller); });
        first->add(b);
    }
    const std::pair<QString, QString> textShifts[] = {
        {QStringLiteral("Aujourd’hui"), QStringLiteral("queue_delay_due_today_button")},
        {QStringLiteral("+24h"), QStringLiteral("queue_delay_due_add_24h_button")},
        {QStringLiteral("+48h"), QStringLiteral("queue_delay_due_add_48h_button")},
        {QStringLiteral("+7 jours"), QStringLiteral("queue_delay_due_add_7d_button")},
        {QStringLiteral("+14 jours"), QStringLiteral("queue_delay_due_add_14d_button")},
        {QStringLiteral("+30 jours"), QStringLiteral("queue_delay_due_add_30d_button")},
    };
    // Runs parallel to `textShifts`. A 0 stands for "Aujourd’hui" and resets the date instead of
    // shifting it; the others count calendar days, so "+48h" calls shiftDueDateByDays(2).
    const int days[] = {0, 1, 2, 7, 14, 30};
    for (int i = 0; i < int(std::size(textShifts)); ++i) {
        auto *b = new QPushButton(textShifts[i].first);
        b->setObjectName(textShifts[i].second);
        b->setAutoDefault(false);
        const int n = days[i];
        connect(b, &QAbstractButton::clicked, this, [this, n]() {
            if (n == 0) _controller->resetDueDateToToday();
            else _controller->shiftDueDateByDays(n);
        });
        second->add(b);
    }
    auto *rows = new QWidget;
    auto *column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(7);
    column->addWidget(first);
    column->addWidget(second);
    _schedule = field(QStringLiteral("Date de relance / paiement"), Icon::calendar, rows, ink);
    _schedule->setObjectName(QStringLiteral("queue_delay_schedule"));
    return _schedule;
}

// The date and the time are separate and each may be missing: the day then shows a dash and the
// hour says that it is not set. The block is hidden while either comment is expanded.
void QueueDelayFormDialog::refreshSchedule() {
    const QueueDelayFormStateFields &s = _controller->fields();
    _schedule->setVisible(!s.commentExpanded && !s.agentCommentExpanded);
    _dueDay->setText(s.dueDate ? formatDateShort(*s.dueDate) : QStringLiteral("—"));
    _dueTime->setText(s.dueTime ? QStringLiteral("Heure ") + formatQueueDelayTime(*s.dueTime) : QStringLiteral("Heure non définie"));
}

// Creates two alternative blocks, the shop's own price and the applied price with its sources.
// Both always exist, and refreshPrice() decides which one is seen. The slots for the card, the
// chip and the preview stay empty here because what goes in them depends on a price.
QWidget *QueueDelayFormDialog::buildPrice() {
    const QColor ink = theme::kavelinThemeOf(this).scheme.primary;
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    // The shop's own price (a catalog order): its card and note only.
    _catalogPrice = new QWidget;
    auto *catalog = new QVBoxLayout(_catalogPrice);
    catalog->setContentsMargins(0, 0, 0, 0);
    catalog->addWidget(text(QStringLiteral("Prix catalogue"), 1, QFont::Bold));
    _catalogCardSlot = new QWidget;
    auto *cardSlot = new QHBoxLayout(_catalogCardSlot);
    cardSlot->setContentsMargins(0, 0, 0, 0);
    // Only the stretch is added now. refreshPrice() inserts the card at index 0, in front of it,
    // which keeps the card on the left at its natural width.
    cardSlot->addStretch();
    catalog->addWidget(_catalogCardSlot);
    _catalogDescription = text(QString());
    catalog->addWidget(new privacy::KavelinTutorialSensitive(_catalogDescription, QStringLiteral("Description masquée")));
    catalog->addWidget(text(QStringLiteral("Le prix et la devise de la boutique sont vérifiés à l’enregistrement.")));
    column->addWidget(_catalogPrice);

    _appliedPrice = new QWidget;
    auto *applied = new QVBoxLayout(_appliedPrice);
    applied->setContentsMargins(0, 0, 0, 0);
    applied->setSpacing(8);
    applied->addWidget(text(QStringLiteral("Prix appliqué"), 1, QFont::Bold));
    _catalogGalbernNote = text(QStringLiteral("Le tarif Galbern configuré sera confirmé par le serveur."));
    applied->addWidget(_catalogGalbernNote);

    auto *chips = new QueueDelayFlowRow(8);
    _sourceChips = chips;
    // refreshPrice() ticks these chips by position, using its own list of sources. The two lists
    // must keep the same order, or the wrong chip would appear selected.
    const std::pair<QueueDelayPriceSource, Icon> sources[] = {
        {QueueDelayPriceSource::galbernAuto, Icon::sparkle},
        {QueueDelayPriceSource::conversationMessage, Icon::forum},
        {QueueDelayPriceSource::manualDiscount, Icon::percent},
        {QueueDelayPriceSource::manualAmount, Icon::payments},
    };
    for (const auto &[source, icon] : sources) {
        auto *chip = new QueueDelayChoiceChip(queueDelayPriceSourceLabel(source));
        chip->setObjectName(QStringLiteral("queue_delay_price_source_") + queueDelayPriceSourceWire(source));
        chip->setIcon(queueDelayFormIcon(icon, ink, 17));
        chip->setIconSize(QSize(17, 17));
        const QueueDelayPriceSource chosen = source;
        connect(chip, &QAbstractButton::clicked, this, [this, chosen, chip]() {
            // A checkable button flips itself on a click. The controller's present choice is put
            // back first, so a press on the chip already selected does not leave it unticked when
            // the controller sees nothing to change.
            chip->setChecked(_controller->fields().priceSource == chosen);
            _controller->selectPriceSource(chosen);
        });
        _sourceButtons << chip;
        chips->add(chip);
    }
    applied->addWidget(_sourceChips);

    _galbernNote = text(QStringLiteral("Le prix Galbern actuel sera capturé automatiquement à la sauvegarde."));
    applied->addWidget(_galbernNote);

    _offerControls = new QWidget;
    auto *offers = new QVBoxLayout(_offerControls);
    offers->setContentsMargins(0, 0, 0, 0);
    _findOffers = button(QStringLiteral("Rechercher dans la discussion"), QStringLiteral("queue_delay_load_conversation_offers_button"),
                         Icon::search, ink);
    connect(_findOffers, &QAbstractButton::clicked, this, [this]() { _controller->loadConversationOffers(); });
    offers->addWidget(_findOffers, 0, Qt::AlignLeft);
    _offers = new QComboBox;
    _offers->setObjectName(QStringLiteral("queue_delay_conversation_offer_selector"));
    _offers->setFixedWidth(340);
    _offers->setToolTip(QStringLiteral("Offre détectée"));
    // `activated` comes from a choice by the agent and not from setCurrentIndex(), so the
    // selection restored by refreshPrice() does not trigger another one. It also fires when the
    // row already displayed is picked again. The item's data is the message id, which identifies
    // the offer to the controller.
    connect(_offers, &QComboBox::activated, this, [this](int index) {
        _controller->selectConversationOffer(_offers->itemData(index).toString());
    });
    offers->addWidget(_offers, 0, Qt::AlignLeft);
    _offersStatus = text(QString());
    offers->addWidget(_offersStatus);
    _offerExcerpt = text(QString());
    // Limits the excerpt to two lines, with 2 pixels to spare: a line spacing of 16 gives 2 * 16 +
    // 2 = 34. The tooltip set in refreshPrice() carries the full text.
    _offerExcerpt->setMaximumHeight(2 * _offerExcerpt->fontMetrics().lineSpacing() + 2);
    offers->addWidget(new privacy::KavelinTutorialSensitive(_offerExcerpt, QStringLiteral("Extrait masqué")));
    applied->addWidget(_offerControls);

    // Builds one labelled input with a reference text beside it. The first two parameters are
    // references to the dialog's members, which this call fills; the returned row is what
    // refreshPrice() shows or hides.
    const auto manualInput = [&](QLineEdit *&edit, QLabel *&reference, const QString &label, const QString &key, Icon icon, int width,
                                 const QString &allowed, QueueDelayTextField &bound) {
        edit = new QLineEdit;
        edit->setObjectName(key);
        edit->setAccessibleName(label);
        edit->setFixedWidth(width);
        edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        // The pattern restricts the characters and not the shape of the number. For the discount,
        // "12,5" can be typed and "%" cannot, but "1,,5" would pass as well, so reading the value
        // is left to the controller.
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(allowed), edit));
        bindLine(edit, bound);
        reference = text(QString(), 0, QFont::DemiBold);
        reference->setWordWrap(false);
        auto *row = new QWidget;
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(field(label, icon, edit, ink));
        line->addWidget(reference, 0, Qt::AlignBottom);
        line->addStretch();
        return row;
    };
    _discountControls = manualInput(_discount, _discountBase, QStringLiteral("Rabais %"), QStringLiteral("queue_delay_manual_discount_field"),
                                    Icon::percent, 180, QStringLiteral("[0-9,.]*"), _controller->manualDiscountController());
    applied->addWidget(_discountControls);
    // A minus sign is kept in the field, so that the save says why it refuses the amount rather
    // than the sign vanishing unseen.
    _amountControls = manualInput(_amount, _amountEstimate, QStringLiteral("Montant final"), QStringLiteral("queue_delay_manual_amount_field"),
                                  Icon::payments, 220, QStringLiteral("[-0-9 .,\\x{00A0}\\x{202F}\\x{2212}]*"), _controller->manualAmountController());
    applied->addWidget(_amountControls);

    auto *priceRow = new QWidget;
    auto *line = new QHBoxLayout(priceRow);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    _chipSlot = new QWidget;
    auto *slot = new QHBoxLayout(_chipSlot);
    slot->setContentsMargins(0, 0, 0, 0);
    line->addWidget(_chipSlot);
    _addMessages = new QToolButton;
    _addMessages->setObjectName(QStringLiteral("queue_delay_add_recent_messages_button"));
    _addMessages->setToolTip(QStringLiteral("Ajouter les derniers messages du client"));
    _addMessages->setIcon(queueDelayFormIcon(Icon::subject, ink, 16));
    _addMessages->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _addMessages->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(_addMessages);
    const std::pair<QString, int> counts[] = {{QStringLiteral("Dernier message"), 1},
                                              {QStringLiteral("2 derniers messages"), 2},
                                              {QStringLiteral("3 derniers messages"), 3},
                                              {QStringLiteral("5 derniers messages"), 5}};
    for (const auto &[label, count] : counts) {
        // The number is copied for the connection; the loop's own `count` belongs to a local array
        // that is gone by the time the menu is used.
        const int n = count;
        menu->addAction(label, this, [this, n]() { _controller->appendRecentIncomingMessages(n); });
    }
    _addMessages->setMenu(menu);
    line->addWidget(_addMessages);
    _refreshPrice = button(QStringLiteral("Rafraîchir"), QStringLiteral("queue_delay_refresh_price_button"), Icon::refresh, ink);
    connect(_refreshPrice, &QAbstractButton::clicked, this, [this]() { _controller->loadSnapshot(); });
    line->addWidget(_refreshPrice);
    line->addStretch();
    applied->addWidget(priceRow);

    _galbernWarning = new QueueDelayWarningPanel({QueueDelayWarningTone::warning, QStringLiteral("Capture Galbern indisponible"), {}, {}, {}, {}});
    applied->addWidget(_galbernWarning);
    _previewSlot = new QWidget;
    auto *previewSlot = new QVBoxLayout(_previewSlot);
    previewSlot->setContentsMargins(0, 0, 0, 0);
    applied->addWidget(_previewSlot);
    _bypassBadge = new RelanceBadge(QStringLiteral("Sauvegarde autorisée sans snapshot Galbern"), QColor(0xF5, 0x9E, 0x0B));
    applied->addWidget(_bypassBadge, 0, Qt::AlignLeft);
    column->addWidget(_appliedPrice);
    return box;
}

// Handles three cases: a shop order priced by its catalogue, a shop order priced by the configured
// Galbern tariff, and the ordinary form with its four price sources. The second shares the
// applied-price block with the third, but without the source chips and their inputs.
void QueueDelayFormDialog::refreshPrice() {
    const QueueDelayFormController &c = *_controller;
    const QueueDelayFormStateFields &s = c.fields();
    const bool catalogOnly = c.usesSalesCatalog() && !c.usesConfiguredGalbern();
    _catalogPrice->setVisible(catalogOnly);
    _appliedPrice->setVisible(!catalogOnly);
    if (catalogOnly) {
        const QString price = s.selectedSalesProduct ? s.selectedSalesProduct->priceLabel() : QStringLiteral("Choisissez un produit");
        // The card is made again only when its price text changes. Deleting the old one also takes
        // it out of the slot's layout, and deleting a null pointer the first time has no effect.
        if (!_catalogCard || _catalogCard->subtitle() != price) {
            delete _catalogCard;
            _catalogCard = new QueueDelayPricingCard(chipIcon(Icon::storefront), QStringLiteral("Prix du produit"), price);
            _catalogCard->setObjectName(QStringLiteral("queue_delay_catalog_price"));
            static_cast<QHBoxLayout *>(_catalogCardSlot->layout())->insertWidget(0, _catalogCard);
        }
        const QString description = s.selectedSalesProduct ? s.selectedSalesProduct->description().trimmed() : QString();
        _catalogDescription->setText(description);
        _catalogDescription->parentWidget()->setVisible(!description.isEmpty());
        // The applied-price block is hidden in this case, so its widgets are left as they are;
        // they are updated by the next refresh that shows them.
        return;
    }
    const bool catalogMode = c.usesSalesCatalog();
    _catalogGalbernNote->setVisible(catalogMode);
    _sourceChips->setVisible(!catalogMode);
    const QList<QueueDelayPriceSource> order{QueueDelayPriceSource::galbernAuto, QueueDelayPriceSource::conversationMessage,
                                             QueueDelayPriceSource::manualDiscount, QueueDelayPriceSource::manualAmount};
    for (int i = 0; i < _sourceButtons.size(); ++i) _sourceButtons[i]->setChecked(order[i] == s.priceSource);
    const QueueDelayPriceSource source = s.priceSource;
    _galbernNote->setVisible(!catalogMode && source == QueueDelayPriceSource::galbernAuto);
    _offerControls->setVisible(!catalogMode && source == QueueDelayPriceSource::conversationMessage);
    _discountControls->setVisible(!catalogMode && source == QueueDelayPriceSource::manualDiscount);
    _amountControls->setVisible(!catalogMode && source == QueueDelayPriceSource::manualAmount);

    _findOffers->setEnabled(!s.conversationOffersLoading);
    _findOffers->setText(s.conversationOffersLoading ? QStringLiteral("Recherche…") : QStringLiteral("Rechercher dans la discussion"));
    QStringList offerRows;
    for (const QueueDelayConversationOfferCandidate &o : s.conversationOffers)
        offerRows << o.displayTitle() + QStringLiteral(" • ") + formatDateTimeShort(o.createdAt);
    QStringList shownRows;
    for (int i = 0; i < _offers->count(); ++i) shownRows << _offers->itemText(i);
    // The list is rebuilt only when its rows differ from those displayed. Clearing it at each
    // refresh would disturb a list the agent has open and lose its current row.
    if (shownRows != offerRows) {
        _offers->clear();
        for (int i = 0; i < offerRows.size(); ++i) _offers->addItem(offerRows[i], s.conversationOffers[i].messageId);
    }
    _offers->setVisible(!s.conversationOffers.isEmpty());
    const int chosenOffer = s.selectedConversationOffer ? _offers->findData(s.selectedConversationOffer->messageId) : -1;
    // When no offer is selected, the first row is displayed, but nothing is chosen for the agent:
    // the controller learns of an offer only through `activated`. On an empty list, index 0 has no
    // effect.
    _offers->setCurrentIndex(chosenOffer >= 0 ? chosenOffer : 0);
    QString offersStatus;
    if (s.conversationOffersError) offersStatus = *s.conversationOffersError;
    else if (!s.conversationOffersLoading && s.conversationOffers.isEmpty())
        offersStatus = QStringLiteral("Aucune offre complète détectée dans les derniers messages.");
    _offersStatus->setText(offersStatus);
    _offersStatus->setVisible(!offersStatus.isEmpty());
    const QString excerpt = s.selectedConversationOffer ? s.selectedConversationOffer->excerpt.trimmed() : QString();
    _offerExcerpt->setText(excerpt);
    _offerExcerpt->setToolTip(privacy::tutorialMaskingActive() ? QString() : excerpt);
    _offerExcerpt->parentWidget()->setVisible(!excerpt.isEmpty());
    // As with the identity fields, the text is rewritten only when it differs, so the cursor stays
    // where the agent is typing.
    if (_discount->text() != _controller->manualDiscountController().text()) _discount->setText(_controller->manualDiscountController().text());
    if (_amount->text() != _controller->manualAmountController().text()) _amount->setText(_controller->manualAmountController().text());
    _discountBase->setText(QStringLiteral("Base ") + formatFcfa(s.manualBasePriceFcfa));
    _amountEstimate->setText(queueDelayEstimatedAdjustment(s.snapshot ? s.snapshot->discountPercent : std::nullopt));

    // With no snapshot, an empty one carrying the country and the product stands in, so the code
    // below can build the chip and the cards without a separate case. Its blank price text then
    // becomes "Prix indisponible".
    const QueueDelayPriceSnapshot shown =
        s.snapshot ? *s.snapshot : QueueDelayPriceSnapshot::empty(s.countryIso2, s.countryName, s.productName);
    const QString label = shown.priceText.trimmed().isEmpty() ? QStringLiteral("Prix indisponible") : shown.priceText;
    // Gathers what the chip and its details display. The "|m" at the end makes the key change when
    // masking is switched, so the chip is rebuilt although the price is the same.
    const QString key = label + QLatin1Char('|') + shown.priceSource + QLatin1Char('|') + formatFcfa(shown.priceFcfa) +
                        QLatin1Char('|') + queueDelayPriceDetailsText(shown) + (privacy::tutorialMaskingActive() ? "|m" : "");
    if (!_priceChip || key != _priceChipKey) {
        _priceChipKey = key;
        delete _priceChip;
        _priceChip = new QueueDelayPriceChip(shown, label);
        _priceChip->setObjectName(QStringLiteral("queue_delay_price_chip"));
        // The snapshot is captured by value, so the details open on the price this chip displays,
        // even if the controller has since replaced its own.
        connect(_priceChip, &QueueDelayPriceChip::detailsRequested, this, [this, shown]() { showQueueDelayPriceDetails(this, shown); });
        _chipSlot->layout()->addWidget(_priceChip);
    }
    _addMessages->setText(s.appendingRecentMessages ? QStringLiteral("Ajout...") : QStringLiteral("Ajouter messages"));
    _addMessages->setEnabled(!s.appendingRecentMessages && c.hasConversationId());
    _refreshPrice->setEnabled(!s.snapshotLoading);

    // The warning belongs to the automatic source alone. With another source selected, a price
    // error is not reported in this panel and the preview cards stay visible.
    const bool galbernFailed = source == QueueDelayPriceSource::galbernAuto && s.priceError.has_value();
    if (galbernFailed) {
        QPointer<QueueDelayFormDialog> self(this);
        const bool owner = c.canBypassMissingSnapshot();
        QueueDelayWarningPanel::Content content{QueueDelayWarningTone::warning, QStringLiteral("Capture Galbern indisponible"),
                                                *s.priceError, s.priceErrorDetails, {}, {}};
        // The panel calls this function when it builds its content, possibly after this refresh
        // has returned, so it captures the ownership flag by value and the dialog through a
        // QPointer.
        content.action = [self, owner]() -> QWidget * {
            auto *row = new QWidget;
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            auto *retry = new QPushButton(QStringLiteral("Réessayer"));
            retry->setObjectName(QStringLiteral("queue_delay_price_retry_button"));
            QObject::connect(retry, &QAbstractButton::clicked, retry, [self]() {
                if (self) self->_controller->loadSnapshot();
            });
            line->addWidget(retry);
            // The owner alone is offered to continue without a snapshot; others get the footer
            // below, which explains why the button is missing. The button opens a confirmation
            // first and does not save by itself.
            if (owner) {
                auto *bypass = new QPushButton(QStringLiteral("Continuer sans snapshot Galbern"));
                bypass->setObjectName(QStringLiteral("queue_delay_price_bypass_button"));
                QObject::connect(bypass, &QAbstractButton::clicked, bypass, [self]() {
                    if (self) self->_controller->confirmMissingSnapshotBypass();
                });
                line->addWidget(bypass);
            }
            line->addStretch();
            return row;
        };
        if (!owner)
            content.footer = []() -> QWidget * {
                return text(QStringLiteral("La sauvegarde sans snapshot Galbern est réservée au propriétaire."), -1);
            };
        // Ownership decides which buttons and footer appear but is not part of the texts, so it is
        // passed as the state that can force a rebuild.
        showPanel(_galbernWarning, std::move(content), owner ? QStringLiteral("owner") : QString());
    }
    _galbernWarning->setVisible(galbernFailed);
    // Otherwise the snapshot's cards, made again only when what they show changed.
    const QString previewKey = QString::fromUtf8(json::dump(shown.raw)) + QLatin1Char('|') + key + QLatin1Char('|') + shown.countryIso2;
    // During a failure the cards are hidden and not rebuilt, and their key stays as it was. Once
    // the failure is over, the comparison runs again and reuses the old cards if the price has not
    // changed.
    if (!galbernFailed && previewKey != _previewKey) {
        _previewKey = previewKey;
        delete _preview;
        _preview = buildQueueDelayPricePreviewCards(shown);
        _previewSlot->layout()->addWidget(_preview);
    }
    _previewSlot->setVisible(!galbernFailed);
    _bypassBadge->setVisible(s.missingSnapshotBypassConfirmed);
}

// Opens the form and resumes when its popup has closed. The result is the one the controller
// passed to `close` after a save; a cancelled form, or a context widget that no longer exists,
// gives none.
Task<std::optional<QueueDelayFormResult>> showQueueDelayFormDialog(QWidget *context, QueueDelayFormDialogArgs args) {
    QPointer<QWidget> where(context);
    if (!where) co_return std::nullopt;
    // Shared between this coroutine and the closures inside the popup, so the result stays valid
    // whichever of them ends last.
    auto result = std::make_shared<std::optional<QueueDelayFormResult>>();
    QueueDelayFormController::Inputs inputs;
    inputs.repository = args.repository;
    inputs.conversationId = args.conversationId;
    inputs.seed = args.seed;
    inputs.source = args.source;
    inputs.manualEntry = args.manualEntry;
    inputs.leadSource = args.leadSource;
    inputs.onSaved = args.onSaved;
    inputs.clock = args.clock;
    inputs.isOwner = args.isOwner;
    inputs.reserveTab = args.reserveTab;
    message::KavelinPopupBuilder builder = [inputs, result](QWidget *) mutable -> QWidget * {
        // `close` has to exist before the dialog does, since it is one of its inputs. The holder
        // closes that loop: it is empty at first and receives the dialog once constructed. Being a
        // QPointer, it turns null when the dialog is destroyed, and closing then does nothing.
        auto holder = std::make_shared<QPointer<QWidget>>();
        inputs.close = [holder, result](std::optional<QueueDelayFormResult> answer) {
            *result = std::move(answer);
            if (*holder) message::closeKavelinPopup(holder->data(), true);
        };
        auto *dialog = new QueueDelayFormDialog(inputs);
        *holder = dialog;
        return dialog;
    };
    message::KavelinDialogOptions options;
    // The popup must not end by itself, neither by a click outside nor by Escape. Escape is
    // handled by the dialog's keyPressEvent(), which refuses it during a save; a popup that
    // reacted on its own would bypass that check.
    options.barrierDismissible = false;
    options.escapeDismisses = false;
    co_await message::showKavelinDialog(where.data(), builder, options);
    std::optional<QueueDelayFormResult> answer = *result;
    co_return answer;
}

// Opens the picker in typed-entry mode with French labels and returns its task directly, without
// waiting for it here. Without a context widget there is no theme to read, so the surface falls
// back to white.
Task<std::optional<QTime>> showQueueDelayTimePicker(QWidget *context, QTime initialTime) {
    message::KavelinTimePickerOptions options;
    options.helpText = QStringLiteral("Heure de relance (00:00–23:59)");
    options.cancelText = QStringLiteral("Annuler");
    options.confirmText = QStringLiteral("Valider");
    options.initialEntryMode = message::KavelinTimeEntryMode::input;
    // The look's surface at 75 % over a light blur of the form below.
    QColor surface = context ? theme::kavelinThemeOf(context).scheme.surface : QColor(Qt::white);
    surface.setAlphaF(0.75);
    options.builder = [surface](QWidget *picker) -> QWidget * {
        // The colour and blur are applied only if the picker really is a popup surface; any other
        // widget is returned unchanged, so the picker still works without this styling.
        if (auto *panel = qobject_cast<widgets::QzPopupSurface *>(picker)) {
            panel->setSurfaceColor(surface);
            panel->setBlurSigma(1);
        }
        return picker;
    };
    return message::showKavelinTimePicker(context, initialTime, options);
}

} // namespace kavelin::relance
