// Runs one file tool the way the window program's command does, for the
// timing script bench/file-tools:
//   morvane_file_tools_bench list FOLDER       (the answer's JSON text to stdout)
//   morvane_file_tools_bench checksums FILE
//   morvane_file_tools_bench duplicates FOLDER
//   morvane_file_tools_bench benchmark SIZE_MB  (the benchmark dialog's run)
#include <future>
#include <iostream>

#include "app/bridge/dispatcher.h"
#include "app/bridge/wire_path.h"
#include "bench/no_desktop.h"

int main(int argc, char** argv) {
  using namespace morvane::app;
  if (argc != 3) {
    std::cerr << "usage: morvane_file_tools_bench list|checksums|duplicates PATH | benchmark SIZE_MB\n";
    return 2;
  }
  std::string what = argv[1], path = argv[2];
  morvane::bench::NoDesktop desktop;
  std::string wire = path_to_wire(path);
  Json args;
  if (what == "list")
    args = {{"path", wire}};
  else if (what == "checksums")
    args = {{"path", wire}};
  else if (what == "duplicates")
    args = {{"paths", {wire}}};
  else if (what == "benchmark")
    args = {{"dataSizeMb", std::stoull(path)}};
  std::string command = what == "list"        ? "list_directory"
                        : what == "checksums" ? "calculate_file_checksums"
                        : what == "benchmark" ? "run_benchmark"
                                              : "find_duplicate_files";
  std::promise<std::pair<bool, std::string>> answer;
  Invocation call{command, args, "main", AnswerSlot([&](bool ok, std::string text) {
                    answer.set_value({ok, std::move(text)});
                  })};
  if (!invoke_handler(desktop, call)) return 2;
  auto [ok, text] = answer.get_future().get();
  (ok ? std::cout : std::cerr) << text << '\n';
  if (!ok) return 1;
  return 0;
}
