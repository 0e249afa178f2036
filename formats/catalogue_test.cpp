// The format catalogue as a whole: its names are unambiguous, its views
// agree with it, and the front end's copy (ui/src/api/formats.gen.ts) is
// the one it makes.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/test_support.h"
#include "formats/registry.h"
#include "formats/test_support.h"
#include "formats/volume_set.h"

namespace morvane::formats {
namespace {

namespace fs = std::filesystem;

// The uses the front end reads, by the names it knows them by.
constexpr std::pair<uint32_t, std::string_view> kFrontEndUses[] = {
    {use::Associated, "associated"},
    {use::Picker, "picker"},
    {use::ArchiveName, "archive_name"},
    {use::Widened, "widened"},
    {use::Icon, "icon"},
    {use::Badge, "badge"},
    {use::OutputName, "output_name"},
    {use::ShortOutput, "short_output"},
    {use::RefusedOutput, "refused_output"},
};

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string typescript_view() {
  std::string uses_type;
  for (const auto& [bit, word] : kFrontEndUses) uses_type += std::string(uses_type.empty() ? "" : " | ") + quoted(word);
  std::string out =
      "// The format catalogue's names as the front end uses them. Generated from\n"
      "// the rows of formats/ by the test Catalogue.FrontEndViewIsCurrent (run it\n"
      "// with MORVANE_WRITE_GENERATED=1 to write this file again); not edited by\n"
      "// hand.\n"
      "export type FormatUse = " +
      uses_type +
      ";\n\n"
      "export interface FormatName {\n"
      "  name: string;\n"
      "  uses: readonly FormatUse[];\n"
      "  type_text?: string;\n"
      "  picker_rank?: number;\n"
      "  association?: { rank: number; label: string; on_by_default: boolean; mime: string };\n"
      "}\n\n"
      "export interface FormatRow {\n"
      "  kind: string;\n"
      "  family: string;\n"
      "  names: readonly FormatName[];\n"
      "}\n\n"
      "export const FORMAT_ROWS: readonly FormatRow[] = [\n";
  for (const FormatInfo* f : registered_formats()) {
    std::string names;
    for (const FormatName& n : f->names) {
      std::string uses;
      for (const auto& [bit, word] : kFrontEndUses)
        if (n.has(bit)) uses += std::string(uses.empty() ? "" : ", ") + quoted(word);
      if (uses.empty()) continue;
      names += "      { name: " + quoted(n.name) + ", uses: [" + uses + "]";
      if (!n.type_text.empty()) names += ", type_text: " + quoted(n.type_text);
      if (n.has(use::Picker)) names += ", picker_rank: " + std::to_string(n.picker_rank);
      if (n.has(use::Associated)) {
        names += ", association: { rank: " + std::to_string(n.association.rank) +
                 ", label: " + quoted(n.association.label) +
                 ", on_by_default: " + (n.association.on_by_default ? "true" : "false") +
                 ", mime: " + quoted(n.association.mime) + " }";
      }
      names += " },\n";
    }
    if (names.empty()) continue;
    out += "  {\n    kind: " + quoted(f->name) + ",\n    family: " + quoted(f->family) + ",\n    names: [\n" + names +
           "    ],\n  },\n";
  }
  return out + "];\n";
}

TEST(Catalogue, FrontEndViewIsCurrent) {
  base::testing::expect_generated(fs::path(MORVANE_SOURCE_DIR) / "ui/src/api/formats.gen.ts", typescript_view());
}

// Detection would otherwise depend on the order of the rows.
TEST(Catalogue, EveryNameDetectsOneFormat) {
  std::map<std::string_view, std::string_view> seen;
  const uint32_t detected = use::Ending | use::Extension | use::WindowEnding | use::WindowExtension;
  for (const FormatInfo* f : registered_formats()) {
    for (const FormatName& n : f->names) {
      EXPECT_FALSE(n.name.empty() || n.name.front() == '.') << f->name;
      for (char c : n.name) EXPECT_FALSE(c >= 'A' && c <= 'Z') << n.name;
      if (!n.has(detected)) continue;
      auto [it, fresh] = seen.emplace(n.name, f->name);
      EXPECT_TRUE(fresh) << n.name << " names both " << it->second << " and " << f->name;
    }
  }
}

// The lists the user sees in a fixed order hold each name once, at the
// place its rank gives, and a rank without the use would be a name the list
// never shows.
TEST(Catalogue, RankedViewsAreRankedOnce) {
  for (uint32_t ranked : {use::Associated, use::OpenDialog, use::Picker}) {
    const auto names = names_for(ranked);
    ASSERT_FALSE(names.empty());
    std::set<std::string_view> distinct;
    for (size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(std::string(names[i]->name));
      EXPECT_EQ(names[i]->rank(ranked), i + 1);
      distinct.insert(names[i]->name);
    }
    EXPECT_EQ(distinct.size(), names.size());
    for (const FormatInfo* f : registered_formats())
      for (const FormatName& n : f->names) EXPECT_EQ(n.rank(ranked) != 0, n.has(ranked)) << n.name;
  }
  // The vault's own extension leads the associations, each with the type
  // the desktop knows it by and the settings' text.
  const auto associations = association_names();
  EXPECT_EQ(associations.front(), &vault_format().names.front());
  for (const FormatName* n : associations) {
    EXPECT_FALSE(n->association.mime.empty()) << n->name;
    EXPECT_FALSE(n->association.label.empty()) << n->name;
  }
}

// Each name detects as the row that holds it, in the programs whose
// detection knows it; names kept for other uses detect nothing by name.
TEST(Catalogue, NamesDetectAsTheirRow) {
  testing::ScratchDir dir;
  for (const FormatInfo* f : registered_formats()) {
    for (const FormatName& n : f->names) {
      SCOPED_TRACE(std::string(n.name));
      const fs::path file = dir / ("x." + std::string(n.name));
      testing::write_text(file, "not any archive's first bytes");
      const FormatInfo* all = identify_format(file, Scope::All);
      const FormatInfo* window = identify_format(file, Scope::Window);
      if (n.has(use::Ending | use::Extension)) {
        EXPECT_EQ(all, f);
        EXPECT_EQ(window, f);
      } else if (n.has(use::WindowEnding | use::WindowExtension)) {
        EXPECT_EQ(window, f);
        // A part of a spanned ZIP set (".z01") is a set by its name alone.
        if (f != &kVolumeSetFormat) {
          EXPECT_EQ(all, nullptr);
        }
      } else {
        EXPECT_EQ(all, nullptr);
      }
    }
  }
}

}  // namespace
}  // namespace morvane::formats
