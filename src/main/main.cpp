// The program's entry point: the process environment, then run().
#include <cstdlib>
#include <string_view>

#include "lib/run.h"

int main(int argc, char** argv) {
  // For the whole process and its children, before any other thread exists:
  // lets web audio start without a user gesture in the system web view.
  setenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--autoplay-policy=no-user-gesture-required", 1);

  lumivane::app::RunOptions options;
  for (int i = 1; i < argc; ++i) {
    // Other arguments (a WebDriver may pass its own) are left alone.
    if (std::string_view(argv[i]) == "--automation") options.automation = true;
  }
  return lumivane::app::run(options);
}
