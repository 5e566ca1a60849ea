#pragma once
// Download mode: the selected files fetched into the output directory.

#include "errors.hpp"

namespace larkfetch {

// Downloading is not built yet: the run stops after the selection, before it touches the disk.
Result<void> run_download_mode();

}  // namespace larkfetch
