// The stored token pair: the text read back from the credential store.
//
// - `parse_stored` accepts only pairs whose tokens have their token form,
//   and what it accepts written out with `write_stored` reads back to the
//   same pair.
// - The vault over an in-memory store loads exactly what `parse_stored`
//   accepts, and saving and loading again keeps the pair.
// - `parse_pending` accepts only a digest and a request id of their form,
//   and what it accepts written out with `write_pending` reads back the same.
// - Read as two candidate tokens (split at the first line break), the input
//   makes a pair that validates exactly when both have the token form, and a
//   valid pair survives writing and reading.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "host/credential_store.h"
#include "native_auth/records.h"
#include "native_auth/vault.h"

namespace {

using namespace native_auth;

constexpr std::string_view SERVICE = "com.tovana.native-auth.v2.desktop";

bool same_pair(const Credentials& a, const Credentials& b) {
  return a.access.equals(b.access) && a.refresh.equals(b.refresh);
}

void expect_round_trip(const Credentials& pair) {
  const SecureString written = write_stored(pair);
  FUZZ_EXPECT(!written.empty());
  const Result<Credentials> reread = parse_stored(host::view(written));
  FUZZ_EXPECT(reread.ok());
  FUZZ_EXPECT(same_pair(*reread, pair));
}

struct MemoryVault {
  std::shared_ptr<host::MemoryCredentialStore> store = std::make_shared<host::MemoryCredentialStore>();
  OsVault vault{[this] {
    auto settings = std::make_shared<Settings>();
    settings->store = store;
    settings->service_name = [] { return Result<std::string>(std::string(SERVICE)); };
    return std::shared_ptr<const Settings>(std::move(settings));
  }()};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  const Result<Credentials> parsed = parse_stored(text);
  if (parsed) {
    FUZZ_EXPECT(parsed->validate().ok());
    FUZZ_EXPECT(token_form(parsed->access.view(), kAccessTokenPrefix));
    FUZZ_EXPECT(token_form(parsed->refresh.view(), kRefreshTokenPrefix));
    expect_round_trip(*parsed);
  } else {
    FUZZ_EXPECT(parsed.error() == Error::StorageUnavailable);
  }

  // Through the vault.
  static MemoryVault v;
  FUZZ_EXPECT(v.store->store(SERVICE, kClientId, text) == host::CredentialError::none);
  const Result<std::optional<Credentials>> loaded = v.vault.load();
  FUZZ_EXPECT(loaded.ok() == parsed.ok());
  if (loaded) {
    FUZZ_EXPECT(loaded->has_value() && same_pair(**loaded, *parsed));
    FUZZ_EXPECT(v.vault.save(**loaded).ok());
    const Result<std::optional<Credentials>> again = v.vault.load();
    FUZZ_EXPECT(again.ok() && again->has_value() && same_pair(**again, *parsed));
  } else {
    FUZZ_EXPECT(loaded.error() == Error::StorageUnavailable);
  }
  FUZZ_EXPECT(v.vault.clear().ok());
  const Result<std::optional<Credentials>> cleared = v.vault.load();
  FUZZ_EXPECT(cleared.ok() && !cleared->has_value());

  // The input as a stored pending refresh.
  const Result<PendingRefresh> pending = parse_pending(text);
  if (pending) {
    const Result<PendingRefresh> again = parse_pending(host::view(write_pending(*pending)));
    FUZZ_EXPECT(again.ok());
    FUZZ_EXPECT(again->token_digest == pending->token_digest && again->request_id == pending->request_id);
  } else {
    FUZZ_EXPECT(pending.error() == Error::StorageUnavailable);
  }

  // The input as two tokens.
  const std::size_t cut = text.find('\n');
  const std::string_view access = text.substr(0, cut);
  const std::string_view refresh = cut == std::string_view::npos ? std::string_view{} : text.substr(cut + 1);
  const Credentials pair{Secret(access), Secret(refresh)};
  const bool valid = pair.validate().ok();
  FUZZ_EXPECT(valid == (token_form(access, kAccessTokenPrefix) && token_form(refresh, kRefreshTokenPrefix)));
  if (valid) {
    expect_round_trip(pair);
    FUZZ_EXPECT(v.vault.save(pair).ok());
  } else {
    FUZZ_EXPECT(!v.vault.save(pair).ok());
  }
  return 0;
}
