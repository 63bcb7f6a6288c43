/*
 * Reports that calls cannot be answered and returns no answerer.
 */
#include "standin/call_answerer.h"

namespace standin {

bool CallAnswerer::available() { return false; }

std::shared_ptr<CallAnswerer> CallAnswerer::answer(const QString &, Events) { return nullptr; }

} // namespace standin
