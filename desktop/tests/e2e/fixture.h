// The frame of every end-to-end scenario: the private machine, the local
// world on its port, an X connection held for the whole test, and the
// employee's common steps (signing in, quitting, keeping the last frame).
#pragma once

#include <gtest/gtest.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "e2e/driver.h"
#include "e2e/world.h"
#include "host/credential_store.h"
#include "native_auth/records.h"
#include "native_auth/settings.h"
#include "native_auth/vault.h"
#include "host/world.h"
#include "kit/catalog.h"


namespace e2e {


using namespace std::chrono_literals;

constexpr std::string_view SIGN_IN_BUTTON = "เข้าสู่ระบบด้วย LINE";
constexpr std::string_view EMPLOYEE_NAME = "สมชาย ใจดี";  // the stand-in's account
constexpr std::string_view HOME_TITLE = "สตูดิโอของคุณ";
constexpr std::string_view ACCOUNT_BUTTON = "บัญชี";
constexpr std::string_view SIGN_OUT = "ออกจากระบบแอปนี้";

// The sidebar is at the window's left edge, 190 wide at this window size;
// the pages' widgets lie right of it.
inline bool in_sidebar(const window::WidgetRecord& w) { return w.max.x <= 190; }
inline bool in_page(const window::WidgetRecord& w) { return w.min.x >= 190; }

// Polls `check` on the script thread until it holds or `timeout` passes.
inline bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout = 30s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (check()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

// The stored token pair, read from the keyring the way the program reads it.
inline std::optional<native_auth::Credentials> stored_tokens() {
  auto loaded = native_auth::OsVault(native_auth::default_settings()).load();
  if (!loaded) return std::nullopt;
  return *loaded;
}

// The raw keyring entry of the program's service: whether it exists.
inline host::CredentialError keyring_entry() {
  auto service = native_auth::macos_vault::service();
  if (!service) return host::CredentialError::other;
  host::SecretText secret;
  return host::SecretServiceStore().load(*service, native_auth::kClientId, secret);
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = Machine::prepare();
    ASSERT_EQ(why, "") << "run through ctest (label e2e): the scenarios need a private home, bus and keyring";
    // The X server resets when its last client goes, and refuses
    // connections meanwhile: one connection is held through the test, so
    // that a restarted window finds the server.
    x_display_ = hold_x_server();
    ASSERT_NE(x_display_, nullptr);
    world_ = std::make_unique<LocalWorld>();
  }
  void TearDown() override {
    world_.reset();
    x_display_.reset();
  }

  // Keeps the last frame of the scenario as a test artifact.
  static void keep_last_frame(Driver& driver) {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    EXPECT_TRUE(driver.screenshot(artifacts_dir() + "/e2e_" + name + ".png"));
  }
  // Keeps the frame drawn now as well, named after the scenario and `step`.
  static void keep_frame(Driver& driver, std::string_view step) {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    EXPECT_TRUE(driver.screenshot(artifacts_dir() + "/e2e_" + name + "_" + std::string(step) + ".png"));
  }

  // A sign-in, as the employee does it: the sign-in page's button, the
  // approval page opened in the browser, the approval there, and the
  // signed-in window.
  void sign_in(Driver& driver) {
    ASSERT_TRUE(driver.shown(SIGN_IN_BUTTON, "button", 30s)) << driver.describe_widgets();
    const std::size_t opened_before = Machine::opened_addresses().size();
    // The notice of an earlier session may still show; the sign-in adds none.
    std::string notice_before;
    ASSERT_TRUE(driver.on_frame([&](View& v) { notice_before = v.desktop.notice.value_or(""); }));
    ASSERT_TRUE(driver.click(SIGN_IN_BUTTON, "button"));

    std::string notice;
    ASSERT_TRUE(driver.wait([&](View& v) {
      notice = v.desktop.notice.value_or("");
      return v.desktop.auth_state.is<auth::State::Pending>();
    })) << "no pending sign-in; notice: " << notice << "\n" << driver.describe_widgets() << requests_text();
    EXPECT_EQ(notice, notice_before);

    // The browser gets the approval page of the code the stand-in issued,
    // and the window shows the same code.
    ASSERT_TRUE(eventually([&] { return Machine::opened_addresses().size() > opened_before; }))
        << "the approval page was not opened";
    const std::string address = Machine::opened_addresses().back();
    const std::optional<std::string> code = world_->signin().last_user_code();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(address, "https://" + host_of_world() + "/native-auth/approve?code=" + *code);
    EXPECT_EQ(user_code_of(address), code);
    EXPECT_TRUE(driver.shown(*code, {}, 30s)) << driver.describe_widgets();

    // The employee approves in the browser; the window follows.
    ASSERT_TRUE(world_->signin().approve(*code));
    ASSERT_TRUE(driver.wait([](View& v) { return v.desktop.signed_in(); }, 30s)) << driver.describe_widgets();
  }

  // Waits until the font jobs that follow every sign-in have ended, so that
  // the job slot is free and their notice is shown. The world serves no font
  // pack unless a scenario adds it, so the install ends quickly.
  static void font_jobs_ended(Driver& driver) {
    ASSERT_TRUE(driver.wait(
        [](View& v) { return v.desktop.font_check_started && !v.desktop.fonts_wanted && !v.desktop.job; }, 60s))
        << driver.describe_widgets();
  }

  // Signs in and waits until the font jobs of the sign-in have ended.
  void signed_in(Driver& driver) {
    sign_in(driver);
    if (HasFatalFailure()) return;
    font_jobs_ended(driver);
  }

  // The requests the stand-in received, one line each (for failure messages).
  std::string requests_text() const {
    std::string text = "stand-in requests:\n";
    for (const standin::Received& r : world_->server().requests()) text += "  " + r.method + " " + r.target + "\n";
    return text;
  }

  static std::string host_of_world() { return host::world().signin_web_host; }

  // Quit from the menu (its accelerator, Ctrl+Q).
  static void quit(Driver& driver) { driver.press_key(GLFW_KEY_Q, true); }

  std::unique_ptr<LocalWorld> world_;
  std::shared_ptr<void> x_display_;
};

}  // namespace e2e
