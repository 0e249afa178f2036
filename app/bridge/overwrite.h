// What an extraction does with a file that was already in the output folder
// before it started: the window program asks the person at the screen.
//
// The extraction thread sends the question as the event "extract_overwrite"
// ({question, operation_id, name}) and waits; the command answer_overwrite
// ({question, choice, forAll}) wakes it. Questions of one extraction come
// one at a time, and an answer "for all" settles the rest of that run. A
// cancel while a question is open ends the wait and the run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/bridge/app_handle.h"
#include "base/name_plan.h"
#include "base/output.h"

namespace morvane::app {

inline constexpr std::string_view kOverwriteQuestion = "extract_overwrite";

// How a run settles files that were there: "ask" (the default), or one
// answer for every file: "replace", "skip", "keep_both".
enum class OverwriteMode : uint8_t { Ask, Replace, Skip, KeepBoth };

// Throws std::invalid_argument for any other text.
OverwriteMode overwrite_mode(std::string_view text);
base::ExistingFile overwrite_choice(std::string_view text);

// The open questions of the process.
class OverwriteQuestions {
 public:
  static OverwriteQuestions& shared();

  struct Answer {
    base::ExistingFile choice;
    bool for_all = false;
  };
  // Sends the question and waits for its answer; nothing once `cancel` is
  // set (looked at every 50 ms).
  std::optional<Answer> ask(AppHandle& app, const std::optional<std::string>& operation_id, std::string_view name,
                            const std::atomic<bool>& cancel);
  // False when no such question is open (answered, or its run cancelled).
  bool answer(uint64_t question, Answer answer);

 private:
  std::mutex lock_;
  std::condition_variable answered_;
  uint64_t next_ = 1;
  std::map<uint64_t, std::optional<Answer>> open_;
};

// One run's policy for the output folder. Safe from several threads: one
// question at a time, the others wait for it (and for its "for all").
class RunOverwrite {
 public:
  RunOverwrite(AppHandle* app, OverwriteMode mode, std::optional<std::string> operation_id,
               const std::atomic<bool>* cancel);
  base::ExistingFilePolicy policy();
  // Files left as they were, by the name below the output folder.
  base::ReportedNames kept() const;
  // A cancel ended an open question.
  bool cancelled() const { return cancelled_; }

 private:
  base::ExistingFile decide(const std::filesystem::path& rel);
  AppHandle* app_;
  OverwriteMode mode_;
  std::optional<std::string> operation_id_;
  const std::atomic<bool>* cancel_;
  mutable std::mutex lock_;
  std::optional<base::ExistingFile> for_all_;
  base::ReportedNames kept_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace morvane::app
