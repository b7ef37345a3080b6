// The Desktop's font jobs: each takes the job slot and starts one detached
// thread that does the job's work (font_pack::check, font_pack::install
// through the hooks) and reports through the Work channel.
#include <malloc.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "font_pack/jobs.h"
#include "host/thread.h"
#include "main/desktop.h"

namespace {

constexpr std::string_view FONT_STATUS_CHECKING = "กำลังตรวจสอบชุดฟอนต์ไทย…";
constexpr std::string_view FONT_STATUS_PREPARING = "กำลังเตรียมฟอนต์ไทย 34 ตระกูล…";
constexpr std::string_view PHASE_CHECKING_FONTS = "กำลังตรวจสอบฟอนต์";
constexpr std::string_view PHASE_INSTALLING_FONTS = "กำลังติดตั้งฟอนต์";

}  // namespace

void FontInstallReport::progress(std::uint64_t done) {
  (void)work_.send(Work{Work::Progress{FONTPACK, done, font_pack::ARCHIVE_BYTES}});
}

void FontInstallReport::installing() { (void)work_.send(Work{Work::Phase{FONTPACK, PHASE_INSTALLING_FONTS}}); }

void Desktop::check_fonts() {
  if (!signed_in() || job) return;
  font_check_started = true;
  job = ActiveJob{FONTPACK, PHASE_CHECKING_FONTS, 0, 0};
  font_status = std::string(FONT_STATUS_CHECKING);
  auto check = hooks.check_fonts;
  const bool started = host::start_detached("tovana-font-check", [tx = work_tx, check]() mutable {
    packages::Result<bool> result = check ? check() : packages::fail("no font check");
    (void)tx.send(Work{Work::FontsChecked{std::move(result)}});
  });
  // Without a thread the check has failed: its result clears the slot in the
  // next frame like any other, and the check is not retried in this sign-in.
  if (!started) (void)work_tx.send(Work{Work::FontsChecked{packages::fail("The font check could not start")}});
}

void Desktop::install_fonts() {
  if (!signed_in() || job) return;
  fonts_wanted = false;
  font_status = std::string(FONT_STATUS_PREPARING);
  cancel = std::make_shared<std::atomic<bool>>(false);
  job = ActiveJob{FONTPACK, PHASE_DOWNLOADING, 0, font_pack::ARCHIVE_BYTES};
  auto install = hooks.install_fonts;
  const bool started =
      host::start_detached("tovana-font-pack", [tx = work_tx, flag = cancel, install]() mutable {
        FontInstallReport report(tx, flag);
        packages::Result<tovana_fontpack::Installed> result =
            install ? install(report) : packages::fail("no font install");
        // The archive held in memory and the install's buffers are freed
        // now; the allocator would keep their pages: give them back.
        malloc_trim(0);
        (void)tx.send(Work{Work::FontsInstalled{std::move(result)}});
      });
  if (!started)
    (void)work_tx.send(Work{Work::FontsInstalled{packages::fail("The font install could not start")}});
}
