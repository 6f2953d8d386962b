#pragma once
// The fixture of the whole-program tests that drive one started program: a
// test calls start() with what its desktop needs, and a failed test's report
// (program output, tray host, page text) goes to stderr before the program
// ends.

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <utility>

#include "e2e/started_program.h"

namespace lumivane::test {

class StartedProgramTest : public ::testing::Test {
 protected:
  void start(StartSpec spec) { started_ = std::make_unique<StartedProgram>(std::move(spec)); }

  void TearDown() override {
    if (HasFailure() && started_) started_->report(std::cerr);
    started_.reset();
  }

  void restart() { started_->restart(); }

  ProgramSession& program() { return started_->session(); }
  Page& page() { return started_->page(); }
  StatusNotifierHost& host() { return started_->host(); }
  AlsaFixture& sink() { return started_->sink(); }
  [[nodiscard]] ProgramData data() const { return started_->data(); }
  WireJson status() { return started_->status(); }

 private:
  std::unique_ptr<StartedProgram> started_;
};

}  // namespace lumivane::test
