// The stand-in sign-in server's user codes hold no characters that look
// alike and always pass the hub's checks.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "native_auth/approval.h"
#include "native_auth/url.h"
#include "standin/signin.h"

namespace {

TEST(StandinSignin, UserCodesHaveNoLookAlikesAndPassTheHubsCheck) {
  const auto web_host = native_auth::url::parse_authority("account.test");
  ASSERT_TRUE(web_host);
  std::set<char> characters;
  std::set<std::string> codes;
  constexpr int kCodes = 20000;
  for (int i = 0; i < kCodes; ++i) {
    const std::string code = standin::random_user_code();
    ASSERT_EQ(code.find_first_of("O0I1"), std::string::npos) << code;
    ASSERT_TRUE(native_auth::approval_uri("https://account.test/native-auth/approve?code=" + code, code, *web_host))
        << code;
    for (const char c : code)
      if (c != '-') characters.insert(c);
    codes.insert(code);
  }
  // Every other letter and digit is used, and the codes are random: among
  // 32^8 codes, 20,000 drawn repeat one almost never.
  const std::string expected = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
  EXPECT_EQ(std::string(characters.begin(), characters.end()), expected);
  EXPECT_GE(codes.size(), static_cast<std::size_t>(kCodes) - 2);
}

}  // namespace
