/*
 * Shows dialogs, sheets and pickers inside the window's overlay and hands back, as a task, the
 * value each was closed with. The show functions build the content, wrap it in a
 * KavelinMovablePopup, fill in the overlay options and pass both to runKavelinPopup, which records
 * the popup's route, shows the frame and waits. The pickers go through showKavelinDialog with a
 * panel whose buttons call closeKavelinPopup. That call climbs the parent chain to the frame and
 * gives the host the result, which ends the wait. The content must therefore sit inside its frame
 * before it can close itself.
 */
#include "popups/kavelin_popups.h"

#include "popups/kavelin_movable_popup.h"
#include "popups/kavelin_popup_routes.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/motion.h"
#include "ui/overlay_host.h"
#include "widgets/qz_glass_button.h"
#include "widgets/qz_popup_surface.h"

#include <QCalendarWidget>
#include <QAbstractButton>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace kavelin::message {

using namespace kavelin::theme;
using namespace kavelin::ui;
using namespace kavelin::widgets;

namespace {

const QColor kavelinDialogBarrier(0, 0, 0, 138); // black at 54 %

// A popup that carries the calling context's themes: its look, and the context itself for lease
// and typography lookups.
void carryContext(KavelinMovablePopup *frame, QWidget *context) { frame->setOrigin(context); }

Task<QVariant> runKavelinPopup(QPointer<QWidget> context, KavelinMovablePopup *frame, OverlayOptions options,
                               QString routeName) {
    auto *host = OverlayHost::of(context);
    if (!host) {
        // The frame has not been handed to a host yet, so it is deleted here, and its content with
        // it; the caller gets the same empty value as for a dismissal.
        delete frame;
        co_return QVariant();
    }
    // Read now, because `options` is moved into show() below and must not be used after that.
    const int enterMs = options.transition == OverlayTransition::none ? 0 : options.enterMs;
    frame->setRouteAnimating(true);
    const ObservedRoute route = popup_routes::opened(frame, routeName);
    QPointer<KavelinMovablePopup> guard = frame;
    QPointer<OverlayHost> hostGuard = host;
    // Once the entry has left the host, its exit runs: no more measures.
    const auto connection = QObject::connect(host, &OverlayHost::entriesChanged, frame, [guard, hostGuard]() {
        // The signal speaks for the whole host, so this check leaves the frame alone while it is
        // still listed and some other entry comes or goes.
        if (guard && hostGuard && !hostGuard->contains(guard)) guard->setRouteAnimating(true);
    });
    auto shown = host->show(frame, std::move(options));
    const auto entered = [guard]() {
        if (guard) guard->setRouteAnimating(false);
    };
    // Started for its end callback: once the enter time has run, the frame stops counting as
    // animating.
    motion::animate(frame, enterMs, {}, entered);
    // The popup may be gone when this resumes, so the lines below use only values held by the
    // coroutine. The route stays listed as open until then.
    QVariant result = co_await std::move(shown);
    QObject::disconnect(connection);
    popup_routes::closed(route);
    co_return result;
}

// Options common to the popups here: modal, faded, timed by the context's theme. Callers change
// what differs afterwards, as the sheet does with its transition.
OverlayOptions popupOverlayOptions(const QString &name, QColor barrier, bool dismissible, const QWidget *context) {
    OverlayOptions options;
    options.name = name;
    options.modal = true;
    options.barrierColor = barrier;
    options.barrierDismissible = dismissible;
    options.transition = OverlayTransition::fade;
    const auto motion = kavelinThemeOf(context).motion;
    options.enterMs = motion.dialogEnter;
    options.exitMs = motion.dialogExit;
    // The frame takes the whole overlay; where the content sits inside it is decided by the
    // frame's own `placement`.
    options.placement = overlay_placement::fill();
    return options;
}

// Turns a missing builder, or one that returns null, into an empty widget, so that the frame and
// the sheet's palette code can use the content unchecked.
QWidget *buildOrEmpty(const KavelinPopupBuilder &builder, QWidget *context) {
    QWidget *content = builder ? builder(context) : nullptr;
    return content ? content : new QWidget;
}

// The picker's dialog: a surface with a title, the field and the two actions.
QzPopupSurface *pickerPanel(const QString &title, QWidget *field, const QString &cancel, const QString &confirm,
                            std::function<QVariant()> value) {
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(14);
    auto *heading = new QLabel(title);
    heading->setObjectName(QStringLiteral("kavelin.picker.title"));
    layout->addWidget(heading);
    layout->addWidget(field);
    auto *actions = new QHBoxLayout;
    actions->addStretch();
    auto *cancelButton = new QzGlassButton(cancel, QzGlassButtonTone::surface);
    cancelButton->setObjectName(QStringLiteral("kavelin.picker.cancel"));
    auto *confirmButton = new QzGlassButton(confirm, QzGlassButtonTone::primary);
    confirmButton->setObjectName(QStringLiteral("kavelin.picker.confirm"));
    actions->addWidget(cancelButton);
    actions->addWidget(confirmButton);
    layout->addLayout(actions);
    auto *surface = new QzPopupSurface(body);
    surface->setMaxWidth(360);
    // Closes with the default empty QVariant, which the pickers read as no choice.
    QObject::connect(cancelButton, &QAbstractButton::clicked, surface, [surface]() { closeKavelinPopup(surface); });
    // `value` is called at the click, before the popup closes, so it reads the field while that
    // still exists.
    QObject::connect(confirmButton, &QAbstractButton::clicked, surface,
                     [surface, value]() { closeKavelinPopup(surface, value()); });
    return surface;
}

} // namespace

// The search starts at `widget` itself, so a frame is its own answer, and the nearest frame wins
// when several are nested. A null `widget` gives null.
KavelinMovablePopup *kavelinPopupOf(const QWidget *widget) {
    for (auto *w = widget; w; w = w->parentWidget())
        if (auto *frame = qobject_cast<KavelinMovablePopup *>(const_cast<QWidget *>(w))) return frame;
    return nullptr;
}

// Also false when the frame has no overlay host; otherwise the answer is the host's own.
bool closeKavelinPopup(QWidget *inside, const QVariant &result) {
    auto *frame = kavelinPopupOf(inside);
    if (!frame) return false;
    auto *host = OverlayHost::of(frame);
    return host && host->close(frame, result);
}

Task<QVariant> showKavelinDialog(QWidget *context, KavelinPopupBuilder builder, KavelinDialogOptions options) {
    // This function is no coroutine, so the builder runs during the call itself, and the empty
    // answer needs a small coroutine of its own. That lambda captures nothing, so it may outlive
    // its closure object.
    if (!context) return []() -> Task<QVariant> { co_return QVariant(); }();
    KavelinMovablePopupOptions frameOptions;
    frameOptions.barrierDismissible = options.barrierDismissible;
    frameOptions.placement = options.placement;
    auto *frame = new KavelinMovablePopup(buildOrEmpty(builder, context), frameOptions);
    carryContext(frame, context);
    OverlayOptions overlay = popupOverlayOptions(QStringLiteral("kavelin.popup.dialog"),
                                                 options.barrierColor.value_or(kavelinDialogBarrier),
                                                 options.barrierDismissible, context);
    overlay.escapeDismisses = options.escapeDismisses;
    return runKavelinPopup(context, frame, std::move(overlay), QStringLiteral("kavelin.dialog"));
}

Task<QVariant> showKavelinGeneralDialog(QWidget *context, KavelinPopupBuilder pageBuilder,
                                        KavelinGeneralDialogOptions options) {
    if (!context) return []() -> Task<QVariant> { co_return QVariant(); }();
    KavelinMovablePopupOptions frameOptions;
    frameOptions.groupSurfaces = options.groupSurfaces;
    frameOptions.nativePositioning = options.nativePositioning;
    frameOptions.barrierDismissible = true;
    // Ignores the size hint and gives the content the whole area, in which it places itself.
    frameOptions.placement = [](const QRect &area, const QSize &) { return area; };
    auto *content = buildOrEmpty(pageBuilder, context);
    auto *frame = new KavelinMovablePopup(content, frameOptions);
    carryContext(frame, context);
    auto overlay = popupOverlayOptions(QStringLiteral("kavelin.popup.general"),
                                       options.barrierColor.value_or(QColor(0, 0, 0, 0)), true, context);
    // Replaces the theme's dialog timings: the caller's duration applies to both entering and
    // leaving.
    overlay.enterMs = options.transitionDurationMs;
    overlay.exitMs = options.transitionDurationMs;
    if (!options.barrierLabel.isEmpty()) frame->setAccessibleDescription(options.barrierLabel);
    return runKavelinPopup(context, frame, std::move(overlay), QStringLiteral("kavelin.general_dialog"));
}

Task<QVariant> showKavelinModalBottomSheet(QWidget *context, KavelinPopupBuilder builder, KavelinSheetOptions options) {
    if (!context) return []() -> Task<QVariant> { co_return QVariant(); }();
    KavelinMovablePopupOptions frameOptions;
    frameOptions.barrierDismissible = true;
    const std::optional<QSize> constraints = options.constraints;
    const bool scrollControlled = options.isScrollControlled;
    // The sheet takes the full allowed width and sits on the bottom edge; only its height follows
    // the content. For an area of 1000 by 800 at the origin and a hint 300 high, the limits are
    // 640 and 450, and the result is x 499 - 320 + 1 = 180, y 799 - 300 + 1 = 500, size 640 by
    // 300. The + 1 is there because QRect's bottom() is the last row inside, not the one after it.
    frameOptions.placement = [constraints, scrollControlled](const QRect &area, const QSize &hint) {
        int maxWidth = std::min(area.width(), 640);
        int maxHeight = scrollControlled ? area.height() : area.height() * 9 / 16;
        // Constraints can only tighten the limits: 400 by 900 in that same area narrows the sheet
        // to 400 but leaves the height limit at 450.
        if (constraints) {
            maxWidth = std::min(maxWidth, constraints->width());
            maxHeight = std::min(maxHeight, constraints->height());
        }
        const int h = std::min(hint.height(), maxHeight);
        return QRect(area.center().x() - maxWidth / 2 + 1, area.bottom() - h + 1, maxWidth, h);
    };
    auto *content = buildOrEmpty(builder, context);
    if (options.backgroundColor) {
        QPalette palette = content->palette();
        palette.setColor(QPalette::Window, *options.backgroundColor);
        content->setPalette(palette);
        // Without this a plain child widget would not paint the Window colour set above.
        content->setAutoFillBackground(true);
    }
    // Marks the content as the popup's surface for findKavelinPopupBounds, since it need not be a
    // QzPopupSurface.
    content->setProperty("kavelin.popupSurface", true);
    auto *frame = new KavelinMovablePopup(content, frameOptions);
    carryContext(frame, context);
    auto overlay = popupOverlayOptions(QStringLiteral("kavelin.popup.sheet"),
                                       options.barrierColor.value_or(kavelinDialogBarrier), true, context);
    overlay.transition = OverlayTransition::slideUp;
    overlay.enterMs = kavelinThemeOf(context).motion.sheetSlide;
    overlay.exitMs = overlay.enterMs;
    frame->setAccessibleDescription(QStringLiteral("Fermer la feuille inférieure"));
    return runKavelinPopup(context, frame, std::move(overlay), QStringLiteral("kavelin.bottom_sheet"));
}

Task<std::optional<QTime>> showKavelinTimePicker(QWidget *context, QTime initialTime, KavelinTimePickerOptions options) {
    if (!context) co_return std::nullopt;
    // An invalid start time becomes midnight, so both kinds of field begin with a valid value.
    const QTime initial = initialTime.isValid() ? initialTime : QTime(0, 0);
    QWidget *field = nullptr;
    std::function<QVariant()> value;
    std::function<void(QWidget *)> watchFields; // keeps "confirm" disabled while a typed field is not a time
    if (options.initialEntryMode == KavelinTimeEntryMode::input) {
        field = new QWidget;
        field->setObjectName(QStringLiteral("kavelin.picker.time"));
        auto *row = new QHBoxLayout(field);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        const auto twoDigits = [row](const QString &name, const QString &caption, int value, int top) {
            auto *box = new QLineEdit(QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')));
            box->setObjectName(name);
            box->setAccessibleName(caption);
            box->setPlaceholderText(caption);
            // The validator still lets unfinished text stand, such as an empty field, which is why
            // the code below asks hasAcceptableInput() before using the numbers. The initial value
            // is padded to two digits, 7 showing as "07".
            box->setValidator(new QIntValidator(0, top, box));
            box->setMaxLength(2);
            box->setAlignment(Qt::AlignCenter);
            QFont font = box->font();
            font.setPointSizeF(font.pointSizeF() * 1.8);
            box->setFont(font);
            box->setFixedWidth(QFontMetrics(font).horizontalAdvance(QStringLiteral("000")) + 24);
            row->addWidget(box);
            return box;
        };
        QLineEdit *hour = twoDigits(QStringLiteral("kavelin.picker.hour"), QStringLiteral("Heure"), initial.hour(), 23);
        auto *colon = new QLabel(QStringLiteral(":"));
        QFont big = colon->font();
        big.setPointSizeF(big.pointSizeF() * 1.8);
        colon->setFont(big);
        // Only the hour is in the row at this point, so index 1 puts the colon after it, and the
        // minute added next lands on its right.
        row->insertWidget(1, colon);
        QLineEdit *minute = twoDigits(QStringLiteral("kavelin.picker.minute"), QStringLiteral("Minute"), initial.minute(), 59);
        row->addStretch();
        hour->selectAll();
        QPointer<QLineEdit> h = hour, m = minute;
        // Typing "9" and "5" gives 09:05. An unacceptable field gives an empty value, which would
        // close the picker as if cancelled; `watchFields` disables the confirm button to prevent
        // that.
        value = [h, m]() {
            if (!h || !m || !h->hasAcceptableInput() || !m->hasAcceptableInput()) return QVariant();
            return QVariant(QTime(h->text().toInt(), m->text().toInt()));
        };
        // Has to run after pickerPanel, which creates the button it looks up by object name. It
        // makes no first check, as the fields start out valid.
        watchFields = [h, m](QWidget *panel) {
            auto *confirm = panel->findChild<QAbstractButton *>(QStringLiteral("kavelin.picker.confirm"));
            if (!confirm) return;
            const auto check = [h, m, confirm]() {
                confirm->setEnabled(h && m && h->hasAcceptableInput() && m->hasAcceptableInput());
            };
            QObject::connect(h, &QLineEdit::textChanged, confirm, check);
            QObject::connect(m, &QLineEdit::textChanged, confirm, check);
            // Return in either field confirms, as the button would.
            const auto submit = [confirm]() {
                // A valid entry in the field where Return was pressed says nothing about the other
                // one, so the button's state decides.
                if (confirm->isEnabled()) confirm->click();
            };
            QObject::connect(h, &QLineEdit::returnPressed, confirm, submit);
            QObject::connect(m, &QLineEdit::returnPressed, confirm, submit);
        };
    } else {
        auto *edit = new QTimeEdit(initial);
        edit->setObjectName(QStringLiteral("kavelin.picker.time"));
        edit->setDisplayFormat(QStringLiteral("HH:mm"));
        QPointer<QTimeEdit> fieldGuard = edit;
        value = [fieldGuard]() { return fieldGuard ? QVariant(fieldGuard->time()) : QVariant(); };
        field = edit;
    }
    QWidget *picker = pickerPanel(options.helpText.isEmpty() ? QStringLiteral("Sélectionner l'heure") : options.helpText,
                                  field, options.cancelText.isEmpty() ? QStringLiteral("Annuler") : options.cancelText,
                                  options.confirmText.isEmpty() ? QStringLiteral("OK") : options.confirmText, value);
    // Empty in dial mode, where QTimeEdit itself keeps the value a valid time.
    if (watchFields) watchFields(picker);
    auto pickerBuilder = options.builder;
    const KavelinPopupBuilder builder = [picker, pickerBuilder](QWidget *) -> QWidget * {
        // The wrapper must hold the picker as a descendant: the buttons look for the frame from
        // the picker upwards and would close nothing otherwise.
        QWidget *wrapped = pickerBuilder ? pickerBuilder(picker) : nullptr;
        return wrapped ? wrapped : picker;
    };
    auto shown = showKavelinDialog(context, builder);
    // Typed input starts in the hour, ready to be typed over, once the picker is on screen.
    if (QLineEdit *hour = picker->findChild<QLineEdit *>(QStringLiteral("kavelin.picker.hour"))) {
        QPointer<QLineEdit> guard = hour;
        // Waits for the event loop, by which time the dialog call above has returned. With `hour`
        // as context the call is dropped if the field is destroyed first.
        QTimer::singleShot(0, hour, [guard]() {
            if (!guard) return;
            guard->setFocus(Qt::PopupFocusReason);
            guard->selectAll();
        });
    }
    const QVariant result = co_await std::move(shown);
    // An empty result fails the first test. The second catches values of a convertible type that
    // hold no time, such as the text "abc" passed to closeKavelinPopup by a wrapper.
    if (!result.canConvert<QTime>() || !result.toTime().isValid()) co_return std::nullopt;
    co_return result.toTime();
}

Task<std::optional<QDate>> showKavelinDatePicker(QWidget *context, QDate initialDate, QDate firstDate, QDate lastDate,
                                                 std::optional<QLocale> locale) {
    if (!context) co_return std::nullopt;
    auto *calendar = new QCalendarWidget;
    calendar->setObjectName(QStringLiteral("kavelin.picker.date"));
    calendar->setLocale(locale.value_or(QLocale(QLocale::French, QLocale::France)));
    // The bounds go in before the selection, so the calendar holds the initial date to them: with
    // a first date of 10 March, an initial 3 March starts on the 10th. An invalid bound leaves the
    // calendar's default limit in place.
    if (firstDate.isValid()) calendar->setMinimumDate(firstDate);
    if (lastDate.isValid()) calendar->setMaximumDate(lastDate);
    if (initialDate.isValid()) calendar->setSelectedDate(initialDate);
    calendar->setGridVisible(false);
    QPointer<QCalendarWidget> guard = calendar;
    // Used by the confirm button while the popup is open; the guard yields an empty value if a
    // wrapper or owner has already destroyed the calendar.
    const auto value = [guard]() { return guard ? QVariant(guard->selectedDate()) : QVariant(); };
    QWidget *picker = pickerPanel(QStringLiteral("Sélectionner une date"), calendar, QStringLiteral("Annuler"),
                                  QStringLiteral("OK"), value);
    const KavelinPopupBuilder builder = [picker](QWidget *) -> QWidget * { return picker; };
    auto shown = showKavelinDialog(context, builder);
    const QVariant result = co_await std::move(shown);
    // Cancel and dismissal leave an empty value, which becomes none here, so callers never receive
    // an invalid date.
    if (!result.canConvert<QDate>() || !result.toDate().isValid()) co_return std::nullopt;
    co_return result.toDate();
}

} // namespace kavelin::message
