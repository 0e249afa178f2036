// The format catalogue as a whole: its names are unambiguous, its views
// agree with it, and the front end's copy (ui/src/api/formats.gen.ts) is
// the one it makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/test_support.h"
#include "formats/registry.h"
#include "formats/test_support.h"
#include "formats/volume_set.h"
#include "formats/writers.h"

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
    {use::Edited, "edited"},
    {use::Subtitled, "subtitled"},
};

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// `"a" | "b"` of the distinct words, in the order first met.
std::string union_of(const std::vector<std::string_view>& words) {
  std::string out;
  std::set<std::string_view> seen;
  for (std::string_view w : words)
    if (seen.insert(w).second) out += (out.empty() ? "" : " | ") + quoted(w);
  return out;
}

// The row's front-end looks, each a line of the row's object; none where
// the row has none.
std::string looks_of(const FormatInfo& f) {
  const FrontEndLooks& l = f.looks;
  std::string out;
  if (l.badge_color)
    out += "    badge: { color: " + quoted(l.badge_color) + ", icon: " + quoted(l.badge_icon) + " },\n";
  if (l.subtitle) {
    out += "    subtitle: { plain: " + quoted(l.subtitle) + ", encrypted: " + quoted(l.subtitle_encrypted) + " },\n";
  }
  if (l.written_with) out += "    written_with: " + quoted(l.written_with) + ",\n";
  const WriterInfo* writer = find_writer(f.name);
  if (&f == &vault_format() || (writer && writer->encrypts)) out += "    encrypts: true,\n";
  if (l.button_rank) {
    out += "    button: { rank: " + std::to_string(l.button_rank) + ", badge: " + quoted(l.button_badge) +
           ", icon: " + quoted(l.button_icon) + " },\n";
  }
  if (f.pitch.text) {
    out += "    pitch: { tag: " + quoted(f.pitch.tag) + ", look: " + quoted(f.pitch.look) +
           ", text: " + quoted(f.pitch.text) + " },\n";
  }
  return out;
}

std::string typescript_view() {
  std::vector<std::string_view> uses, icons;
  for (const auto& [bit, word] : kFrontEndUses) uses.push_back(word);
  for (const FormatInfo* f : registered_formats())
    if (f->looks.badge_icon) icons.push_back(f->looks.badge_icon);
  std::string out =
      "// The format catalogue's names as the front end uses them. Generated from\n"
      "// the rows of formats/ by the test Catalogue.FrontEndViewIsCurrent (run it\n"
      "// with MORVANE_WRITE_GENERATED=1 to write this file again); not edited by\n"
      "// hand.\n"
      "export type FormatUse = " +
      union_of(uses) + ";\n\nexport type BadgeIcon = " + union_of(icons) +
      ";\n\n"
      "// The vault's kind (what detection falls back to), and the kind of a split\n"
      "// set's first volume (read by the kind of the joined set).\n"
      "export const VAULT_FORMAT = " +
      quoted(vault_format().name) + ";\nexport const SPLIT_FORMAT = " + quoted(kSplitFormat) +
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
      "  badge?: { color: string; icon: BadgeIcon };\n"
      "  subtitle?: { plain: string; encrypted: string };\n"
      "  written_with?: string;\n"
      "  encrypts?: boolean;\n"
      "  button?: { rank: number; badge: string; icon: string };\n"
      "  pitch?: { tag: string; look: string; text: string };\n"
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
    out += "  {\n    kind: " + quoted(f->name) + ",\n    family: " + quoted(f->family) + ",\n" + looks_of(*f) +
           "    names: [\n" + names + "    ],\n  },\n";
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

// The compress dialog and the writer read an output name alike: each name
// the dialog takes for a format selects that format's writer, in any case
// and below any folder, and a longer ending wins over the one it ends in.
TEST(Catalogue, OutputNamesSelectTheirRowsWriter) {
  std::set<std::string_view> reached;
  for (const FormatInfo* f : registered_formats()) {
    for (const FormatName& n : f->names) {
      if (!n.has(use::OutputName | use::ShortOutput)) continue;
      SCOPED_TRACE(std::string(n.name));
      std::string upper(n.name);
      for (char& c : upper) c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
      const std::string_view want = n.has(use::RefusedOutput) || !find_writer(f->name) ? "" : f->name;
      EXPECT_EQ(writer_format_for("/d.zip/a.b." + std::string(n.name)), want);
      EXPECT_EQ(writer_format_for("a." + upper), want);
      // A name that is the ending alone is a hidden file, not the format's.
      EXPECT_EQ(writer_format_for("/d/." + std::string(n.name)), "");
      // The dialog words the method of every format a writer makes.
      EXPECT_EQ(f->looks.written_with != nullptr, !want.empty());
      reached.insert(want);
    }
  }
  // Every writer is reached by some name.
  for (const WriterInfo& w : archive_writers()) EXPECT_TRUE(reached.contains(w.format)) << w.format;
  for (std::string_view name : {"a.txt", "a", "d.zip/f", "a.rar", "a.mrvn", "a.tlz4", "a.zip.part"})
    EXPECT_EQ(writer_format_for(name), "") << name;
}

// What the front end shows of a row is there for every name that asks.
TEST(Catalogue, LooksServeTheirNames) {
  std::set<int> buttons;
  for (const FormatInfo* f : registered_formats()) {
    SCOPED_TRACE(std::string(f->name));
    const FrontEndLooks& l = f->looks;
    EXPECT_EQ(l.badge_color == nullptr, l.badge_icon == nullptr);
    EXPECT_EQ(l.subtitle == nullptr, l.subtitle_encrypted == nullptr);
    for (const FormatName& n : f->names) {
      EXPECT_TRUE(!n.has(use::Badge) || l.badge_color) << n.name;
      EXPECT_TRUE(!n.has(use::Subtitled) || l.subtitle) << n.name;
    }
    if (l.button_rank == 0) continue;
    // A button writes the row's own long name and says what it is.
    EXPECT_TRUE(buttons.insert(l.button_rank).second);
    EXPECT_TRUE(l.button_badge && l.button_icon && f->pitch.text);
    const auto own = std::ranges::find(f->names, f->name, &FormatName::name);
    ASSERT_NE(own, f->names.end());
    EXPECT_TRUE(own->has(use::OutputName) && !own->has(use::RefusedOutput));
  }
  ASSERT_FALSE(buttons.empty());
  EXPECT_EQ(*buttons.rbegin(), int(buttons.size()));
}

}  // namespace
}  // namespace morvane::formats
