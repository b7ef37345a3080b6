// Seeds of fuzz_archive: a small sound app package, stored and deflated, and
// packages that each break one archive rule.
#include <string>
#include <vector>

#include "seeds.h"
#include "zip_writer.h"

namespace {

using zip_writer::Entry;

// Must stay above `registration`: objects in one file are initialised in order of definition, so
// this string exists before `make` can be called.
const std::string TOP = "Tovana Photo.app";

std::vector<Entry> sound(bool deflate) {
  std::vector<Entry> entries = {
      Entry::folder(TOP + "/"),
      Entry::folder(TOP + "/Contents/"),
      Entry::file(TOP + "/Contents/Info.plist", "<plist><dict/></plist>"),
      Entry::folder(TOP + "/Contents/MacOS/"),
      Entry::file(TOP + "/Contents/MacOS/photovorn", "\xca\xfe\xba\xbe", 0100755),
  };
  if (deflate) {
    // 8 is ZIP's number for deflate; folder entries get it too.
    for (Entry& e : entries) e.method = 8;
  }
  return entries;
}

void make(const fuzz_seeds::Sink& sink) {
  int n = 0;
  // Names follow call order, from package-0.zip to package-14.zip, so a case put in the middle
  // renames all later seeds.
  const auto put = [&](const std::vector<Entry>& entries) {
    sink("package-" + std::to_string(n++) + ".zip", zip_writer::build(entries));
  };
  put(sound(false));
  put(sound(true));
  put({Entry::file(TOP + "/a", "x")});
  // Two names that differ only in case, which collide on a case-insensitive volume.
  put({Entry::file(TOP + "/a", "x"), Entry::file(TOP + "/A", "y")});
  // Here "a" is both a file and the parent folder of "b".
  put({Entry::file(TOP + "/a", "x"), Entry::file(TOP + "/a/b", "y")});
  put({Entry::file(TOP + "/../escape", "x")});
  put({Entry::file("Other.app/a", "x")});
  // The type bits 0120000 mark a symbolic link.
  put({Entry::file(TOP + "/link", "target", 0120777)});
  put({Entry::file(TOP + "/dos", "x", std::nullopt)});
  Entry dos = Entry::file(TOP + "/dos-host", "x");
  dos.host = zip_writer::HOST_DOS;
  put({dos});
  Entry nul = Entry::file(TOP + "/a", "x");
  // The length 4 keeps the zero byte and the "b"; without it the string would end at "/a".
  nul.name = TOP + std::string("/a\0b", 4);
  put({nul});
  Entry longer = Entry::file(TOP + "/size", "abcdef");
  // Declares 3 bytes for a content of 6.
  longer.declared_size = 3;
  put({longer});
  Entry crc = Entry::file(TOP + "/crc", "abcdef");
  crc.crc = 0;
  put({crc});
  Entry wide = Entry::file(TOP + "/zip64", "abc");
  wide.zip64 = true;
  put({wide});
  Entry odd = Entry::file(TOP + "/bzip2", "abc");
  // 12 is ZIP's number for bzip2.
  odd.method = 12;
  put({odd});
}

const fuzz_seeds::Registration registration("fuzz_archive", make);

}  // namespace
