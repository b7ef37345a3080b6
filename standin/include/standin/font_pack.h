// The stand-in maker's font pack route: the pack archive at
// "/font-packs/<archive name>". Tests program how the next replies
// misbehave: another status, a stall before the head or after some body
// bytes, a closed connection, bytes added to or taken from the end.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "standin/server.h"

namespace standin {

// "/font-packs/tovana-google-thai-fonts-2026.11.09.1.zip"
std::string font_pack_path();

struct FontPackBehaviour {
  int status = 200;  // another status sends a short text body instead of the archive
  // Bytes sent beyond the archive (positive) or left off its end (negative);
  // the Content-Length matches what is sent.
  long size_change = 0;
  std::optional<Stall> stall;
  std::optional<std::size_t> close_after;  // close the connection after this many body bytes
  bool chunked = false;
};

class FontPack {
 public:
  // Serves these archive bytes.
  explicit FontPack(std::string archive);
  // Serves the archive file at `path` (read once). Throws std::runtime_error
  // when it cannot be read.
  static FontPack from_file(const std::filesystem::path& path);

  // How every later request is answered, until changed again.
  void behave(FontPackBehaviour behaviour);
  // Back to serving the archive as it is.
  void reset();

  const std::string& archive() const;
  // Requests answered so far.
  std::size_t served() const;

  // The route group, to be added to a server. It shares its state with the
  // object, so it stays valid when the object goes.
  std::vector<Route> routes() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace standin
