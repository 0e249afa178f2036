// One row of the format catalogue: what each formats/<name>/ folder exports
// about its format, and registry.cpp lists in order.
//
// A row gives the kind name, the names a file of the format is known by,
// a test of its first bytes and an opener. Every place that shows or
// matches archive names (detection, the open dialog, the file associations,
// the folder listing, the front end through ui/src/api/formats.gen.ts)
// reads the names from here, each name marked with the uses it serves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "formats/archive.h"

namespace morvane::formats {

// What the caller knows when it opens an archive.
struct OpenOptions {
  // The password for encrypted data and headers; formats without
  // encryption ignore it. An absent password and an empty one differ.
  std::optional<std::string> password;
  // Told of what a reader passes over without failing, for the caller to
  // show (bytes after the last member of a gzip or bzip2 stream).
  std::function<void(const std::string& message)> warning = nullptr;
};

using Sniffer = bool (*)(std::span<const uint8_t> head);
using Opener = std::unique_ptr<ArchiveReader> (*)(const std::filesystem::path& path, const OpenOptions& options);
// What a file's header tells of its archive without opening it (no
// password, no index); throws when the header cannot be read.
using HeaderInfo = ArchiveInfo (*)(const std::filesystem::path& path);

// How the console program treats a format.
enum class ConsoleUse : uint8_t {
  None,   // unknown to its detection
  Named,  // detected and named, but read as a vault (whose reader refuses it)
  Read,   // read through the format's own reader
};

// What a name of a format serves. A name is written without its leading
// dot and in lower case: "zip", "tar.gz", "tgz".
namespace use {
inline constexpr uint32_t Ending = 1u << 0;           // detection by both programs: a name ending, byte for byte
inline constexpr uint32_t Extension = 1u << 1;        // detection by both programs: the extension, any ASCII case
inline constexpr uint32_t WindowEnding = 1u << 2;     // the window program's detection only, as Ending
inline constexpr uint32_t WindowExtension = 1u << 3;  // the window program's detection only, as Extension
inline constexpr uint32_t OpenDialog = 1u << 4;       // the open-archive dialog's filter
inline constexpr uint32_t Picker = 1u << 5;           // the front end's own archive picker (when the dialog fails)
inline constexpr uint32_t Associated = 1u << 6;       // a file association the program offers (see association)
inline constexpr uint32_t NotWritten = 1u << 7;       // the console refuses to write a vault under it
inline constexpr uint32_t ArchiveName = 1u << 8;      // the front end counts a file so named an archive
inline constexpr uint32_t Widened = 1u << 9;          // the front end widens it to its kind (".tgz" -> ".tar.gz")
inline constexpr uint32_t Icon = 1u << 10;            // the file list draws it with its family's picture
inline constexpr uint32_t Badge = 1u << 11;           // the extract page draws its kind's badge
inline constexpr uint32_t OutputName = 1u << 12;      // the compress dialog reads the output format from it
inline constexpr uint32_t ShortOutput = 1u << 13;     // the compress dialog takes it for its kind (".tbz2")
inline constexpr uint32_t RefusedOutput = 1u << 14;   // the compress dialog refuses it: nothing here writes it
inline constexpr uint32_t ListingEnding = 1u << 15;   // the folder listing matches it as an ending, not extension
inline constexpr uint32_t Edited = 1u << 16;          // the window edits it in place: adds, deletes, its comment
inline constexpr uint32_t Subtitled = 1u << 17;       // the archive view shows its row's subtitle under it
}  // namespace use

// A file association: where it stands in the settings list, what the
// desktop knows it by, how the settings name it and whether they offer it
// ticked.
struct Association {
  uint8_t rank = 0;  // 1-based; 0: not offered
  std::string_view mime = "";
  std::string_view label = "";
  bool on_by_default = false;  // offered ticked in the settings
};

struct FormatName {
  std::string_view name;
  uint32_t uses = 0;
  Association association = {};
  std::string_view listing = "";    // the folder listing's type text
  std::string_view type_text = "";  // the archive view's type text
  // The name's place (1-based) in the open dialog's filter and in the front
  // end's picker; 0 where it is not there.
  uint8_t dialog_rank = 0;
  uint8_t picker_rank = 0;

  bool has(uint32_t u) const { return (uses & u) != 0; }
  // Its place in the list of names that serve `u`: the lists whose order
  // the user sees are ranked, the others follow the catalogue.
  uint8_t rank(uint32_t u) const {
    return u == use::Associated   ? association.rank
           : u == use::OpenDialog ? dialog_rank
           : u == use::Picker     ? picker_rank
                                  : 0;
  }
};

// How the window program shows a format's extraction going on.
enum class ExtractProgress : uint8_t {
  None,
  Entries,  // "{label} ({} / {} entries)..." by the share of entries met, up to 99
  // The same words, by the share of the data decoded (or of the entries
  // before the one met, where that is more), where the reader knows its
  // data's size: a solid block moves it while it decodes.
  Decoded,
  Tar,  // "Extracting TAR entries ({} files)...", every 250 entries, 5 to 95
};

// The window program's words over a format's failures while it lists and
// extracts it, and how it shows the work. In each text "{}" stands for the
// cause's own text; a null text passes the cause's text alone.
struct WindowWords {
  const char* open = nullptr;        // opening the archive
  const char* missing = nullptr;     // the file itself cannot be opened
  const char* list_entry = nullptr;  // a failure while listing
  const char* crc = nullptr;         // a checksum mismatch while extracting
  const char* other = nullptr;       // any other failure while extracting
  const char* output = nullptr;      // a file or folder that cannot be written
  ExtractProgress progress = ExtractProgress::None;
  const char* label = nullptr;  // ExtractProgress::Entries and Decoded
  uint64_t chunks = 0;          // the listing's `chunks` of every row whose format counts none
  // The engine's own failures keep the engine's own text (the vault's).
  bool engine_texts = false;
};

// How the window program describes and verifies a format, where it differs
// from the rest: by default an archive is opened with the password given, a
// failure to read it leaves it described by what is known, and its
// verification counts the files read and words a failure as the reader
// does.
struct VerifyWords {
  // Opened with the empty password when none is given, so that locked
  // headers fail as a wrong password would, not as a missing one.
  bool empty_password = false;
  // A failure to open or list it is the answer, in plain words.
  bool open_failure_is_the_answer = false;
  bool kinded = false;  // that answer keeps the failure's kind
  // Verification counts the files and their sizes before reading any data,
  // so a failure reports them all, and words its failures as this.
  const char* counted_ahead = nullptr;
  // Verification counts every entry from the reader's own tables, folders
  // included, and names a failing entry by its number: these texts go
  // before the number of an entry that cannot be opened (without and with
  // a password) and of one whose data fails.
  const char* unopened = nullptr;
  const char* unopened_with_password = nullptr;
  const char* data_failed = nullptr;
  // Its data is checked whole by the reader's own test (the vault, parity
  // included), and its total is what its index declares.
  bool own_test = false;
};

// The console program's words for a format it reads (ConsoleUse::Read).
struct ConsoleWords {
  const char* open_context = nullptr;  // over a failure to open, for test and extract; null: none
  const char* entry_word = nullptr;    // "Corrupted {} entry: {}"
  // The vault's fuller words; the defaults are every other format's.
  //
  // The open context names the archive and goes over the system's failure
  // to read the file only; what the reader found in it speaks for itself.
  bool context_over_file = false;
  const char* listed_encrypted = nullptr;      // the line over the listing of an encrypted archive
  const char* tested_encrypted = nullptr;      // the line over the test of one
  const char* extracting_encrypted = nullptr;  // the line over the extraction of one
  const char* verifying = " entries...";       // "Verifying {n}{verifying}"
  bool numbered = false;                       // test rows "[i/n] name (size bytes)"
  // A failed check is one line, "Integrity check FAILED on {name}: {kind}".
  const char* failed_check = nullptr;
  // Files that could not be extracted fail the run at once, summed up as
  // "{n} of {total} files could not be extracted intact".
  bool damage_summary = false;
};

// How the window's front end shows a format, where its names ask for it.
// Every text is the front end's own, shown as it stands.
struct FrontEndLooks {
  // The extract page's badge for names marked use::Badge: its colour and
  // its picture ("vault", "zip", "7z", "tar", "compressed").
  const char* badge_color = nullptr;
  const char* badge_icon = nullptr;
  // The archive view's line under names marked use::Subtitled, for a plain
  // and for an encrypted archive.
  const char* subtitle = nullptr;
  const char* subtitle_encrypted = nullptr;
  // The compress dialog's line on the one method its writer uses; null
  // where the user chooses (the vault) or nothing writes it.
  const char* written_with = nullptr;
  // The compress dialog's button for the format: its place (1-based; 0:
  // no button), its badge and its picture.
  uint8_t button_rank = 0;
  const char* button_badge = nullptr;
  const char* button_icon = nullptr;
};

// The compress dialog's banner while an output format is chosen.
struct FormatPitch {
  const char* tag = nullptr;
  const char* look = nullptr;  // its colours' class: "mrvn", "zip", "7z"
  const char* text = nullptr;  // with **bold** parts
};

// One format, written with designated initializers in its folder's row file:
// every fact about the format is here, and nothing above formats/ keeps a
// table of its own by format.
struct FormatInfo {
  std::string_view name;  // the kind name: "zip", "tar.gz", "mrvn"
  std::span<const FormatName> names;
  Sniffer sniff = nullptr;  // the content test; null when the format has no signature
  Opener open = nullptr;    // null when the format is detected but not read
  ConsoleUse console = ConsoleUse::None;
  bool magic_wins = false;  // the signature decides over every name
  // Whether the window program's content test tells this format.
  bool window_sniff = true;
  // The picture family the file list draws its names with.
  std::string_view family = "";
  // Whether the format stores a comment for the whole archive
  // (ArchiveInfo::comment); no other format is opened to look for one.
  bool comments = false;
  // Describes an archive the opener refuses (locked, or damaged past its
  // header) by its header alone; null where the header tells nothing.
  HeaderInfo header_info = nullptr;
  // The smallest file that holds an archive of the format (an empty one);
  // open_archive refuses a shorter file as EmptyFile or TooSmall before its
  // reader sees it. 0 where the format sets no such floor.
  uint32_t min_size = 0;
  // How each program words and shows it.
  WindowWords window = {};
  VerifyWords verify = {};
  ConsoleWords console_words = {};
  FrontEndLooks looks = {};
  FormatPitch pitch = {};
};

// For the openers of readers a program may be linked without (reached
// through weak references): FormatError(Unsupported).
[[noreturn]] void reader_not_in_this_program();

}  // namespace morvane::formats
