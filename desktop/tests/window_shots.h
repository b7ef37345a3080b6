// For tests that run the signed-in hub in a real window under Xvfb: a list
// of states, each set up between frames, drawn for a few frames and kept as
// a picture; and looking at those pictures.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/service.h"
#include "framebuffer.h"
#include "host/channel.h"
#include "main/desktop.h"
#include "window/window.h"

namespace window_test {

struct Shot {
  std::string name;
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;  // top row first

  std::array<int, 3> at(int x, int y) const {
    const auto row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    const std::size_t i = (row + static_cast<std::size_t>(x)) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2]};
  }
  // The pixel at (x, y) is within 2 of `hex` in every channel.
  bool near(int x, int y, unsigned hex) const {
    const auto p = at(x, y);
    auto same = [&](int channel, int shift) {
      return std::abs(p[static_cast<std::size_t>(channel)] - static_cast<int>((hex >> shift) & 0xFF)) <= 2;
    };
    return same(0, 16) && same(1, 8) && same(2, 0);
  }
  // How many distinct colours a row has between two columns.
  std::size_t colours(int y, int x0, int x1) const {
    std::vector<std::array<int, 3>> seen;
    for (int x = x0; x < x1; ++x) {
      const auto p = at(x, y);
      if (std::find(seen.begin(), seen.end(), p) == seen.end()) seen.push_back(p);
    }
    return seen.size();
  }
  // Pixels of exactly this colour.
  std::size_t count(unsigned hex) const { return count(hex, 0, 0, width, height); }
  // Pixels of exactly this colour in the rectangle [x0, x1) × [y0, y1),
  // clipped to the picture.
  std::size_t count(unsigned hex, int x0, int y0, int x1, int y1) const {
    std::size_t n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, height); ++y) {
      for (int x = std::max(x0, 0); x < std::min(x1, width); ++x) {
        const auto p = at(x, y);
        if (p[0] == static_cast<int>((hex >> 16) & 0xFF) && p[1] == static_cast<int>((hex >> 8) & 0xFF) &&
            p[2] == static_cast<int>(hex & 0xFF)) {
          ++n;
        }
      }
    }
    return n;
  }
};

// The sign-in service's peer in a window test: `account` signed in,
// reported at start. Both channel ends stay open while the peer lives.
struct SignedInPeer {
  explicit SignedInPeer(native_auth::Account account) {
    auto [state_tx, state_rx] = host::channel<auth::Report>();
    auto [command_tx, command_rx] = host::channel<auth::CommandPair>();
    EXPECT_TRUE(state_tx.send({0, auth::State{auth::State::SignedIn{std::move(account)}}}));
    service = auth::Service::connect(std::move(state_rx), std::move(command_tx),
                                     std::make_shared<std::atomic<std::uint64_t>>(0),
                                     std::make_shared<std::atomic<bool>>(false));
    reports = std::move(state_tx);
    commands = std::move(command_rx);
  }

  std::optional<auth::Service> service;  // handed to the hub by `signed_in_hooks`
  host::Sender<auth::Report> reports;
  host::Receiver<auth::CommandPair> commands;
};

// The world's hooks, starting the sign-in with `peer`'s service, opening no
// browser and checking no apps.
inline DesktopHooks signed_in_hooks(SignedInPeer& peer) {
  DesktopHooks hooks = DesktopHooks::world();
  hooks.start_sign_in = [&peer]() { return std::move(peer.service); };
  hooks.open_pairing = [](std::string_view) { return std::optional<std::string>(); };
  hooks.refresh = [](Desktop&) {};
  return hooks;
}

// One state to show: set up between frames, then drawn for a few frames
// and kept.
struct Step {
  std::string name;
  std::function<void(Desktop&)> setup;
};

// Runs the hub, signed in with a fake account and past its first checks, in
// a window of the given size through the steps, and returns a picture of
// each. `prepare` adds to the hub's state before the first frame.
inline std::vector<Shot> run_steps(int width, int height, const std::vector<Step>& steps,
                                   const std::function<void(Desktop&)>& prepare) {
  SignedInPeer peer(native_auth::Account{"emp-7", "Kanya Srisuk"});
  Desktop* desktop = nullptr;
  std::vector<Shot> shots;
  window::Options options;
  options.title = "Tovana Desktop";
  options.app_name = "Tovana Desktop";
  options.width = width;
  options.height = height;
  options.draw_every_frame = true;  // steps advance per frame
  constexpr int SETTLE = 4;         // frames between a step's setup and its picture
  int frame = 0;
  options.after_draw = [&](int w, int h) {
    // Frame 1 of each step sets it up; its last frame is kept.
    const std::size_t step = static_cast<std::size_t>(frame / SETTLE);
    const int phase = frame % SETTLE;
    ++frame;
    if (step < steps.size() && phase == 0) steps[step].setup(*desktop);
    if (step < steps.size() && phase == SETTLE - 1) {
      shots.push_back(Shot{steps[step].name, w, h, gl_test::read_framebuffer(w, h)});
    }
    if (step >= steps.size() || frame > 400) {
      desktop->job.reset();
      desktop->menu->handler().clicked("quit");
    }
    // Keep frames coming: the run loop otherwise sleeps up to a second.
    window::current()->request_repaint();
  };

  const std::string error = window::run(options, [&](window::Context& ctx) {
    auto app = std::make_unique<Desktop>(ctx, std::nullopt, signed_in_hooks(peer));
    desktop = app.get();
    app->font_check_started = true;
    app->fonts_installed = true;
    app->refreshed = true;
    prepare(*app);
    return app;
  });
  EXPECT_EQ(error, "");
  return shots;
}

// Keeps the picture under the build's artifacts as `prefix` + its name.
inline void keep(const Shot& shot, const std::string& prefix) {
  std::filesystem::create_directories(TOVANA_ARTIFACTS_DIR);
  const std::string path = std::string(TOVANA_ARTIFACTS_DIR) + "/" + prefix + shot.name + ".png";
  EXPECT_TRUE(gl_test::write_png(path, shot.width, shot.height, shot.rgba)) << path;
}

}  // namespace window_test
