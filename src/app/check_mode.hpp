#pragma once
// Check mode: local copies of the selected files verified against the metadata.

#include "errors.hpp"

namespace larkfetch {

// Checking is not built yet: the run stops after the selection, before it reads the disk.
Result<void> run_check_mode();

}  // namespace larkfetch
