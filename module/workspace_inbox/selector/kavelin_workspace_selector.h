#pragma once

#include "access/records/kavelin_access_context.h"

#include <QWidget>
#include <functional>

class QComboBox;

namespace kavelin::workspace_inbox {

using namespace kavelin::access;

// A drop-down of the user's workspaces (nothing when there is at most one); choosing another
// calls `onChangeWorkspace` with its id.
class KavelinWorkspaceSelector final : public QWidget {
    Q_OBJECT
public:
    KavelinWorkspaceSelector(KavelinAccessContext accessContext, std::function<void(QString)> onChangeWorkspace,
                             bool compact = false, QWidget *parent = nullptr);
    QComboBox *comboBox() const { return _combo; }

private:
    KavelinAccessContext _context;
    std::function<void(QString)> _onChangeWorkspace;
    QComboBox *_combo = nullptr;
};

} // namespace kavelin::workspace_inbox
