// What the sysop sees: the banner, the two closing screens, the lines of the
// message files, and the collection script kolva.bat that moves the door's
// message files into the home directory, run by the built-in interpreter on
// every host. cls goes to the host's command interpreter, or to the built-in
// one where there is none. The screens are fixed texts with ANSI sequences,
// written exactly as listed on the stream given; the console renders them.
//
// The screens, the script and the importer's fixed texts everywhere
// ("ERROR 1ST OPEN", "\nERROR   ERROR", "Unable to open: ...", "Kolva
// Compete!!" and the rest) are kept byte for byte, spelling included, as
// sysops and their scripts have always seen them.
#include "platform/error.h"
#include "platform/platform.h"
#include "run/interpreter.h"
#include "run/screens.h"

namespace run {
namespace {

void write_texts(std::FILE* screen, std::initializer_list<const char*> texts) {
  for (const char* t : texts) std::fputs(t, screen);
}

}  // namespace

// Every command sees what was written before it already on the screen. Its
// result is not examined: the checks after the collection judge what it did.
void run_command(const char* command, std::FILE* screen) {
  std::fflush(screen);
  if (platform::ops.run_command(command) == platform::use_builtin_interpreter)
    interpret(command, screen);
}

void clear_screen(std::FILE* screen) { run_command("cls", screen); }

std::string collection_script(const RunConfig& config) {
  const char* home = config.home_dir.data();
  const char* door = config.door_dir.data();
  std::string s = "\n@echo off";
  s += "\necho Working...";
  s += std::string("\ncopy ") + door + "\\sdmsg.* " + home + ">kolva.11b";
  s += std::string("\ndel ") + door + "\\sdmsg.*";
  s += std::string("\ndel ") + home + "\\kolva.11b";
  s += std::string("\ndel ") + home + "\\kolva.bat";
  return s;
}

namespace {

// The banner goes on `screen`, when there is one, once kolva.bat is open.
void write_script(const RunConfig& config, std::FILE* screen) {
  platform::File script = platform::ops.open("kolva.bat", "w", 0, nullptr);
  if (!script) kolva::fail_about(kolva::about("kolva.bat"), "\nERROR   ERROR");
  // Run as root, kolva must not leave the home directory a file that its
  // owner could not write again.
  if (platform::ops.take_after(script, ".", platform::Likeness::owner_as_root) != 0) {
    std::string detail = kolva::about("kolva.bat");
    script.close();
    platform::ops.remove("kolva.bat");
    kolva::fail_about(detail, "Unable to give kolva.bat the ownership of the home directory");
  }
  if (screen != nullptr) show_banner(screen);
  std::string text = collection_script(config);
  platform::ops.write(text.data(), 1, text.size(), script);  // a text file: LF becomes CR LF
  script.close();
}

}  // namespace

// Never the host's interpreter: only the built-in one copies each file whole
// before it deletes it, and deletes nothing else. What the script prints is
// of no use in a log: without a screen it goes nowhere.
void run_collection(const RunConfig& config, std::FILE* screen, CollectionPlan* plan) {
  write_script(config, screen);
  if (screen != nullptr) std::fflush(screen);
  interpret("kolva.bat", screen, plan);
}

void show_banner(std::FILE* screen) {
  write_texts(screen, {
      "\x1b[?7h\x1b[1;1H\x1b[2;1H\x1b[3;1H\x1b[40m",
      "\x1b[4;1H\x1b[5;1H\x1b[6;1H\x1b[7;1H",
      "\x1b[8;1H\x1b[0m\x1b[24C\x1b[1;35mKolva \x1b[s",
      "\x1b[uTilebury SD-Message Importer",
      "\x1b[9;1H\x1b[10;1H\x1b[11;1H\x1b[28C\x1b[s",
      "\x1b[u\x1b[34mFor Use with TriBBS o\x1b[s",
      "\x1b[unly\x1b[12;1H\x1b[13;1H\x1b[14;1H\x1b[s",
      "\x1b[u\x1b[30C\x1b[31mFrom: \x1b[0mPellmoor Sh\x1b[s",
      "\x1b[uareware\x1b[15;1H",
  });
}

void show_no_files_screen(std::FILE* screen) {
  const char* rows = "\x1b[10;1H\x1b[11;1H\x1b[12;1H\x1b[13;1H\x1b[14;1H\x1b[15;1H";
  write_texts(screen, {
      "\x1b[?7h\x1b[40m\x1b[2J\x1b[2;1H\x1b[3;1H\x1b[4;1H\x1b[5;1H\x1b[40m",
      "\x1b[6;1H\x1b[0;1m\x1b[29C\x1b[33mNo Sdmsg.* Files Found.",
      "\x1b[7;1H\x1b[8;1H\x1b[9;1H\x1b[30C\x1b[34mReturning to TriBBS",
      rows,
      rows,
  });
}

void show_completion_screen(std::FILE* screen) {
  write_texts(screen, {
      "\x1b[?7h\x1b[40m\x1b[2J\x1b[2;1H\x1b[3;1H\x1b[4;1H\x1b[5;1H\x1b[6;1H\x1b[31C\x1b[40m\x1b[s",
      "\x1b[u\x1b[0;1;33mKolva Compete!!\x1b[7;1H\x1b[8;1H\x1b[9;1H\x1b[30C\x1b[34mR\x1b[s",
      "\x1b[ueturning to TriBBS\x1b[10;1H\x1b[11;1H\x1b[12;1H\x1b[13;1H\x1b[14;1H",
      "\x1b[15;1H\x1b[16;1H\x1b[17;1H\x1b[18;1H\x1b[19;1H\x1b[20;1H\x1b[21;1H\x1b[22;1H",
      "\x1b[23;1H\x1b[0m\x1b[255D",
  });
}

std::string delivery_line(const Delivery& d) {
  return "\n " + d.message_name + " Send to: " + console_safe(d.first_name.c_str()) + " " +
         console_safe(d.last_name.c_str());
}

std::string set_aside_screen_line(const Delivery& d) {
  return "\n " + console_safe(d.message_name.c_str()) + " not posted, " + d.set_aside_why +
         ": kept as " + console_safe(d.set_aside_as.c_str());
}

}  // namespace run
