// Runs one file tool the way the window program's command does, for the
// timing script bench/file-tools:
//   morvane_file_tools_bench list FOLDER       (the answer's JSON text to stdout)
//   morvane_file_tools_bench checksums FILE
//   morvane_file_tools_bench duplicates FOLDER
#include <iostream>

#include "app/commands/commands.h"
#include "app/commands/tools.h"

namespace {

// The commands here ask nothing of the desktop.
class NoDesktop : public morvane::app::AppHandle {
 public:
  void emit(std::string_view, std::string) override {}
  void exit(int) override {}
  void pick_path(morvane::app::DialogRequest, std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  void open_with_system(const std::string&) override {}
  void start_drag(const std::string&, const std::vector<std::string>&) override {}
  morvane::app::TaskRuntime& runtime() override { return runtime_; }

 private:
  morvane::app::TaskRuntime runtime_{1, 4};
};

}  // namespace

int main(int argc, char** argv) {
  using namespace morvane::app;
  if (argc != 3) {
    std::cerr << "usage: morvane_file_tools_bench list|checksums|duplicates PATH\n";
    return 2;
  }
  std::string what = argv[1], path = argv[2];
  NoDesktop desktop;
  CommandContext ctx{desktop, "main"};
  try {
    Json answer;
    if (what == "list") answer = list_directory(ctx, path);
    else if (what == "checksums") answer = calculate_file_checksums(ctx, path);
    else if (what == "duplicates") answer = find_duplicate_files(ctx, {path});
    else throw std::runtime_error("unknown tool " + what);
    std::string text = to_text(answer);
    std::cout.write(text.data(), std::streamsize(text.size()));
    std::cout << '\n';
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
