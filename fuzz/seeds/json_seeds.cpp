// Seeds of fuzz_json: small texts covering each JSON form and each refusal.
#include <string>

#include "seeds.h"

namespace {

void make(const fuzz_seeds::Sink& sink) {
  const char* texts[] = {
      "null",
      "true",
      "false",
      "0",
      "-0",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "1.5e300",
      "1e999",
      "3.141592653589793",
      "\"\"",
      "\"plain\"",
      "\"esc \\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u0000 \\u00e9 \\ud83d\\ude00\"",
      "\"\\ud800\"",
      "\"\xe0\xb8\x97\xe0\xb8\xad\"",
      "\"\xc0\xaf\"",
      "[]",
      "{}",
      "[1,[2,[3,[4]]]]",
      "{\"a\":1,\"b\":[true,null],\"c\":{\"d\":\"e\"}}",
      "{\"a\":1,\"a\":2}",
      "{\"a\":{\"x\":1},\"b\":{\"x\":1}}",
      "\xef\xbb\xbf{}",
      "{} ",
      "{} x",
      "[1,]",
      "{\"text\":\"t\",\"secret\":\"s\",\"flag\":true,\"small\":255,\"big\":18446744073709551615,"
      "\"capped\":1000,\"list\":[\"x\",\"y\"],\"maybe\":7,\"any\":{\"k\":[1.5]}}",
      "{\"text\":\"t\",\"secret\":\"s\",\"flag\":false,\"small\":0,\"big\":0,\"capped\":0,\"list\":[],\"any\":null,"
      "\"extra\":1}",
  };
  int n = 0;
  for (const char* text : texts) sink("seed-" + std::to_string(n++) + ".json", text);
  std::string deep(70, '[');
  deep.append(70, ']');
  sink("deep.json", deep);
}

const fuzz_seeds::Registration registration("fuzz_json", make);

}  // namespace
