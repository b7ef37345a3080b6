// Seeds of fuzz_bundle: sound bundles of a few apps in both property list
// forms with a compact universal executable, and bent variants of each part.
#include <string>

#include "bundle_fixtures.h"
#include "fuzz_support.h"
#include "kit/catalog.h"
#include "seeds.h"

namespace {

using bundle_fixtures::InfoPlist;
using bundle_fixtures::MachO;
using bundle_fixtures::PlistFormat;
using bundle_fixtures::Slice;

// A universal executable of two 32-byte slices right after the fat header.
MachO compact() {
  MachO m;
  m.slices = {Slice{.cpu_type = bundle_fixtures::CPU_ARM64, .offset = 48, .size = 32, .align = 3},
              Slice{.cpu_type = bundle_fixtures::CPU_X86_64, .offset = 80, .size = 32, .align = 4}};
  return m;
}

void make(const fuzz_seeds::Sink& sink) {
  int n = 0;
  const auto put = [&](std::size_t app, const std::string& info, const std::string& exe) {
    sink("bundle-" + std::to_string(n++), fuzz::bundle_input(static_cast<std::uint8_t>(app), info, exe));
  };
  const std::string exe = compact().bytes();
  for (std::size_t app : {0u, 5u, 15u}) {
    const InfoPlist info = InfoPlist::for_app(catalog::APPS[app], "1.4.2");
    put(app, info.serialize(PlistFormat::Xml), exe);
    put(app, info.serialize(PlistFormat::Binary), exe);
  }
  const catalog::AppSpec& photo = catalog::APPS[0];
  put(0, InfoPlist::for_app(photo, "1.4.2").set("CFBundleVersion", "1.4.3").serialize(PlistFormat::Binary), exe);
  put(0, InfoPlist::for_app(photo, "1.4.2").set("CFBundleName", std::string("Tovana Photo\0x", 14))
             .serialize(PlistFormat::Binary), exe);
  put(0, InfoPlist::for_app(photo, "1.4.2").set("Extra", std::int64_t{-7}).set("Flag", true)
             .serialize(PlistFormat::Xml), exe);

  const std::string info = InfoPlist::for_app(photo, "1.4.2").serialize(PlistFormat::Binary);
  MachO overlapping = compact();
  overlapping.slices[1].offset = 64;
  overlapping.slices[1].align = 0;
  put(0, info, overlapping.bytes());
  MachO outside = compact();
  outside.length = 100;
  put(0, info, outside.bytes());
  MachO dylib = compact();
  dylib.slices[0].file_type = bundle_fixtures::FILE_DYLIB;
  put(0, info, dylib.bytes());
  put(0, info, bundle_fixtures::thin_mach_o());
}

const fuzz_seeds::Registration registration("fuzz_bundle", make);

}  // namespace
