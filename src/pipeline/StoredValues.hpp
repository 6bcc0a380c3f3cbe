// A queued row's values as message values, for the builders that turn queued rows back into
// messages.
#pragma once

#include "platform/objectstore/ManagedObject.hpp"
#include "platform/storage/Value.hpp"

namespace tarvolin {

/// Every attribute of the object under its name: texts as texts (an absent text is left out,
/// the empty text is kept), doubles as doubles, 16-bit integers as integers, flags as flags.
/// Read it where the object may be read (its context's queue).
platform::Value::Dictionary storedValues(const platform::ManagedObject& object);

}  // namespace tarvolin
