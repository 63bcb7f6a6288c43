#pragma once

#include <QString>

#include <exception>

namespace kavelin::core {

// The message a thrown error carries, as the debug log writes it: `what()` of a standard
// exception, "unknown" for anything else. Not sanitised: a text shown to the agent passes
// ErrorSanitizer first.
QString exceptionText(std::exception_ptr error);

} // namespace kavelin::core
