#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include <QColor>
#include <QDate>
#include <QLocale>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTime>
#include <QVariant>
#include <functional>
#include <optional>

class QWidget;

namespace kavelin::message {

class KavelinMovablePopup;

// The only way the app opens dialogs, sheets and pickers: each shows its content in the window's
// overlay inside a movable popup frame and yields the value the popup is closed with
// (closeKavelinPopup), or nothing when it is dismissed (barrier, Escape) or removed.

// Builds the content from the calling context; the content closes its popup with
// closeKavelinPopup.
using KavelinPopupBuilder = std::function<QWidget *(QWidget *context)>;

struct KavelinDialogOptions {
    std::optional<QColor> barrierColor; // none: the dialog barrier (black at 54 %)
    bool barrierDismissible = true;
    bool useRootNavigator = true; // one overlay per window: kept for callers, no effect
    bool useSafeArea = true;      // a desktop window has no unsafe area
    bool escapeDismisses = true;  // false: the content decides what Escape does
    // Where the content goes inside the window (less the frame's margin); none: centred.
    std::function<QRect(const QRect &area, const QSize &hint)> placement;
};
Task<QVariant> showKavelinDialog(QWidget *context, KavelinPopupBuilder builder, KavelinDialogOptions options = {});

struct KavelinGeneralDialogOptions {
    std::optional<QColor> barrierColor;
    QString barrierLabel;
    int transitionDurationMs = 200;
    bool groupSurfaces = false;
    bool nativePositioning = false;
};
// The content places itself in the whole window; no theme of the context is carried.
Task<QVariant> showKavelinGeneralDialog(QWidget *context, KavelinPopupBuilder pageBuilder,
                                        KavelinGeneralDialogOptions options = {});

struct KavelinSheetOptions {
    std::optional<QColor> backgroundColor;
    std::optional<QColor> barrierColor;
    std::optional<QSize> constraints; // maximum size of the sheet
    bool enableDrag = true;
    bool isScrollControlled = false;  // false: at most 9/16 of the window's height
    bool showDragHandle = false;
    bool useSafeArea = false;
};
Task<QVariant> showKavelinModalBottomSheet(QWidget *context, KavelinPopupBuilder builder,
                                           KavelinSheetOptions options = {});

// How the time is entered: `dial` steps a single hour-and-minute field (a desktop has no dial to
// turn), `input` types the hour and the minute in two fields of their own.
enum class KavelinTimeEntryMode { dial, input };

struct KavelinTimePickerOptions {
    // Wraps the picker (its popup surface); a builder that answers none leaves the plain picker.
    std::function<QWidget *(QWidget *picker)> builder;
    KavelinTimeEntryMode initialEntryMode = KavelinTimeEntryMode::dial;
    QString cancelText;  // default "Annuler"
    QString confirmText; // default "OK"
    QString helpText;    // default "Sélectionner l'heure"
};
// Yields the chosen time, or none when cancelled or dismissed. Hours run 00 to 23 whatever the
// system's setting.
Task<std::optional<QTime>> showKavelinTimePicker(QWidget *context, QTime initialTime,
                                                 KavelinTimePickerOptions options = {});
// Yields the chosen date, or none when cancelled or dismissed.
Task<std::optional<QDate>> showKavelinDatePicker(QWidget *context, QDate initialDate, QDate firstDate, QDate lastDate,
                                                 std::optional<QLocale> locale = std::nullopt);

// Closes the popup that holds `inside` with `result`; false when it is in none.
bool closeKavelinPopup(QWidget *inside, const QVariant &result = {});

// The frame of the popup that holds `widget`, or none.
KavelinMovablePopup *kavelinPopupOf(const QWidget *widget);

} // namespace kavelin::message
