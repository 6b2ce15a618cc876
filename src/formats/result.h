#pragma once
// The formats' readers and writers give base's Result: a value, or an error that
// names the file, the line and the fault.
#include "base/result.h"

namespace formats {

using base::Done;
using base::Error;
using base::ErrorKind;
using base::Ok;
using base::Result;
using base::Status;

}  // namespace formats
