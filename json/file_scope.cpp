// SPDX-License-Identifier: Apache-2.0
#include "json/file_scope.h"

namespace vantor {

thread_local FileScope* FileScope::current_ = nullptr;

}  // namespace vantor
