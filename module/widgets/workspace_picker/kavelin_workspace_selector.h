#pragma once

#include "access_records/kavelin_access_context.h"

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <optional>

namespace kavelin::privacy {
class KavelinPrivacyMaskingController;
}

namespace kavelin::workspace {

using namespace kavelin::access;

// The field that shows the active workspace; a tap opens the picker dialog, whose choice goes to
// the host's change action (even when it is the current one). It switches nothing itself.
class KavelinWorkspaceDropdown final : public QAbstractButton {
    Q_OBJECT
public:
    KavelinWorkspaceDropdown(std::optional<QString> currentWorkspaceId, QList<KavelinWorkspaceContext> workspaces,
                             bool appOwner, bool compact, std::function<void(QString)> onChangeWorkspace,
                             QWidget *parent = nullptr, privacy::KavelinPrivacyMaskingController *controller = nullptr);

    QString label() const;
    // The shown name of the current workspace, "Sélectionner" when the list has none of that id.
    QString value() const;
    // The name as painted: cut with an ellipsis only when the field is narrower than it needs.
    QString shownValue() const;
    // What the picker's answer does: a non-empty id goes to the change action.
    void applyChoice(const std::optional<QString> &workspaceId);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void openPicker();
    int textWidth() const;

    std::optional<QString> _currentId;
    QList<KavelinWorkspaceContext> _workspaces;
    bool _appOwner = false;
    bool _compact = false;
    bool _masked = false;
    std::function<void(QString)> _onChangeWorkspace;
};

// Which workspace is active, and the way to another: nothing for an empty list or a single
// workspace of a user who is no app owner; compact, the field alone; else, for an app owner,
// two information chips above it.
class KavelinWorkspaceSelector final : public QWidget {
    Q_OBJECT
public:
    KavelinWorkspaceSelector(KavelinAccessContext accessContext, std::function<void(QString)> onChangeWorkspace,
                             bool compact = false, QWidget *parent = nullptr,
                             privacy::KavelinPrivacyMaskingController *controller = nullptr);
    // The field, or none when the selector shows nothing.
    KavelinWorkspaceDropdown *dropdown() const { return _dropdown; }
    static bool isAppOwner(const KavelinAccessContext &context);

private:
    KavelinAccessContext _context;
    KavelinWorkspaceDropdown *_dropdown = nullptr;
};

} // namespace kavelin::workspace
