// Shell scripts that play the system's code-signing, assessment and
// process-list tools in tests, steered by files in their folder:
//   refuse      paths (one a line) for which codesign and spctl refuse
//   refuse-marked  the same, but only while the bundle there holds the file
//               Contents/Resources/refuse-marker
//   details     what "codesign --display" prints (on standard error)
//   assessment  what "spctl --assess" prints for an accepted app
//   processes   what "ps" prints
//   log         every run appends "tool [arg] [arg] ..."
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "packages/publisher.h"

namespace scripted_tools {

namespace fs = std::filesystem;

// Plays codesign, spctl and ps with shell scripts, so that the code under test runs real processes
// whose answers the test chooses. The constructor writes the scripts and a set of good answers,
// and publisher() and ps() hand out the script paths. From then on the test changes only control
// files in the same folder. The scripts read those files afresh on each run, so a change counts
// from the next run on. A refusal is tested before the normal answer and therefore wins over it.
inline std::string good_details(const std::string& team) {
  return "Executable=/x\nIdentifier=com.tovana.photo\nFormat=app bundle with Mach-O universal (x86_64 arm64)\n"
         "Signature size=9046\nAuthority=Developer ID Application: Tovana Co., Ltd. (" +
         team +
         ")\nAuthority=Developer ID Certification Authority\nAuthority=Apple Root CA\n"
         "Notarization Ticket=stapled\nTeamIdentifier=" +
         team + "\nSealed Resources version=2 rules=13 files=3\n";
}

inline std::string good_assessment() { return "/x: accepted\nsource=Notarized Developer ID\n"; }

class Tools {
 public:
  explicit Tools(fs::path folder, std::string team = "TEAMTOVANA") : dir_(std::move(folder)), team_(std::move(team)) {
    fs::create_directories(dir_);
    // Brackets keep the argument borders visible: codesign run with --verify and "/a b" logs
    // "codesign [--verify] [/a b]". The closing loop does nothing but leave the last argument in
    // $last, which the refusal test takes as the bundle's path.
    const std::string log = "printf '%s' \"$(basename \"$0\")\" >> \"$ctl/log\"\n"
                            "for a in \"$@\"; do printf ' [%s]' \"$a\" >> \"$ctl/log\"; done\n"
                            "printf '\\n' >> \"$ctl/log\"\n"
                            "for last in \"$@\"; do :; done\n";
    // grep compares whole lines (-x) as plain text (-F), so refusing /a/Photo.app does not refuse
    // a path inside it, and the dot matches only a dot. The text ends in an open "if": each script
    // that uses it adds the refusal's output, an exit and the "fi".
    const std::string refused =
        "if { [ -f \"$ctl/refuse\" ] && grep -qxF -- \"$last\" \"$ctl/refuse\"; } ||\n"
        "   { [ -f \"$ctl/refuse-marked\" ] && grep -qxF -- \"$last\" \"$ctl/refuse-marked\" &&\n"
        "     [ -f \"$last/Contents/Resources/refuse-marker\" ]; }; then\n";
    // The option must come first and the path last. A first argument other than --verify or
    // --display ends with status 2.
    write_script("codesign", log + refused +
                                 "  printf '%s: invalid signature (code or signature have been modified)\\n' "
                                 "\"$last\" >&2; exit 1\nfi\n"
                                 "case \"$1\" in\n"
                                 "  --verify) printf '%s: valid on disk\\n' \"$last\" >&2; exit 0 ;;\n"
                                 "  --display) cat \"$ctl/details\" >&2; exit 0 ;;\n"
                                 "esac\nexit 2\n");
    // Options are not looked at here. An accepted app ends with cat's status, which is 0 as long
    // as the assessment file exists.
    write_script("spctl", log + refused +
                              "  printf '%s: rejected\\nsource=Unnotarized Developer ID\\n' \"$last\" >&2; exit 3\n"
                              "fi\ncat \"$ctl/assessment\" >&2\n");
    // No refusal step, and the list goes to standard output, unlike the answers of the other two.
    write_script("ps", log + "cat \"$ctl/processes\"\n");
    set("details", good_details(team_));
    set("assessment", good_assessment());
    set("processes", "/sbin/init\n/usr/bin/bash\n");
  }

  // The expected team is the one written into the details file, so the two agree until a test sets
  // other details.
  mac_publisher::Tools publisher() const {
    return mac_publisher::Tools{(dir_ / "codesign").string(), (dir_ / "spctl").string(), team_};
  }
  std::string ps() const { return (dir_ / "ps").string(); }
  const std::string& team() const { return team_; }

  // Replaces the whole file. The temporary stream closes at the end of the statement, so the
  // content is there before the next tool starts.
  void set(const std::string& file, const std::string& content) const {
    std::ofstream(dir_ / file, std::ios::binary | std::ios::trunc) << content;
  }
  // Appends, so several bundles can be refused at once. The path must be spelled exactly as the
  // tool will receive it.
  void refuse(const fs::path& bundle) const {
    std::ofstream(dir_ / "refuse", std::ios::binary | std::ios::app) << bundle.string() << "\n";
  }
  void refuse_when_marked(const fs::path& bundle) const {
    std::ofstream(dir_ / "refuse-marked", std::ios::binary | std::ios::app) << bundle.string() << "\n";
  }
  // Removing a file that does not exist is no error, so this also works when nothing was refused.
  void clear_refusals() const {
    fs::remove(dir_ / "refuse");
    fs::remove(dir_ / "refuse-marked");
  }

  // Before the first run there is no log file, and the result is empty.
  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    std::ifstream in(dir_ / "log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  void clear_log() const { fs::remove(dir_ / "log"); }

 private:
  // The folder stands between single quotes in the script, so its path must not contain one. The
  // file is closed before it is made executable.
  void write_script(const std::string& name, const std::string& body) const {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << "#!/bin/sh\nctl='" << dir_.string() << "'\n" << body;
    fs::permissions(path, fs::perms(0755));
  }

  fs::path dir_;
  std::string team_;
};

}  // namespace scripted_tools
