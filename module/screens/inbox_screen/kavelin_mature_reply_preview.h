#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>

class QLabel;

namespace kavelin::privacy {
class KavelinPrivacyMaskingController;
}

namespace kavelin::message {
class ComposerIconButton;
}

namespace kavelin::mature_workspace {

class KavelinMatureReplySelection;
struct KavelinMatureReplySnapshot;

// The banner above the composer while a reply is chosen: "Réponse à un message", the quoted
// message's preview (or "Message cité" under the privacy mode) on two lines at most, and a
// close button "Annuler la réponse". A new choice gives the composer's field the focus.
class KavelinMatureReplyPreview final : public QWidget {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("Réponse à un message");
    static inline const QString kCancel = QStringLiteral("Annuler la réponse");
    static inline const QString kMasked = QStringLiteral("Message cité");

    // `selection` none: found in the chat panel around the banner once it is placed.
    explicit KavelinMatureReplyPreview(KavelinMatureReplySelection *selection = nullptr,
                                       privacy::KavelinPrivacyMaskingController *privacy = nullptr,
                                       QWidget *parent = nullptr);
    KavelinMatureReplySelection *selection() const;
    QLabel *previewLabel() const { return _preview; }
    message::ComposerIconButton *cancelButton() const { return _cancel; }
    // The selection the banner follows (the chat panel hands over its own once the composer is placed).
    void setSelection(KavelinMatureReplySelection *selection) { attach(selection); }
    // The field the banner focuses after a new choice.
    void setFocusTarget(QWidget *field) { _focusTarget = field; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    void attach(KavelinMatureReplySelection *selection);
    void sync();
    void fitPreview();

    QPointer<KavelinMatureReplySelection> _selection;
    QPointer<QWidget> _focusTarget;
    QLabel *_title = nullptr;
    QLabel *_preview = nullptr;
    message::ComposerIconButton *_cancel = nullptr;
    QString _fullText;
    quint64 _seenRevision = 0;
    bool _masked = false;
};

} // namespace kavelin::mature_workspace
