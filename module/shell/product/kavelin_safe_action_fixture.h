#pragma once

namespace kavelin::shell {

// The local answers of the workspace actions in a preview build: every action succeeds with
// `dry_run` and `no_send`, so nothing is ever changed or sent. The product build has none.
#ifdef KAVELIN_PREVIEW_BUILD

#include "runtime/json/json.h"

#include <QString>

namespace preview {
// A pure function of `mode`; `params` is not read.
Json safeActionFixture(const QString &mode, const Json &params);
} // namespace preview

#endif

} // namespace kavelin::shell
