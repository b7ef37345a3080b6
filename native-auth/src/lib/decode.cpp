// Strict decoding of the sign-in server's reply records: one JSON object with
// exactly the record's members, each once, each of its JSON type.
#include "host/json.h"
#include "native_auth/records.h"

namespace native_auth {
namespace {

using host::json::Fields;
using host::json::Value;

// The records nest one object inside another at most, so a depth of 16 leaves room while still
// bounding the parser.
constexpr host::json::Limits kLimits{.max_bytes = kReplyLimit, .max_depth = 16};

bool read_account(const Value& v, Account& out) { return Account::read(v, out); }

// Fills a local record and returns it after a complete decode, so a reader that fails half-way
// leaves no partial record for the caller. The cause is not kept: every failure becomes
// InvalidReply.
template <class T, class Reader>
Result<T> strict(std::string_view body, Reader reader) {
  T record;
  if (!host::json::decode(body, record, reader, kLimits)) return Error::InvalidReply;
  return record;
}

}  // namespace

// This one reader serves both a bare account and the account member of the token and session
// records. It does not check the values; that is left to validate.
bool Account::read(const Value& value, Account& out) {
  return Fields(value).get("id", out.id).get("name", out.name).ok();
}

Result<Account> Account::deserialize(std::string_view json) { return strict<Account>(json, read_account); }

Result<StartReply> decode_start(std::string_view body) {
  return strict<StartReply>(body, [](const Value& v, StartReply& r) {
    return Fields(v)
        .get("device_code", r.device_code)
        .get("user_code", r.user_code)
        .get("expires_in", r.expires_in)
        .get("interval", r.interval)
        .get("verification_uri_complete", r.verification_uri_complete)
        .ok();
  });
}

Result<PollReply> decode_poll(std::string_view body) {
  return strict<PollReply>(body, [](const Value& v, PollReply& r) {
    return Fields(v).get("status", r.status).get("interval", r.interval).ok();
  });
}

// Settles the members and their types; accept_tokens judges token form, scope and ranges
// afterwards.
Result<TokenReply> decode_token(std::string_view body) {
  return strict<TokenReply>(body, [](const Value& v, TokenReply& r) {
    return Fields(v)
        .get("access_token", r.access_token)
        .get("refresh_token", r.refresh_token)
        .get("token_type", r.token_type)
        .get("expires_in", r.expires_in)
        .get("refresh_expires_in", r.refresh_expires_in)
        .get("scope", r.scope)
        .get("account", r.account, read_account)
        .ok();
  });
}

// A reply whose authenticated is false still decodes; Client::session is what refuses it.
Result<SessionReply> decode_session(std::string_view body) {
  return strict<SessionReply>(body, [](const Value& v, SessionReply& r) {
    return Fields(v)
        .get("authenticated", r.authenticated)
        .get("client_id", r.client_id)
        .get("scope", r.scope)
        .get("account", r.account, read_account)
        .get("expires_in", r.expires_in)
        .ok();
  });
}

// The status is looked at before the body, since a refusal has a different shape and would fail
// the strict record. Token and session replies have no such wrapper here: accept_tokens and
// Client::session check the status themselves.
template <>
Result<StartReply> decode<StartReply>(const Reply& reply) {
  if (reply.status != 200) return reply_error(reply);
  return decode_start(reply.text());
}

template <>
Result<PollReply> decode<PollReply>(const Reply& reply) {
  if (reply.status != 200) return reply_error(reply);
  return decode_poll(reply.text());
}

}  // namespace native_auth
