// Seeds of fuzz_cloud: cloud and assistant grant answers in both accepted
// shapes, and folder listings (with share links) under several statuses.
#include <string>

#include "fuzz_support.h"
#include "seeds.h"

namespace {

const std::string FOLDER = "5b1f0c9e-2a47-4d8b-9e3c-71a6d04f8b25";
const std::string UUID = "0f8e2d1c-3b4a-4596-8877-665544332211";
const std::string TAIL = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde";  // 43 bytes
const std::string ACCOUNT = R"({"id":"emp-0042","name":"สมชาย ใจดี"})";
const std::string EXPIRES = std::to_string(fuzz::GRANT_NOW_MS + 120'000);

std::string capability(const std::string& prefix) { return prefix + UUID + "." + TAIL; }

std::string item(const std::string& id, const std::string& name, bool folder, const std::string& more) {
  return R"({"id":")" + id + R"(","parentId":")" + FOLDER + R"(","name":")" + name + R"(","isDir":)" +
         (folder ? "true" : "false") + more + "}";
}

void make(const fuzz_seeds::Sink& sink) {
  int n = 0;
  const auto put = [&](char mode, const std::string& bytes) {
    sink("seed-" + std::to_string(n++), std::string(1, mode) + bytes);
  };
  const std::string root = R"({"id":")" + FOLDER + R"(","name":"Tovana","link":"https://drive.tovana.test/s/Root01"})";
  put('\0', R"({"capability":")" + capability("tc.") + R"(","expires_at":)" + EXPIRES + R"(,"account":)" + ACCOUNT +
                R"(,"root":)" + root + "}");
  put('\0', "[\"" + capability("tc.") + "\"," + EXPIRES + "," + ACCOUNT + ",[\"" + FOLDER + "\",\"TOVANA\",null]]");
  put('\2', R"({"capability":")" + capability("ta.") + R"(","expires_at":)" + EXPIRES + R"(,"account":)" + ACCOUNT +
                R"(,"root":null,"extra":[1]})");
  put('\2', "[\"" + capability("ta.") + "\"," + EXPIRES + "," + ACCOUNT + "]");

  const std::string folder = R"({"id":")" + FOLDER + R"(","name":"Tovana Photo","isDir":true})";
  const std::string listing = R"({"folder":)" + folder + R"(,"items":[)" +
                              item(UUID, "ภาพปก.png", false,
                                   R"(,"size":48213,"mime":"image/png","updatedAt":"2026-11-09T10:00:00Z",)"
                                   R"("link":"https://drive.tovana.test/s/AbC-12_x")") +
                              "," + item("1f8e2d1c-3b4a-4596-8877-665544332211", "Drafts", true, R"(,"size":null)") +
                              R"(],"cursor":null})";
  put('\1', listing);                                   // 200
  put('\1', R"({"folder":)" + folder + R"(,"items":[]})");
  put('\x0d', R"({"error":"unauthorized"})");          // 401
  put('\x13', "");                                      // 503
  put('\1', "https://drive.tovana.test/s/AbCdEf");      // a link alone
  put('\1', "https://DRIVE.tovana.test:443/s/../s/AbCdEf012345?x#y");
}

const fuzz_seeds::Registration registration("fuzz_cloud", make);

}  // namespace
