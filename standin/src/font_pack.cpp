/*
 * Serves one archive from memory at a fixed path, with the status, timing and length of the reply
 * set by the current behaviour. Route handlers share the state with the FontPack, so behave()
 * affects the next request. The mutex guards the behaviour and the request count; the archive is
 * set at construction and read without it.
 */
#include "standin/font_pack.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

namespace standin {

struct FontPack::State {
  std::string archive;
  mutable std::mutex mutex;
  FontPackBehaviour behaviour;
  std::size_t served = 0;

  Reply answer() {
    FontPackBehaviour b;
    {
      // Behaviour and count are taken together, and the body, which may be large, is then built
      // outside the lock. Failed statuses count as served too.
      std::lock_guard lock(mutex);
      b = behaviour;
      ++served;
    }
    Reply reply;
    reply.status = b.status;
    reply.stall = b.stall;
    reply.close_after = b.close_after;
    reply.chunked = b.chunked;
    if (b.status != 200) {
      reply.headers = {{"Content-Type", "text/plain"}};
      reply.body = "not available\n";
      return reply;
    }
    reply.headers = {{"Content-Type", "application/zip"}};
    // A positive change appends zero bytes and a negative one cuts the end, at most the whole
    // archive. With 100 bytes, 5 gives 105, -30 gives 70 and -500 gives an empty body.
    if (b.size_change >= 0) {
      reply.body.reserve(archive.size() + static_cast<std::size_t>(b.size_change));
      reply.body = archive;
      reply.body.append(static_cast<std::size_t>(b.size_change), '\0');
    } else {
      const std::size_t cut = std::min(archive.size(), static_cast<std::size_t>(-b.size_change));
      reply.body.assign(archive, 0, archive.size() - cut);
    }
    return reply;
  }
};

std::string font_pack_path() { return "/font-packs/tovana-google-thai-fonts-2026.11.09.1.zip"; }

FontPack::FontPack(std::string archive) : state_(std::make_shared<State>()) { state_->archive = std::move(archive); }

FontPack FontPack::from_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the font pack archive " + path.string());
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) throw std::runtime_error("cannot read the font pack archive " + path.string());
  return FontPack(std::move(bytes));
}

void FontPack::behave(FontPackBehaviour behaviour) {
  std::lock_guard lock(state_->mutex);
  state_->behaviour = std::move(behaviour);
}

void FontPack::reset() { behave(FontPackBehaviour{}); }

const std::string& FontPack::archive() const { return state_->archive; }

std::size_t FontPack::served() const {
  std::lock_guard lock(state_->mutex);
  return state_->served;
}

std::vector<Route> FontPack::routes() const {
  std::shared_ptr<State> state = state_;
  return {Route{
      .method = "GET",
      .path = font_pack_path(),
      .handler = [state](const Received&) { return state->answer(); },
  }};
}

}  // namespace standin
