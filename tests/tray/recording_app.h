#pragma once
// An in-memory application for the tray and window handlers: every window
// look-up, window call, event and exit request goes into one list, in order,
// as a short text ("get_window main", "show", "emit navigate \"/settings\"",
// "exit 0"). Visibility queries are answered, not recorded.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"

namespace lumivane::test {

class RecordingApp final : public commands::AppHandle {
 public:
  class Window final : public commands::WindowHandle {
   public:
    Window(std::vector<std::string>& calls, bool visible) : calls_(calls), visible_(visible) {}
    void show() override {
      calls_.emplace_back("show");
      visible_ = true;
    }
    void hide() override {
      calls_.emplace_back("hide");
      visible_ = false;
    }
    void set_focus() override { calls_.emplace_back("focus"); }
    [[nodiscard]] bool is_visible() const override { return visible_; }

   private:
    std::vector<std::string>& calls_;
    bool visible_;
  };

  // Gives the application window "main", visible or hidden to begin with.
  // Without a call to add_main_window the application has no window.
  void add_main_window(bool visible) { main_ = std::make_unique<Window>(calls_, visible); }

  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    calls_.push_back("emit " + std::string(event) + " " + payload.dump());
  }
  void exit(int code) override { calls_.push_back("exit " + std::to_string(code)); }
  [[nodiscard]] commands::WindowHandle* get_window(std::string_view label) override {
    calls_.push_back("get_window " + std::string(label));
    return label == "main" ? main_.get() : nullptr;
  }

  [[nodiscard]] const std::vector<std::string>& calls() const { return calls_; }
  [[nodiscard]] Window* main_window() const { return main_.get(); }

 private:
  std::vector<std::string> calls_;
  std::unique_ptr<Window> main_;
};

}  // namespace lumivane::test
