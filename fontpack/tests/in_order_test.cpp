// The first failure in item order, whatever the order the failures arrive
// in and whether each is a text or an exception's error.
#include "in_order.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "tovana_fontpack/archive.h"

namespace {

using tovana_fontpack::detail::FirstFailure;

// One recorded failure: item and either a text or the error an exception
// stood for.
struct Failure {
  std::size_t index;
  std::variant<std::string, std::error_code> what;
};

std::error_code os_error(int code) { return {code, std::system_category()}; }

std::string text_of(const Failure& f) {
  if (const auto* text = std::get_if<std::string>(&f.what)) return *text;
  return tovana_fontpack::error(std::get<std::error_code>(f.what));
}

TEST(FontPackFirstFailure, TheLowestItemsFailureIsReportedWhateverItsKindAndOrder) {
  const Failure text2{2, std::string("Font entry checksum does not match")};
  const Failure text5{5, std::string("Unexpected font archive path")};
  const Failure eio2{2, os_error(EIO)};
  const Failure eio5{5, os_error(EIO)};
  const Failure enospc5{5, os_error(ENOSPC)};
  const struct {
    std::string name;
    std::vector<Failure> recorded;  // in this order
    Failure expected;
  } cases[] = {
      {"two texts, the lower first", {text2, text5}, text2},
      {"two texts, the higher first", {text5, text2}, text2},
      {"a text, then an exception of a higher item", {text2, eio5}, text2},
      {"an exception, then a text of a lower item", {eio5, text2}, text2},
      {"a text, then an exception of a lower item", {text5, eio2}, eio2},
      {"an exception, then a text of a higher item", {eio2, text5}, eio2},
      {"two exceptions, the higher first", {enospc5, eio2}, eio2},
      {"two exceptions, the lower first", {eio2, enospc5}, eio2},
      {"an exception and a text of higher items before a text of a lower one", {eio5, text5, text2}, text2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FirstFailure failures(10);
    for (const Failure& f : c.recorded) {
      if (const auto* text = std::get_if<std::string>(&f.what)) {
        failures.record(f.index, *text);
      } else {
        failures.record(f.index, std::get<std::error_code>(f.what));
      }
    }
    const tovana_fontpack::Status status = failures.status();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), text_of(c.expected));
    // Items from the reported one on are not started any more.
    EXPECT_TRUE(failures.before(c.expected.index - 1));
    EXPECT_FALSE(failures.before(c.expected.index));
  }
}

TEST(FontPackFirstFailure, NothingRecordedIsSuccessAndEveryItemStarts) {
  FirstFailure failures(10);
  EXPECT_TRUE(failures.status().ok());
  EXPECT_TRUE(failures.before(9));
  EXPECT_FALSE(failures.before(10));
  // A failure outside the items is kept only when it is an exception's and
  // nothing failed yet (a worker that could not be made ready for no items).
  failures.record(10, std::string("outside"));
  EXPECT_TRUE(failures.status().ok());
  failures.record(10, os_error(ENOMEM));
  ASSERT_FALSE(failures.status().ok());
  EXPECT_EQ(failures.status().error(), tovana_fontpack::error(os_error(ENOMEM)));
}

}  // namespace
