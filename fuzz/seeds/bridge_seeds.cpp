// Seeds of fuzz_bridge: discovery records of the three editors, and reply
// lines of the context and execute exchanges.
#include <string>

#include "seeds.h"

namespace {

const std::string TOKEN(64, 'k');

std::string record(const std::string& app, const std::string& executable) {
  return R"({"protocolVersion":1,"app":")" + app + R"(","pid":4242,"port":47000,)"
         R"("peerInstance":"c0ffee-1","executable":")" + executable +
         R"(","accountId":"emp-0042","deviceId":"0123456789abcdef0123456789abcdef","token":")" + TOKEN + "\"}";
}

std::string reply(const std::string& context, const std::string& result) {
  return R"({"protocolVersion":1,"requestId":"00112233445566778899aabbccddeeff","peerInstance":"c0ffee-1",)"
         R"("accountId":"emp-0042","deviceId":"0123456789abcdef0123456789abcdef","appVersion":"3.1.0",)"
         R"("leaseId":"lease-7","activeDocument":{"id":"doc-7","epoch":"3","revision":"41"},"context":)" +
         context + R"(,"result":)" + result + "}\n";
}

void make(const fuzz_seeds::Sink& sink) {
  int n = 0;
  const auto put = [&](char mode, const std::string& bytes) {
    sink("seed-" + std::to_string(n++), std::string(1, mode) + bytes);
  };
  put('\0', record("photo", "/usr/lib/tovana/photo/Tovana Photo"));
  put('\0', record("film", "/opt/film"));
  put('\0', "\n\t " + record("vector", "/v") + "\n");
  put('\1', reply("{}", "null"));
  put('\1', reply(R"({"title":"ภาพปก","selection":{"layers":[1,2]},"playhead":1.5,"dirty":false})",
                  R"({"commands":["image.crop","image.rotate"],"ok":true})"));
  put('\1', reply(R"({"title":null,"dirty":null})", R"([1,"two",{"3":[4]}])"));
  // Bytes after the line: the plain reader ignores them.
  put('\1', reply("{}", "{}") + "trailing");
}

const fuzz_seeds::Registration registration("fuzz_bridge", make);

}  // namespace
