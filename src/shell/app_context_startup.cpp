// The start-up thread's work: building the record from the generated
// constants. Kept apart from app_context.cpp so that the record's code links
// without the generated record.
#include <optional>
#include <utility>

#include "shell/app_context.h"

namespace lumivane::shell {

AppContext context_thread_main(AssetTable assets) { return build_app_context(std::move(assets)); }

std::expected<AppContext, StartupThreadError> build_app_context_on_startup_thread(
    AssetTable assets) {
  std::optional<AppContext> record;
  const std::function<void()> body = [&] { record = context_thread_main(std::move(assets)); };
  if (auto ran = run_on_startup_thread(kStartupThreadStackBytes, body); !ran)
    return std::unexpected(ran.error());
  return std::move(*record);
}

}  // namespace lumivane::shell
