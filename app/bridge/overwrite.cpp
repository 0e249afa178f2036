/*
 * Decides what happens to a file that already exists when a run wants to write it. RunOverwrite
 * holds one run's standing choice and, without one, blocks the writing thread in
 * OverwriteQuestions::ask, which emits an event and waits. Another thread delivers the reply
 * through answer, matched by question id. Skipped names are collected for the caller to fetch with
 * kept.
 */
#include "app/bridge/overwrite.h"

#include <chrono>
#include <stdexcept>

#include "app/bridge/json.h"
#include "base/error.h"
#include "base/name_plan.h"
#include "base/output.h"
#include "base/utf8.h"

namespace morvane::app {

using base::ExistingFile;

OverwriteMode overwrite_mode(std::string_view text) {
  if (text == "ask") return OverwriteMode::Ask;
  if (text == "replace") return OverwriteMode::Replace;
  if (text == "skip") return OverwriteMode::Skip;
  if (text == "keep_both") return OverwriteMode::KeepBoth;
  throw std::invalid_argument("unknown overwrite mode: " + std::string(text));
}

// Unlike a mode, a choice cannot be "ask": it has to settle the file.
ExistingFile overwrite_choice(std::string_view text) {
  if (text == "replace") return ExistingFile::Replace;
  if (text == "skip") return ExistingFile::Skip;
  if (text == "keep_both") return ExistingFile::KeepBoth;
  throw std::invalid_argument("unknown overwrite choice: " + std::string(text));
}

OverwriteQuestions& OverwriteQuestions::shared() {
  static OverwriteQuestions questions;
  return questions;
}

std::optional<OverwriteQuestions::Answer> OverwriteQuestions::ask(AppHandle& app,
                                                                  const std::optional<std::string>& operation_id,
                                                                  std::string_view name,
                                                                  const std::atomic<bool>& cancel) {
  uint64_t id;
  {
    std::lock_guard g(lock_);
    id = next_++;
    // The entry is registered before the event goes out, so even an immediate reply finds its
    // question.
    open_.emplace(id, std::nullopt);
  }
  Json payload = Json::object();
  payload["question"] = id;
  payload["operation_id"] = operation_id ? Json(*operation_id) : Json(nullptr);
  payload["name"] = base::utf8_lossy(name);
  // Sent once, never coalesced: a question that a page missed is never asked.
  app.emit(kOverwriteQuestion, to_text(payload));
  std::unique_lock g(lock_);
  for (;;) {
    auto it = open_.find(id);
    // Checked before the cancel flag, so a reply that has already arrived wins over a cancel.
    if (it->second) {
      Answer a = *it->second;
      open_.erase(it);
      return a;
    }
    if (cancel.load(std::memory_order_relaxed)) {
      open_.erase(it);
      return std::nullopt;
    }
    // Setting the cancel flag does not wake this wait, so it is looked at again at least about
    // every 50 ms. The wait releases lock_, which lets answer in; hence the fresh lookup on each
    // pass.
    answered_.wait_for(g, std::chrono::milliseconds(50));
  }
}

bool OverwriteQuestions::answer(uint64_t question, Answer answer) {
  {
    std::lock_guard g(lock_);
    auto it = open_.find(question);
    // Refuses an id that is unknown or already closed, and a second reply to the same question:
    // the first one stands.
    if (it == open_.end() || it->second) return false;
    it->second = answer;
  }
  // Every open question waits on the same condition variable, so all are woken and each checks its
  // own id.
  answered_.notify_all();
  return true;
}

RunOverwrite::RunOverwrite(AppHandle* app, OverwriteMode mode, std::optional<std::string> operation_id,
                           const std::atomic<bool>* cancel)
    : app_(app), mode_(mode), operation_id_(std::move(operation_id)), cancel_(cancel) {
  switch (mode_) {
    case OverwriteMode::Replace:
      for_all_ = ExistingFile::Replace;
      break;
    case OverwriteMode::Skip:
      for_all_ = ExistingFile::Skip;
      break;
    case OverwriteMode::KeepBoth:
      for_all_ = ExistingFile::KeepBoth;
      break;
    case OverwriteMode::Ask:
      // Nobody to ask: the file stays.
      if (!app_) for_all_ = ExistingFile::Skip;
      break;
  }
}

base::ExistingFilePolicy RunOverwrite::policy() {
  // The callback holds a plain pointer to this object, which must outlive its use.
  return [this](const std::filesystem::path& rel) { return decide(rel); };
}

ExistingFile RunOverwrite::decide(const std::filesystem::path& rel) {
  // One question at a time: the threads writing other files wait here, so
  // an answer for all reaches them before they would ask.
  std::lock_guard g(lock_);
  ExistingFile choice;
  if (for_all_) {
    choice = *for_all_;
  } else {
    static const std::atomic<bool> kNever{false};
    auto answer = OverwriteQuestions::shared().ask(*app_, operation_id_, rel.string(), cancel_ ? *cancel_ : kNever);
    if (!answer) {
      // Recorded before the throw, which leaves the function without a choice.
      cancelled_ = true;
      throw base::ArchiveError(base::IoError(base::IoKind::Interrupted, "Extraction cancelled by user"));
    }
    choice = answer->choice;
    if (answer->for_all) for_all_ = choice;
  }
  if (choice == ExistingFile::Skip) kept_.add([&] { return base::utf8_lossy(rel.string()); });
  return choice;
}

base::ReportedNames RunOverwrite::kept() const {
  // Waits while a question is open, since decide holds this lock until the reply comes.
  std::lock_guard g(lock_);
  return kept_;
}

}  // namespace morvane::app
