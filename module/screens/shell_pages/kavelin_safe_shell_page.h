#pragma once

#include "access_records/kavelin_access_context.h"
#include "shell_kit/kavelin_shell_icons.h"

#include <QWidget>
#include <functional>

namespace kavelin::shell {

using namespace kavelin::access;

// What the access gate shows when the access context opens neither the inbox nor the
// workspace settings: why, in French, a way to another workspace, and a new check.
class KavelinSafeShellPage final : public QWidget {
    Q_OBJECT
public:
    KavelinSafeShellPage(KavelinAccessContext accessContext, std::function<void(QString)> onChangeWorkspace,
                         std::function<void()> onRetry, QWidget *parent = nullptr);

    const KavelinAccessContext &accessContext() const { return _context; }

    static QString titleFor(const KavelinAccessContext &context);
    static QString bodyFor(const KavelinAccessContext &context);
    static KavelinShellIcon iconFor(const KavelinAccessContext &context);
    static KavelinIconView::Tone toneFor(const KavelinAccessContext &context);

private:
    KavelinAccessContext _context;
    std::function<void(QString)> _onChangeWorkspace;
    std::function<void()> _onRetry;
};

} // namespace kavelin::shell
