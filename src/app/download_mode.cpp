#include "app/download_mode.hpp"

namespace larkfetch {

Result<void> run_download_mode() {
    return unexpected(
        AppError::FileSystem{"downloading is not available in this version; use --list"});
}

}  // namespace larkfetch
