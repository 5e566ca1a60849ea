#include "app/check_mode.hpp"

namespace larkfetch {

Result<void> run_check_mode() {
    return unexpected(
        AppError::FileSystem{"checking local files is not available in this version"});
}

}  // namespace larkfetch
