// A failure's text inside an answer (a damaged file's line, a verify's
// error, a file the duplicate search could not read) reaches the window as a
// failed command's text does: the system's words put in ours, the rest kept.
#include "app/commands/answers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "app/operations/extraction.h"
#include "app/operations/inspect.h"
#include "app/operations/repair.h"
#include "app/operations/tools.h"

namespace morvane::app {
namespace {

std::string sys(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

TEST(Answers, FailureTextsInResultsAreInOurWords) {
  const std::string raw = "docs/a.txt (" + sys(EEXIST) + ")";
  const std::string ours = "docs/a.txt (A file or folder with that name already exists)";
  struct Case {
    const char* field;
    std::function<Json()> answer;
    std::function<Json(const Json&)> text;
  };
  const Case cases[] = {
      {"extraction's damaged files",
       [&] {
         ExtractResult r;
         r.damaged_files = {raw};
         return to_json(r);
       },
       [](const Json& j) { return j["damaged_files"][0]; }},
      {"verify's error",
       [&] {
         VerifyResult r;
         r.error = raw;
         return to_json(r);
       },
       [](const Json& j) { return j["error"]; }},
      {"repair's damaged files",
       [&] {
         RepairResult r;
         r.damaged_files = {raw};
         return to_json(r);
       },
       [](const Json& j) { return j["damaged_files"][0]; }},
      {"repair's message",
       [&] {
         RepairResult r;
         r.message = raw;
         return to_json(r);
       },
       [](const Json& j) { return j["message"]; }},
      {"duplicate search's unreadable files",
       [&] {
         tools::DuplicateSearch s;
         s.unreadable.push_back({"/w/docs/a.txt", raw});
         return duplicates_json(s);
       },
       [](const Json& j) { return j["unreadable"][0]["error"]; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    const Json answer = c.answer();
    EXPECT_EQ(c.text(answer), ours);
    EXPECT_EQ(to_text(answer).find("os error"), std::string::npos) << to_text(answer);
  }
}

}  // namespace
}  // namespace morvane::app
