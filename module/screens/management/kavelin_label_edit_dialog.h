#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include <QColor>
#include <QString>
#include <QWidget>
#include <optional>

class QLineEdit;

namespace kavelin::workspace_actions {
class KavelinColorArea;
class KavelinColorPresets;
}

namespace kavelin::management {

class KavelinManagementButton;

// What the label edit dialog hands back: the colour as "#RRGGBB" (upper case) and the trimmed name.
struct KavelinLabelEditResult {
    QString color;
    QString name;
    bool operator==(const KavelinLabelEditResult &) const = default;
};

// The label edit dialog: a name, the proposed colours and the free colour picker (area and
// hexadecimal field). "Enregistrer" is enabled exactly while the trimmed name is not empty.
class KavelinLabelEditDialog final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 440;
    static constexpr int kPickerWidth = 300;

    KavelinLabelEditDialog(bool creating, const QString &name, const QString &colorText, QWidget *parent = nullptr);

    QLineEdit *nameField() const { return _name; }
    QLineEdit *hexField() const { return _hex; }
    workspace_actions::KavelinColorPresets *presets() const { return _presets; }
    workspace_actions::KavelinColorArea *area() const { return _area; }
    KavelinManagementButton *saveButton() const { return _save; }
    QColor color() const { return _color; }
    void setColor(const QColor &color);
    // The result "Enregistrer" gives now.
    KavelinLabelEditResult result() const;
    void save();

signals:
    void saved(const kavelin::management::KavelinLabelEditResult &result);
    void cancelled();

private:
    void refresh();

    QLineEdit *_name = nullptr;
    QLineEdit *_hex = nullptr;
    workspace_actions::KavelinColorPresets *_presets = nullptr;
    workspace_actions::KavelinColorArea *_area = nullptr;
    KavelinManagementButton *_save = nullptr;
    QColor _color;
};

// Shows the dialog over a black barrier at 25 %; nothing when it is closed or cancelled.
Task<std::optional<KavelinLabelEditResult>> showKavelinLabelEditDialog(QWidget *context, QString name, QString colorText,
                                                                       bool creating = false);

} // namespace kavelin::management
