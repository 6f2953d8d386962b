/*
 * Turns a StartSpec into one running program with its page driven. The constructor maps the spec
 * onto ProgramOptions with --automation, and folds the seed, tray host, front window and the
 * caller's hook into one before_start hook that the session runs against its desktop. It then
 * waits for the page before making the Page. restart and the destructor drop the page before the
 * session it speaks to, and report gathers output, tray journal and page text for a failed test.
 */
#include "e2e/started_program.h"

#include <exception>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace lumivane::test {

StartedProgram::StartedProgram(StartSpec spec) {
  ProgramOptions options{.binary = std::move(spec.binary),
                         .args = {"--automation"},
                         .env = std::move(spec.env),
                         .alsa = std::move(spec.alsa),
                         .screen = spec.screen};
  // The session keeps its options; the hook owns what it uses.
  options.before_start = [this, seed = std::move(spec.seed), tray_host = spec.tray_host,
                          front = std::move(spec.front),
                          more = std::move(spec.before_start)](PrivateDesktop& desktop) {
    // An empty seed stores nothing, so the program sees a first start.
    if (!seed.empty()) ProgramData(desktop.data_home()).seed_prefs(seed);
    if (tray_host) host_ = std::make_unique<StatusNotifierHost>(desktop.bus_address());
    if (front)
      front_ = std::make_unique<FrontWindow>(desktop.display_name(), front->process, front->title);
    if (more) more(desktop);
  };
  program_ = std::make_unique<ProgramSession>(std::move(options));
  try {
    program_->wait_for_page();
    page_ = std::make_unique<Page>(program_->driver());
  } catch (const std::exception& e) {
    // The fixture holds nothing yet to report from, so the failure carries
    // what the program wrote.
    std::ostringstream message;
    message << e.what() << "\n";
    // program_ is set by now, and page_ may still be null, so report reads the output and leaves
    // out the page text.
    report(message);
    throw std::runtime_error(message.str());
  }
}

StartedProgram::~StartedProgram() {
  page_.reset();
  front_.reset();
  host_.reset();
  program_.reset();
}

void StartedProgram::restart() {
  page_.reset();  // it speaks to the session that ends now
  program_->restart();
  program_->wait_for_page();
  page_ = std::make_unique<Page>(program_->driver());
}

StatusNotifierHost& StartedProgram::host() {
  if (!host_) throw std::logic_error("the program was started without a tray host");
  return *host_;
}

void StartedProgram::report(std::ostream& out) {
  out << "program output:\n" << program_->logs();
  if (host_) out << "tray host:\n" << host_->journal();
  if (page_) {
    // A page that no longer answers throws here; the report notes why and keeps what it already
    // wrote.
    try {
      out << "page text:\n" << page_->text() << "\n";
    } catch (const std::exception& e) {
      out << "page text: not read (" << e.what() << ")\n";
    }
  }
}

}  // namespace lumivane::test
