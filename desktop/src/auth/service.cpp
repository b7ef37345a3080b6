// INTERIM: the interface side of the sign-in service over its channels; the
// sign-in library's own service replaces this file.
#include "auth/service.h"

#include <algorithm>

#include "host/io_error.h"
#include "host/url_opener.h"
#include "host/world.h"

namespace auth {

Service Service::connect(host::Receiver<Report> states, host::Sender<CommandPair> commands,
                         std::shared_ptr<std::atomic<std::uint64_t>> generation, native_auth::CancelFlag cancel) {
  Service service;
  service.states_ = std::move(states);
  service.commands_ = std::move(commands);
  service.generation_ = std::move(generation);
  service.cancel_ = std::move(cancel);
  return service;
}

Service& Service::operator=(Service&& other) noexcept {
  if (this != &other) {
    stop();
    states_ = std::move(other.states_);
    commands_ = std::move(other.commands_);
    generation_ = std::move(other.generation_);
    cancel_ = std::move(other.cancel_);
  }
  return *this;
}

Service::~Service() { stop(); }

void Service::stop() {
  if (generation_) send(Command::Stop);
}

void Service::send(Command command) {
  if (!generation_) return;
  if (cancel_) cancel_->store(true);
  const std::uint64_t generation = generation_->fetch_add(1) + 1;
  commands_.send({generation, command});
}

std::optional<Report> Service::try_recv() {
  auto received = states_.try_recv();
  if (!received) return std::nullopt;
  return std::move(*received.value);
}

std::optional<std::string> open_pairing(std::string_view address) {
  // Only the approval page of the sign-in web site: https, exactly its host,
  // exactly its path, an optional query, no user name, password or fragment.
  const std::string prefix = "https://" + host::world().signin_web_host + "/native-auth/approve";
  const bool shape = address.substr(0, prefix.size()) == prefix &&
                     (address.size() == prefix.size() || address[prefix.size()] == '?');
  const bool clean = std::none_of(address.begin(), address.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F || c == '#' || c == '\\';
  });
  if (!shape || !clean) return std::string("ไม่สามารถเปิดลิงก์เข้าสู่ระบบนี้ได้");
  if (std::error_code error = host::open_url(host::world().url_opener, std::string(address)))
    return host::io_error_text(error);
  return std::nullopt;
}

}  // namespace auth
