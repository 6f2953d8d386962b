// The program's entry point: the process environment, then run().
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/run.h"

int main(int argc, char** argv) {
  // For the whole process and its children, set while the process has only
  // this thread (setenv is not safe beside other threads): lets web audio
  // start without a user gesture in the system web view.
  ::setenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--autoplay-policy=no-user-gesture-required",
           1);

  const std::vector<std::string> args(argv, argv + argc);
  return lumivane::app::run(args);
}
