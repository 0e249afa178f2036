// The desktop side of the window program for the bench tools: the commands
// they run only send progress events, which nobody watches here.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge/app_handle.h"
#include "app/bridge/runtime.h"

namespace morvane::bench {

class NoDesktop final : public app::AppHandle {
 public:
  void emit(std::string_view, std::string) override {}
  void exit(int) override {}
  void pick_path(app::DialogRequest, std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  void open_with_system(const std::string&) override {}
  void start_drag(const std::string&, const std::vector<std::string>&) override {}
  app::TaskRuntime& runtime() override { return runtime_; }
  const std::vector<std::string>& launch_arguments() const override { return no_arguments_; }

 private:
  app::TaskRuntime runtime_{2, 8};
  std::vector<std::string> no_arguments_;
};

}  // namespace morvane::bench
