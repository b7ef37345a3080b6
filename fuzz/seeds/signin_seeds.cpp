// Seeds of fuzz_signin_replies and fuzz_stored_credentials: each reply
// record of the sign-in server, error replies, approval addresses in the
// forms the URL parser knows, and stored token pairs in both accepted forms.
#include <string>

#include "native_auth/records.h"
#include "seeds.h"

namespace {

const std::string ACCESS = std::string(native_auth::kAccessTokenPrefix) + "AbCdEfGh0123456789-_.xyz";
const std::string REFRESH = std::string(native_auth::kRefreshTokenPrefix) + "ZyXwVuTs9876543210_-.abc";

void replies(const fuzz_seeds::Sink& sink) {
  const std::string account = R"({"id":"emp-0042","name":"สมชาย ใจดี"})";
  const std::string bodies[] = {
      R"({"device_code":"dc-1234567890","user_code":"ABCD-1234","expires_in":300,"interval":5,)"
      R"("verification_uri_complete":"https://signin.tovana.test/native-auth/approve?code=ABCD-1234"})",
      R"({"device_code":"d","user_code":"WXYZ-9876","expires_in":1,"interval":60,)"
      R"("verification_uri_complete":"HTTPS://SignIn.Tovana.Test:443/native-auth/./x/../approve?code=WXYZ%2D9876"})",
      R"({"status":"pending","interval":5})",
      R"({"status":"approved","interval":60})",
      R"({"access_token":")" + ACCESS + R"(","refresh_token":")" + REFRESH +
          R"(","token_type":"Bearer","expires_in":900,"refresh_expires_in":2592000,"scope":"suite.use","account":)" +
          account + "}",
      R"({"authenticated":true,"client_id":"tovana-suite-app","scope":"suite.use","account":)" + account +
          R"(,"expires_in":900})",
      account,
      R"({"error":"authorization_pending"})",
      R"({"error":"slow_down","retry_after":30})",
      R"({"error":"expired_token","error":"x"})",
  };
  const std::string addresses[] = {
      "https://signin.tovana.test/native-auth/approve?code=ABCD-1234",
      "https://user:pass@signin.tovana.test:8443/native-auth/approve?code=ABCD-1234#top",
      "https://[::ffff:127.0.0.1]:443/a/%2e%2E/b?q=1&r=+x%20y",
      "https://0x7f.1/path",
      "https://xn--12c1fe0br.xn--o3cw4h/%E0%B8%81",
      "http://\xe0\xb8\x97\xe0\xb8\xad.test\\a\\..\\b",
      "wss://[2001:db8::1:0:0:1]/",
      "ftp://a.b.c.d.256/",
      "mailto:someone@example.test",
  };
  int n = 0;
  // The first byte picks the status for reply_error: 0 is 200, 2 is 400, 6 is 429.
  for (const std::string& body : bodies) {
    for (char status : {'\0', '\2', '\6'}) sink("reply-" + std::to_string(n++), std::string(1, status) + body);
  }
  for (const std::string& address : addresses) sink("address-" + std::to_string(n++), std::string(1, '\0') + address);
}

void stored(const fuzz_seeds::Sink& sink) {
  sink("object", R"({"access":")" + ACCESS + R"(","refresh":")" + REFRESH + R"("})");
  sink("array", R"([")" + ACCESS + R"(",")" + REFRESH + R"("])");
  sink("swapped", R"({"refresh":")" + REFRESH + R"(","access":")" + ACCESS + R"("})");
  sink("extra", R"({"access":")" + ACCESS + R"(","refresh":")" + REFRESH + R"(","x":1})");
  sink("lines", ACCESS + "\n" + REFRESH);
}

const fuzz_seeds::Registration replies_registration("fuzz_signin_replies", replies);
const fuzz_seeds::Registration stored_registration("fuzz_stored_credentials", stored);

}  // namespace
