// Systems whose trash this program does not reach yet: every file is answered "no trash", so the
// caller asks before deleting it for good.
#include "base/trash.h"

namespace trash {

std::string home_trash_folder(const std::string&, const std::string&) { return ""; }

TrashOutcome move_to_trash(const std::filesystem::path&, const std::filesystem::path&,
                           std::chrono::system_clock::time_point) {
  TrashOutcome outcome;
  outcome.status = TrashOutcome::Status::no_trash;
  return outcome;
}

std::string trash_info_text(const std::filesystem::path&, std::chrono::system_clock::time_point) { return ""; }

}  // namespace trash
