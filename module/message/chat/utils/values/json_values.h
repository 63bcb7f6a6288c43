#pragma once

#include "runtime/json/json_lenient.h"

namespace kavelin::message {

// The loose readers the chat records use, under the names they have always had; the rules
// themselves live with the runtime's lenient readers.
namespace json_values {

using json::lenient::isFalseFlag;
using json::lenient::isTrueFlag;
using json::lenient::objectOrObjectText;
using json::lenient::text;
using json::lenient::wholeNumber;

} // namespace json_values

} // namespace kavelin::message
