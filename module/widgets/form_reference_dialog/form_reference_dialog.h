#pragma once

#include "form_reference_dialog/form_reference_dialog_controller.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace kavelin::privacy {
class KavelinTutorialText;
}

namespace kavelin::message {

class FormReferenceImageStage;

// The column of the person-detection window: image choice, status, reference field, the close
// match to confirm, the found person with the declared phone, and the two main actions. It only
// shows its controller's state and forwards the agent's gestures to it.
class FormReferencePanel final : public QWidget {
    Q_OBJECT
public:
    explicit FormReferencePanel(FormReferenceDialogController *controller, QWidget *parent = nullptr);
    void refresh();

private:
    FormReferenceDialogController *_controller;
    QComboBox *_images;
    QLabel *_status;
    QProgressBar *_progress;
    QLineEdit *_field;
    QPushButton *_cancelReading;
    QWidget *_pending;
    QLabel *_pendingReference;
    QPushButton *_confirm;
    QWidget *_result;
    privacy::KavelinTutorialText *_name;
    QLabel *_formTitle;
    privacy::KavelinTutorialText *_phone;
    QLabel *_noPhone;
    QPushButton *_copyPhone;
    QPushButton *_prepare;
    QPushButton *_detect;
    QPushButton *_search;
};

// The person-detection window: a translucent surface with its header (title, collapse, close),
// the hint that the conversation stays usable, the panel, and the original image on demand.
// It runs a detection once it is shown for the first time.
class FormReferenceDialog final : public QWidget {
    Q_OBJECT
public:
    FormReferenceDialog(Message message, QList<ChatResolvedMedia> images, std::function<void()> onClose,
                        FormReferenceDialogController::Dependencies dependencies = {}, QWidget *parent = nullptr);

    FormReferenceDialogController *controller() const { return _controller; }
    FormReferencePanel *panel() const { return _panel; }
    FormReferenceImageStage *imageStage() const { return _stage; }
    bool collapsed() const { return _collapsed; }
    bool imageShown() const { return _showImage; }
    void setCollapsed(bool collapsed);
    void setImageShown(bool shown);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void applyTheme();

    FormReferenceDialogController *_controller;
    std::function<void()> _onClose;
    FormReferencePanel *_panel;
    QWidget *_body;
    QToolButton *_collapse;
    QToolButton *_close;
    QLabel *_icon;
    QPushButton *_imageToggle;
    QWidget *_stageHolder;
    FormReferenceImageStage *_stage;
    bool _collapsed = false;
    bool _showImage = false;
    bool _started = false;
};

} // namespace kavelin::message
