// The sign-in library's shared records: the employee (`Account`), the wiping
// token container (`Secret`), the stored token pair (`Credentials`), the
// transport's `Reply`, and the four reply records of the sign-in protocol
// with their strict decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/json.h"
#include "native_auth/error.h"
#include "native_auth/wipe.h"

namespace native_auth {

// Fixed values of the sign-in protocol.
inline constexpr std::string_view kClientId = "tovana-suite-app";
inline constexpr std::string_view kScope = "suite.use";
inline constexpr std::string_view kTokenType = "Bearer";

// Fixed prefixes of the tokens the sign-in server issues.
inline constexpr std::string_view kAccessTokenPrefix = "at.";
inline constexpr std::string_view kRefreshTokenPrefix = "rt.";
inline constexpr std::size_t kMaxTokenBytes = 4096;
inline constexpr std::size_t kMinTokenTail = 16;

// The largest reply body the sign-in library accepts.
inline constexpr std::size_t kReplyLimit = 16384;

// The signed-in employee as the server names it. Plain data.
struct Account {
  std::string id;    // 1 to 128 bytes, no control character
  std::string name;  // 1 to 512 bytes, no control character

  friend bool operator==(const Account&, const Account&) = default;

  // Length and control-character rules; Error::InvalidReply when broken.
  Status validate() const;

  // The strict reader of one account from JSON text: an object with exactly
  // the string members "id" and "name". No length or character rule.
  static Result<Account> deserialize(std::string_view json);
  // The same at a value inside another record; usable as the rule of a
  // host::json::Fields member.
  static bool read(const host::json::Value& value, Account& out);
};

// An owned token text whose whole buffer is wiped when released.
class Secret {
 public:
  Secret() = default;
  // Takes the text as it is, without the token-form check (the editor
  // bridge keeps a peer's token this way).
  explicit Secret(std::string_view text) : text_(text) {}
  // Takes over a wiping string as it is, without the token-form check.
  static Secret adopt(SecureString text) {
    Secret s;
    s.text_ = std::move(text);
    return s;
  }

  Secret(const Secret& other) : text_(other.text_) {}
  Secret& operator=(const Secret& other) {
    if (this != &other) {
      wipe(text_);
      text_ = other.text_;
    }
    return *this;
  }
  Secret(Secret&& other) noexcept : text_(std::move(other.text_)) { wipe(other.text_); }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) {
      wipe(text_);
      text_ = std::move(other.text_);
      wipe(other.text_);
    }
    return *this;
  }
  ~Secret() { wipe(text_); }

  // The token form: `prefix`, at least 16 more bytes, at most 4,096 bytes in
  // all, every byte one of A-Z a-z 0-9 "-" "." "_". The text is consumed
  // (and wiped) whether or not it passes.
  static Result<Secret> checked(SecureString text, std::string_view prefix);

  std::string_view view() const { return {text_.data(), text_.size()}; }
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }

  // Byte-equality in constant time for equal lengths.
  bool equals(const Secret& other) const;

 private:
  SecureString text_;
};

// True when `text` has the token form for `prefix` (see Secret::checked).
bool token_form(std::string_view text, std::string_view prefix);

// The stored token pair.
struct Credentials {
  Secret access;
  Secret refresh;

  // Both tokens have their token form; Error::InvalidReply otherwise.
  Status validate() const;
};

// What the transport returns for every answered request.
struct Reply {
  SecureBytes body;  // at most 16,384 bytes; wiped on release
  std::uint16_t status = 0;

  std::string_view text() const {
    return {reinterpret_cast<const char*>(body.data()), body.size()};
  }
};

struct StartReply {
  SecureString device_code;
  std::string user_code;
  std::uint64_t expires_in = 0;
  std::uint64_t interval = 0;
  std::string verification_uri_complete;
};

struct PollReply {
  std::string status;
  std::uint64_t interval = 0;
};

struct TokenReply {
  SecureString access_token;
  SecureString refresh_token;
  std::string token_type;
  std::uint64_t expires_in = 0;
  std::uint64_t refresh_expires_in = 0;
  std::string scope;
  Account account;
};

struct SessionReply {
  bool authenticated = false;
  std::string client_id;
  std::string scope;
  Account account;
  std::uint64_t expires_in = 0;
};

// Strict decoding of a reply body into a record: exactly the record's
// members, once each, with their JSON types; Error::InvalidReply otherwise.
Result<StartReply> decode_start(std::string_view body);
Result<PollReply> decode_poll(std::string_view body);
Result<TokenReply> decode_token(std::string_view body);
Result<SessionReply> decode_session(std::string_view body);

// Status 200: the strictly decoded record; any other status: reply_error.
template <class T>
Result<T> decode(const Reply& reply);
template <>
Result<StartReply> decode<StartReply>(const Reply& reply);
template <>
Result<PollReply> decode<PollReply>(const Reply& reply);

// The error for a reply its caller does not accept, from the status and the
// body's "error" member. Never fails.
Error reply_error(std::string_view body, std::uint16_t status);
inline Error reply_error(const Reply& reply) { return reply_error(reply.text(), reply.status); }

}  // namespace native_auth
