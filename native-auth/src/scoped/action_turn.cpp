// One assistant turn over the assistant service's scoped client.
#include "native_auth/action.h"
#include "native_auth/scoped.h"

namespace native_auth::scoped {

Result<action::TurnReply> ScopedClient::action_turn(const action::TurnRequest& request) const {
  if (kind_ == kCloud) return Error::InvalidRequest;
  if (!request.validate()) return Error::InvalidRequest;
  const std::optional<host::SecureString> body = action::to_json(request);
  if (!body) return Error::InvalidRequest;

  Result<ScopedReply> reply =
      this->request(Method::Post, kTurnPath, host::view(*body), ContentKind::Json, std::nullopt);
  if (!reply) return reply.error();

  // Every reply body lives in a wiping buffer, so an error reply is
  // overwritten over its whole capacity when `reply` goes.
  if (reply->status != 200) {
    if (reply->body.size() > action::kMaxErrorReply) return Error::InvalidReply;
    return reply_error(reply->text(), reply->status);
  }
  if (reply->body.size() > action::kMaxReply) return Error::InvalidReply;
  std::optional<action::TurnReply> answer = action::TurnReply::parse(reply->text());
  if (!answer) return Error::InvalidReply;
  if (!answer->validate(request)) return Error::InvalidReply;
  return std::move(*answer);
}

}  // namespace native_auth::scoped
